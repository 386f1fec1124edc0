// What the window's timers and the runner's scheduler share about a site's
// schedule: reading it from the file beside the settings, the log line that
// says when the site runs next, and noting a run's end there, so a time
// missed while neither program ran is found at the next start.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "pipeline/site_schedule.h"
#include "sites/site_record.h"
#include "sites/site_schedules.h"

namespace vexor {

// Timers waiting for a scheduled run wake at least this often to work the
// due time out again from the wall clock (a clock set forward, a machine woken).
inline constexpr std::chrono::milliseconds wallClockLook{20000};

struct PlannedSite {
  SiteSchedule schedule;
  std::optional<std::chrono::system_clock::time_point> lastRunEnd;
};

// The site's schedule, or nothing when it has none; one that cannot be read
// is nothing too, said in `problem` (GBK, a log line): the site then runs on
// its interval. At start the interval form runs at once, as the start button
// does; the listed times run at once only when one was missed. Listed times
// with no run yet count from `now`, the moment they are armed, so the wall
// clock reaching the first of them runs it rather than passing it by.
std::optional<PlannedSite> plannedSite(const SiteSchedules& schedules, const SiteRecord& site,
                                       bool atStart, std::chrono::system_clock::time_point now,
                                       Text& problem);

// A window of the day with no 采集分钟 to limit has nothing to repeat:
// plannedSite gives nothing, so the site runs once at start as a site
// without a schedule does. This line says so ("【站】运行计划：…"), empty
// for every other site.
Text runsOnceLine(const SiteSchedules& schedules, const SiteRecord& site);

// When the planned site runs next (nothing: it does not repeat).
std::optional<std::chrono::system_clock::time_point> plannedRun(
    const PlannedSite& plan, const SiteRecord& site, std::chrono::system_clock::time_point now,
    const LocalTimeFunctions& local);

// "MM/DD hh:mm" on the local clock, as the log's lines start.
Text shortLocalTime(std::chrono::system_clock::time_point time, const LocalTimeFunctions& local);

// "【站】运行计划：每天03:00，下次运行12/19 03:00" (or "：现在", or "，不再运行").
Text nextRunLine(const SiteRecord& site, const PlannedSite& plan,
                 std::optional<std::chrono::system_clock::time_point> next,
                 std::chrono::system_clock::time_point now, const LocalTimeFunctions& local);

// Reads the file again, so an edit made meanwhile by either program is kept,
// notes the run's end for a site that has a schedule and saves. The site's
// plan after the note, nothing when it has no schedule (any more); a failed
// save or a schedule that cannot be read is said in `problem`.
std::optional<PlannedSite> noteScheduledRunEnded(const std::string& schedulesPath, const SiteRecord& site,
                                                 std::chrono::system_clock::time_point ended,
                                                 Text& problem);

}  // namespace vexor
