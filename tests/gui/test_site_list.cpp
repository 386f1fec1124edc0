// The list with many sites: marking from the menu, the header's check box
// and Space on a selection, the filter and status choice, the summary line,
// marks kept across a restart, and the log pane's bound and Ctrl+F.
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <fstream>

#include "app/gui/log_pane.h"
#include "app/gui/site_list.h"
#include "app/gui/text_order.h"
#include "gui_test_support.h"

namespace vexor::testing {
namespace {

class SiteListTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    std::ofstream(directory() + "/stations.txt") << "站A|http://127.0.0.1:9/a/\n站B|http://127.0.0.1:9/b/\n";
    // Every address refuses at once, so a run fails quickly.
    writeSites({site(QStringLiteral("甲站"), "http://127.0.0.1:9/a.php", 0, 10, "0#0"),
                site(QStringLiteral("乙站"), "http://127.0.0.1:9/b.php", 0, 10, "1#0"),
                site(QStringLiteral("丙站"), "http://127.0.0.1:9/c.php", 0, 10, "0#0"),
                site(QStringLiteral("丁站"), "http://127.0.0.1:9/d.php", 0, 10, "0#0")});
    window_ = openWindow();
    ASSERT_TRUE(window_);
  }
  void TearDown() override {
    closeWhenRunsEnd(window_);
    GuiTest::TearDown();
  }
  void command(const QString& caption) {
    for (QAction* action : child<QMenu>(*window_, "右键")->actions())
      if (action->text() == caption) return action->trigger();
    ADD_FAILURE() << caption.toStdString();
  }
  // The remarks of the marked rows, in list order.
  QStringList marked() {
    QStringList remarks;
    QTreeWidget& list = siteList(*window_);
    for (int row = 0; row < list.topLevelItemCount(); ++row)
      if (list.topLevelItem(row)->checkState(0) == Qt::Checked) remarks << list.topLevelItem(row)->text(0);
    return remarks;
  }
  QStringList shown() {
    QStringList remarks;
    QTreeWidget& list = siteList(*window_);
    for (int row = 0; row < list.topLevelItemCount(); ++row)
      if (!list.topLevelItem(row)->isHidden()) remarks << list.topLevelItem(row)->text(0);
    return remarks;
  }
  void filter(const QString& text) { child<QLineEdit>(*window_, "筛选框")->setText(text); }
  void status(const QString& choice) {
    child<QComboBox>(*window_, "状态筛选")->setCurrentText(choice);
  }
  QString summary() { return child<QLabel>(*window_, "列表摘要")->text(); }
  void clickHeaderBox() {
    auto* header = qobject_cast<MarkHeader*>(siteList(*window_).header());
    ASSERT_TRUE(header);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, header->boxRect().center());
  }

  std::unique_ptr<MainWindow> window_;
};

TEST_F(SiteListTest, MenuAndHeaderBoxMarkTheRowsShownAndTheSummaryFollows) {
  EXPECT_EQ(summary(), QStringLiteral("显示4/4 · 已勾选0 · 运行中0 · 排队中0 · 失败0"));
  command(QStringLiteral("全选"));
  EXPECT_EQ(marked(), (QStringList{"甲站", "乙站", "丙站", "丁站"}));
  EXPECT_EQ(summary(), QStringLiteral("显示4/4 · 已勾选4 · 运行中0 · 排队中0 · 失败0"));

  filter(QStringLiteral("丙"));
  EXPECT_EQ(shown(), QStringList{"丙站"});
  EXPECT_EQ(summary(), QStringLiteral("显示1/4 · 已勾选4 · 运行中0 · 排队中0 · 失败0"));
  command(QStringLiteral("全不选"));
  EXPECT_EQ(marked(), (QStringList{"甲站", "乙站", "丁站"}));
  filter(QString());
  command(QStringLiteral("反选"));
  EXPECT_EQ(marked(), QStringList{"丙站"});

  // Partly marked: the box marks every row shown; again, it clears them. No sorting meanwhile.
  auto* header = qobject_cast<MarkHeader*>(siteList(*window_).header());
  EXPECT_EQ(header->state(), Qt::PartiallyChecked);
  clickHeaderBox();
  EXPECT_EQ(marked(), (QStringList{"甲站", "乙站", "丙站", "丁站"}));
  EXPECT_EQ(header->state(), Qt::Checked);
  filter(QStringLiteral("b.php"));
  EXPECT_EQ(header->state(), Qt::Checked);
  clickHeaderBox();
  filter(QString());
  EXPECT_EQ(marked(), (QStringList{"甲站", "丙站", "丁站"}));
  EXPECT_EQ(header->sortIndicatorSection(), -1);
  EXPECT_EQ(summary(), QStringLiteral("显示4/4 · 已勾选3 · 运行中0 · 排队中0 · 失败0"));

  // A click beside the box still sorts, and the rows keep their marks.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(1) + 20, header->height() / 2));
  EXPECT_EQ(header->sortIndicatorSection(), 1);
  EXPECT_EQ(marked().size(), 3);
}

