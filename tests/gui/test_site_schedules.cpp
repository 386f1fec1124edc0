// Schedules in the desktop program: the editor's 运行计划 row, the list's
// 下次运行 column, and the timers armed from the plan, on a clock the test
// sets, against the fake CMS.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <atomic>
#include <cstdio>

#include "fake_cms.h"
#include "gui_test_support.h"
#include "sites/site_schedules.h"
#include "tests/test_zone.h"

namespace vexor::testing {
namespace {

using namespace zone;
using std::chrono::seconds;
using std::chrono::system_clock;

// Columns count from 0. The first test checks that the header at this index reads 下次运行, so a
// column added before it fails there plainly instead of making the other tests read the wrong
// cell.
constexpr int nextRunColumn = 11;

class SiteSchedulesTest : public GuiTest {
 protected:
  // The window goes before the fake CMS, because a run still in progress may be talking to it.
  void TearDown() override {
    closeWhenRunsEnd(window_);
    cms_.reset();
    GuiTest::TearDown();
  }

  // One site on the fake CMS with `stored` as its schedule (empty: none).
  void openWithSchedule(const char* stored, std::optional<TimePoint> lastRunEnd, const char* clock,
                        int timerEnabled = 0, int timerMinutes = 10) {
    cms_ = std::make_unique<fake::FakeCms>();
    SiteRecord record = site(QStringLiteral("定时站"), cms_->adminUrl(), timerEnabled, timerMinutes);
    record.account = cms_->account();
    record.password = cms_->password();
    openWith({record}, record.address, stored, lastRunEnd, clock);
  }
  // `sites` in the list, the one at `address` with `stored` as its schedule.
  void openWith(const SiteTable& sites, const std::string& address, const char* stored,
                std::optional<TimePoint> lastRunEnd, const char* clock) {
    writeSites(sites);
    if (*stored || lastRunEnd) {
      SiteSchedules schedules(schedulesPath());
      schedules.setSchedule(address, stored);
      if (lastRunEnd) schedules.noteRunEnded(address, *lastRunEnd);
      std::string reason;
      ASSERT_TRUE(schedules.save(reason)) << reason;
    }
    setClock(at(clock));
    window_ = openWindow();
    ASSERT_TRUE(window_);
    window_->setClock([this] { return system_clock::time_point(system_clock::duration(clock_.load())); },
                      testZone);
  }
  void setClock(TimePoint time) { clock_ = time.time_since_epoch().count(); }
  std::string schedulesPath() const { return SiteSchedules::pathBeside(settingsPath()); }
  QTreeWidgetItem& row() { return *siteList(*window_).topLevelItem(0); }
  QString nextRunCell() { return row().text(nextRunColumn); }
  void start() {
    row().setCheckState(0, Qt::Checked);
    mainButton(*window_).click();
  }
  int logins() { return int(cms_->site().requests("/admin/index/login.html").size()); }

