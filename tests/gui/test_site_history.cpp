// What the site list and the history window show of the run memory: rows
// written into vexor.db beside the settings file before the window opens.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>

#include "app/gui/added_chart.h"
#include "app/gui/history_window.h"
#include "app/gui/site_glance.h"
#include "app/gui/site_list.h"
#include "app/gui/site_timers.h"
#include "gui_test_support.h"
#include "memory/run_memory.h"

namespace vexor::testing {
namespace {

using namespace std::chrono_literals;

// Checks how the run memory reaches the window: the added-today and last-success columns, row
// colours and tooltips, the history table and its charts. Collections are written with remember,
// dated back from one fixed now_, and the files a test starts from are in place before openWindow.
// The window fills its cells some time after it opens, so tests wait with glanceRead,
// openHistoryOf or waitFor before reading them. One test also reports a finished run through the
// window's run host and checks that only that site's row changes.
const std::string addressA = "http://a.example/admin.php";
const std::string addressB = "http://b.example/admin.php";
const std::string addressC = "http://c.example/admin.php";

// Formats a time as the cells show it, in local time and cut to the minute, so expected texts can
// be computed from now_.
QString shortTime(Clock::time_point time) {
  return QDateTime::fromMSecsSinceEpoch(
             std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count())
      .toString(QStringLiteral("MM/dd hh:mm"));
}

class SiteHistoryTest : public GuiTest {
 protected:
  // Writes the sites but opens no window, which leaves a test free to add collections, settings or
  // a damaged file first.
  void SetUp() override {
    GuiTest::SetUp();
    writeSites({site("甲站", addressA), site("乙站", addressB), site("丙站", addressC)});
  }

  // One station collection, begun `ago` before now and ended a minute later.
  void remember(const std::string& address, const char* station, const char* name,
                Clock::duration ago, int added, CollectionOutcome outcome,
                const char* error = "") {
    // The memory object lives only for this call, so no handle of the test's own stays open when
    // the window reads the file.
    RunMemory memory(RunMemory::pathBeside(settingsPath()));
    CollectionRecord record;
    record.site = address;
    record.station = station;
    record.stationName = toText(QString::fromUtf8(name));
    record.range = 0;
    record.hours = 24;
    record.startedAt = now_ - ago;
    // The last-success column shows this end time and the history table the start, which is why
    // only the column's expected values add 1min. With `ago` at 0s the end lies a minute after
    // now_.
    record.endedAt = record.startedAt + 1min;
    record.firstPage = 1;
    record.lastPage = 3;
    record.pageCount = 10;
    // A collection is first stored as running and gets its outcome in a second write, as in a real
    // run. Passing `running` as the outcome therefore leaves a row that looks cut off or still in
    // progress.
    record.outcome = CollectionOutcome::running;
    Text problem;
    record.id = memory.beginCollection(record, problem);
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_NE(record.id, 0) << problem;
    record.outcome = outcome;
    record.error = toText(QString::fromUtf8(error));
    record.counts.added = added;
    // Fixed for each collection, so 11 and 1 are what every history row shows for updated and
    // skipped.
    record.counts.updated = 11;
    record.counts.skipped = 1;
    ASSERT_TRUE(memory.updateCollection(record, problem)) << problem;
  }

  // 甲 added today; 乙 added nothing since 30 hours ago; 丙's latest collection failed.
  void rememberThreeSites() {
    remember(addressA, "http://s/1", "无尽资源", 0s, 5, CollectionOutcome::complete);
    remember(addressA, "http://s/2", "索尼资源", 0s, 3, CollectionOutcome::complete);
    remember(addressB, "http://s/1", "无尽资源", 30h, 7, CollectionOutcome::complete);
    remember(addressB, "http://s/1", "无尽资源", 2h, 0, CollectionOutcome::complete);
    remember(addressC, "http://s/1", "无尽资源", 3h, 2, CollectionOutcome::complete);
    remember(addressC, "http://s/1", "无尽资源", 1h, 0, CollectionOutcome::failed, "连续5页失败");
  }

