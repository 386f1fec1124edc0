// When a site runs next: every N minutes after its last run (the site's
// 采集分钟), optionally only inside a window of the day, or at listed times
// of day, optionally only on listed weekdays. Pure arithmetic over a local
// time conversion the caller gives, so every case, daylight saving and
// clock jumps included, is tested with a clock and a zone the test sets.
// The window's and the runner's timers only consult it.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "text/gbk_text.h"

namespace vexor {

inline constexpr unsigned everyWeekday = 0x7f;  // bit 0 Monday ... bit 6 Sunday
inline constexpr int minutesPerDay = 24 * 60;

// Minutes after local midnight; the end may be 1440 ("24:00", the end of the
// day). An end before the start is a window across midnight.
struct DayWindow {
  int start = 0, end = minutesPerDay;
  bool overnight() const { return end < start; }
  bool operator==(const DayWindow&) const = default;
};

struct SiteSchedule {
  // Sorted and distinct; empty means the interval form.
  std::vector<int> timesOfDay;
  unsigned weekdays = everyWeekday;  // the times form only
  std::optional<DayWindow> window;   // the interval form only
  bool atTimes() const { return !timesOfDay.empty(); }
  bool operator==(const SiteSchedule&) const = default;
};

// Local time both ways, as the system has it (daylight saving included):
// fromLocal takes a broken-down time with tm_isdst -1, fields possibly out of
// range, as mktime does.
struct LocalTimeFunctions {
  std::function<std::tm(std::time_t)> toLocal;
  std::function<std::time_t(std::tm)> fromLocal;
};
LocalTimeFunctions systemLocalTime();

// The operator's texts, parsed; on a refusal `error` (GBK) says what is wrong
// and how to write it. Times are H:MM or HH:MM, 00:00 to 23:59 ("24:00" only
// ends a window); weekdays 1-7 are Monday to Sunday, as "1-5" or "1,3,6-7".
std::optional<std::vector<int>> parseTimesOfDay(std::string_view text, Text& error);
std::optional<DayWindow> parseDayWindow(std::string_view text, Text& error);
std::optional<unsigned> parseWeekdays(std::string_view text, Text& error);

// The stored form: "at 03:00,15:30 days 1-5", "between 08:00-24:00", or
// empty for a plain interval; parseSchedule reads it back (and refuses a
// window with times, or weekdays without them).
Text formatSchedule(const SiteSchedule& schedule);
std::optional<SiteSchedule> parseSchedule(std::string_view stored, Text& error);

// "03:00", "24:00"; "1-5", "1,3,6-7".
Text formatTimeOfDay(int minutes);
Text formatWeekdays(unsigned weekdays);
// For lists and logs: "每30分钟，仅08:00-24:00", "每天03:00,15:30", "周1-5 03:00";
// a window across midnight says so.
Text describeSchedule(const SiteSchedule& schedule, int intervalMinutes);
// The description, and what an operator might not expect: a window across
// midnight "，从22:00到次日06:00", a window with no interval to limit.
Text scheduleSummary(const SiteSchedule& schedule, int intervalMinutes);

// When the site runs next, or nothing when it does not repeat (the interval
// form with no interval). `lastRunEnd` is when its last run ended, if known.
//  - Interval: `intervalMinutes` after the last run's end (now without one),
//    moved to the window's next opening when it falls outside.
//  - Times: the first listed time on a listed weekday after the last run's
//    end; without one, the first after now.
// A time already passed (the program was closed, the machine asleep, the
// clock put forward) gives `now`: one run, however many were missed. A last
// run in the future (the clock put back) counts as ending now, so nothing
// waits longer than the schedule says.
std::optional<std::chrono::system_clock::time_point> nextRun(
    const SiteSchedule& schedule, int intervalMinutes,
    std::optional<std::chrono::system_clock::time_point> lastRunEnd,
    std::chrono::system_clock::time_point now, const LocalTimeFunctions& local);

}  // namespace vexor
