// Which window and first page a station's collection asks for, from what the
// run memory knows of the station's earlier collections on the site. Pure
// arithmetic, so every case is tested without a database or a server.
#pragma once

#include <chrono>
#include <optional>

#include "text/gbk_text.h"

namespace vexor {

using Clock = std::chrono::system_clock;

// An unfinished 全部 collection that the next one carries on from.
struct FullCollectionResume {
  int page = 0;       // the page it ended on, collected again
  int pageCount = 0;  // the CMS's total then; 0 when it never said
  // What the unfinished collection had reached back to: a completed resume
  // covers only from there, since videos updated meanwhile moved to pages it
  // does not read again.
  Clock::time_point coveredFrom;
};

// What the memory knows of one station on one site.
struct StationMemory {
  // Every update before this was collected by the latest complete collection
  // (its start, or the start of the collection it resumed).
  std::optional<Clock::time_point> coveredUntil;
  std::optional<FullCollectionResume> resume;  // for 全部 only
};

struct CollectionPlan {
  int hours = 0;       // sent as "&h=N"; 0 asks for all
  int firstPage = 1;
  // Recorded with a complete collection as its StationMemory::coveredUntil.
  Clock::time_point coveredUntil;
  Text notice;         // the log line that says why, when the plan differs from the range
};

// `catchUp` off keeps 当天 and 本周 at their own hours. A clock that went
// back never narrows a range, nor gives 增量 fewer than 1 hour.
CollectionPlan planCollection(const Text& stationName, int range, const StationMemory& memory,
                              Clock::time_point now, bool catchUp);

}  // namespace vexor
