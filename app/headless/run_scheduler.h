// Per-site repeat timers and the worker threads of the runs they start: the
// runner's counterpart of the desktop program's timers and start button.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pipeline/run_queue.h"
#include "pipeline/schedule_plan.h"
#include "pipeline/site_run.h"
#include "sites/site_schedules.h"

namespace vexor::headless {

class RunScheduler {
 public:
  // Without `repeat`, every site runs once: the re-arming after a run is dropped.
  RunScheduler(RunHost& host, RunControl& control, const Presets& presets, bool repeat);
  ~RunScheduler();
  RunScheduler(const RunScheduler&) = delete;
  RunScheduler& operator=(const RunScheduler&) = delete;

  // The host's timer: a positive interval arms the site's timer, 0 stops it.
  void setInterval(int siteIndex, int intervalMs);

  // Arms each site with 50 ms, as the start button does, and returns once no
  // timer is armed and no run is in progress.
  void runUntilIdle(const std::vector<int>& siteIndexes);

  // At most `limit` runs at once (--jobs); the other due sites wait in list
  // order. 0, the default, starts every due site at once. Call before runUntilIdle.
  void setLimit(int limit) { queue_.setLimit(limit); }

  // The stop button: runningFlag 0 and every timer stopped; the runs in
  // progress finish their stages.
  void stop();

  // The outcome of each site's latest run; sites that never ran are absent.
  std::map<int, RunOutcome> outcomes() const;
  // When the site's timer fires next; nullopt when it is not armed.
  std::optional<std::chrono::system_clock::time_point> nextRunAt(int siteIndex) const;

  // Sites with a schedule in `schedulesPath` (the file beside the settings)
  // are armed from nextRun instead of their interval, and every run's end is
  // noted there; call before runUntilIdle. `local` is the clock's zone.
  void useSchedules(std::string schedulesPath, LocalTimeFunctions local = systemLocalTime());

  // Called on the run's own thread as each run ends; set before runUntilIdle.
  using RunFinished = std::function<void(int siteIndex, const RunOutcome& outcome)>;
  void setRunFinished(RunFinished callback) { runFinished_ = std::move(callback); }
  // Called when a round of runs has ended: the last run in progress is over
  // and no site is due at once (every run's RunFinished came before). Under
  // the scheduler's lock: it must return at once and not call back. Set
  // before runUntilIdle.
  void setRoundEnded(std::function<void()> callback) { roundEnded_ = std::move(callback); }

 private:
  using Clock = std::chrono::steady_clock;

  void startRun(int siteIndex);
  void joinFinishedRuns();
  // Under mutex_: reads the site's schedule from the file; false when it has none.
  bool readSchedule(int siteIndex, const SiteSchedules& schedules, bool atStart);
  void noteRunEnded(int siteIndex, const RunOutcome& outcome);
  std::optional<std::chrono::system_clock::time_point> scheduledRunAt(
      int siteIndex, std::chrono::system_clock::time_point now) const;
  void logNextRun(int siteIndex);
  void endRoundIfIdle();  // caller holds mutex_

  RunHost& host_;
  RunControl& control_;
  const Presets& presets_;
  const bool repeat_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<int, Clock::time_point> timers_;  // armed timers: site index -> next tick
  std::map<int, std::thread> runs_;          // by run number
  std::vector<int> finishedRuns_;
  int nextRun_ = 0;
  std::map<int, RunOutcome> outcomes_;
  RunFinished runFinished_;
  std::function<void()> roundEnded_;
  bool roundHasRuns_ = false;  // a run started since the last round ended
  RunQueue queue_;  // under mutex_

  struct ScheduledSite {
    PlannedSite plan;
    bool armed = false;
  };
  std::string schedulesPath_;
  LocalTimeFunctions local_;
  std::map<int, ScheduledSite> scheduled_;
};

}  // namespace vexor::headless
