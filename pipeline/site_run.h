// The run of one site: sign-in, the seven stages, finishRun.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <vector>

#include "cms/collection_report.h"
#include "pipeline/collection_audit.h"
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
  // The same for a run's own site, naming the run (RunHost::setRunTimerInterval).
  void setRunTimer(RunHost& host, int row, int siteIndex, int intervalMs);
  // The operator stops one run, by the row it was started with: it ends as
  // the stop button's runs do, the others go on. Forgotten at its end.
  void stopRun(int row);
  void runEnded(int row);
  // Whether the run on `row` is to stop: the stop button, or its own stop.
  bool stopAsked(int row);

 private:
  std::mutex runLock_;
  int runningCount_ = 0;
  std::set<int> stoppedRuns_;
};

// What one station's collection brought in, as the CMS's pages told it.
struct StationReport {
  Text name;
  bool collected = false;  // logged as collected, a stop included
  bool stoppedByOperator = false;
  Text errorText;      // the last failure's, when not collected
  int pagesRead = 0;   // valid pages
  int lastPage = 0;    // the last valid page, by the CMS's number when it gave one
  int pageCount = 0;   // the CMS's page total; 0 until a page told it
  int hoursSent = 0;   // the window asked for, in hours; 0 for all
  int firstPage = 1;   // more than 1 when an unfinished 全部 collection went on
  CollectionCounts counts;
  // Station categories that the run's binding left unbound (stage 4 only).
  std::vector<Text> unboundCategories;
};

// How one run went, for hosts that report it (the headless runner's exit
// status). The log stays the operator's report.
struct RunOutcome {
  bool siteFound = false;
  bool signedIn = false;
  bool reachedEnd = false;  // no stage ended the run early
  int stationsCollected = 0;
  int stationsFailed = 0;   // five failed pages
  int stationsSkipped = 0;  // station index outside the table
  bool stoppedByOperator = false;
  // Where a run that did not collect everything first went wrong ("login",
  // "sources", "player", "categories", "binding", "collection", "audit") and the log
  // line that said so; both empty otherwise.
  std::string failedStage;
  Text failure;
  Text failureReason;  // why, when the line does not say: the CMS's words or the client's
  std::vector<StationReport> stations;  // in the order they were collected
  std::vector<StationAudit> audits;     // in the site's station order
  bool auditFailed() const {
    return std::any_of(audits.begin(), audits.end(), [](const StationAudit& a) { return a.failed(); });
  }
  std::chrono::system_clock::time_point startedAt, endedAt;
  // The counts of every station, summed.
  CollectionCounts totalCounts() const {
    CollectionCounts total;
    for (const StationReport& station : stations) total += station.counts;
    return total;
  }
  bool collectedEverything() const {
    return signedIn && reachedEnd && stationsFailed == 0 && stationsSkipped == 0 &&
           !stoppedByOperator && !auditFailed();
  }
};

// The repeat interval of a site after a run: minutes x 60000, or 0 (idle)
// when the timer is off or the minutes lie outside 1..35791.
int repeatIntervalMs(const SiteRecord& site);

// Runs to completion on the calling thread.
RunOutcome runSite(int row, RunHost& host, RunControl& control, const Presets& presets);
// The same for the site the host took when it started the run (its index
// and a copy of its record, nothing when it had gone); `row` is then
// whatever number the host's calls are to carry.
RunOutcome runSite(int row, int siteIndex, const std::optional<SiteRecord>& record, RunHost& host,
                   RunControl& control, const Presets& presets);

}  // namespace vexor
