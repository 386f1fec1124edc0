// A site's schedule as both programs' timers follow it: read from the file
// beside the settings, armed, noted at a run's end and read back.
#include "pipeline/schedule_plan.h"

#include <gtest/gtest.h>

#include "tests/temp_directory.h"
#include "tests/test_zone.h"

namespace vexor {
namespace {

using namespace testing::zone;
using std::chrono::seconds;

SiteRecord siteAt(const std::string& address, int timerMinutes = 0) {
  SiteRecord site;
  site.remark = GBK("演示站");
  site.address = address;
  site.timerEnabled = timerMinutes > 0 ? 1 : 0;
  site.timerMinutes = timerMinutes;
  return site;
}

class SchedulePlanTest : public ::testing::Test {
 protected:
  SiteSchedules scheduled(const SiteRecord& site, const char* stored,
                          std::optional<TimePoint> lastRunEnd = std::nullopt) {
    SiteSchedules schedules(path_);
    schedules.setSchedule(site.address, stored);
    if (lastRunEnd) schedules.noteRunEnded(site.address, *lastRunEnd);
    std::string reason;
    EXPECT_TRUE(schedules.save(reason)) << reason;
    return schedules;
  }
  std::optional<TimePoint> firstRun(const SiteSchedules& schedules, const SiteRecord& site, TimePoint armed,
                                    TimePoint now) {
    Text problem;
    const auto plan = plannedSite(schedules, site, true, armed, problem);
    EXPECT_TRUE(plan) << problem;
    return plan ? plannedRun(*plan, site, now, testZone) : std::nullopt;
  }

