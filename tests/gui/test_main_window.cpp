// Start-up, the site list, the preset combo boxes and the site commands.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLayout>
#include <QLineEdit>
#include <QHeaderView>
#include <QMenu>
#include <QSettings>
#include <QSplitter>
#include <QSplitterHandle>
#include <thread>

#include "gui_test_support.h"
#include "sites/presets.h"

namespace vexor::testing {
namespace {

using MainWindowTest = GuiTest;

QStringList rowTexts(QTreeWidgetItem* row) {
  QStringList texts;
  for (int column = 0; column < 9; ++column) texts << row->text(column);
  return texts;
}

TEST_F(MainWindowTest, StartsWithAnEmptyListWithoutSitesKey) {
  writeSettings("[CONFIG]\r\nother=1\r\n");
  auto window = openWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(siteList(*window).topLevelItemCount(), 0);
  EXPECT_EQ(mainButton(*window).text(), QStringLiteral("执行任务"));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Vexor采集助手软件版v1.1    https://vexor.example.com"));
  EXPECT_TRUE(logText(*window).contains(QString::fromStdString(settingsPath())));
}

TEST_F(MainWindowTest, ComboBoxesOfferThePresetsWithOneBasedItemValues) {
  auto window = openWindow();
  ASSERT_TRUE(window);
  const Presets presets = loadPresets(directory());
  struct Case {
    const char* combo;
    std::vector<Text> names;
  };
  std::vector<Text> players;
  for (const Text& line : presets.playerPresets) players.push_back(splitText(line, "|").at(1));
  const Case cases[] = {
      {"组合框1", {presets.categorySqlPresets[0].name, presets.categorySqlPresets[1].name}},
      {"组合框5", {presets.bindingPresets[0].name, presets.bindingPresets[1].name}},
      {"组合框2", players},
  };
  for (const Case& c : cases) {
    QComboBox* combo = child<QComboBox>(*window, c.combo);
    ASSERT_EQ(combo->count(), int(c.names.size())) << c.combo;
    EXPECT_EQ(combo->currentIndex(), 0) << c.combo;
    for (int i = 0; i < combo->count(); ++i) {
      EXPECT_EQ(combo->itemText(i), toQString(c.names[std::size_t(i)])) << c.combo;
      EXPECT_EQ(combo->itemData(i).toInt(), i + 1) << c.combo;
    }
  }
  EXPECT_EQ(child<QComboBox>(*window, "组合框2")->itemText(6), QStringLiteral("Vexor资源"));
}

TEST_F(MainWindowTest, ListShowsStoredSitesWithMaskedPasswordsAndItemValues) {
  SiteTable table = {site("甲站"), SiteRecord{}, site("丙站", "http://c.example/admin.php", 1, 25)};
  writeSites(table);
  auto window = openWindow();
  ASSERT_TRUE(window);
  QTreeWidget& list = siteList(*window);
  // The blank middle entry is written back as a row of empty cells.
  ASSERT_EQ(list.topLevelItemCount(), 3);
  EXPECT_EQ(rowTexts(list.topLevelItem(0)),
            (QStringList{"甲站", "http://127.0.0.1:9/admin.php", "admin", "******", "", "-", "", "", ""}));
  EXPECT_EQ(rowTexts(list.topLevelItem(2)).mid(0, 6),
            (QStringList{"丙站", "http://c.example/admin.php", "admin", "******", "", "25"}));
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(list.topLevelItem(row)->data(0, Qt::UserRole).toInt(), row + 1);
    EXPECT_EQ(list.topLevelItem(row)->checkState(0), Qt::Unchecked);
  }
  EXPECT_FALSE(logText(*window).contains("secret"));
}

TEST_F(MainWindowTest, EmptyPieceLeavesAnEntryWithoutARow) {
  writeSettings("[CONFIG]\r\nsites=甲|http://a/admin.php|u|p||0|10$$$$丙|http://c/admin.php|u|p||1|10\r\n");
  auto window = openWindow();
  ASSERT_TRUE(window);
  QTreeWidget& list = siteList(*window);
  ASSERT_EQ(list.topLevelItemCount(), 2);
  EXPECT_EQ(list.topLevelItem(0)->data(0, Qt::UserRole).toInt(), 1);
  EXPECT_EQ(list.topLevelItem(1)->data(0, Qt::UserRole).toInt(), 3);
  EXPECT_EQ(list.topLevelItem(1)->text(5), QStringLiteral("10"));
  EXPECT_EQ(window->store().size(), 3);
}

TEST_F(MainWindowTest, RunsReadTheOptionControlsAsTheyAreAtThatMoment) {
  auto window = openWindow();
  ASSERT_TRUE(window);
  auto fromWorker = [&] {
    StageOptions seen;
    std::thread([&] { seen = window->runHost().stageOptions(); }).join();
    return seen;
  };
  EXPECT_FALSE(fromWorker().createCategories);
  EXPECT_EQ(fromWorker().playerPreset, 1);

  struct Case {
    const char* box;
    bool StageOptions::*flag;
  };
  const Case boxes[] = {{"选择框1", &StageOptions::createCategories}, {"选择框7", &StageOptions::bindCategories},
                        {"选择框3", &StageOptions::addPlayer},        {"选择框5", &StageOptions::syncImages},
                        {"选择框6", &StageOptions::clearCache}};
  for (const Case& c : boxes) {
    QCheckBox* box = child<QCheckBox>(*window, c.box);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    EXPECT_TRUE(fromWorker().*c.flag) << c.box;
  }
  child<QComboBox>(*window, "组合框2")->setCurrentIndex(6);
  child<QComboBox>(*window, "组合框1")->setCurrentIndex(1);
  child<QComboBox>(*window, "组合框5")->setCurrentIndex(1);
  const StageOptions options = fromWorker();
  EXPECT_EQ(options.playerPreset, 7);
  EXPECT_EQ(options.categoryPreset, 2);
  EXPECT_EQ(options.bindingPreset, 2);
}

TEST_F(MainWindowTest, CatchUpIsOnByDefaultAndKeptWithTheWindowSettings) {
  auto fromWorker = [](MainWindow& window) {
    StageOptions seen;
    std::thread([&] { seen = window.runHost().stageOptions(); }).join();
    return seen;
  };
  {
    auto window = openWindow();
    ASSERT_TRUE(window);
    QCheckBox* box = child<QCheckBox>(*window, "选择框9");
    EXPECT_EQ(box->text(), QStringLiteral("断档补采"));
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(fromWorker(*window).catchUp);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    EXPECT_FALSE(fromWorker(*window).catchUp);
  }
  auto window = openWindow();
  ASSERT_TRUE(window);
  EXPECT_FALSE(child<QCheckBox>(*window, "选择框9")->isChecked());
  EXPECT_FALSE(fromWorker(*window).catchUp);
  // Beside the window sizes, never in the site list.
  QFile settings(QString::fromStdString(settingsPath()));
  if (settings.open(QIODevice::ReadOnly)) {
    EXPECT_FALSE(settings.readAll().contains("catchUp"));
  }
}

QSplitter& splitter(QWidget& window) { return *child<QSplitter>(window, "列表与消息"); }

QHeaderView& header(QWidget& window) { return *siteList(window).header(); }

// Every layout the last change asked for, done.
void layOut(QWidget& window) {
  for (int round = 0; round < 3; ++round) {
    window.layout()->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
  }
}

// Shown, so the splitter hears of every resize as it does on a desktop.
void showLaidOut(QWidget& window) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  layOut(window);
}

