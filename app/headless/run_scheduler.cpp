#include "run_scheduler.h"

#include <algorithm>

namespace vexor::headless {

RunScheduler::RunScheduler(RunHost& host, RunControl& control, const Presets& presets, bool repeat)
    : host_(host), control_(control), presets_(presets), repeat_(repeat) {}

RunScheduler::~RunScheduler() {
  for (auto& [number, thread] : runs_) thread.join();
}

void RunScheduler::useSchedules(std::string schedulesPath, LocalTimeFunctions local) {
  std::lock_guard<std::mutex> lock(mutex_);
  schedulesPath_ = std::move(schedulesPath);
  local_ = std::move(local);
}

bool RunScheduler::readSchedule(int siteIndex, const SiteSchedules& schedules, bool atStart) {
  const std::optional<SiteRecord> record = host_.siteRecord(siteIndex);
  Text problem;
  const std::optional<PlannedSite> plan =
      record ? plannedSite(schedules, *record, atStart, std::chrono::system_clock::now(), problem)
             : std::nullopt;
  if (!problem.empty()) host_.appendLog(problem);
  if (!plan) {
    if (record && atStart) {
      if (const Text once = runsOnceLine(schedules, *record); !once.empty()) host_.appendLog(once);
    }
    scheduled_.erase(siteIndex);
    return false;
  }
  ScheduledSite& site = scheduled_[siteIndex];
  site.plan = *plan;
  return true;
}

std::optional<std::chrono::system_clock::time_point> RunScheduler::scheduledRunAt(
    int siteIndex, std::chrono::system_clock::time_point now) const {
  const auto site = scheduled_.find(siteIndex);
  if (site == scheduled_.end() || !site->second.armed) return std::nullopt;
  const std::optional<SiteRecord> record = host_.siteRecord(siteIndex);
  if (!record) return std::nullopt;
  return plannedRun(site->second.plan, *record, now, local_);
}

void RunScheduler::logNextRun(int siteIndex) {
  const std::optional<SiteRecord> record = host_.siteRecord(siteIndex);
  if (!record) return;
  // One reading of the clock, so a run due now says so.
  const auto now = std::chrono::system_clock::now();
  host_.appendLog(
      nextRunLine(*record, scheduled_[siteIndex].plan, scheduledRunAt(siteIndex, now), now, local_));
}

// Read again from the file, so an edit made meanwhile (by either program) is
// kept and followed from this run on.
void RunScheduler::noteRunEnded(int siteIndex, const RunOutcome& outcome) {
  if (schedulesPath_.empty()) return;
  const std::optional<SiteRecord> record = host_.siteRecord(siteIndex);
  if (!record) return;
  const auto ended = outcome.endedAt.time_since_epoch().count() != 0 ? outcome.endedAt
                                                                      : std::chrono::system_clock::now();
  Text problem;
  const std::optional<PlannedSite> plan = noteScheduledRunEnded(schedulesPath_, *record, ended, problem);
  if (!problem.empty()) host_.appendLog(problem);
  if (!plan) {
    // A schedule dropped meanwhile: the site goes back to its interval.
    if (scheduled_.erase(siteIndex) && repeat_ && !stopping_ && repeatIntervalMs(*record) > 0)
      timers_[siteIndex] = Clock::now() + std::chrono::milliseconds(repeatIntervalMs(*record));
    return;
  }
  scheduled_[siteIndex].plan = *plan;
  // A schedule added meanwhile takes over from the interval timer.
  timers_.erase(siteIndex);
  if (repeat_ && !stopping_) {
    scheduled_[siteIndex].armed = true;
    logNextRun(siteIndex);
  }
}

void RunScheduler::setInterval(int siteIndex, int intervalMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A scheduled site is armed after its run, from its schedule.
  if (const auto site = scheduled_.find(siteIndex); site != scheduled_.end()) {
    if (intervalMs <= 0) site->second.armed = false;
    wake_.notify_all();
    return;
  }
  if (intervalMs <= 0)
    timers_.erase(siteIndex);
  else if (repeat_ && !stopping_)
    timers_[siteIndex] = Clock::now() + std::chrono::milliseconds(intervalMs);
  wake_.notify_all();
}

void RunScheduler::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  control_.runningFlag = 0;
  // A run that read runningFlag just before the stop may still try to re-arm;
  // stopping_ refuses that.
  stopping_ = true;
  timers_.clear();
  queue_.clearWaiting();
  for (auto& [site, scheduled] : scheduled_) scheduled.armed = false;
  wake_.notify_all();
}