  testing::TempDirectory dir_;
  std::string path_ = dir_.file("rROPvn28M.schedules");
};

// Armed before a listed time that never ran yet, the site is due when the
// clock reaches that time, not a day later.
TEST_F(SchedulePlanTest, AListedTimeNeverRunIsDueWhenTheClockReachesIt) {
  const SiteRecord site = siteAt("http://a.example/admin.php");
  const SiteSchedules schedules = scheduled(site, "at 03:00");
  const TimePoint armed = at("2027-01-04 02:59");
  EXPECT_EQ(shown(firstRun(schedules, site, armed, armed)), "2027-01-04 03:00");
  const TimePoint reached = at("2027-01-04 03:00") + seconds(1);
  EXPECT_EQ(firstRun(schedules, site, armed, reached), reached);
}

TEST_F(SchedulePlanTest, AtStartAMissedTimeRunsOnceAndTheIntervalRunsAtOnce) {
  const SiteRecord timed = siteAt("http://a.example/admin.php");
  const SiteRecord every = siteAt("http://b.example/admin.php", 30);
  const TimePoint now = at("2027-01-04 10:00");
  SiteSchedules schedules = scheduled(timed, "at 03:00", at("2027-01-01 03:05"));
  EXPECT_EQ(firstRun(schedules, timed, now, now), now);
  // The interval's window form counts from the start, whatever ran before.
  schedules = scheduled(every, "between 08:00-24:00", now - seconds(60));
  EXPECT_EQ(firstRun(schedules, every, now, now), now);
  EXPECT_EQ(shown(firstRun(schedules, every, at("2027-01-04 06:00"), at("2027-01-04 06:00"))),
            "2027-01-04 08:00");
}

TEST_F(SchedulePlanTest, ARunsEndIsNotedAndTheNextListedTimeFollows) {
  const SiteRecord site = siteAt("http://gate:secret@a.example/admin.php");
  scheduled(site, "at 03:00,15:30 days 1-5");
  Text problem;
  const TimePoint ended = at("2027-01-08 15:31");  // a Friday
  const auto plan = noteScheduledRunEnded(path_, site, ended, problem);
  ASSERT_TRUE(plan) << problem;
  EXPECT_EQ(plan->lastRunEnd, ended);
  const auto next = plannedRun(*plan, site, ended, testZone);
  EXPECT_EQ(shown(next), "2027-01-11 03:00");
  EXPECT_EQ(nextRunLine(site, *plan, next, ended, testZone),
            GBK("【演示站】运行计划：周1-5 03:00,15:30，下次运行01/11 03:00"));
  EXPECT_EQ(nextRunLine(site, *plan, ended, ended, testZone),
            GBK("【演示站】运行计划：周1-5 03:00,15:30，下次运行：现在（错过的时间只补运行一次）"));

  // Read back by a later start, the gate's password changed meanwhile.
  SiteSchedules reread(path_);
  reread.load();
  ASSERT_TRUE(reread.find("http://gate:changed@a.example/admin.php"));
  EXPECT_EQ(reread.find("http://gate:changed@a.example/admin.php")->lastRunEnd,
            std::chrono::time_point_cast<seconds>(ended));
}

TEST_F(SchedulePlanTest, NoScheduleOrOneThatCannotBeReadLeavesTheSiteOnItsInterval) {
  const SiteRecord site = siteAt("http://a.example/admin.php", 10);
  Text problem;
  EXPECT_FALSE(noteScheduledRunEnded(path_, site, at("2027-01-04 10:00"), problem));
  EXPECT_TRUE(problem.empty());
  EXPECT_FALSE(std::filesystem::exists(testing::pathFromUtf8(path_)));

  const SiteSchedules schedules = scheduled(site, "at 25:00");
  EXPECT_FALSE(plannedSite(schedules, site, true, at("2027-01-04 10:00"), problem));
  EXPECT_EQ(problem.rfind(GBK("【演示站】运行计划无法读取，按采集分钟运行："), 0), 0u) << problem;
}

// A damaged last-run time is no time: many digits, or past what any run
// could have noted, read as never run rather than wrapping round.
TEST_F(SchedulePlanTest, ADamagedLastRunTimeIsRefused) {
  struct Case {
    const char* field;
    std::optional<long long> seconds;
  } cases[] = {
      {"1798848000", 1798848000},  // 2027-01-02
      {"7258118400", 7258118400},  // 2200-01-01
      {"7258118401", std::nullopt},
      {"9999999999", std::nullopt},
      {"9223372036854775807", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"12x4", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    testing::writeFileBytes(path_, std::string("http://a.example/admin.php\tat 03:00\t") + c.field + "\r\n");
    SiteSchedules schedules(path_);
    schedules.load();
    const auto stored = schedules.find("http://a.example/admin.php");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->schedule, "at 03:00");
    if (c.seconds) {
      ASSERT_TRUE(stored->lastRunEnd);
      EXPECT_EQ(std::chrono::duration_cast<seconds>(stored->lastRunEnd->time_since_epoch()).count(), *c.seconds);
    } else {
      EXPECT_FALSE(stored->lastRunEnd);
    }
  }
}

// A window of the day with no 采集分钟 has no interval to limit: the site
// runs once at start, as a site without a schedule, and the line says why it
// stops there; with 采集分钟 the window holds it back as ever.
TEST_F(SchedulePlanTest, AWindowWithoutAnIntervalRunsOnceAtStartAndSaysWhy) {
  const TimePoint now = at("2027-01-04 10:00");
  const SiteRecord once = siteAt("http://a.example/admin.php");
  SiteSchedules schedules = scheduled(once, "between 08:00-20:00");
  Text problem;
  EXPECT_FALSE(plannedSite(schedules, once, true, now, problem));
  EXPECT_FALSE(plannedSite(schedules, once, false, now, problem));
  EXPECT_TRUE(problem.empty()) << problem;
  EXPECT_EQ(runsOnceLine(schedules, once),
            GBK("【演示站】运行计划：不重复（采集分钟未开启：开始时只运行一次，时段不起作用）"));
  EXPECT_FALSE(noteScheduledRunEnded(path_, once, now, problem));

  const SiteRecord every = siteAt("http://b.example/admin.php", 30);
  schedules = scheduled(every, "between 12:00-20:00");
  EXPECT_EQ(shown(firstRun(schedules, every, now, now)), "2027-01-04 12:00");
  EXPECT_TRUE(runsOnceLine(schedules, every).empty());
  schedules = scheduled(once, "at 03:00");
  EXPECT_TRUE(runsOnceLine(schedules, once).empty());
}

}  // namespace
}  // namespace vexor
