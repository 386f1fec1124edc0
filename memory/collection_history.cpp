#include "memory/collection_history.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"

namespace vexor {
namespace {

std::string localDate(Clock::time_point time) {
  const std::tm local = localTimeOf(Clock::to_time_t(time));
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return date;
}

}  // namespace

std::vector<StationHistory> historyByStation(const std::vector<CollectionRecord>& records) {
  std::vector<StationHistory> stations;
  for (const CollectionRecord& record : records) {
    auto station = std::find_if(stations.begin(), stations.end(), [&](const StationHistory& s) {
      return s.station == record.station;
    });
    if (station == stations.end()) station = stations.insert(stations.end(), {record.station, {}, {}});
    station->stationName = record.stationName;
    const std::string date = localDate(record.startedAt);
    auto day = std::find_if(station->days.begin(), station->days.end(),
                            [&](const DayTotals& d) { return d.date == date; });
    if (day == station->days.end()) day = station->days.insert(station->days.end(), {date});
    ++day->runs;
    if (record.outcome == CollectionOutcome::complete) ++day->complete;
    day->counts += record.counts;
  }
  // A clock set back can give a later row an earlier day.
  for (StationHistory& station : stations)
    std::sort(station.days.begin(), station.days.end(),
              [](const DayTotals& a, const DayTotals& b) { return a.date < b.date; });
  return stations;
}

}  // namespace vexor