// Hides or shows a column through the header's right-click menu.
void chooseColumn(QWidget& window, const QString& caption, bool shown) {
  QHeaderView& list = header(window);
  emit list.customContextMenuRequested(QPoint(10, 5));
  auto* menu = list.findChild<QMenu*>(QStringLiteral("列选择"));
  ASSERT_TRUE(menu);
  bool found = false;
  for (QAction* action : menu->actions())
    if (action->text() == caption) {
      found = true;
      if (action->isChecked() != shown) action->trigger();
    }
  menu->close();
  EXPECT_TRUE(found) << caption.toStdString();
}

TEST_F(MainWindowTest, TheListTakesTheSpareHeightAndTheDivisionWidthsAndSortComeBack) {
  if (const std::string why = designedSizesUncheckable(); !why.empty()) GTEST_SKIP() << why;
  writeSites({site("甲站"), site("乙站")});
  QFile settings(QString::fromStdString(settingsPath()));
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  const QByteArray storedSites = settings.readAll();
  settings.close();

  auto window = openWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->size(), QSize(780, 553));
  EXPECT_EQ(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  QTreeWidget& list = siteList(*window);
  auto* log = child<QPlainTextEdit>(*window, "编辑框1");
  showLaidOut(*window);
  const QSize listBefore = list.size();
  const QSize logBefore = log->size();
  EXPECT_GT(listBefore.height(), logBefore.height());
  const int designWidths[] = {96, 150, 70, 70, 62, 62, 80, 62};

  window->resize(1100, 853);
  ASSERT_TRUE(waitFor([&] { return window->height() == 853; }));
  layOut(*window);
  EXPECT_NEAR(list.height() - listBefore.height(), 300, 2);  // every extra line goes to the list
  EXPECT_EQ(log->height(), logBefore.height());
  EXPECT_EQ(list.width() - listBefore.width(), 320);
  EXPECT_EQ(log->width() - logBefore.width(), 320);
  for (int column = 0; column < 8; ++column) EXPECT_EQ(list.columnWidth(column), designWidths[column]);

  // The operator gives the log more room, widens the address, sorts by the
  // remark backwards and hides the password column.
  // The handle dragged up: the log gets what the list gave.
  QSplitterHandle* handle = splitter(*window).handle(1);
  const int logBeforeDrag = splitter(*window).sizes()[1];
  QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(5, 2));
  QTest::mouseMove(handle, QPoint(5, -98));
  QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(5, -98));
  layOut(*window);
  const QList<int> kept = splitter(*window).sizes();
  EXPECT_NEAR(kept[1] - logBeforeDrag, 100, 2);
  list.setColumnWidth(1, 240);
  list.sortByColumn(0, Qt::DescendingOrder);
  chooseColumn(*window, QStringLiteral("网站密码"), false);
  EXPECT_TRUE(list.isColumnHidden(3));
  window->close();

  window = openWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->size(), QSize(1100, 853));
  showLaidOut(*window);
  EXPECT_EQ(splitter(*window).sizes(), kept);
  EXPECT_EQ(siteList(*window).columnWidth(1), 240);
  EXPECT_EQ(siteList(*window).columnWidth(0), 96);
  EXPECT_TRUE(siteList(*window).isColumnHidden(3));
  EXPECT_EQ(header(*window).sortIndicatorSection(), 0);
  EXPECT_EQ(header(*window).sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(siteList(*window).topLevelItem(0)->text(0), QStringLiteral("乙站"));  // 乙 yǐ after 甲 jiǎ
  // The marks' column cannot be hidden.
  emit header(*window).customContextMenuRequested(QPoint(10, 5));
  auto* menu = header(*window).findChild<QMenu*>(QStringLiteral("列选择"));
  ASSERT_TRUE(menu);
  for (QAction* action : menu->actions())
    if (action->text() == QStringLiteral("网站备注")) {
      EXPECT_FALSE(action->isEnabled());
    }
  menu->close();
  // Kept beside the settings file; the site list is not touched.
  EXPECT_TRUE(QFile::exists(QString::fromStdString(directory() + "/vexor-window.ini")));
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  EXPECT_EQ(settings.readAll(), storedSites);
}

