#include "pipeline/site_run.h"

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

int repeatIntervalMs(const SiteRecord& site) {
  if (site.timerEnabled != 1 || site.timerMinutes < 1 || site.timerMinutes > maxTimerMinutes)
    return 0;
  return site.timerMinutes * 60000;
}

}  // namespace vexor
