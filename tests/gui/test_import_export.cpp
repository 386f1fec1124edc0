// The site list's import preview, export and change of many sites, driven
// through the pop-up menu as the operator does; and the question before a
// second site with the same address.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <filesystem>

#include "gui_test_support.h"
#include "platform/platform.h"
#include "sites/presets.h"
#include "text/text_convert.h"

namespace vexor::testing {
namespace {

// A window is opened on three stored sites, and each test triggers a menu command by its caption,
// with the second callback of withModal working the dialog that appears. File choices, yes/no
// answers and messages pass through prompts_, so an answer has to be set before the trigger and
// what was asked is read after it. Results are then checked in the list, in the log and in the
// settings file, which is read afresh and not through the window.
class ImportExportTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    writeSites({site("甲站", "http://a.example.com/admin.php", 1, 30, "0#0"), site("乙站", "http://b.example.com/"),
                site("丙站", "http://c.example.com/", 0, 10, "1#2")});
    window_ = openWindow();
    ASSERT_TRUE(window_);
  }
  // As a member the window would outlive the base TearDown, so it is destroyed here first.
  void TearDown() override {
    window_.reset();
    GuiTest::TearDown();
  }
  // The caption must match exactly, including the single "…" character. A command that opens a
  // modal dialog does not return until the dialog closes, so such calls belong inside withModal.
  void trigger(const QString& caption) {
    for (QAction* action : child<QMenu>(*window_, "右键")->actions())
      if (action->text() == caption) return action->trigger();
    ADD_FAILURE() << caption.toStdString();
  }
  // A new store reads the file again, so a change that reached only the window's memory does not
  // show up here.
  SiteTable storedTable() {
    SiteStore fresh(settingsPath());
    fresh.loadSites();
    return fresh.table();
  }
  // The raw bytes show that a file was not rewritten at all, and that a password does not appear
  // in it as typed. A file that cannot be opened gives an empty array.
  QByteArray settingsBytes() {
    QFile file(QString::fromStdString(settingsPath()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // The QFile closes at the end of the function, so the content is flushed before the caller uses
  // the path.
  QString writeFile(const char* name, const QByteArray& content) {
    const QString path = dir_.filePath(QString::fromUtf8(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
  }
  std::unique_ptr<MainWindow> window_;
};

// One line for each verdict: a new site, one with site 1's address despite the capital scheme and
// trailing slash, an address without http, and an unknown source name. The second leaves password,
// sources and minutes empty to show what an update does with blanks.
const QByteArray importFile =
    "备注,地址,账号,密码,采集资源,采集分钟\r\n"
    "丁站,http://d.example.com/admin.php,admin,Pass-D,无尽资源:当天;索尼资源:全部,20\r\n"
    "甲站新,HTTP://a.example.com/admin.php/,root,,,\r\n"
    "坏站,d.example.com,admin,pw,,\r\n"
    "戊站,http://e.example.com/,admin,pw,没有的站:当天,\r\n";

TEST_F(ImportExportTest, PreviewShowsEachVerdictAndNothingIsWrittenUntilConfirmed) {
  prompts_.fileToChoose = writeFile("sites.csv", importFile);
  const QByteArray before = settingsBytes();
  // Cancelled: the list and its file stay as they were.
  ASSERT_TRUE(withModal([&] { trigger("导入站点…"); }, [&](QWidget& dialog) {
    child<QPushButton>(dialog, "取消导入")->click();
  }));
  EXPECT_EQ(settingsBytes(), before);
  EXPECT_FALSE(logText(*window_).contains("导入站点："));

  ASSERT_TRUE(withModal([&] { trigger("导入站点…"); }, [&](QWidget& dialog) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("导入站点"));
    auto* lines = child<QTreeWidget>(dialog, "导入预览");
    ASSERT_EQ(lines->topLevelItemCount(), 4);
    // The first column is the line in the file, so data starts at 2 after the header. A password
    // shows as stars only when the file has one, blank minutes show as "-", and a line in error
    // shows nothing but its reason.
    const QStringList verdicts[] = {
        {"2", "新增", "丁站", "http://d.example.com/admin.php", "admin", "******", "无尽资源:当天;索尼资源:全部", "20"},
        {"3", "与站点1地址相同", "甲站新", "HTTP://a.example.com/admin.php/", "root", "", "", "-"},
        {"4", "错误：地址必须以http://或https://开头", "", "", "", "", "", ""},
        {"5", "错误：没有名为“没有的站”的资源站", "", "", "", "", "", ""},
    };
    for (int row = 0; row < 4; ++row) {
      QStringList texts;
      for (int column = 0; column < 8; ++column) texts << lines->topLevelItem(row)->text(column);
      EXPECT_EQ(texts, verdicts[row]);
    }
    EXPECT_EQ(child<QLabel>(dialog, "导入统计")->text(), QStringLiteral("sites.csv：新增1个，地址相同1个，错误2行"));
    auto* duplicates = child<QComboBox>(dialog, "地址相同");
    EXPECT_EQ(duplicates->currentText(), QStringLiteral("跳过"));
    EXPECT_EQ(settingsBytes(), before);  // the preview writes nothing
    // The default is to skip, which would leave site 1 as it was, so updating has to be picked
    // before confirming.
    duplicates->setCurrentIndex(duplicates->findText(QStringLiteral("更新原站点")));
    child<QPushButton>(dialog, "确定导入")->click();
  }));

  const SiteTable stored = storedTable();
  // Three stored plus one new: the duplicate is merged into its place at index 0, the new site
  // goes to the end, and the two lines in error add nothing.
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[0].remark, toText("甲站新"));
  EXPECT_EQ(stored[0].account, "root");
  EXPECT_EQ(stored[0].password, "secret");  // the file's was empty
  EXPECT_EQ(stored[3].remark, toText("丁站"));
  EXPECT_EQ(stored[3].password, "Pass-D");
  // Names in the file become preset index and range code: 无尽资源:当天 is 0#0, 索尼资源:全部 is 1#2, and "$"
  // joins them.
  EXPECT_EQ(stored[3].sources, "0#0$1#2");
  // The store reads the password back above, yet the file must not hold it in plain text.
  EXPECT_FALSE(settingsBytes().contains("Pass-D"));
  EXPECT_EQ(siteList(*window_).topLevelItemCount(), 4);
  EXPECT_EQ(siteList(*window_).topLevelItem(3)->text(3), QStringLiteral("******"));
  EXPECT_TRUE(logText(*window_).contains("导入站点：新增1个，更新1个，跳过0个，出错2行"));
  EXPECT_FALSE(logText(*window_).contains("Pass-D"));
}

TEST_F(ImportExportTest, FileThatIsNoSiteListIsRefusedWithItsReason) {
  // The length is given because the content ends in two zero bytes, where a plain C string would
  // stop.
  prompts_.fileToChoose = writeFile("photo.csv", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10));
  const QByteArray before = settingsBytes();
  // False means no dialog came up: the file is refused before any preview.
  EXPECT_FALSE(withModal([&] { trigger("导入站点…"); }, [](QWidget&) {}));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0], QStringLiteral("文件含有二进制数据，不是CSV或文本文件，未导入"));
  EXPECT_TRUE(logText(*window_).contains("导入站点失败：文件含有二进制数据"));
  EXPECT_EQ(settingsBytes(), before);
}