TEST_F(MainWindowTest, DamagedWindowMemoryKeepsTheDesignedSizeAndWidths) {
  if (const std::string why = designedSizesUncheckable(); !why.empty()) GTEST_SKIP() << why;
  writeSites({site("甲站"), site("乙站")});
  QFile memory(QString::fromStdString(directory() + "/vexor-window.ini"));
  ASSERT_TRUE(memory.open(QIODevice::WriteOnly));
  memory.write("[main]\nsize=@Size(99999 20)\ncolumns=1, 2, x\nmaximized=nonsense\n"
               "logHeight=999999999\nsortColumn=\xe6\x97\xa0\xe6\xad\xa4\xe5\x88\x97\nsortOrder=sideways\n"
               "hiddenColumns=\xe7\xbd\x91\xe7\xab\x99\xe5\xa4\x87\xe6\xb3\xa8\n");  // 无此列; 网站备注
  memory.close();
  auto window = openWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->size(), QSize(780, 553));
  showLaidOut(*window);
  EXPECT_EQ(siteList(*window).columnWidth(1), 150);
  EXPECT_FALSE(window->isMaximized());
  EXPECT_EQ(splitter(*window).sizes()[1], 150);  // the log's designed height, the list the rest
  EXPECT_EQ(header(*window).sortIndicatorSection(), -1);
  // A log kept higher than today's window leaves the list a few rows.
  window->close();
  QSettings(memory.fileName(), QSettings::IniFormat).setValue(QStringLiteral("main/logHeight"), 2000);
  window = openWindow();
  ASSERT_TRUE(window);
  showLaidOut(*window);
  EXPECT_GE(splitter(*window).sizes()[0], 80);
  EXPECT_GT(splitter(*window).sizes()[1], 200);
  EXPECT_FALSE(siteList(*window).isColumnHidden(0));
}

