// The run of one site: sign-in, the seven stages, finishRun.
#pragma once

#include <atomic>
#include <mutex>

#include "pipeline/run_host.h"
#include "sites/presets.h"

namespace vexor {

// Run-control state shared by every run of one host.
class RunControl {
 public:
  std::atomic<int> runningFlag{0};
  int changeRunningCount(int delta);
  // Under runLock: a positive interval arms the timer, 0 stops it; minutes
  // outside 1..35791 leave it idle.
  void setSiteTimer(RunHost& host, int siteIndex, int intervalMs);

 private:
  std::mutex runLock_;
  int runningCount_ = 0;
};

// Runs to completion on the calling thread.
void runSite(int row, RunHost& host, RunControl& control, const Presets& presets);

}  // namespace vexor