void RunScheduler::runUntilIdle(const std::vector<int>& siteIndexes) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return;
  control_.runningFlag = 1;
  std::optional<SiteSchedules> schedules;
  if (!schedulesPath_.empty()) {
    schedules.emplace(schedulesPath_);
    schedules->load();
  }
  for (int site : siteIndexes) {
    // Without repeating, every site runs now, whatever its schedule.
    if (repeat_ && schedules && readSchedule(site, *schedules, true)) {
      scheduled_[site].armed = true;
      logNextRun(site);
    } else {
      timers_[site] = Clock::now() + std::chrono::milliseconds(50);
    }
  }

  for (;;) {
    joinFinishedRuns();
    // The earliest timer: the interval timers on the steady clock, the
    // scheduled ones worked out again from the wall clock on every look.
    std::optional<std::pair<int, Clock::time_point>> next;
    bool waitsOnWallClock = false;
    for (const auto& [site, due] : timers_)
      if (!next || due < next->second) next = {site, due};
    const auto wallNow = std::chrono::system_clock::now();
    const auto steadyNow = Clock::now();
    for (auto& [site, scheduled] : scheduled_) {
      if (!scheduled.armed) continue;
      const auto wallDue = scheduledRunAt(site, wallNow);
      if (!wallDue) {
        scheduled.armed = false;
        continue;
      }
      const Clock::time_point due =
          steadyNow + std::chrono::duration_cast<Clock::duration>(*wallDue - wallNow);
      waitsOnWallClock = true;
      if (!next || due < next->second) next = {site, due};
    }
    if (!next && runs_.empty()) {
      endRoundIfIdle();
      return;
    }
    if (!next) {
      wake_.wait(lock);
      continue;
    }
    // A copy: stop() may clear the timers while this waits.
    const Clock::time_point due = next->second;
    if (due > Clock::now()) {
      endRoundIfIdle();
      wake_.wait_until(lock, waitsOnWallClock ? std::min(due, steadyNow + wallClockLook) : due);
      continue;
    }
    const int site = next->first;
    if (const auto scheduled = scheduled_.find(site); scheduled != scheduled_.end())
      scheduled->second.armed = false;
    // The tick stops its own timer before the run starts, so one tick is one run.
    lock.unlock();
    control_.setSiteTimer(host_, site, 0);
    lock.lock();
    if (queue_.admit(site, site)) {
      startRun(site);
    } else if (const auto record = host_.siteRecord(site)) {
      host_.setSiteStatus(site - 1, collectStatusColumn, GBK("排队中"));
      host_.appendLog(GBK("【") + record->remark + GBK("】排队中：同时运行") + std::to_string(queue_.limit()) +
                      GBK("站已满"));
    }
  }
}

void RunScheduler::endRoundIfIdle() {
  if (!runs_.empty() || !roundHasRuns_) return;
  roundHasRuns_ = false;
  if (roundEnded_) roundEnded_();
}

void RunScheduler::startRun(int siteIndex) {
  const int number = nextRun_++;
  roundHasRuns_ = true;
  runs_.emplace(number, std::thread([this, number, siteIndex] {
                  const RunOutcome outcome = runSite(siteIndex - 1, host_, control_, presets_);
                  {
                    std::lock_guard<std::mutex> lock(mutex_);
                    noteRunEnded(siteIndex, outcome);
                  }
                  if (runFinished_) runFinished_(siteIndex, outcome);
                  std::lock_guard<std::mutex> lock(mutex_);
                  outcomes_[siteIndex] = outcome;
                  finishedRuns_.push_back(number);
                  wake_.notify_all();
                }));
}

// Called with mutex_ held; the finished threads no longer need it.
void RunScheduler::joinFinishedRuns() {
  for (int number : finishedRuns_) {
    runs_[number].join();
    runs_.erase(number);
    // The slot goes to the first site waiting, unless the runs were stopped.
    if (const std::optional<int> next = queue_.release(); next && !stopping_) startRun(*next);
  }
  finishedRuns_.clear();
}

std::optional<std::chrono::system_clock::time_point> RunScheduler::nextRunAt(int siteIndex) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (scheduled_.count(siteIndex)) return scheduledRunAt(siteIndex, std::chrono::system_clock::now());
  const auto timer = timers_.find(siteIndex);
  if (timer == timers_.end()) return std::nullopt;
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(timer->second - Clock::now());
}

std::map<int, RunOutcome> RunScheduler::outcomes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outcomes_;
}

}  // namespace vexor::headless