// A memory written before a column was added: the widths no longer fit and
// go back to the design; the hidden columns and the sort, kept by caption, stay.
TEST_F(MainWindowTest, MemoryFromBeforeAColumnWasAddedKeepsWhatStillFits) {
  writeSites({site("s10"), site("s2"), site("S1")});
  QSettings memory(QString::fromStdString(directory() + "/vexor-window.ini"), QSettings::IniFormat);
  memory.setValue(QStringLiteral("main/columns"),
                  QStringList{"300", "300", "70", "70", "62", "62", "80", "62", "70", "62", "84", "84"});
  memory.setValue(QStringLiteral("main/hiddenColumns"), QStringList{QStringLiteral("网站账号")});
  memory.setValue(QStringLiteral("main/sortColumn"), QStringLiteral("网站备注"));
  memory.setValue(QStringLiteral("main/sortOrder"), QStringLiteral("ascending"));
  memory.sync();
  auto window = openWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(siteList(*window).columnWidth(0), 96);
  EXPECT_TRUE(siteList(*window).isColumnHidden(2));
  EXPECT_EQ(header(*window).sortIndicatorSection(), 0);
  QStringList order;
  for (int row = 0; row < 3; ++row) order << siteList(*window).topLevelItem(row)->text(0);
  EXPECT_EQ(order, (QStringList{"S1", "s2", "s10"}));
}

class SiteCommandsTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    writeSites({site("甲站"), site("乙站"), site("丙站", "http://c/admin.php", 1, 30, "1#2")});
    window_ = openWindow();
    ASSERT_TRUE(window_);
  }
  void TearDown() override {
    window_.reset();
    GuiTest::TearDown();
  }
  QAction* command(const QString& caption) {
    for (QAction* action : child<QMenu>(*window_, "右键")->actions())
      if (action->text() == caption) return action;
    ADD_FAILURE() << caption.toStdString();
    return nullptr;
  }
  void select(int row) { siteList(*window_).setCurrentItem(siteList(*window_).topLevelItem(row)); }
  SiteTable storedTable() {
    SiteStore fresh(settingsPath());
    fresh.loadSites();
    return fresh.table();
  }
  std::unique_ptr<MainWindow> window_;
};