  // Atomic, so that the window may ask for the time on another thread while the test moves it.
  std::atomic<system_clock::rep> clock_{0};
  std::unique_ptr<fake::FakeCms> cms_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(SiteSchedulesTest, ListHasANextRunColumnEmptyUntilStarted) {
  openWithSchedule("at 03:00", std::nullopt, "2027-01-04 10:00");
  EXPECT_EQ(siteList(*window_).headerItem()->text(nextRunColumn), QStringLiteral("下次运行"));
  // The plan is already known, as the tooltip shows, but nothing is armed before the start, so the
  // cell stays empty.
  EXPECT_EQ(nextRunCell(), QString());
  EXPECT_EQ(row().toolTip(nextRunColumn), QStringLiteral("运行计划：每天03:00"));
}

// Closed for three days: the missed 03:00 runs once at start, then the
// column shows tomorrow's and the run's end is noted beside the settings.
TEST_F(SiteSchedulesTest, AMissedTimeRunsOnceAtStartThenTheColumnShowsTheNext) {
  // The last run ended on 01/01 at 03:05 and it is now 01/04 10:00, so 03:00 has passed three
  // times, on the 2nd, 3rd and 4th. One login is expected for all three.
  openWithSchedule("at 03:00", at("2027-01-01 03:05"), "2027-01-04 10:00");
  start();
  // The cell is waited for first because it gets tomorrow's time only after the catch-up run; the
  // login count and the log are complete by then.
  ASSERT_TRUE(waitFor([&] { return nextRunCell() == QStringLiteral("01/05 03:00"); }))
      << nextRunCell().toStdString() << logText(*window_).toStdString();
  EXPECT_EQ(logins(), 1);
  const QString log = logText(*window_);
  EXPECT_TRUE(log.contains(QStringLiteral("【定时站】运行计划：每天03:00，下次运行：现在（错过的时间只补运行一次）")));
  EXPECT_TRUE(log.contains(QStringLiteral("【定时站】运行计划：每天03:00，下次运行01/05 03:00")));
  SiteSchedules schedules(schedulesPath());
  schedules.load();
  // The file is read afresh, which shows that the end was saved and not just remembered. It is
  // exactly 10:00 because the test's clock stood still during the run.
  EXPECT_EQ(schedules.find(cms_->adminUrl())->lastRunEnd, at("2027-01-04 10:00"));
  // Time for a second catch-up run to appear, if the missed times were run one by one.
  QTest::qWait(400);
  EXPECT_EQ(logins(), 1);

  mainButton(*window_).click();  // stop
  // The button is enabled again once the stop is through; only then is the cell expected to be
  // empty.
  ASSERT_TRUE(waitFor([&] { return mainButton(*window_).isEnabled(); }));
  EXPECT_EQ(nextRunCell(), QString());
}

// Never run yet and started before its time: it waits, a reload of the list
// keeps the wait, and the clock reaching the time runs it.
TEST_F(SiteSchedulesTest, AListedTimeWaitsThroughAReloadAndRunsWhenTheClockReachesIt) {
  openWithSchedule("at 03:00", std::nullopt, "2027-01-04 02:59");
  setClock(at("2027-01-04 02:59") + seconds(59));  // the timer's look then comes in a second
  start();
  EXPECT_EQ(nextRunCell(), QStringLiteral("01/04 03:00"));
  QTest::qWait(300);
  EXPECT_EQ(logins(), 0);
  // The reload happens while the site is waiting. The wait has to be carried over to the new list,
  // or the site would miss its 03:00 without a word.
  window_->store().loadSites();
  EXPECT_EQ(nextRunCell(), QStringLiteral("01/04 03:00"));

  setClock(at("2027-01-04 03:00") + seconds(1));
  // The window has to notice by itself that the clock has moved, so this wait is longer than the
  // usual one.
  ASSERT_TRUE(waitFor([&] { return logins() == 1; }, 30000));
  ASSERT_TRUE(waitFor([&] { return nextRunCell() == QStringLiteral("01/05 03:00"); }))
      << nextRunCell().toStdString();
  EXPECT_EQ(logins(), 1);
}

// Deleting a site above it moves the waiting site's entry; its wait follows it.
TEST_F(SiteSchedulesTest, AWaitKeptThroughAReloadFollowsItsSiteWhenEntriesMove) {
  const SiteRecord timed = site(QStringLiteral("定时站"), "http://b.example/admin.php");
  openWith({site(QStringLiteral("甲站"), "http://a.example/admin.php"), timed}, timed.address, "at 03:00",
           std::nullopt, "2027-01-04 02:00");
  siteList(*window_).topLevelItem(1)->setCheckState(0, Qt::Checked);
  mainButton(*window_).click();
  EXPECT_EQ(siteList(*window_).topLevelItem(1)->text(nextRunColumn), QStringLiteral("01/04 03:00"));

  SiteTable table = window_->store().table();
  table.erase(table.begin());
  window_->store().setTable(std::move(table));
  ASSERT_TRUE(window_->store().saveSites());
  ASSERT_EQ(siteList(*window_).topLevelItemCount(), 1);
  EXPECT_EQ(row().text(nextRunColumn), QStringLiteral("01/04 03:00"));
}

// Two rows of one address share its schedule; only the one started waits,
// and an edit of the list leaves the other unarmed.
TEST_F(SiteSchedulesTest, AWaitKeptThroughAReloadIsItsOwnRowsNotAnotherOfTheSameAddress) {
  const SiteRecord started = site(QStringLiteral("定时站"), "http://b.example/admin.php");
  SiteRecord twin = started;
  twin.remark = toText(QStringLiteral("同址站"));
  openWith({started, twin}, started.address, "at 03:00", std::nullopt, "2027-01-04 02:00");
  start();
  QTreeWidgetItem& other = *siteList(*window_).topLevelItem(1);
  ASSERT_EQ(nextRunCell(), QStringLiteral("01/04 03:00"));
  ASSERT_EQ(other.text(nextRunColumn), QString());

  SiteTable table = window_->store().table();
  table[1].remark = toText(QStringLiteral("同址站2"));
  window_->store().setTable(table);
  ASSERT_TRUE(window_->store().saveSites());
  EXPECT_EQ(nextRunCell(), QStringLiteral("01/04 03:00"));
  EXPECT_EQ(siteList(*window_).topLevelItem(1)->text(nextRunColumn), QString());
}

// A window of the day with no 采集分钟 has nothing to repeat: 执行任务 runs
// the site once, as a site without a schedule, and the log says why.
TEST_F(SiteSchedulesTest, AWindowWithoutAnIntervalRunsOnceAtStartAndSaysWhy) {
  openWithSchedule("between 08:00-20:00", std::nullopt, "2027-01-04 10:00");
  start();
  ASSERT_TRUE(waitFor([&] { return logins() == 1; }, 30000));
  EXPECT_TRUE(logText(*window_).contains(
      QStringLiteral("【定时站】运行计划：不重复（采集分钟未开启：开始时只运行一次，时段不起作用）")));
  ASSERT_TRUE(waitFor([&] { return window_->runControl().changeRunningCount(0) == 0; }));
  QTest::qWait(300);
  EXPECT_EQ(logins(), 1);
  EXPECT_EQ(nextRunCell(), QString());
  EXPECT_FALSE(logText(*window_).contains(QStringLiteral("不再运行")));
}

// Editing a waiting scheduled site leaves it armed by its new plan: a new
// address keeps its listed time; a switch to 按采集分钟 arms the interval.
TEST_F(SiteSchedulesTest, AnEditedWaitingSiteStaysArmedByItsNewPlan) {
  openWithSchedule("at 03:00", std::nullopt, "2027-01-04 02:00");
  start();
  ASSERT_EQ(nextRunCell(), QStringLiteral("01/04 03:00"));

  // As the editor saves: the schedule goes with the address first, then the list.
  SiteTable table = window_->store().table();
  const std::string moved = table[0].address + "?moved=1";
  SiteSchedules schedules(schedulesPath());
  schedules.load();
  schedules.setSchedule(table[0].address, "");
  schedules.setSchedule(moved, "at 03:00");
  std::string reason;
  ASSERT_TRUE(schedules.save(reason)) << reason;
  table[0].address = moved;
  window_->store().setTable(table);
  ASSERT_TRUE(window_->store().saveSites());
  EXPECT_EQ(nextRunCell(), QStringLiteral("01/04 03:00"));

  schedules.load();
  schedules.setSchedule(moved, "");
  ASSERT_TRUE(schedules.save(reason)) << reason;
  table[0].timerEnabled = 1;
  table[0].timerMinutes = 30;
  window_->store().setTable(table);
  ASSERT_TRUE(window_->store().saveSites());
  EXPECT_EQ(nextRunCell(), QStringLiteral("01/04 02:30"));
  EXPECT_EQ(logins(), 0);
}

// A window of the day holds the interval back until it opens; a plain
// interval shows its next run after each run.
TEST_F(SiteSchedulesTest, AWindowHoldsTheIntervalUntilItOpensAndAPlainIntervalShowsItsNextRun) {
  // The interval is 30 minutes and the clock says 10:00, outside 22:00-06:00. The first run is
  // therefore due at 22:00, neither at once nor at 10:30.
  openWithSchedule("between 22:00-06:00", std::nullopt, "2027-01-04 10:00", 1, 30);
  EXPECT_EQ(row().toolTip(nextRunColumn),
            QStringLiteral("运行计划：每30分钟，仅22:00-06:00（跨夜），从22:00到次日06:00"));
  start();
  EXPECT_EQ(nextRunCell(), QStringLiteral("01/04 22:00"));
  QTest::qWait(300);
  EXPECT_EQ(logins(), 0);
  mainButton(*window_).click();
  ASSERT_TRUE(waitFor([&] { return mainButton(*window_).isEnabled(); }));

  // Without the schedule file only the interval from the settings is left, and the reload makes
  // the window take that in. The program was stopped first, so the next start arms the site anew.
  std::remove(schedulesPath().c_str());
  window_->store().loadSites();
  start();
  // The plain interval runs at once. The clock still says 10:00 when that run ends, so the next
  // one is 10:00 plus 30 minutes. Both conditions share one wait because the login comes before
  // the cell is filled.
  ASSERT_TRUE(waitFor([&] { return logins() == 1 && nextRunCell() == QStringLiteral("01/04 10:30"); }))
      << nextRunCell().toStdString();
}

// Drives the editor as the operator would and then reads the result back from the schedule file.
// The site has a 30 minute interval, which is where the 每30分钟 in the expected texts comes from.
class ScheduleEditorTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    writeSites({site(QStringLiteral("甲站"), "http://a.example/admin.php", 1, 30)});
    window_ = openWindow();
    ASSERT_TRUE(window_);
  }
  void TearDown() override {
    window_.reset();
    GuiTest::TearDown();
  }
  // Opens the editor on the site and hands it to `drive`.
  void edit(const std::function<void(QWidget&)>& drive) {
    // The menu action edits the current item, so the site is made current before the action is
    // triggered.
    siteList(*window_).setCurrentItem(siteList(*window_).topLevelItem(0));
    QAction* editSite = nullptr;
    for (QAction* action : child<QMenu>(*window_, "右键")->actions())
      if (action->text() == QStringLiteral("编辑站点")) editSite = action;
    ASSERT_TRUE(editSite);
    ASSERT_TRUE(withModal([&] { editSite->trigger(); }, drive));
  }
  // Reads the file anew each time, so it sees only what was really saved. A site with no entry
  // gives "(none)", which differs from an entry whose schedule is empty.
  QString stored() {
    SiteSchedules schedules(SiteSchedules::pathBeside(settingsPath()));
    schedules.load();
    const auto found = schedules.find("http://a.example/admin.php");
    return found ? QString::fromStdString(found->schedule) : QStringLiteral("(none)");
  }

