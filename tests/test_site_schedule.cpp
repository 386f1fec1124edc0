#include "pipeline/site_schedule.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "tests/test_zone.h"

namespace vexor {
namespace {

using TimePoint = std::chrono::system_clock::time_point;
using namespace testing::zone;

SiteSchedule scheduleOf(const char* stored) {
  Text error;
  const auto schedule = parseSchedule(stored, error);
  EXPECT_TRUE(schedule) << stored << ": " << error;
  return schedule.value_or(SiteSchedule{});
}

struct NextRunCase {
  const char* name;
  const char* schedule;
  int minutes;
  const char* lastRunEnd;  // nullptr: never ran
  const char* now;
  const char* expected;
};

// 2027-01-04 is a Monday, 2027-01-08 a Friday.
const NextRunCase nextRunCases[] = {
    {"interval after the last run", "", 30, "2027-01-04 10:00", "2027-01-04 10:05", "2027-01-04 10:30"},
    {"interval never ran runs now", "", 30, nullptr, "2027-01-04 10:05", "2027-01-04 10:05"},
    {"interval missed runs once now", "", 30, "2027-01-04 08:00", "2027-01-04 10:05", "2027-01-04 10:05"},
    {"interval without minutes never", "", 0, "2027-01-04 08:00", "2027-01-04 10:05", "never"},
    {"interval clock put back waits one interval", "", 30, "2027-01-04 15:00", "2027-01-04 12:00", "2027-01-04 12:30"},
    {"window end of day to next opening", "between 08:00-24:00", 30, "2027-01-04 23:50", "2027-01-04 23:55", "2027-01-05 08:00"},
    {"window before opening", "between 08:00-24:00", 30, nullptr, "2027-01-04 03:00", "2027-01-04 08:00"},
    {"window inside", "between 08:00-24:00", 30, "2027-01-04 23:00", "2027-01-04 23:05", "2027-01-04 23:30"},
    {"overnight window after its end", "between 22:00-06:00", 30, "2027-01-04 05:50", "2027-01-04 05:55", "2027-01-04 22:00"},
    {"overnight window past midnight", "between 22:00-06:00", 30, "2027-01-04 23:50", "2027-01-04 23:55", "2027-01-05 00:20"},
    {"times later today", "at 03:00,15:30", 0, "2027-01-04 03:02", "2027-01-04 10:00", "2027-01-04 15:30"},
    {"times tomorrow", "at 03:00,15:30", 0, "2027-01-04 15:31", "2027-01-04 16:00", "2027-01-05 03:00"},
    {"times ignore the interval", "at 15:30", 30, "2027-01-04 10:00", "2027-01-04 10:05", "2027-01-04 15:30"},
    {"a run ending in its own minute does not repeat it", "at 03:00", 0, "2027-01-04 03:00", "2027-01-04 03:00", "2027-01-05 03:00"},
    {"weekdays skip the weekend", "at 03:00 days 1-5", 0, "2027-01-08 03:05", "2027-01-08 10:00", "2027-01-11 03:00"},
    {"weekend only", "at 09:00 days 6-7", 0, "2027-01-04 10:00", "2027-01-04 10:00", "2027-01-09 09:00"},
    {"times never ran wait for the next", "at 03:00", 0, nullptr, "2027-01-04 10:00", "2027-01-05 03:00"},
    {"times missed for days run once now", "at 03:00,15:30", 0, "2027-01-04 15:31", "2027-01-06 10:00", "2027-01-06 10:00"},
    {"times clock put forward runs once now", "at 03:00,15:30", 0, "2027-01-04 03:02", "2027-01-04 20:00", "2027-01-04 20:00"},
    {"after that run the next time", "at 03:00,15:30", 0, "2027-01-04 20:01", "2027-01-04 20:01", "2027-01-05 03:00"},
    {"times clock put back nothing skipped", "at 03:00,15:30", 0, "2027-01-04 15:31", "2027-01-04 12:00", "2027-01-04 15:30"},
    {"time in the spring gap runs after it", "at 02:30", 0, "2027-03-27 02:31", "2027-03-27 12:00", "2027-03-28 03:30 summer"},
    {"repeated autumn hour runs once", "at 02:30", 0, "2027-10-31 02:31", "2027-10-31 02:31", "2027-11-01 02:30"},
    {"interval across the spring change stays in minutes", "", 60, "2027-03-28 01:30", "2027-03-28 01:31", "2027-03-28 03:30 summer"},
    {"window opening after the spring change", "between 08:00-24:00", 30, "2027-03-27 23:50", "2027-03-27 23:55", "2027-03-28 08:00 summer"},
};

class NextRun : public ::testing::TestWithParam<NextRunCase> {};

TEST_P(NextRun, FollowsTheSchedule) {
  const NextRunCase& c = GetParam();
  const auto last = c.lastRunEnd ? std::optional<TimePoint>(at(c.lastRunEnd)) : std::nullopt;
  EXPECT_EQ(shown(nextRun(scheduleOf(c.schedule), c.minutes, last, at(c.now), testZone)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, NextRun, ::testing::ValuesIn(nextRunCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// A site left closed for a week, then run as the schedule says, repeatedly:
// one run at start, then one per listed time, never a burst.
TEST(NextRunLoop, MissedTimesRunOnceThenFollowTheList) {
  const SiteSchedule schedule = scheduleOf("at 03:00,15:30");
  TimePoint lastEnd = at("2026-12-28 15:31");
  TimePoint now = at("2027-01-04 10:00");
  std::vector<std::string> runs;
  for (int i = 0; i < 4; ++i) {
    const auto due = nextRun(schedule, 0, lastEnd, now, testZone);
    ASSERT_TRUE(due);
    runs.push_back(shown(due));
    now = *due;
    lastEnd = *due + std::chrono::minutes(2);  // each run takes two minutes
  }
  EXPECT_EQ(runs, (std::vector<std::string>{"2027-01-04 10:00", "2027-01-04 15:30",
                                            "2027-01-05 03:00", "2027-01-05 15:30"}));
}

TEST(NextRunSystemZone, ListedTimeReadsBackOnTheLocalClock) {
  const LocalTimeFunctions system = systemLocalTime();
  const TimePoint now = std::chrono::system_clock::now();
  const std::tm wall = localTimeOf(std::chrono::system_clock::to_time_t(now));
  const int minute = (wall.tm_hour * 60 + wall.tm_min + 120) % minutesPerDay;
  SiteSchedule schedule;
  schedule.timesOfDay = {minute};
  const auto due = nextRun(schedule, 0, now, now, system);
  ASSERT_TRUE(due);
  const std::tm dueWall = localTimeOf(std::chrono::system_clock::to_time_t(*due));
  EXPECT_EQ(dueWall.tm_hour * 60 + dueWall.tm_min, minute);
  EXPECT_GT(*due, now);
  EXPECT_LE(*due, now + std::chrono::hours(26));
}

struct ParseCase {
  const char* stored;
  const char* formatted;  // nullptr: refused
  const char* errorPart;  // UTF-8 words the refusal contains
};

const ParseCase parseCases[] = {
    {"at 15:30,3:00", "at 03:00,15:30", nullptr},
    {"at 03:00 days 1-5", "at 03:00 days 1-5", nullptr},
    {"at 03:00 days 7,1,2,3", "at 03:00 days 1-3,7", nullptr},
    {"at 03:00 days 1-7", "at 03:00", nullptr},
    {"between 08:00-24:00", "between 08:00-24:00", nullptr},
    {"between 22:00-06:00", "between 22:00-06:00", nullptr},
    {"", "", nullptr},
    {"at 25:00", nullptr, "不是一天中的时间"},
    {"at 3点", nullptr, "不是时间"},
    {"at 24:00", nullptr, "不是一天中的时间"},
    {"at 03:00,3:00", nullptr, "重复"},
    {"at 03:60", nullptr, "不是一天中的时间"},
    {"at ,", nullptr, "时间列表为空"},
    {"at 03:00 days ,", nullptr, "星期列表为空"},
    {"at 03:00 days 0-5", nullptr, "1为周一"},
    {"at 03:00 days 6-2", nullptr, "颠倒"},
    {"between 08:00-08:00", nullptr, "开始和结束相同"},
    {"between 08:00", nullptr, "不是时段"},
    {"between 08:00-25:00", nullptr, "不是一天中的时间"},
    {"days 1-5", nullptr, "星期只用于定时"},
    {"at 03:00 between 08:00-20:00", nullptr, "不能同时"},
    {"every 30", nullptr, "不是计划的一项"},
    {"at", nullptr, "缺少"},
};

TEST(ParseSchedule, ReadsBackItsFormOrSaysWhatIsWrong) {
  for (const ParseCase& c : parseCases) {
    Text error;
    const auto schedule = parseSchedule(gbkFromUtf8Literal(c.stored), error);
    if (c.formatted) {
      ASSERT_TRUE(schedule) << c.stored;
      EXPECT_EQ(formatSchedule(*schedule), c.formatted) << c.stored;
    } else {
      EXPECT_FALSE(schedule) << c.stored;
      EXPECT_TRUE(containsText(error, gbkFromUtf8Literal(c.errorPart)))
          << c.stored << " said: " << error;
    }
  }
}

TEST(DescribeSchedule, SaysTheFormAndAnOvernightWindow) {
  EXPECT_EQ(describeSchedule(scheduleOf("between 22:00-06:00"), 30),
            GBK("每30分钟，仅22:00-06:00（跨夜）"));
  EXPECT_EQ(describeSchedule(scheduleOf("at 03:00,15:30"), 0), GBK("每天03:00,15:30"));
  EXPECT_EQ(describeSchedule(scheduleOf("at 03:00 days 1-5"), 0), GBK("周1-5 03:00"));
  EXPECT_EQ(describeSchedule(scheduleOf(""), 0), GBK("不重复"));
}

}  // namespace
}  // namespace vexor