TEST_F(SiteCommandsTest, MenuPopsUpAtThePointerWithTheSiteCommandsAndTheHistory) {
  QMenu* menu = child<QMenu>(*window_, "右键");
  QStringList captions;
  for (QAction* action : menu->actions()) captions << action->text();
  // The kept log and the notices come after a separator, then the front-end watch's command.
  EXPECT_EQ(captions, (QStringList{"编辑站点", "添加站点", "删除站点", "历史记录…", "忘记登录状态", "", "立即运行", "停止此站",
                                   "复制地址", "打开后台", "查看历史", "查看日志", "", "全选", "全不选", "反选",
                                   "勾选失败的站点", "", "核对漏采", "", "导入站点…",
                                   "导出站点…", "批量修改…", "", "打开日志文件夹", "通知设置…", "接受前台变化"}));

  QWidget* viewport = siteList(*window_).viewport();
  const QPoint at(40, 30);
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
  QCoreApplication::sendEvent(viewport, &click);
  EXPECT_TRUE(waitFor([&] { return menu->isVisible(); }, 5000));
  // At the pointer; a menu taller than the room below it moves up, not aside.
  const QPoint pointer = viewport->mapToGlobal(at);
  EXPECT_LT(std::abs(menu->pos().x() - pointer.x()), 4);
  EXPECT_TRUE(menu->pos().y() <= pointer.y() + 4 && menu->geometry().bottom() >= pointer.y())
      << menu->pos().y() << " " << pointer.y();
  menu->hide();
}

TEST_F(SiteCommandsTest, AddComposesSourcesAndStoresTheSite) {
  const bool shown = withModal([&] { command("添加站点")->trigger(); }, [&](QWidget& editor) {
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("添加站点"));
    EXPECT_EQ(child<QLineEdit>(editor, "编辑框5")->text(), QStringLiteral("10"));
    EXPECT_EQ(child<QLineEdit>(editor, "编辑框4")->echoMode(), QLineEdit::Password);
    child<QLineEdit>(editor, "编辑框1")->setText(QStringLiteral("新站"));
    QTest::keyClicks(child<QLineEdit>(editor, "编辑框2"), "http://new.example/admin.php");
    QTest::keyClicks(child<QLineEdit>(editor, "编辑框3"), "root");
    QTest::keyClicks(child<QLineEdit>(editor, "编辑框4"), "pw");
    auto* station = child<QComboBox>(editor, "组合框1");
    auto* range = child<QComboBox>(editor, "组合框2");
    auto* add = child<QPushButton>(editor, "按钮2");
    // Station 4 with no range chosen, then station 2 for the whole catalogue.
    station->setCurrentIndex(3);
    add->click();
    station->setCurrentIndex(1);
    range->setCurrentIndex(2);
    add->click();
    // The same station again, even with another range, is refused.
    range->setCurrentIndex(0);
    add->click();
    EXPECT_EQ(prompts_.messages, (std::vector<QString>{"采集站也存在，不能重复添加！"}));
    auto* sources = child<QTreeWidget>(editor, "超级列表框1");
    ASSERT_EQ(sources->topLevelItemCount(), 2);
    EXPECT_EQ(sources->topLevelItem(1)->text(1), QStringLiteral("全部"));
    EXPECT_EQ(sources->topLevelItem(1)->data(0, Qt::UserRole).toInt(), 1);
    child<QCheckBox>(editor, "选择框8")->setChecked(true);
    child<QPushButton>(editor, "按钮1")->click();
    EXPECT_FALSE(editor.isVisible());
  });
  ASSERT_TRUE(shown);
  const SiteTable stored = storedTable();
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[3].remark, toText("新站"));
  EXPECT_EQ(stored[3].address, "http://new.example/admin.php");
  EXPECT_EQ(stored[3].password, "pw");
  EXPECT_EQ(stored[3].sources, "3#0$1#2");
  EXPECT_EQ(stored[3].timerEnabled, 1);
  EXPECT_EQ(stored[3].timerMinutes, 10);
  EXPECT_EQ(siteList(*window_).topLevelItemCount(), 4);
  EXPECT_EQ(siteList(*window_).topLevelItem(3)->text(5), QStringLiteral("10"));
}

