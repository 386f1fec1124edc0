// The main button, the site timers, runs on their workers, and closing
// while runs are in progress. The sites live on the fake CMS.
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "app/gui/site_list.h"
#include "fake_cms_sites.h"
#include "gui_test_support.h"
#include "http/http_request.h"
#include "sites/site_schedules.h"

namespace vexor::testing {
namespace {

class RunControlTest : public GuiTest {
 protected:
  // One site per CMS site, each answering after `delayMs`.
  void openOnFakeCms(int sites, int delayMs, int timerEnabled = 0) {
    SiteTable table;
    cms_ = fakeCmsWithSites(sites, delayMs, timerEnabled, table);
    writeSites(table);
    window_ = openWindow();
    ASSERT_TRUE(window_);
  }
  void TearDown() override {
    closeWhenRunsEnd(window_);
    cms_.reset();
    GuiTest::TearDown();
  }
  void markAll() {
    for (int row = 0; row < siteList(*window_).topLevelItemCount(); ++row)
      siteList(*window_).topLevelItem(row)->setCheckState(0, Qt::Checked);
  }
  int running() { return window_->runControl().changeRunningCount(0); }
  void setRunSlots(const QString& typed) {
    auto* limit = child<QLineEdit>(*window_, "同时运行");
    limit->setText(typed);
    emit limit->editingFinished();
  }
  bool queued(int row) {
    return siteList(*window_).topLevelItem(row)->text(collectStatusColumn) == QStringLiteral("排队中");
  }
  // As an edit in the window saves it: the list reloads.
  bool save(SiteTable table) {
    window_->store().setTable(std::move(table));
    return window_->store().saveSites();
  }
  int loginRequests(int k) { return int(cms_->site(k).requests("/admin/index/login.html").size()); }