  // Finds a row by its remark, not its position, because sorting moves rows. A missing remark
  // records a failure and returns null.
  QTreeWidgetItem* rowOf(QTreeWidget& list, const QString& remark) {
    for (int index = 0; index < list.topLevelItemCount(); ++index)
      if (list.topLevelItem(index)->text(0) == remark) return list.topLevelItem(index);
    ADD_FAILURE() << remark.toStdString();
    return nullptr;
  }

  // Opens the history as an operator would: the current row picks the site, then the context
  // menu's action is triggered. Returns null if no history window appears or its loading does not
  // end in time, so callers must assert on the result.
  HistoryWindow* openHistoryOf(MainWindow& window, const QString& remark) {
    QTreeWidget& list = siteList(window);
    list.setCurrentItem(rowOf(list, remark));
    for (QAction* action : child<QMenu>(window, "右键")->actions())
      if (action->text() == QStringLiteral("历史记录…")) action->trigger();
    auto* history = window.findChild<HistoryWindow*>();
    if (!history || !waitFor([&] { return history->isLoaded(); })) return nullptr;
    return history;
  }

  // Taken once per test, so stored rows and expected texts count from the same instant however
  // long the window takes to open.
  const Clock::time_point now_ = Clock::now();
};

// Waits for the first row's added-today cell to fill; a count of 0 is text too and ends the wait.
// It cannot succeed when the memory is unreadable, so the damaged-file test waits for a log line
// instead.
bool glanceRead(QTreeWidget& list) {
  return waitFor([&] { return !list.topLevelItem(0)->text(addedTodayColumn).isEmpty(); });
}

TEST_F(SiteHistoryTest, ColumnsColoursAndTooltipsComeFromTheMemory) {
  rememberThreeSites();
  auto window = openWindow();
  ASSERT_TRUE(window);
  QTreeWidget& list = siteList(*window);
  EXPECT_EQ(list.headerItem()->text(9), QStringLiteral("今日新增"));
  EXPECT_EQ(list.headerItem()->text(10), QStringLiteral("上次成功"));
  ASSERT_TRUE(glanceRead(list));

  struct Case {
    const char* remark;
    QString added, lastComplete;
    QColor colour;  // of the status cells; invalid for none
    QString tooltip;
  };
  // 甲站 shows 5 + 3 = 8 from two stations. 乙站 last added videos 30 hours ago, past the 24-hour
  // limit, and its later collection succeeded with 0, so it is marked stale but its last success
  // is 2 hours old. 丙站 is marked failed by its collection of 1 hour ago, while its last success
  // stays the one before. Those 2 videos count as today's only if 3 hours ago was the same local
  // date, which is not so shortly after midnight.
  const Case cases[] = {
      {"甲站", "8", shortTime(now_ + 1min), {}, ""},
      {"乙站", "0", shortTime(now_ - 2h + 1min), QColor(0xff, 0xe0, 0xa6),
       "24小时内没有新增视频（上次新增：" + shortTime(now_ - 30h + 1min) + "）"},
      {"丙站", localDate(now_ - 3h) == localDate(now_) ? "2" : "0", shortTime(now_ - 3h + 1min), QColor(0xf4, 0xc7, 0xc3), "上次运行失败：连续5页失败"},
  };
  for (const Case& c : cases) {
    QTreeWidgetItem* row = rowOf(list, QString::fromUtf8(c.remark));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text(addedTodayColumn), c.added) << c.remark;
    EXPECT_EQ(row->text(lastCompleteColumn), c.lastComplete) << c.remark;
    for (int column : {loginStatusColumn, collectStatusColumn, addedTodayColumn}) {
      const QVariant background = row->data(column, Qt::BackgroundRole);
      // A cell with no background is read as an invalid QColor, which equals the `{}` in the first
      // case.
      EXPECT_EQ(background.isValid() ? background.value<QColor>() : QColor(), c.colour)
          << c.remark << " column " << column;
    }
    EXPECT_EQ(row->toolTip(loginStatusColumn), c.tooltip) << c.remark;
    EXPECT_EQ(row->toolTip(lastCompleteColumn), c.tooltip) << c.remark;
  }
  // The specified cells keep their texts: nothing has run yet.
  EXPECT_EQ(rowOf(list, "丙站")->text(collectStatusColumn), QString());
  QFile settings(QString::fromStdString(settingsPath()));
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  // The threshold belongs to the window's own ini, so the site settings file must not gain a key
  // for it.
  EXPECT_FALSE(settings.readAll().contains("stale"));
  // The threshold is written where operators change it.
  const QSettings ini(QString::fromStdString(directory() + "/vexor-window.ini"), QSettings::IniFormat);
  // No test code wrote this file here: opening the window put the default of 24 in it.
  EXPECT_EQ(ini.value(QStringLiteral("watch/staleHours")).toString(), QStringLiteral("24"));
}

QAction* menuCommand(QWidget& window, const QString& caption) {
  for (QAction* action : child<QMenu>(window, "右键")->actions())
    if (action->text() == caption) return action;
  ADD_FAILURE() << caption.toStdString();
  return nullptr;
}

// Each site's last run as the memory kept it (a runner's or the last
// session's) comes back at start: the tooltips with the CMS's reason and the
// time, the summary, the 失败 filter and 勾选失败的站点.
TEST_F(SiteHistoryTest, LastResultsComeBackFromTheMemoryAtStart) {
  rememberThreeSites();  // 甲's stations collected fine today, 丙's last one failed
  const Clock::time_point ended = now_ - 5h;
  {
    RunMemory memory(RunMemory::pathBeside(settingsPath()), [&] { return ended; });
    Text problem;
    ASSERT_TRUE(memory.noteRunResult(toText(QString::fromStdString(addressA)), true,
                                     toText(QStringLiteral("甲站，登录失败！用户名或密码错误")), problem))
        << problem;
    ASSERT_TRUE(memory.noteRunResult(toText(QString::fromStdString(addressC)), false, Text(), problem));
  }
  auto window = openWindow();
  ASSERT_TRUE(window);
  QTreeWidget& list = siteList(*window);
  ASSERT_TRUE(glanceRead(list));

  struct Case {
    const char* remark;
    QString tooltip;
    bool failedColour;
  } const cases[] = {
      // The run's result outranks its stations' collections, both ways.
      {"甲站", "上次运行失败：甲站，登录失败！用户名或密码错误\n时间：" + shortTime(ended), true},
      {"丙站", "上次运行成功：" + shortTime(ended), false},
      {"乙站", "24小时内没有新增视频（上次新增：" + shortTime(now_ - 30h + 1min) + "）", false},
  };
  for (const Case& c : cases) {
    QTreeWidgetItem* row = rowOf(list, QString::fromUtf8(c.remark));
    EXPECT_EQ(row->toolTip(stationColumn).toStdString(), c.tooltip.toStdString()) << c.remark;
    EXPECT_EQ(row->data(loginStatusColumn, Qt::BackgroundRole).value<QColor>() == QColor(0xf4, 0xc7, 0xc3),
              c.failedColour)
        << c.remark;
  }
  EXPECT_TRUE(child<QLabel>(*window, "列表摘要")->text().contains(QStringLiteral("失败1")));
  auto* status = child<QComboBox>(*window, "状态筛选");
  status->setCurrentIndex(SiteList::FailedSites);
  int shown = 0;
  for (int index = 0; index < list.topLevelItemCount(); ++index) shown += list.topLevelItem(index)->isHidden() ? 0 : 1;
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(rowOf(list, "甲站")->isHidden());
  status->setCurrentIndex(SiteList::AllSites);

  rowOf(list, "乙站")->setCheckState(0, Qt::Checked);
  menuCommand(*window, QStringLiteral("勾选失败的站点"))->trigger();
  for (const char* remark : {"甲站", "乙站", "丙站"})
    EXPECT_EQ(rowOf(list, remark)->checkState(0) == Qt::Checked, std::string(remark) == "甲站") << remark;
}

// With no failed site, 勾选失败的站点 says so and leaves the marks alone.
TEST_F(SiteHistoryTest, MarkingTheFailedSitesWithNoneFailedSaysSo) {
  remember(addressA, "http://s/1", "无尽资源", 0s, 5, CollectionOutcome::complete);
  auto window = openWindow();
  ASSERT_TRUE(window);
  QTreeWidget& list = siteList(*window);
  ASSERT_TRUE(glanceRead(list));
  list.topLevelItem(1)->setCheckState(0, Qt::Checked);
  menuCommand(*window, QStringLiteral("勾选失败的站点"))->trigger();
  EXPECT_EQ(list.topLevelItem(1)->checkState(0), Qt::Checked);
  EXPECT_EQ(window->siteList().markedRows(), std::vector<int>{1});
  EXPECT_TRUE(waitFor([&] { return logText(*window).contains(QStringLiteral("没有上次运行失败的站点，勾选未改变")); }));
}

TEST_F(SiteHistoryTest, ThresholdComesFromTheWindowSettings) {
  rememberThreeSites();
  QFile ini(QString::fromStdString(directory() + "/vexor-window.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[watch]\nstaleHours=48\n");
  // Closed before the window opens, so the buffered text is on disk when the settings are read.
  ini.close();
  auto window = openWindow();
  ASSERT_TRUE(window);
  QTreeWidget& list = siteList(*window);
  ASSERT_TRUE(glanceRead(list));
  // 乙站 last added videos 30 hours ago, which is over 24 but under 48, so the colour and the
  // tooltip must both be gone.
  EXPECT_FALSE(rowOf(list, "乙站")->data(loginStatusColumn, Qt::BackgroundRole).isValid());
  EXPECT_EQ(rowOf(list, "乙站")->toolTip(loginStatusColumn), QString());
}

TEST_F(SiteHistoryTest, SortedRowsStillTakeTheirOwnRunsStatusAndOutcome) {
  rememberThreeSites();
  auto window = openWindow();
  ASSERT_TRUE(window);
  QTreeWidget& list = siteList(*window);
  ASSERT_TRUE(glanceRead(list));
  // Loaded in the stored order, unsorted.
  EXPECT_EQ(list.topLevelItem(0)->text(0), QStringLiteral("甲站"));
  EXPECT_EQ(list.header()->sortIndicatorSection(), -1);

  // Beside the check box at the section's start, which marks instead.
  QTest::mouseClick(list.header()->viewport(), Qt::LeftButton, {},
                    QPoint(list.header()->sectionViewportPosition(0) + list.header()->sectionSize(0) / 2,
                           list.header()->height() / 2));
  ASSERT_EQ(list.sortColumn(), 0);
  EXPECT_EQ(list.topLevelItem(0)->text(0), QStringLiteral("丙站"));
  list.sortItems(lastCompleteColumn, Qt::AscendingOrder);
  EXPECT_EQ(list.topLevelItem(0)->text(0), QStringLiteral("丙站"));  // 3 hours ago
  EXPECT_EQ(list.topLevelItem(2)->text(0), QStringLiteral("甲站"));  // now
  list.sortItems(addedTodayColumn, Qt::DescendingOrder);
  EXPECT_EQ(list.topLevelItem(0)->text(0), QStringLiteral("甲站"));

  // Rows are numbered in the order they were loaded: row 0 is 甲站, now at
  // the bottom; its run's results find it there.
  list.sortItems(lastCompleteColumn, Qt::AscendingOrder);
  ASSERT_EQ(list.topLevelItem(2)->text(0), QStringLiteral("甲站"));
  GuiRunHost& host = static_cast<GuiRunHost&>(window->runHost());
  EXPECT_EQ(host.siteIndexOfRow(0), 1);
  int run = 0;
  window->setRunStarter([&](int started, int siteIndex) {
    run = started;
    EXPECT_EQ(siteIndex, 1);
  });
  ASSERT_TRUE(window->siteTimers().runNow(0));
  ASSERT_NE(run, 0);
  host.setSiteStatus(run, loginStatusColumn, toText(QStringLiteral("失败")));
  // What the run wrote to the memory shows once it has finished.
  remember(addressA, "http://s/3", "闪电资源", 0s, 9, CollectionOutcome::complete);
  RunOutcome outcome;
  outcome.siteFound = true;
  outcome.failure = toText(QStringLiteral("甲站，登录失败！"));
  outcome.failureReason = toText(QStringLiteral("用户名或密码错误"));
  host.runFinished(run, 1, outcome);
  QTreeWidgetItem* a = rowOf(list, "甲站");
  ASSERT_TRUE(waitFor([&] { return a->toolTip(loginStatusColumn).startsWith("上次运行失败"); }));
  EXPECT_EQ(a->text(loginStatusColumn), QStringLiteral("失败"));
  EXPECT_EQ(a->text(addedTodayColumn), QStringLiteral("17"));
  EXPECT_TRUE(a->toolTip(stationColumn).startsWith(QStringLiteral("上次运行失败：甲站，登录失败！用户名或密码错误\n时间：")))
      << a->toolTip(stationColumn).toStdString();
  EXPECT_EQ(a->data(loginStatusColumn, Qt::BackgroundRole).value<QColor>(), QColor(0xf4, 0xc7, 0xc3));
  // Kept for the next start, with the CMS's reason.
  Text problem;
  const auto results = RunMemory(RunMemory::pathBeside(settingsPath())).lastRunResults(problem);
  ASSERT_EQ(results.count(addressA), 1u) << problem;
  EXPECT_TRUE(results.at(addressA).failed);
  EXPECT_EQ(toQString(results.at(addressA).reason), QStringLiteral("甲站，登录失败！用户名或密码错误"));
  for (const char* other : {"乙站", "丙站"})
    EXPECT_EQ(rowOf(list, other)->text(loginStatusColumn), QString()) << other;
  // Only 甲站 was read again; the others keep what the memory said of them.
  EXPECT_EQ(rowOf(list, "乙站")->text(addedTodayColumn), QStringLiteral("0"));
  EXPECT_TRUE(rowOf(list, "乙站")->toolTip(loginStatusColumn).startsWith(QStringLiteral("24小时内没有新增视频")));
  EXPECT_EQ(rowOf(list, "丙站")->text(lastCompleteColumn), shortTime(now_ - 3h + 1min));
}

TEST_F(SiteHistoryTest, HistoryWindowListsTheSitesCollectionsAndChartsThem) {
  rememberThreeSites();
  remember(addressC, "http://s/2", "索尼资源", 26h, 4, CollectionOutcome::stopped);
  // Rewrites the site list with a fourth site that has no collections, to see how the charts treat
  // it.
  writeSites({site("甲站", addressA), site("乙站", addressB), site("丙站", addressC),
              site("丁站", "http://d.example/admin.php")});
  auto window = openWindow();
  ASSERT_TRUE(window);
  ASSERT_TRUE(glanceRead(siteList(*window)));
  HistoryWindow* history = openHistoryOf(*window, "丙站");
  ASSERT_TRUE(history);
  EXPECT_EQ(history->windowTitle(), QStringLiteral("历史记录 - 丙站"));
  // Its designed width is wider than the test platform's 800-pixel screen.
  EXPECT_TRUE(history->screen()->availableGeometry().contains(QRect(QPoint(), history->size())))
      << history->width() << "x" << history->height();
  // The three are 丙站's own, from 1, 3 and 26 hours ago; the other sites' collections are not
  // counted.
  EXPECT_EQ(child<QLabel>(*history, "历史说明")->text(), QStringLiteral("近30天本站共采集3次。"));

  QTableWidget* table = child<QTableWidget>(*history, "历史表");
  ASSERT_EQ(table->rowCount(), 3);
  auto rowTexts = [&](int row) {
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column) texts << table->item(row, column)->text();
    return texts;
  };
  // Newest first.
  EXPECT_EQ(rowTexts(0), (QStringList{shortTime(now_ - 1h), "无尽资源", "当天（24小时）", "1–3/10", "0",
                                      "11", "1", "失败", "连续5页失败"}));
  EXPECT_EQ(rowTexts(2), (QStringList{shortTime(now_ - 26h), "索尼资源", "当天（24小时）", "1–3/10", "4",
                                      "11", "1", "已停止", ""}));

  const AddedPerDay& stations = child<AddedChart>(*history, "本站图表")->chart();
  // The chart has one entry per day for 30 days, empty days included, and ends with today.
  ASSERT_EQ(stations.dates.size(), 30u);
  EXPECT_EQ(stations.dates.back(), localDate(now_));
  ASSERT_EQ(stations.series.size(), 2u);
  // Looks up a series by date, not by a fixed offset, since 26 hours ago can be one or two dates
  // back. A day outside the chart gives -1, which cannot be taken for a count of 0.
  auto addedOn = [&](const AddedSeries& series, Clock::time_point when) {
    const auto day = std::find(stations.dates.begin(), stations.dates.end(), localDate(when));
    return day == stations.dates.end() ? -1 : series.added[std::size_t(day - stations.dates.begin())];
  };
  // The stopped collection is the older row of 索尼资源; 无尽资源 comes first by its first row.
  EXPECT_EQ(toQString(stations.series[1].name), QStringLiteral("索尼资源"));
  EXPECT_EQ(addedOn(stations.series[1], now_ - 26h), 4);
  // Summed over all days because the 2 videos of 3 hours ago may belong to yesterday. The failed
  // collection adds 0.
  int total = 0;
  for (int added : stations.series[0].added) total += added;
  EXPECT_EQ(total, 2);

  // Every listed site in the list's order, one never collected with empty days.
  const AddedPerDay& sites = child<AddedChart>(*history, "全部图表")->chart();
  QStringList names;
  for (const AddedSeries& series : sites.series) names << toQString(series.name);
  EXPECT_EQ(names, (QStringList{"甲站", "乙站", "丙站", "丁站"}));
  EXPECT_EQ(sites.series[0].added.back(), 8);
  EXPECT_EQ(sites.series[3].added, std::vector<int>(30, 0));
  child<QTabWidget>(*history, "历史视图")->setCurrentIndex(1);
  history->grab();  // paints both charts without a fault
}

// A collection cut off by a kill stays `running` in the file; once its
// station was collected again it shows as 中断, the latest one as still running.
TEST_F(SiteHistoryTest, HistoryWindowShowsACutOffCollectionAsInterrupted) {
  // The station is collected again at 3 hours, so this unfinished row can no longer be in progress
  // and must show 中断. The 2-hour row of the other station has no successor at this site and stays
  // 进行中; the one that follows it belongs to addressB.
  remember(addressA, "http://s/1", "无尽资源", 5h, 1, CollectionOutcome::running);
  remember(addressA, "http://s/1", "无尽资源", 3h, 2, CollectionOutcome::complete);
  remember(addressA, "http://s/2", "索尼资源", 2h, 0, CollectionOutcome::running);
  remember(addressB, "http://s/2", "索尼资源", 1h, 0, CollectionOutcome::complete);
  auto window = openWindow();
  ASSERT_TRUE(window);
  HistoryWindow* history = openHistoryOf(*window, "甲站");
  ASSERT_TRUE(history);
  QTableWidget* table = child<QTableWidget>(*history, "历史表");
  ASSERT_EQ(table->rowCount(), 3);
  QStringList outcomes;
  // Column 7 holds the outcome.
  for (int row = 0; row < table->rowCount(); ++row) outcomes << table->item(row, 7)->text();
  // Newest first; another site's later 索尼资源 says nothing of this site's.
  EXPECT_EQ(outcomes, (QStringList{"进行中", "完成", "中断"}));
}

// A collection older than the memory's recent days lives on in its day's
// totals: charted and counted, no longer a row of the table.
TEST_F(SiteHistoryTest, HistoryWindowChartsDaysWhoseRowsAreGone) {
  remember(addressA, "http://s/1", "无尽资源", 24h * 10, 6, CollectionOutcome::complete);
  remember(addressA, "http://s/1", "无尽资源", 1h, 2, CollectionOutcome::complete);
  auto window = openWindow();
  ASSERT_TRUE(window);
  HistoryWindow* history = openHistoryOf(*window, "甲站");
  ASSERT_TRUE(history);
  EXPECT_EQ(child<QLabel>(*history, "历史说明")->text(),
            QStringLiteral("近30天本站共采集2次，下表列出近%1天的每一次。").arg(RunMemory::fineDays));
  EXPECT_EQ(child<QTableWidget>(*history, "历史表")->rowCount(), 1);
  const AddedPerDay& stations = child<AddedChart>(*history, "本站图表")->chart();
  ASSERT_EQ(stations.series.size(), 1u);
  const auto day = std::find(stations.dates.begin(), stations.dates.end(), localDate(now_ - 24h * 10));
  ASSERT_NE(day, stations.dates.end());
  EXPECT_EQ(stations.series[0].added[std::size_t(day - stations.dates.begin())], 6);
  const AddedPerDay& sites = child<AddedChart>(*history, "全部图表")->chart();
  EXPECT_EQ(sites.series[0].added[std::size_t(day - stations.dates.begin())], 6);
}

TEST_F(SiteHistoryTest, DoubleClickOnTheNewColumnsOpensTheHistoryElsewhereTheEditor) {
  rememberThreeSites();
  auto window = openWindow();
  ASSERT_TRUE(window);
  QTreeWidget& list = siteList(*window);
  ASSERT_TRUE(glanceRead(list));
  const QModelIndex cellIndex = list.model()->index(1, addedTodayColumn);
  // The added-today column may lie outside the view, and a click at a point beyond the viewport
  // would miss the cell. The rectangle is therefore taken after scrolling and checked before use.
  list.scrollTo(cellIndex);
  const QRect cell = list.visualRect(cellIndex);
  ASSERT_TRUE(list.viewport()->rect().contains(cell.center()));
  const bool editorShown = withModal(
      [&] {
        // A Qt item view accepts a double click only on the cell that was pressed before it, so a
        // plain click comes first.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, cell.center());
      },
      [](QWidget&) {});
  // withModal returns false when no modal dialog came up, so the double click did not reach the
  // site editor.
  EXPECT_FALSE(editorShown);
  auto* history = window->findChild<HistoryWindow*>();
  ASSERT_TRUE(history);
  EXPECT_EQ(history->windowTitle(), QStringLiteral("历史记录 - 乙站"));
  EXPECT_TRUE(prompts_.messages.empty());
}

TEST_F(SiteHistoryTest, DamagedMemoryLeavesTheColumnsEmptyAndTheHistorySaysWhy) {
  QFile damaged(QString::fromStdString(RunMemory::pathBeside(settingsPath())));
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  // The file exists but holds no database, unlike a missing file, which is the normal state before
  // a first run.
  damaged.write(QByteArray(4096, 'Z'));
  damaged.close();
  auto window = openWindow();
  ASSERT_TRUE(window);
  QTreeWidget& list = siteList(*window);
  ASSERT_TRUE(waitFor([&] { return logText(*window).contains(QStringLiteral("运行记录：")); }));
  EXPECT_TRUE(logText(*window).contains(QStringLiteral("已损坏")));
  for (int row = 0; row < list.topLevelItemCount(); ++row) {
    // Empty and not 0, because a zero would claim that the memory was read and nothing was added.
    EXPECT_EQ(list.topLevelItem(row)->text(addedTodayColumn), QString());
    EXPECT_EQ(list.topLevelItem(row)->text(lastCompleteColumn), QString());
    EXPECT_FALSE(list.topLevelItem(row)->data(loginStatusColumn, Qt::BackgroundRole).isValid());
  }
  // Loading must also count as finished when the read fails, or openHistoryOf would time out and
  // return null here.
  HistoryWindow* history = openHistoryOf(*window, "甲站");
  ASSERT_TRUE(history);
  const QString summary = child<QLabel>(*history, "历史说明")->text();
  EXPECT_TRUE(summary.startsWith(QStringLiteral("运行记录读取失败："))) << summary.toStdString();
  EXPECT_TRUE(summary.contains(QStringLiteral("已损坏"))) << summary.toStdString();
  EXPECT_EQ(child<QTableWidget>(*history, "历史表")->rowCount(), 0);
}

}  // namespace
}  // namespace vexor::testing