TEST_F(SiteCommandsTest, TheEditorOffersTheIncrementalRange) {
  const bool shown = withModal([&] { command("添加站点")->trigger(); }, [&](QWidget& editor) {
    child<QLineEdit>(editor, "编辑框1")->setText(QStringLiteral("增量站"));
    QTest::keyClicks(child<QLineEdit>(editor, "编辑框2"), "http://inc.example/admin.php");
    QTest::keyClicks(child<QLineEdit>(editor, "编辑框3"), "root");
    QTest::keyClicks(child<QLineEdit>(editor, "编辑框4"), "pw");
    auto* range = child<QComboBox>(editor, "组合框2");
    ASSERT_EQ(range->count(), 4);
    EXPECT_EQ(range->itemText(3), QStringLiteral("增量"));
    child<QComboBox>(editor, "组合框1")->setCurrentIndex(2);
    range->setCurrentIndex(3);
    child<QPushButton>(editor, "按钮2")->click();
    EXPECT_EQ(child<QTreeWidget>(editor, "超级列表框1")->topLevelItem(0)->text(1),
              QStringLiteral("增量"));
    child<QPushButton>(editor, "按钮1")->click();
  });
  ASSERT_TRUE(shown);
  EXPECT_EQ(storedTable().back().sources, "2#3");
}

TEST_F(SiteCommandsTest, AddWithoutAStationChosenSaysSo) {
  withModal([&] { command("添加站点")->trigger(); }, [&](QWidget& editor) {
    child<QComboBox>(editor, "组合框1")->setCurrentIndex(-1);
    child<QPushButton>(editor, "按钮2")->click();
    EXPECT_EQ(child<QTreeWidget>(editor, "超级列表框1")->topLevelItemCount(), 0);
  });
  EXPECT_EQ(prompts_.messages, (std::vector<QString>{"未选中采集资源站！"}));
}

TEST_F(SiteCommandsTest, EditorGrowsItsSourceListAndComesBackAtItsLastSize) {
  if (const std::string why = designedSizesUncheckable(); !why.empty()) GTEST_SKIP() << why;
  QSize grownList;
  ASSERT_TRUE(withModal([&] { command("添加站点")->trigger(); }, [&](QWidget& editor) {
    EXPECT_EQ(editor.size(), QSize(386, 413));
    auto* sources = child<QTreeWidget>(editor, "超级列表框1");
    auto* address = child<QLineEdit>(editor, "编辑框2");
    const QSize listBefore = sources->size();
    const int addressBefore = address->width();
    // The minutes box sits in the caption's gap, over neither of its words.
    auto* timer = child<QCheckBox>(editor, "选择框8");
    auto* minutes = child<QLineEdit>(editor, "编辑框5");
    const QFontMetrics metrics(timer->font());
    EXPECT_EQ(minutes->parentWidget(), timer);
    EXPECT_GE(minutes->x(), metrics.horizontalAdvance(QStringLiteral("开启定时")));
    EXPECT_LE(minutes->geometry().right(), timer->width() - metrics.horizontalAdvance(QStringLiteral("分钟")));

    editor.resize(600, 700);
    editor.layout()->activate();
    EXPECT_NEAR(sources->height() - listBefore.height(), 287, 2);
    EXPECT_EQ(sources->width() - listBefore.width(), 214);
    EXPECT_EQ(address->width() - addressBefore, 214);
    grownList = sources->size();
  }));
  ASSERT_TRUE(withModal([&] { command("添加站点")->trigger(); }, [&](QWidget& editor) {
    EXPECT_EQ(editor.size(), QSize(600, 700));
    EXPECT_EQ(child<QTreeWidget>(editor, "超级列表框1")->size(), grownList);
  }));
}

