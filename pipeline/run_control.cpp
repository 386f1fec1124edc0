#include "pipeline/site_run.h"

#include <cstdio>

#include "platform/platform.h"

namespace vexor {

int RunControl::changeRunningCount(int delta) {
  std::lock_guard<std::mutex> lock(runLock_);
  runningCount_ += delta;
  return runningCount_;
}

void RunControl::setSiteTimer(RunHost& host, int siteIndex, int intervalMs) {
  std::lock_guard<std::mutex> lock(runLock_);
  host.setTimerInterval(siteIndex, intervalMs > 0 ? intervalMs : 0);
}

void RunControl::setRunTimer(RunHost& host, int row, int siteIndex, int intervalMs) {
  std::lock_guard<std::mutex> lock(runLock_);
  host.setRunTimerInterval(row, siteIndex, intervalMs > 0 ? intervalMs : 0);
}

void RunControl::stopRun(int row) {
  std::lock_guard<std::mutex> lock(runLock_);
  stoppedRuns_.insert(row);
}

void RunControl::runEnded(int row) {
  std::lock_guard<std::mutex> lock(runLock_);
  stoppedRuns_.erase(row);
}

bool RunControl::stopAsked(int row) {
  if (runningFlag.load() == 0) return true;
  std::lock_guard<std::mutex> lock(runLock_);
  return stoppedRuns_.count(row) > 0;
}

int repeatIntervalMs(const SiteRecord& site) {
  if (site.timerEnabled != 1 || site.timerMinutes < 1 || site.timerMinutes > maxTimerMinutes)
    return 0;
  // At the top of the range, 35791 minutes give 2147460000, which still fits a 32-bit int; 35792
  // would overflow it.
  return site.timerMinutes * 60000;
}

std::string logTimestamp() {
  const std::tm local = localTimeNow();
  char stamp[24];
  std::snprintf(stamp, sizeof stamp, "%02d/%02d %02d:%02d ", local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return stamp;
}

}  // namespace vexor