TEST_F(ImportExportTest, ExportWritesTheListWithPasswordsOnlyWhenAsked) {
  const QString path = dir_.filePath("export.csv");
  prompts_.fileToChoose = path;
  // Both passes write the same path, so the second also shows that an existing export is replaced.
  // The answer given to the prompt decides whether passwords are written.
  for (const bool withPasswords : {false, true}) {
    SCOPED_TRACE(withPasswords);
    prompts_.answerOk = withPasswords;
    trigger("导出站点…");
    ASSERT_EQ(prompts_.chosen.back(), std::make_pair(QStringLiteral("导出站点"), true));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));  // so a spreadsheet reads it as UTF-8
    // Skips the three bytes of the byte order mark.
    const QString csv = QString::fromUtf8(bytes.mid(3));
    EXPECT_TRUE(csv.startsWith(QStringLiteral("网站备注,网站地址,网站账号,网站密码,采集资源,采集分钟\r\n"
                                              "甲站,http://a.example.com/admin.php,admin,%1,无尽资源:当天,30\r\n")
                                   .arg(withPasswords ? "secret" : "")))
        << csv.toStdString();
    // All three sites carry the password "secret", so it appears once per site or not at all.
    EXPECT_EQ(csv.count(QStringLiteral("secret")), withPasswords ? 3 : 0);
  }
  if (newFilesAreOwnerOnly()) {
    // The mask keeps just the nine read, write and execute bits, which must come to 0600, as the
    // file may hold plain passwords.
    EXPECT_EQ(std::filesystem::status(path.toStdString()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  const QString log = logText(*window_);
  EXPECT_TRUE(log.contains(QStringLiteral("导出站点：3个站点已写入%1，不含密码").arg(path)));
  EXPECT_TRUE(log.contains(QStringLiteral("导出站点：3个站点已写入%1，含明文密码").arg(path)));
}

TEST_F(ImportExportTest, BatchEditChangesEveryMarkedSiteAndSavesOnce) {
  // With no site marked there is a message in place of the dialog, so withModal is not needed.
  trigger("批量修改…");
  EXPECT_EQ(prompts_.messages, (std::vector<QString>{"请先勾选要修改的站点。"}));
  QTreeWidget& list = siteList(*window_);
  list.topLevelItem(0)->setCheckState(0, Qt::Checked);
  list.topLevelItem(2)->setCheckState(0, Qt::Checked);
  const auto drive = [&](const QString& minutes) {
    return withModal([&] { trigger("批量修改…"); }, [&](QWidget& dialog) {
      EXPECT_EQ(child<QLabel>(dialog, "站点数")->text(), QStringLiteral("修改已勾选的2个站点："));
      child<QComboBox>(dialog, "资源站操作")->setCurrentText(QStringLiteral("添加资源站"));
      // Source index 2 with range index 1 gives the entry 2#1, which is added to what a site
      // already has: 0#0 becomes 0#0$2#1.
      child<QComboBox>(dialog, "资源站")->setCurrentIndex(2);
      child<QComboBox>(dialog, "采集数据")->setCurrentIndex(1);
      child<QComboBox>(dialog, "定时操作")->setCurrentText(QStringLiteral("开启定时"));
      child<QLineEdit>(dialog, "分钟")->setText(minutes);
      child<QPushButton>(dialog, "确定修改")->click();
      EXPECT_EQ(dialog.isVisible(), minutes == "0");  // refused minutes keep it open
    });
  };
  prompts_.messages.clear();
  ASSERT_TRUE(drive("0"));
  EXPECT_EQ(prompts_.messages, (std::vector<QString>{"采集分钟必须在1到35791之间"}));
  // The refused minutes hold back the change: site 1 still has its 30.
  EXPECT_EQ(storedTable()[0].timerMinutes, 30);
  ASSERT_TRUE(drive("45"));

  const SiteTable stored = storedTable();
  EXPECT_EQ(stored[0].sources, "0#0$2#1");
  EXPECT_EQ(stored[0].timerMinutes, 45);
  EXPECT_EQ(stored[1].sources, "");  // not marked
  EXPECT_EQ(stored[1].timerEnabled, 0);
  EXPECT_EQ(stored[2].sources, "1#2$2#1");
  // This site's timer was off with 10 minutes stored; the edit switches it on as well as setting
  // 45.
  EXPECT_EQ(stored[2].timerEnabled, 1);
  EXPECT_EQ(list.topLevelItem(2)->text(5), QStringLiteral("45"));
  EXPECT_TRUE(logText(*window_).contains("批量修改：勾选2个站点，修改了2个"));
}

TEST_F(ImportExportTest, EditorAsksBeforeStoringASecondSiteWithTheSameAddress) {
  // The refusal comes first, so the second pass still starts from three sites and finds a single
  // match.
  for (const bool answer : {false, true}) {
    prompts_.answerOk = answer;
    prompts_.questions.clear();
    ASSERT_TRUE(withModal([&] { trigger("添加站点"); }, [&](QWidget& editor) {
      child<QLineEdit>(editor, "编辑框1")->setText(QStringLiteral("重复站"));
      // Differs from the stored address of site 2 by a capital letter and the missing final slash,
      // and must still count as the same.
      child<QLineEdit>(editor, "编辑框2")->setText(QStringLiteral("http://B.example.com"));
      child<QLineEdit>(editor, "编辑框3")->setText(QStringLiteral("admin"));
      child<QPushButton>(editor, "按钮1")->click();
      EXPECT_EQ(editor.isVisible(), !answer);
    }));
    ASSERT_EQ(prompts_.questions.size(), 1u);
    EXPECT_EQ(prompts_.questions[0].second, QStringLiteral("站点2【乙站】的地址与此相同，仍要保存吗？"));
    EXPECT_EQ(storedTable().size(), answer ? 4u : 3u);
  }
  // Editing a site without changing its address asks nothing.
  prompts_.questions.clear();
  // The accepted duplicate is in the list by now, so site 2 does share its address with another
  // site; saving it unchanged must still ask nothing.
  siteList(*window_).setCurrentItem(siteList(*window_).topLevelItem(1));
  ASSERT_TRUE(withModal([&] { trigger("编辑站点"); }, [&](QWidget& editor) {
    child<QPushButton>(editor, "按钮1")->click();
  }));
  EXPECT_TRUE(prompts_.questions.empty());
}

TEST_F(ImportExportTest, EditorRefusesCharactersTheSettingsFileCannotHold) {
  for (const char* field : {"编辑框1", "编辑框4"}) {
    prompts_.messages.clear();
    ASSERT_TRUE(withModal([&] { trigger("添加站点"); }, [&](QWidget& editor) {
      // A valid address that no stored site has, so neither the address check nor the duplicate
      // question can be what stops the save.
      child<QLineEdit>(editor, "编辑框2")->setText(QStringLiteral("http://new.example.com/"));
      // GBK has no code for the emoji, though it does for the two characters before it.
      child<QLineEdit>(editor, field)->setText(QStringLiteral("笑脸😀"));
      child<QPushButton>(editor, "按钮1")->click();
      EXPECT_TRUE(editor.isVisible());
    }));
    ASSERT_EQ(prompts_.messages.size(), 1u);
    // Only the ending is compared, since the same text has to serve for both fields.
    EXPECT_TRUE(prompts_.messages[0].endsWith(QStringLiteral("含有设置文件（GBK）无法保存的字符")));
    EXPECT_EQ(storedTable().size(), 3u);
  }
}

}  // namespace
}  // namespace vexor::testing