TEST_F(SiteCommandsTest, EditShowsTheRecordAndOverwritesIt) {
  select(2);
  const bool shown = withModal([&] { command("编辑站点")->trigger(); }, [&](QWidget& editor) {
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("编辑站点"));
    EXPECT_EQ(child<QLineEdit>(editor, "编辑框1")->text(), QStringLiteral("丙站"));
    EXPECT_EQ(child<QLineEdit>(editor, "编辑框4")->text(), QStringLiteral("secret"));
    EXPECT_EQ(child<QLineEdit>(editor, "编辑框5")->text(), QStringLiteral("30"));
    EXPECT_TRUE(child<QCheckBox>(editor, "选择框8")->isChecked());
    auto* sources = child<QTreeWidget>(editor, "超级列表框1");
    ASSERT_EQ(sources->topLevelItemCount(), 1);
    EXPECT_EQ(sources->topLevelItem(0)->text(0), QStringLiteral("索尼资源"));
    EXPECT_EQ(sources->topLevelItem(0)->text(1), QStringLiteral("全部"));
    // "删除勾选" removes only the marked rows.
    sources->topLevelItem(0)->setCheckState(0, Qt::Checked);
    child<QPushButton>(editor, "按钮3")->click();
    EXPECT_EQ(sources->topLevelItemCount(), 0);
    child<QLineEdit>(editor, "编辑框1")->setText(QStringLiteral("丙站改"));
    child<QLineEdit>(editor, "编辑框5")->setText("abc");
    child<QCheckBox>(editor, "选择框8")->setChecked(false);
    child<QPushButton>(editor, "按钮1")->click();
  });
  ASSERT_TRUE(shown);
  const SiteTable stored = storedTable();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[2].remark, toText("丙站改"));
  EXPECT_EQ(stored[2].sources, "");
  EXPECT_EQ(stored[2].timerEnabled, 0);
  EXPECT_EQ(stored[2].timerMinutes, 0);
  EXPECT_EQ(siteList(*window_).topLevelItem(2)->text(0), QStringLiteral("丙站改"));
}

// A gate's password written into the address is masked in the list and the
// editor; saved with the mask in place it is kept, typed anew it is replaced.
TEST_F(SiteCommandsTest, GatePasswordInTheAddressIsMaskedAndKeptThroughAnEdit) {
  window_.reset();
  writeSites({site("门站", "http://gate:p%40ss@g.example/admin.php")});
  window_ = openWindow();
  ASSERT_TRUE(window_);
  EXPECT_EQ(siteList(*window_).topLevelItem(0)->text(1), QStringLiteral("http://****@g.example/admin.php"));
  const struct {
    QString typed;  // "": the address left as the editor shows it
    std::string stored;
  } edits[] = {
      {"", "http://gate:p%40ss@g.example/admin.php"},
      {"http://gate:n3w@g.example/admin.php", "http://gate:n3w@g.example/admin.php"},
  };
  for (const auto& edit : edits) {
    select(0);
    ASSERT_TRUE(withModal([&] { command("编辑站点")->trigger(); }, [&](QWidget& editor) {
      auto* address = child<QLineEdit>(editor, "编辑框2");
      EXPECT_EQ(address->text(), QStringLiteral("http://gate:****@g.example/admin.php"));
      if (!edit.typed.isEmpty()) address->setText(edit.typed);
      child<QPushButton>(editor, "按钮1")->click();
    }));
    EXPECT_EQ(storedTable().at(0).address, edit.stored);
    EXPECT_EQ(siteList(*window_).topLevelItem(0)->text(1), QStringLiteral("http://****@g.example/admin.php"));
  }
}

