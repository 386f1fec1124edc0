// The runner's health file (--status-file): replaced whole at start and
// after every site run with a JSON snapshot of each site's last run and next
// run, so monitoring can tell when a runner has stopped working.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "pipeline/site_run.h"

namespace vexor {

class StatusFile {
 public:
  using Clock = std::chrono::system_clock;
  // Called with the reason when the file cannot be written, once until a
  // write succeeds again.
  using FailureReport = std::function<void(const std::string& reason)>;

  // Writes the first snapshot (no site has run yet).
  StatusFile(std::string path, SiteTable table, FailureReport report);

  // Records the site's run and when it runs next (nullopt: no timer armed),
  // then replaces the file.
  void runFinished(int siteIndex, const RunOutcome& outcome, std::optional<Clock::time_point> nextRun);

 private:
  struct LastRun {
    Clock::time_point at;
    std::string result;  // "ok", "failed" or "stopped"
    std::string stage;   // failures: where
    std::optional<Clock::time_point> nextRun;
  };
  std::string document() const;
  void write();

  const std::string path_;
  const SiteTable table_;
  const FailureReport report_;
  std::mutex mutex_;  // guards runs_ and the file
  std::map<int, LastRun> runs_;
  bool failing_ = false;
};

}  // namespace vexor
