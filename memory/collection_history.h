// What the run memory's rows add up to, per station and local day: the
// history the runner prints and the desktop program draws.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "memory/run_memory.h"

namespace vexor {

struct StationHistory {
  Text station{};      // collection URL
  Text stationName{};  // as last recorded
  std::vector<DayTotals> days{};  // oldest first, days without runs left out
};

// A row still `running` while a later row of the same site and station
// exists was cut off and will never finish: it is marked interrupted. Rows
// oldest first, as collectionsSince gives them; for showing only.
void markInterrupted(std::vector<CollectionRecord>& records);

// Groups rows (oldest first, as collectionsSince gives them) by station, in
// the order each station first appears, then by day; cut-off rows count as
// interrupted.
std::vector<StationHistory> historyByStation(std::vector<CollectionRecord> records);

// The same from the memory's day totals (RunMemory::dayTotals, in its
// order), which count every collection, also those whose own rows are gone.
std::vector<StationHistory> historyFromDays(const std::vector<StationDay>& days);

// Videos added per local day, one series per station or per site, for a chart.
enum class SeriesOf { station, site };

struct AddedSeries {
  Text key{};   // the station's collection URL or the site's address
  Text name{};  // the station's name as last recorded; the address for a site
  std::vector<int> added{};  // one per day of AddedPerDay::dates
};

struct AddedPerDay {
  std::vector<std::string> dates{};  // "YYYY-MM-DD", `days` of them, oldest first, ending today
  std::vector<AddedSeries> series{};  // in the order each first appears in the rows
};

// Days without a collection count 0; rows outside the days are left out.
AddedPerDay addedPerDay(const std::vector<CollectionRecord>& records, SeriesOf by,
                        Clock::time_point now, int days);

// The same from day totals, the series in the order the memory first met them.
AddedPerDay addedFromDays(const std::vector<StationDay>& days, SeriesOf by, Clock::time_point now,
                          int dayCount);

// What the site list shows of one site at a glance.
struct SiteGlance {
  int addedToday = 0;  // by collections started today (local time)
  std::optional<Clock::time_point> firstStarted;  // the oldest row read
  std::optional<Clock::time_point> lastComplete;  // end of the latest complete collection
  std::optional<Clock::time_point> lastAdded;     // end of the latest one that added videos
  bool lastFailed = false;  // the latest collection of one of its stations failed
  Text lastError{};         // and why
};

// Per site address, from rows oldest first.
std::map<Text, SiteGlance> glanceBySite(const std::vector<CollectionRecord>& records,
                                        Clock::time_point now);

// The same from day totals: a day's totals stand for all its collections, so
// the oldest one read is the first of the earliest day read.
std::map<Text, SiteGlance> glanceFromDays(const std::vector<StationDay>& days, Clock::time_point now);

// No video added for `staleHours` by a site that has been collected at least
// that long.
bool addsNothingFor(const SiteGlance& glance, Clock::time_point now, int staleHours);

// The local calendar date `time` falls on, "YYYY-MM-DD".
std::string localDate(Clock::time_point time);

}  // namespace vexor