TEST_F(SiteListTest, SpaceSetsOrClearsTheMarkOfEverySelectedRow) {
  QTreeWidget& list = siteList(*window_);
  list.topLevelItem(2)->setCheckState(0, Qt::Checked);
  list.setFocus();
  list.setCurrentItem(list.topLevelItem(1));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    list.visualItemRect(list.topLevelItem(2)).center());
  ASSERT_EQ(list.selectedItems().size(), 2);
  QTest::keyClick(&list, Qt::Key_Space);
  EXPECT_EQ(marked(), (QStringList{"乙站", "丙站"}));
  QTest::keyClick(&list, Qt::Key_Space);
  EXPECT_EQ(marked(), QStringList{});
}

TEST_F(SiteListTest, FilterMatchesRemarkAddressAndStationsAndTheStatusChoiceFollowsRuns) {
  for (const auto& [typed, expected] :
       {std::pair{QStringLiteral("乙"), QStringList{"乙站"}}, {QStringLiteral("D.PHP"), QStringList{"丁站"}},
        {QStringLiteral("站B"), QStringList{"乙站"}}, {QStringLiteral("站A"), QStringList{"甲站", "丙站", "丁站"}},
        {QStringLiteral("无此站"), QStringList{}}}) {
    filter(typed);
    EXPECT_EQ(shown(), expected) << typed.toStdString();
  }
  filter(QString());

  // Two runs that fail: 失败 shows them, 未运行 the others.
  QTreeWidget& list = siteList(*window_);
  list.topLevelItem(0)->setCheckState(0, Qt::Checked);
  list.topLevelItem(1)->setCheckState(0, Qt::Checked);
  mainButton(*window_).click();
  ASSERT_TRUE(waitFor([&] { return summary().contains(QStringLiteral("失败2")); })) << summary().toStdString();
  EXPECT_TRUE(summary().contains(QStringLiteral("运行中0")));
  status(QStringLiteral("失败"));
  EXPECT_EQ(shown(), (QStringList{"甲站", "乙站"}));
  status(QStringLiteral("未运行"));
  EXPECT_EQ(shown(), (QStringList{"丙站", "丁站"}));
  filter(QStringLiteral("丁"));
  EXPECT_EQ(shown(), QStringList{"丁站"});
  filter(QString());
  status(QStringLiteral("全部"));
  EXPECT_EQ(shown().size(), 4);

  list.topLevelItem(3)->setCheckState(0, Qt::Checked);
  list.topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  command(QStringLiteral("勾选失败的站点"));
  EXPECT_EQ(marked(), (QStringList{"甲站", "乙站"}));

  // An edit reloads the list: the failures stay known, by place, and by
  // address once a row above them is gone.
  SiteTable table = window_->store().table();
  table[3].remark = toText(QStringLiteral("丁站改"));
  window_->store().setTable(table);
  ASSERT_TRUE(window_->store().saveSites());
  EXPECT_TRUE(summary().contains(QStringLiteral("失败2"))) << summary().toStdString();
  table.erase(table.begin());
  window_->store().setTable(table);
  ASSERT_TRUE(window_->store().saveSites());
  status(QStringLiteral("失败"));
  EXPECT_EQ(shown(), QStringList{"乙站"});
  status(QStringLiteral("未运行"));
  EXPECT_EQ(shown(), (QStringList{"丙站", "丁站改"}));
  mainButton(*window_).click();
}

TEST_F(SiteListTest, MarksAreKeptAcrossARestartByAddressAndAGoneSiteIsDropped) {
  QFile settings(QString::fromStdString(settingsPath()));
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  const QByteArray storedSites = settings.readAll();
  settings.close();
  siteList(*window_).topLevelItem(0)->setCheckState(0, Qt::Checked);
  siteList(*window_).topLevelItem(2)->setCheckState(0, Qt::Checked);
  closeWhenRunsEnd(window_);
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  EXPECT_EQ(settings.readAll(), storedSites);
  settings.close();

  window_ = openWindow();
  ASSERT_TRUE(window_);
  EXPECT_EQ(marked(), (QStringList{"甲站", "丙站"}));
  closeWhenRunsEnd(window_);

  // A start that could not read the list (a share not mounted yet) shows no
  // rows and forgets no marks.
  ASSERT_TRUE(QFile::rename(settings.fileName(), settings.fileName() + ".away"));
  window_ = openWindow();
  ASSERT_TRUE(window_);
  EXPECT_EQ(siteList(*window_).topLevelItemCount(), 0);
  QTest::qWait(50);
  closeWhenRunsEnd(window_);
  ASSERT_TRUE(QFile::rename(settings.fileName() + ".away", settings.fileName()));
  window_ = openWindow();
  ASSERT_TRUE(window_);
  EXPECT_EQ(marked(), (QStringList{"甲站", "丙站"}));
  closeWhenRunsEnd(window_);

  // 丙站 is gone and another site took its place in the list.
  writeSites({site(QStringLiteral("甲站"), "http://127.0.0.1:9/a.php"),
              site(QStringLiteral("戊站"), "http://127.0.0.1:9/e.php")});
  window_ = openWindow();
  ASSERT_TRUE(window_);
  EXPECT_EQ(marked(), QStringList{"甲站"});
  QCoreApplication::processEvents();
  const QSettings memory(QString::fromStdString(directory() + "/vexor-window.ini"), QSettings::IniFormat);
  EXPECT_EQ(memory.value(QStringLiteral("marks/sites")).toStringList(), QStringList{"http://127.0.0.1:9/a.php"});
}

