#include "pipeline/schedule_plan.h"

#include <cstdio>

#include "pipeline/site_run.h"
#include "text/text_convert.h"

namespace vexor {

using TimePoint = std::chrono::system_clock::time_point;

std::optional<PlannedSite> plannedSite(const SiteSchedules& schedules, const SiteRecord& site,
                                       bool atStart, TimePoint now, Text& problem) {
  const std::optional<StoredSchedule> stored = schedules.find(site.address);
  if (!stored || stored->schedule.empty()) return std::nullopt;
  Text error;
  const std::optional<SiteSchedule> schedule = parseSchedule(stored->schedule, error);
  if (!schedule) {
    problem = GBK("【") + site.remark + GBK("】运行计划无法读取，按采集分钟运行：") + error;
    return std::nullopt;
  }
  if (!schedule->atTimes() && repeatIntervalMs(site) <= 0) return std::nullopt;  // see runsOnceLine
  if (!schedule->atTimes()) return PlannedSite{*schedule, atStart ? std::nullopt : stored->lastRunEnd};
  return PlannedSite{*schedule, stored->lastRunEnd ? stored->lastRunEnd : now};
}

Text runsOnceLine(const SiteSchedules& schedules, const SiteRecord& site) {
  const std::optional<StoredSchedule> stored = schedules.find(site.address);
  if (!stored || stored->schedule.empty() || repeatIntervalMs(site) > 0) return {};
  Text error;
  const std::optional<SiteSchedule> schedule = parseSchedule(stored->schedule, error);
  if (!schedule || schedule->atTimes()) return {};
  return GBK("【") + site.remark + GBK("】运行计划：") + scheduleSummary(*schedule, 0);
}

std::optional<TimePoint> plannedRun(const PlannedSite& plan, const SiteRecord& site, TimePoint now,
                                    const LocalTimeFunctions& local) {
  // Dividing by 60000 gives the minutes back, or 0 when the timer is off or its minutes are out of
  // range; an interval schedule then has no next run, while listed times do not use the value.
  return nextRun(plan.schedule, repeatIntervalMs(site) / 60000, plan.lastRunEnd, now, local);
}

Text shortLocalTime(TimePoint time, const LocalTimeFunctions& local) {
  const std::tm wall = local.toLocal(std::chrono::system_clock::to_time_t(time));
  char shown[24];
  std::snprintf(shown, sizeof shown, "%02d/%02d %02d:%02d", wall.tm_mon + 1, wall.tm_mday, wall.tm_hour,
                wall.tm_min);
  return shown;
}

Text nextRunLine(const SiteRecord& site, const PlannedSite& plan, std::optional<TimePoint> next,
                 TimePoint now, const LocalTimeFunctions& local) {
  const Text said = GBK("【") + site.remark + GBK("】运行计划：") +
                    describeSchedule(plan.schedule, repeatIntervalMs(site) / 60000);
  if (!next) return said + GBK("，不再运行");
  if (*next > now) return said + GBK("，下次运行") + shortLocalTime(*next, local);
  return said + (plan.schedule.atTimes() ? GBK("，下次运行：现在（错过的时间只补运行一次）")
                                         : GBK("，下次运行：现在"));
}

std::optional<PlannedSite> noteScheduledRunEnded(const std::string& schedulesPath, const SiteRecord& site,
                                                 TimePoint ended, Text& problem) {
  SiteSchedules schedules(schedulesPath);
  schedules.load();
  // Sites without a schedule leave no line: their interval counts from the run's end in memory.
  const std::optional<StoredSchedule> stored = schedules.find(site.address);
  if (!stored || stored->schedule.empty()) return std::nullopt;
  schedules.noteRunEnded(site.address, ended);
  std::string reason;
  if (!schedules.save(reason)) problem = GBK("运行计划文件未能保存：") + utf8ToText(reason);
  std::optional<PlannedSite> plan = plannedSite(schedules, site, false, ended, problem);
  // The end goes straight into the plan, so the next run counts from this one even when the save
  // failed.
  if (plan) plan->lastRunEnd = ended;
  return plan;
}

}  // namespace vexor
