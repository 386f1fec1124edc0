// The audit of a site against what its stations published over a window of
// hours, and its repair: each station's list (shared by every site of the
// round), the categories the site binds, the site's own list, a lookup by
// name of each video not in it, and the missing ones collected by their
// station ids. Runs on the site run's worker, after its collection or alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "cms/vod_list.h"

namespace vexor {

struct SiteRun;

// Missing videos named in the log; the report names every one.
inline constexpr int maxLoggedNames = 10;

// One station's list for a window, as it was read.
struct StationListing {
  bool read = false;  // false: `error` says why
  Text error;
  VodListing listing;
};

// Whoever runs a round of audits (the runner's audit command, a day's
// audits, the desktop's 核对漏采) hands its runs one of these: the first
// audit of a station reads its list, the others of the round wait for that
// read and share it, so a station is listed once however many sites audit
// it. A read cut short by a stop is not kept, and one older than `maxAge`
// (a later round of a program that keeps running) is read again. Thread-safe.
class StationListings {
 public:
  explicit StationListings(std::chrono::seconds maxAge = std::chrono::hours(1)) : maxAge_(maxAge) {}
  std::shared_ptr<const StationListing> listing(const Text& stationUrl, int hours,
                                                const std::function<bool()>& stopped);
  // Lists read from stations so far.
  int stationReads() const;

 private:
  struct Entry {
    bool reading = false;
    std::shared_ptr<const StationListing> result;
    std::chrono::steady_clock::time_point readAt;
  };
  const std::chrono::seconds maxAge_;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::map<std::pair<Text, int>, Entry> entries_;
  int reads_ = 0;
};

// What the audit of one station found and did.
struct StationAudit {
  Text stationName;
  Text stationUrl;
  int hours = 24;
  bool skipped = false;  // not audited (the station did not answer, a stop): `error` says why
  bool repairAsked = false;
  bool compared = false;  // both lists were read and compared
  bool stopped = false;   // the operator's stop ended it: neither a failure nor complete
  int published = 0;  // in the station's list for the window
  int bound = 0;      // of those, in categories this site binds
  int held = 0;       // of those, on the site (in its list, by name, or 无需更新 on repair)
  int stale = 0;      // of the held, found only by name: not updated in the window
  int missing = 0;    // bound but not held
  int repaired = 0;   // missing ones the repair collected (新增 or 更新) and the site now lists
  std::vector<Text> missingNames;     // every missing one, in the station's order
  std::vector<Text> unrepairedNames;  // each "name（the CMS's reason）"
  // What the CMS answered for each video of the repair, in its own words
  // ("新加入库，成功ok。", "无需更新。", ...); empty words when the page did not list it.
  std::vector<std::pair<Text, Text>> repairAnswers;
  Text error;  // why the audit failed or was skipped
  bool failed() const { return !skipped && !stopped && (!error.empty() || !unrepairedNames.empty()); }
};

// The audit stage: every station of the site, with the options of the run.
void auditSite(SiteRun& run);

}  // namespace vexor