TEST_F(SiteListTest, TheLogPaneKeepsItsLastLinesAndSaysWhereTheWholeLogIs) {
  LogPane& pane = window_->logPane();
  pane.setBound(100);
  for (int line = 0; line < 250; ++line) window_->runHost().appendLog("line " + std::to_string(line) + " end");
  ASSERT_TRUE(waitFor([&] { return logText(*window_).endsWith(QStringLiteral("line 249 end")); }));
  const QStringList lines = logText(*window_).split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 101);
  EXPECT_TRUE(lines[0].contains(QStringLiteral("完整日志见"))) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains(QDir::toNativeSeparators(QString::fromStdString(directory() + "/logs"))))
      << lines[0].toStdString();
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("line 150 end"))) << lines[1].toStdString();

  // Ctrl+F opens the find field; Enter goes to the next match, then around.
  window_->show();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  pane.text().setFocus();
  QTest::keyClick(&pane.text(), Qt::Key_F, Qt::ControlModifier);
  auto* find = child<QLineEdit>(*window_, "查找框");
  ASSERT_TRUE(find->isVisible());
  QTest::keyClicks(find, QStringLiteral("line 20"));
  QTest::keyClick(find, Qt::Key_Return);
  EXPECT_EQ(pane.text().textCursor().blockNumber(), 51);  // line 200
  QTest::keyClick(find, Qt::Key_Return);
  EXPECT_EQ(pane.text().textCursor().blockNumber(), 52);
  QTest::keyClick(find, Qt::Key_Escape);
  EXPECT_FALSE(find->isVisible());
}

using SortTest = GuiTest;

// Text columns by pinyin and with numbers by value, whatever the case; 序号
// gives the list's own order back; the address's tooltip is all of it, masked.
TEST_F(SortTest, TextColumnsSortByPinyinAndNaturalNumbersAndTheListOrderComesBack) {
  const QStringList stored{QStringLiteral("体育站"), QStringLiteral("s10"), QStringLiteral("备用站"),
                           QStringLiteral("s2"), QStringLiteral("S1"), QStringLiteral("阿里站")};
  SiteTable table;
  for (const QString& remark : stored) table.push_back(site(remark));
  table[1].address = "http://gate:secret@127.0.0.1:9/a-rather-long-path/that/ends/in/s10.php";
  writeSites(table);
  auto window = openWindow();
  ASSERT_TRUE(window);
  QTreeWidget& list = siteList(*window);
  const auto remarks = [&] {
    QStringList shown;
    for (int row = 0; row < list.topLevelItemCount(); ++row) shown << list.topLevelItem(row)->text(0);
    return shown;
  };
  QHeaderView* header = list.header();
  EXPECT_EQ(list.headerItem()->text(listOrderColumn), QStringLiteral("序号"));
  const auto clickHeader = [&](int column) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) - 6,
                             header->height() / 2));
  };
  clickHeader(0);
  // Whether Chinese or Latin comes first is the platform's collation's call;
  // within each, pinyin and numbers by value.
  const auto inOrder = [&](const QStringList& expected) {
    QStringList seen;
    for (const QString& remark : remarks())
      if (expected.contains(remark)) seen << remark;
    return seen == expected;
  };
  EXPECT_TRUE(inOrder({QStringLiteral("阿里站"), QStringLiteral("备用站"), QStringLiteral("体育站")}))
      << remarks().join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(inOrder({"S1", "s2", "s10"})) << remarks().join(QLatin1Char(' ')).toStdString();
  clickHeader(listOrderColumn);
  EXPECT_EQ(remarks(), stored);
  EXPECT_EQ(list.topLevelItem(2)->text(listOrderColumn), QStringLiteral("3"));

  EXPECT_EQ(list.topLevelItem(1)->toolTip(1),
            QStringLiteral("http://****@127.0.0.1:9/a-rather-long-path/that/ends/in/s10.php"));
  closeWhenRunsEnd(window);
}

// Where the platform's collation knows no pinyin.
TEST(GbkRunOrder, ChineseByPinyinNumbersByValueLatinFirst) {
  struct Case {
    const char *a, *b;
    int sign;
  } const cases[] = {{"阿里站", "体育站", -1}, {"备用站", "阿里站", 1}, {"s2", "s10", -1}, {"S1", "s2", -1},
                     {"站2", "站10", -1},     {"站", "站1", -1},       {"S1", "阿", -1}, {"影视站", "影视站", 0}};
  for (const Case& test : cases) {
    const int order = orderByGbkRuns(QString::fromUtf8(test.a), QString::fromUtf8(test.b));
    EXPECT_EQ((order > 0) - (order < 0), test.sign) << test.a << " " << test.b;
  }
}

}  // namespace
}  // namespace vexor::testing
