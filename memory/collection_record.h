// What the run memory keeps of collections: one collection's row, and one
// station's day of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cms/collection_report.h"
#include "memory/collection_plan.h"

namespace vexor {

// `interrupted` is never kept: it is how a `running` row that was cut off
// (a kill, a power cut) is shown once a later collection of its station has
// begun (markInterrupted). The memory still resumes such a 全部 collection.
enum class CollectionOutcome { running, complete, stopped, failed, interrupted };

// One station collection as kept.
struct CollectionRecord {
  std::int64_t id = 0;
  Text site{};       // the site's admin address
  Text station{};    // the station's collection URL
  Text stationName{};
  int range = 0;
  int hours = 0;     // sent; 0 for all
  int firstPage = 1;
  int lastPage = 0;  // 0 until a page was read
  int pageCount = 0;
  Clock::time_point startedAt{}, endedAt{};
  Clock::time_point coveredUntil{};  // see StationMemory
  CollectionOutcome outcome = CollectionOutcome::running;
  Text error{};
  CollectionCounts counts{};
};

// What one station's audits of one local day add up to: missing and
// repaired are sums over the day's audits (a later audit finds only what is
// still or newly missing); published, bound and held are the latest audit's.
struct AuditDay {
  int audits = 0;
  int failed = 0;
  int published = 0;
  int bound = 0;
  int held = 0;
  int missing = 0;
  int repaired = 0;
  Text lastError{};
};

// What one station's collections begun on one local day add up to.
struct DayTotals {
  std::string date{};  // "YYYY-MM-DD", local time of the collection's start
  int runs = 0;
  int complete = 0;
  int interrupted = 0;
  CollectionCounts counts{};
  AuditDay audit{};  // the day's audits; audits 0 when none
};

// One audit of a site against one station.
struct AuditRecord {
  Text site{};     // the site's admin address, masked
  Text station{};  // the station's collection URL
  Text stationName{};
  Clock::time_point at{};
  int published = 0;
  int bound = 0;
  int held = 0;
  int missing = 0;
  int repaired = 0;
  bool failed = false;
  Text error{};
};

// One station's day as the memory keeps it: the totals, and what the site
// list needs of that day without reading its rows.
struct StationDay {
  Text site{};
  Text station{};
  Text stationName{};  // as last recorded
  DayTotals totals{};
  int failed = 0;
  Clock::time_point firstStarted{};
  std::optional<Clock::time_point> lastComplete;  // end of the day's latest complete collection
  std::optional<Clock::time_point> lastAdded;     // end of the latest that added videos
  // The day's latest finished collection (by the order begun); 0 when none.
  std::int64_t lastFinishedId = 0;
  CollectionOutcome lastOutcome = CollectionOutcome::running;
  Text lastError{};
};

// A site's runs of one day that failed before collecting anything (a refused
// sign-in, an admin that cannot be reached, sources that cannot be listed):
// no station row tells of them.
struct SiteFailedRuns {
  Text site{};          // masked address, as the memory keys sites
  std::string date{};   // "YYYY-MM-DD", local
  int runs = 0;
  Text lastReason{};    // the day's latest
};

}  // namespace vexor