TEST_F(SiteCommandsTest, RowActivationOpensTheEditor) {
  QTreeWidget& list = siteList(*window_);
  const QPoint onSecondRow = list.visualItemRect(list.topLevelItem(1)).center();
  const std::pair<const char*, std::function<void()>> activations[] = {
      {"double-click",
       [&] {
         QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, onSecondRow);
         QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, onSecondRow);
       }},
      {"Enter",
       [&] {
         list.setCurrentItem(list.topLevelItem(1));
         QTest::keyClick(&list, Qt::Key_Return);
       }},
  };
  for (const auto& [how, activate] : activations) {
    list.setCurrentItem(nullptr);
    QString remark;
    EXPECT_TRUE(withModal(activate, [&](QWidget& editor) {
      remark = child<QLineEdit>(editor, "编辑框1")->text();
    })) << how;
    EXPECT_EQ(remark, QStringLiteral("乙站")) << how;
  }
}

TEST_F(SiteCommandsTest, RecordsThatWouldBreakTheListAreRefusedAndTheEditorStaysOpen) {
  struct Case {
    const char* field;
    QString text;
  };
  const Case cases[] = {{"编辑框1", "a|b"}, {"编辑框2", "http://x/$$y"}, {"编辑框5", "40000"}};
  for (const Case& c : cases) {
    prompts_.messages.clear();
    const bool shown = withModal([&] { command("添加站点")->trigger(); }, [&](QWidget& editor) {
      child<QLineEdit>(editor, "编辑框1")->setText("ok");
      child<QCheckBox>(editor, "选择框8")->setChecked(true);
      child<QLineEdit>(editor, c.field)->setText(c.text);
      child<QPushButton>(editor, "按钮1")->click();
      EXPECT_TRUE(editor.isVisible()) << c.field;
    });
    ASSERT_TRUE(shown);
    ASSERT_EQ(prompts_.messages.size(), 1u) << c.field;
    EXPECT_FALSE(prompts_.messages[0].isEmpty());
    EXPECT_EQ(storedTable().size(), 3u) << c.field;
  }
}

TEST_F(SiteCommandsTest, DeleteTheMiddleSiteMovesTheNextUp) {
  select(1);
  command("删除站点")->trigger();
  EXPECT_TRUE(prompts_.messages.empty());  // no confirmation question
  QTreeWidget& list = siteList(*window_);
  ASSERT_EQ(list.topLevelItemCount(), 2);
  EXPECT_EQ(list.topLevelItem(1)->text(0), QStringLiteral("丙站"));
  EXPECT_EQ(list.topLevelItem(1)->data(0, Qt::UserRole).toInt(), 2);
  ASSERT_EQ(storedTable().size(), 2u);
  EXPECT_EQ(storedTable()[1].remark, toText("丙站"));
}

TEST_F(SiteCommandsTest, EditAndDeleteWithoutASelectedRowDoNothing) {
  siteList(*window_).clearSelection();
  EXPECT_FALSE(withModal([&] { command("编辑站点")->trigger(); }, [](QWidget&) {}));
  command("删除站点")->trigger();
  EXPECT_EQ(storedTable().size(), 3u);
  EXPECT_EQ(siteList(*window_).topLevelItemCount(), 3);
}

TEST_F(SiteCommandsTest, FailedSaveIsShownAndTheListKept) {
  // The settings path now names a directory, so the rename of the new file fails.
  ASSERT_TRUE(QFile::remove(QString::fromStdString(settingsPath())));
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(settingsPath() + "/blocked")));
  select(0);
  command("删除站点")->trigger();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_TRUE(prompts_.messages[0].contains(QString::fromStdString(settingsPath())));
  EXPECT_EQ(window_->store().size(), 2);
  EXPECT_EQ(siteList(*window_).topLevelItemCount(), 2);
}

}  // namespace
}  // namespace vexor::testing
