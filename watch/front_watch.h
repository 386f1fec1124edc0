// The front-end watch of the sites: checks each site's front end as its
// visitors get it (frontend/), compares with the site's baseline, keeps the
// check in the run memory and the site's state in the baseline store, and
// decides the notices: a change once (until accepted or gone), each health
// alert once with its recovery once. Called by both programs: after each
// site run, on the watch's own rounds, and by `vexor-run watch`; a round's
// sites are checked a few at a time on threads of the round's own. One site
// is checked (or accepted) by one thread at a time in the program, whichever
// watch it goes through: the next waits for the one under way.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "frontend/baseline_store.h"
#include "memory/run_memory.h"
#include "sites/site_record.h"
#include "watch/front_notices.h"

namespace vexor {

class SiteNotices;

struct FrontWatchOptions {
  int slowFactor = 5;                 // slow: time to first byte over this times its 7-day median…
  std::int64_t slowFloorMs = 3000;    // …and over this
  int slowMedianDays = 7;
  int slowSamplesNeeded = 3;          // a median of fewer checks says nothing yet
  int certificateDays = 14;           // certificate: fewer days left than this
  int summaryAbove = 20;              // more sites with a notice in one round: one summary instead
  int parallel = 8;                   // sites checked at once in a round
};

struct SiteFrontResult {
  Text remark;
  Text problem;  // "" when fine: the column's text
  Text details;  // its lines
  std::vector<FrontNotice> notices;
  std::size_t bytesRead = 0;
};

// Minutes between the watch's rounds from notify.ini's "watch = N"
// (default 60; 0 switches the rounds off).
inline constexpr int defaultWatchMinutes = 60;

class FrontWatch {
 public:
  // `site`: the key of the site the line is of (siteKey), empty for a line
  // of the whole round.
  using Log = std::function<void(const Text& site, const Text& line)>;
  // `memory` and `notices` may be null (nothing kept, nothing sent); both
  // outlive the watch. `log` is called from the round's threads, one at a time.
  FrontWatch(frontend::BaselineStore store, RunMemory* memory, SiteNotices* notices, Log log,
             FrontWatchOptions options = {});

  // One site, its notices sent at once. `adminAnswered`: what the caller has
  // just learnt of the admin (a run signed in, or found it silent), so a
  // failing front end needs no second look at it; nothing: it is asked.
  SiteFrontResult checkSite(const SiteRecord& site, std::optional<bool> adminAnswered = std::nullopt);
  // Every site, `options.parallel` at a time; a notice per site, or one
  // summary when more than `options.summaryAbove` sites have one.
  std::vector<SiteFrontResult> round(const std::vector<SiteRecord>& sites);
  // The latest check's views become the site's baseline; false with a log
  // line when the site was never checked.
  bool accept(const SiteRecord& site);
  // When the site was last checked; nothing when never.
  std::optional<Clock::time_point> lastChecked(const SiteRecord& site);
  // The site's state as the list shows it; nothing when never checked.
  std::optional<frontend::SiteWatchState> state(const SiteRecord& site);

 private:
  SiteFrontResult check(const SiteRecord& site, std::optional<bool> adminAnswered);
  void send(const std::vector<SiteFrontResult>& results);
  void say(const Text& line);
  void sayOf(const SiteRecord& site, const Text& line);
  Clock::time_point now() const;

  frontend::BaselineStore store_;
  RunMemory* memory_;
  SiteNotices* notices_;
  Log log_;
  FrontWatchOptions options_;
  std::mutex logLock_;
};

}  // namespace vexor