  std::unique_ptr<MainWindow> window_;
};

TEST_F(ScheduleEditorTest, BadTimesAreRefusedAndNothingIsStored) {
  struct Case {
    int kind;
    const char* times;
    const char* days;
    const char* said;
  };
  // Each case fails at a different check: an hour out of range, text that is not in the form of a
  // time, no times at all, and a day list with a separator but no day.
  const Case cases[] = {
      {2, "25:00", "1-7", "运行计划：“25:00”不是一天中的时间"},
      {2, "3点", "1-7", "运行计划：“3点”不是时间"},
      {2, "", "1-7", "运行计划：时间列表为空，请写成如03:00,15:30"},
      {2, "03:00", ",", "运行计划：星期列表为空"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the count of one below speaks of this case's message alone.
    prompts_.messages.clear();
    edit([&](QWidget& editor) {
      child<QComboBox>(editor, "组合框3")->setCurrentIndex(c.kind);
      child<QLineEdit>(editor, "编辑框6")->setText(QString::fromUtf8(c.times));
      child<QLineEdit>(editor, "编辑框7")->setText(QString::fromUtf8(c.days));
      child<QPushButton>(editor, "按钮1")->click();
      EXPECT_TRUE(editor.isVisible()) << c.times;
    });
    ASSERT_EQ(prompts_.messages.size(), 1u) << c.times;
    EXPECT_TRUE(prompts_.messages[0].startsWith(QString::fromUtf8(c.said))) << prompts_.messages[0].toStdString();
    EXPECT_EQ(stored(), QStringLiteral("(none)"));
  }
}

TEST_F(ScheduleEditorTest, ChosenScheduleIsStoredShownAgainAndDropped) {
  edit([&](QWidget& editor) {
    child<QComboBox>(editor, "组合框3")->setCurrentIndex(2);
    // Typed out of order and with a one-digit hour. The plan sorts and pads it, so 15:30,3:00
    // becomes 03:00,15:30 in the preview, the file and the tooltip.
    QTest::keyClicks(child<QLineEdit>(editor, "编辑框6"), "15:30,3:00");
    child<QLineEdit>(editor, "编辑框7")->setText(QStringLiteral("1-5"));
    EXPECT_EQ(child<QLabel>(editor, "标签8")->text(), QStringLiteral("周1-5 03:00,15:30"));
    child<QPushButton>(editor, "按钮1")->click();
  });
  EXPECT_EQ(stored(), QStringLiteral("at 03:00,15:30 days 1-5"));
  EXPECT_EQ(siteList(*window_).topLevelItem(0)->toolTip(nextRunColumn),
            QStringLiteral("运行计划：周1-5 03:00,15:30"));

  edit([&](QWidget& editor) {
    auto* kind = child<QComboBox>(editor, "组合框3");
    auto* times = child<QLineEdit>(editor, "编辑框6");
    // The editor fills its fields from the stored plan, so the times come back in their sorted
    // form and not as they were typed.
    EXPECT_EQ(kind->currentIndex(), 2);
    EXPECT_EQ(times->text(), QStringLiteral("03:00,15:30"));
    EXPECT_EQ(child<QLineEdit>(editor, "编辑框7")->text(), QStringLiteral("1-5"));
    kind->setCurrentIndex(1);
    times->setText(QStringLiteral("22:00-06:00"));
    EXPECT_EQ(child<QLabel>(editor, "标签8")->text(),
              QStringLiteral("每30分钟，仅22:00-06:00（跨夜），从22:00到次日06:00"));
    // What was typed for the listed times comes back with that choice.
    kind->setCurrentIndex(2);
    EXPECT_EQ(times->text(), QStringLiteral("03:00,15:30"));
    kind->setCurrentIndex(1);
    child<QPushButton>(editor, "按钮1")->click();
  });
  // The window alone is stored: the days field held 1-5 when the editor opened, but no days part
  // follows.
  EXPECT_EQ(stored(), QStringLiteral("between 22:00-06:00"));

  edit([&](QWidget& editor) {
    // The first choice means no plan. Saving it removes the site's entry altogether, and the
    // tooltip goes with it.
    child<QComboBox>(editor, "组合框3")->setCurrentIndex(0);
    child<QPushButton>(editor, "按钮1")->click();
  });
  EXPECT_EQ(stored(), QStringLiteral("(none)"));
  EXPECT_EQ(siteList(*window_).topLevelItem(0)->toolTip(nextRunColumn), QString());
}

}  // namespace
}  // namespace vexor::testing