  std::unique_ptr<fake::FakeCms> cms_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(RunControlTest, ButtonCaptionsThroughAStartAndAStopThatWaitsForTheRun) {
  openOnFakeCms(1, 1500);
  markAll();
  QPushButton& button = mainButton(*window_);
  button.click();
  EXPECT_EQ(button.text(), QStringLiteral("停止"));
  ASSERT_TRUE(waitFor([&] { return running() == 1; }));

  // Seen from inside the stop's wait, which keeps the event loop going.
  QString captionWhileStopping;
  bool enabledWhileStopping = true;
  QTimer::singleShot(300, [&] {
    captionWhileStopping = button.text();
    enabledWhileStopping = button.isEnabled();
  });
  button.click();
  EXPECT_EQ(captionWhileStopping, QStringLiteral("正在停止"));
  EXPECT_FALSE(enabledWhileStopping);
  EXPECT_EQ(running(), 0);
  EXPECT_EQ(button.text(), QStringLiteral("执行"));
  EXPECT_TRUE(button.isEnabled());
  // The run was not cut short: it reached its end and logged it.
  EXPECT_TRUE(logText(*window_).contains(QStringLiteral("站0")));
}

TEST_F(RunControlTest, StopWithNothingRunningReturnsAtOnce) {
  openOnFakeCms(1, 0);
  QPushButton& button = mainButton(*window_);
  button.click();  // nothing marked: running with nothing to run, and said
  EXPECT_EQ(button.text(), QStringLiteral("停止"));
  EXPECT_TRUE(waitFor([&] { return logText(*window_).contains(QStringLiteral("未勾选任何站点")); }));
  QElapsedTimer clock;
  clock.start();
  button.click();
  EXPECT_LT(clock.elapsed(), 3000);
  EXPECT_EQ(button.text(), QStringLiteral("执行"));
  EXPECT_EQ(loginRequests(0), 0);
}

TEST_F(RunControlTest, ThreeMarkedRowsRunAtOnceOnTheirOwnWorkers) {
  openOnFakeCms(3, 2500);
  markAll();
  mainButton(*window_).click();
  // Each sign-in takes 2.5 s, so three runs in progress together means three workers.
  EXPECT_TRUE(waitFor([&] { return running() == 3; }, 10000));
  ASSERT_TRUE(waitFor([&] { return running() == 0; }, 60000));
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(loginRequests(k), 1) << k;
    EXPECT_EQ(siteList(*window_).topLevelItem(k)->text(4), QStringLiteral("成功")) << k;
  }
}

// 同时运行 1: the other marked sites wait in list order, their status cell
// reading 排队中, and start one by one as runs end. The field keeps its value
// with the window sizes and brings a value out of range into it.
TEST_F(RunControlTest, BeyondTheRunLimitSitesWaitAsQueuedAndRunOneByOne) {
  openOnFakeCms(3, 600);
  auto* limit = child<QLineEdit>(*window_, "同时运行");
  auto* hint = child<QLabel>(*window_, "同时运行提示");
  struct Typed {
    const char *typed, *kept;
    bool said;
  } const cases[] = {{"0", "1", true}, {"9", "3", true}, {"x", "3", true}, {"1", "1", false}};
  for (const auto& [typed, kept, said] : cases) {
    limit->setText(QString::fromLatin1(typed));
    emit limit->editingFinished();
    EXPECT_EQ(limit->text(), QString::fromLatin1(kept)) << typed;
    EXPECT_EQ(hint->text().startsWith(QStringLiteral("已调整为")), said) << typed;
  }
  markAll();
  mainButton(*window_).click();
  QTreeWidget& list = siteList(*window_);
  ASSERT_TRUE(waitFor([&] { return running() == 1 && queued(1) && queued(2); }));
  EXPECT_TRUE(child<QLabel>(*window_, "列表摘要")->text().contains(QStringLiteral("运行中1 · 排队中2")));
  int mostAtOnce = 0;
  QTimer sample;
  QObject::connect(&sample, &QTimer::timeout, [&] { mostAtOnce = std::max(mostAtOnce, running()); });
  sample.start(20);
  ASSERT_TRUE(waitFor([&] { return loginRequests(2) == 1 && running() == 0; }, 60000));
  EXPECT_EQ(mostAtOnce, 1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(list.topLevelItem(k)->text(4), QStringLiteral("成功")) << k;
  mainButton(*window_).click();

  closeWhenRunsEnd(window_);
  window_ = openWindow();
  ASSERT_TRUE(window_);
  EXPECT_EQ(child<QLineEdit>(*window_, "同时运行")->text(), QStringLiteral("1"));
}

// 停止 while sites wait for a slot says how many left the queue.
TEST_F(RunControlTest, AStopSaysHowManyWaitingSitesLeftTheQueue) {
  openOnFakeCms(3, 1500);
  setRunSlots(QStringLiteral("1"));
  markAll();
  mainButton(*window_).click();
  ASSERT_TRUE(waitFor([&] { return running() == 1 && queued(1) && queued(2); }));
  mainButton(*window_).click();
  EXPECT_TRUE(waitFor([&] { return logText(*window_).contains(QStringLiteral("停止：2个排队中的站点已移出队列")); }));
  EXPECT_FALSE(queued(1) || queued(2));
  EXPECT_EQ(loginRequests(1) + loginRequests(2), 0);
}

// An edit reloads the list while sites wait for a slot: they keep their
// turn and run, in list order, as if nothing had happened.
TEST_F(RunControlTest, SitesWaitingForASlotKeepTheirTurnThroughAnEdit) {
  openOnFakeCms(3, 600);
  setRunSlots(QStringLiteral("1"));
  markAll();
  mainButton(*window_).click();
  QTreeWidget& list = siteList(*window_);
  ASSERT_TRUE(waitFor([&] { return running() == 1 && queued(1) && queued(2); }));
  const auto summary = [&] { return child<QLabel>(*window_, "列表摘要")->text(); };
  const QString before = summary();

  SiteTable table = window_->store().table();
  table[0].remark = toText(QStringLiteral("改名站"));
  ASSERT_TRUE(save(table));
  EXPECT_TRUE(queued(1) && queued(2));
  EXPECT_EQ(summary().toStdString(), before.toStdString()) << "the running site is still running";
  ASSERT_TRUE(waitFor([&] { return loginRequests(1) == 1 && loginRequests(2) == 1 && running() == 0; }, 60000));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(list.topLevelItem(k)->text(4), QStringLiteral("成功")) << k;
  mainButton(*window_).click();
}

// 同时运行 raised while sites wait: as many start at once as it now allows.
TEST_F(RunControlTest, ARaisedLimitStartsWaitingSitesAtOnce) {
  openOnFakeCms(3, 600);
  setRunSlots(QStringLiteral("1"));
  markAll();
  mainButton(*window_).click();
  ASSERT_TRUE(waitFor([&] { return running() == 1 && loginRequests(0) == 1; }));
  setRunSlots(QString());
  // The first site's run goes on for several answers of 600 ms.
  EXPECT_TRUE(waitFor([&] { return running() == 3; }, 2000));
  ASSERT_TRUE(waitFor([&] { return running() == 0; }, 60000));
  mainButton(*window_).click();
}

// The running site's row is deleted: its run's end still frees the slot, so
// the site waiting behind it runs.
TEST_F(RunControlTest, ARunWhoseRowWasDeletedGivesItsSlotToTheWaitingSite) {
  openOnFakeCms(3, 600);
  setRunSlots(QStringLiteral("1"));
  QTreeWidget& list = siteList(*window_);
  list.topLevelItem(1)->setCheckState(0, Qt::Checked);
  list.topLevelItem(2)->setCheckState(0, Qt::Checked);
  mainButton(*window_).click();
  ASSERT_TRUE(waitFor([&] { return running() == 1 && queued(2); }));

  SiteTable table = window_->store().table();
  table.erase(table.begin(), table.begin() + 2);
  ASSERT_TRUE(save(table));
  ASSERT_EQ(list.topLevelItemCount(), 1);
  EXPECT_TRUE(queued(0));
  ASSERT_TRUE(waitFor([&] { return loginRequests(2) == 1 && running() == 0; }, 60000));
  mainButton(*window_).click();
}

// Rows A and B run and A is deleted, so B moves up: B stays running on its
// new row, A's end lands nowhere (not on B's row, not on B's timer), and
// B's own end lands on B's row and arms B's timer once.
TEST_F(RunControlTest, ARunningRowDeletedLeavesTheOtherRunOnItsOwnRow) {
  openOnFakeCms(3, 0, /*timerEnabled=*/1);
  cms_->site(0).setDelayMs(1000);
  cms_->site(1).setDelayMs(4000);
  // B runs on a schedule, whose file notes each of its runs' ends.
  const std::string schedules = SiteSchedules::pathBeside(settingsPath());
  {
    SiteSchedules file(schedules);
    file.setSchedule(cms_->adminUrl(1), "between 00:00-23:59");
    std::string reason;
    ASSERT_TRUE(file.save(reason)) << reason;
  }
  const auto bEndNoted = [&] {
    SiteSchedules file(schedules);
    file.load();
    const auto stored = file.find(cms_->adminUrl(1));
    return stored && stored->lastRunEnd.has_value();
  };
  QTreeWidget& list = siteList(*window_);
  list.topLevelItem(0)->setCheckState(0, Qt::Checked);
  list.topLevelItem(1)->setCheckState(0, Qt::Checked);
  mainButton(*window_).click();
  ASSERT_TRUE(waitFor([&] { return running() == 2 && loginRequests(0) == 1; }));
  const auto summary = [&] { return child<QLabel>(*window_, "列表摘要")->text(); };
  const auto bRunning = [&] { return window_->siteList().runState(0) == SiteList::RunState::Running; };

  SiteTable table = window_->store().table();
  table.erase(table.begin());
  ASSERT_TRUE(save(table));
  ASSERT_EQ(list.topLevelItem(0)->text(0), QStringLiteral("站1"));
  EXPECT_TRUE(bRunning());
  EXPECT_TRUE(summary().contains(QStringLiteral("运行中1"))) << summary().toStdString();  // A has no row

  // A's run ends first; B's row takes nothing of it.
  ASSERT_TRUE(waitFor([&] { return running() == 1; }, 30000));
  QTest::qWait(100);  // the end's events applied
  EXPECT_TRUE(bRunning());
  EXPECT_TRUE(summary().contains(QStringLiteral("运行中1"))) << summary().toStdString();
  const auto bNextRun = [&] { return list.topLevelItem(0)->text(11); };  // 下次运行
  EXPECT_EQ(bNextRun(), QString()) << "B's timer armed while B runs";
  EXPECT_EQ(list.topLevelItem(0)->toolTip(collectStatusColumn), QString());
  EXPECT_FALSE(bEndNoted()) << "A's end noted as B's";

  ASSERT_TRUE(waitFor([&] { return running() == 0; }, 60000));
  EXPECT_TRUE(waitFor(bEndNoted));
  EXPECT_TRUE(waitFor([&] { return !bRunning(); }));
  EXPECT_TRUE(list.topLevelItem(0)->toolTip(collectStatusColumn).startsWith(QStringLiteral("上次运行")));
  EXPECT_EQ(list.topLevelItem(1)->toolTip(collectStatusColumn), QString()) << "B's end on the row below";
  EXPECT_NE(bNextRun(), QString());
  EXPECT_EQ(list.topLevelItem(1)->text(11), QString());
  EXPECT_EQ(loginRequests(1), 1);
  EXPECT_EQ(loginRequests(2), 0);
  mainButton(*window_).click();
}

TEST_F(RunControlTest, RepeatingSiteIsReArmedFromTheEndOfItsRunUntilStop) {
  openOnFakeCms(2, 0, /*timerEnabled=*/1);
  siteList(*window_).topLevelItem(1)->setCheckState(0, Qt::Checked);
  mainButton(*window_).click();
  ASSERT_TRUE(waitFor([&] { return activeTimersWithInterval(*window_, 600000) == 1; }));
  EXPECT_EQ(loginRequests(0), 0);  // unmarked rows do not run
  EXPECT_EQ(loginRequests(1), 1);
  mainButton(*window_).click();
  EXPECT_EQ(activeTimersWithInterval(*window_, 600000), 0);
}

TEST_F(RunControlTest, TimerChangesAfterTheStopCannotReArmIt) {
  openOnFakeCms(1, 0);
  struct Case {
    int runningFlag;
    int armedTimers;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}}) {
    window_->runControl().runningFlag = c.runningFlag;
    // As a worker finishing its run would: from another thread, under runLock.
    std::thread([&] { window_->runControl().setSiteTimer(window_->runHost(), 1, 600000); }).join();
    QTest::qWait(100);
    EXPECT_EQ(activeTimersWithInterval(*window_, 600000), c.armedTimers) << c.runningFlag;
  }
  window_->runControl().runningFlag = 0;
}

TEST_F(RunControlTest, ClosingDuringARunStopsItWithinAboutASecond) {
  openOnFakeCms(1, 5000);
  markAll();
  mainButton(*window_).click();
  ASSERT_TRUE(waitFor([&] { return loginRequests(0) == 1; }));
  QElapsedTimer clock;
  clock.start();
  window_->close();
  EXPECT_LT(clock.elapsed(), 4000);
  EXPECT_FALSE(window_->isVisible());
  const QString logAtClose = logText(*window_);
  // The cancelled sign-in ends the run; it reports nothing to the closed window.
  EXPECT_TRUE(waitFor([&] { return running() == 0 && !window_->hasLiveWorkers(); }, 10000));
  EXPECT_FALSE(transfersCancelled());
  QTest::qWait(200);
  EXPECT_EQ(logText(*window_), logAtClose);
}

}  // namespace
}  // namespace vexor::testing
