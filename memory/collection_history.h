// What the run memory's rows add up to, per station and local day: the
// history the runner prints and the desktop program draws.
#pragma once

#include <string>
#include <vector>

#include "memory/run_memory.h"

namespace vexor {

struct DayTotals {
  std::string date{};  // "YYYY-MM-DD", local time of the collection's start
  int runs = 0;
  int complete = 0;
  CollectionCounts counts{};
};

struct StationHistory {
  Text station{};      // collection URL
  Text stationName{};  // as last recorded
  std::vector<DayTotals> days{};  // oldest first, days without runs left out
};

// Groups rows (oldest first, as collectionsSince gives them) by station, in
// the order each station first appears, then by day.
std::vector<StationHistory> historyByStation(const std::vector<CollectionRecord>& records);

}  // namespace vexor
