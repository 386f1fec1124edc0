/*
 * Turns the run memory's rows, or its ready-made day totals, into a history per station and day, a
 * chart of added videos and a glance per site. Each of the three has two builders, one reading
 * rows and one reading day totals, so a change to what is counted usually belongs in both. The
 * builders share no state: they walk their input once and find or create the entry a row belongs
 * to. Input order matters, because the last row seen supplies a station's name. Days are matched
 * as local date text, so rows, totals and chart must spell dates alike.
 */
#include "memory/collection_history.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "platform/platform.h"

namespace vexor {
namespace {

// tm counts years from 1900 and months from 0, so tm_year 124, tm_mon 0, tm_mday 5 gives
// "2024-01-05". The zero padding makes text order equal date order, which the day sorts below rely
// on.
std::string dateText(const std::tm& local) {
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return date;
}

}  // namespace

std::string localDate(Clock::time_point time) { return dateText(localTimeOf(Clock::to_time_t(time))); }

void markInterrupted(std::vector<CollectionRecord>& records) {
  // Newest first: a station seen already has a later collection.
  std::set<std::pair<Text, Text>> later;
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    // insert reports false when the pair is already in the set. Rows of any outcome are entered,
    // so a running row followed by a failed one is marked too, while a station's newest row keeps
    // its outcome.
    const bool followed = !later.insert({record->site, record->station}).second;
    if (followed && record->outcome == CollectionOutcome::running)
      record->outcome = CollectionOutcome::interrupted;
  }
}

// The rows are taken by value because markInterrupted rewrites outcomes, and the caller's records
// must keep theirs.
std::vector<StationHistory> historyByStation(std::vector<CollectionRecord> records) {
  markInterrupted(records);
  std::vector<StationHistory> stations;
  for (const CollectionRecord& record : records) {
    // Matched by station alone, while markInterrupted goes by site and station: one station
    // collected for two sites becomes a single history with both sites' runs added.
    auto station = std::find_if(stations.begin(), stations.end(), [&](const StationHistory& s) {
      return s.station == record.station;
    });
    // insert may move the vector's elements, so the iterator it returns replaces the old one.
    if (station == stations.end()) station = stations.insert(stations.end(), {record.station, {}, {}});
    station->stationName = record.stationName;
    const std::string date = localDate(record.startedAt);
    auto day = std::find_if(station->days.begin(), station->days.end(),
                            [&](const DayTotals& d) { return d.date == date; });
    if (day == station->days.end()) day = station->days.insert(station->days.end(), {date});
    // Failed, stopped and still running collections show up in runs alone, so complete plus
    // interrupted can be less than runs.
    ++day->runs;
    if (record.outcome == CollectionOutcome::complete) ++day->complete;
    if (record.outcome == CollectionOutcome::interrupted) ++day->interrupted;
    day->counts += record.counts;
  }
  // A clock set back can give a later row an earlier day.
  for (StationHistory& station : stations)
    std::sort(station.days.begin(), station.days.end(),
              [](const DayTotals& a, const DayTotals& b) { return a.date < b.date; });
  return stations;
}

std::vector<StationHistory> historyFromDays(const std::vector<StationDay>& days) {
  std::vector<StationHistory> stations;
  for (const StationDay& day : days) {
    auto station = std::find_if(stations.begin(), stations.end(), [&](const StationHistory& s) {
      return s.station == day.station;
    });
    if (station == stations.end()) station = stations.insert(stations.end(), {day.station, {}, {}});
    station->stationName = day.stationName;
    auto total = std::find_if(station->days.begin(), station->days.end(),
                              [&](const DayTotals& d) { return d.date == day.totals.date; });
    // The first totals for a date are copied whole, audit included. The continue keeps them from
    // being added to themselves; the sums below are for a second site's totals of the same station
    // and date.
    if (total == station->days.end()) {
      station->days.push_back(day.totals);
      continue;
    }
    total->runs += day.totals.runs;
    total->complete += day.totals.complete;
    total->interrupted += day.totals.interrupted;
    total->counts += day.totals.counts;
    AuditDay& audit = total->audit;
    const AuditDay& more = day.totals.audit;
    audit.audits += more.audits;
    audit.failed += more.failed;
    audit.missing += more.missing;
    audit.repaired += more.repaired;
    // These four are a latest state, not sums, so the last entry that had an audit wins. Without
    // the test, an entry with 0 audits would replace a published count of 120 with 0.
    if (more.audits > 0) {
      audit.published = more.published;
      audit.bound = more.bound;
      audit.held = more.held;
      audit.lastError = more.lastError;
    }
  }
  for (StationHistory& station : stations)
    std::sort(station.days.begin(), station.days.end(),
              [](const DayTotals& a, const DayTotals& b) { return a.date < b.date; });
  return stations;
}

namespace {

// `days` dates, oldest first, ending on `now`'s.
std::vector<std::string> chartDates(Clock::time_point now, int days) {
  std::vector<std::string> dates;
  // Counted back from today's noon, so a daylight-saving change never skips or repeats a date.
  const std::tm today = localTimeOf(Clock::to_time_t(now));
  // With days 3, back runs 2, 1, 0, giving the day before yesterday, yesterday and today. Zero or
  // fewer days gives an empty list.
  for (int back = days - 1; back >= 0; --back) {
    std::tm day = today;
    day.tm_hour = 12;
    day.tm_min = day.tm_sec = 0;
    // This may fall to zero or below; mktime carries it into the month before. On 2 March, back 3
    // gives day -1, which is 27 February in a year of 365 days.
    day.tm_mday -= back;
    // -1 lets mktime work out daylight saving for that date; today's flag could be wrong for it.
    day.tm_isdst = -1;
    const std::time_t noon = std::mktime(&day);
    // A date that cannot be computed still takes its place as an empty string, so the list keeps
    // its length and later positions do not shift.
    dates.push_back(noon == -1 ? std::string() : dateText(localTimeOf(noon)));
  }
  return dates;
}

}  // namespace

AddedPerDay addedPerDay(const std::vector<CollectionRecord>& records, SeriesOf by,
                        Clock::time_point now, int days) {
  AddedPerDay chart;
  chart.dates = chartDates(now, days);
  for (const CollectionRecord& record : records) {
    const auto day = std::find(chart.dates.begin(), chart.dates.end(), localDate(record.startedAt));
    // Skipped before a series is made, so a station or site with no row inside the chart's days
    // gets no line at all.
    if (day == chart.dates.end()) continue;
    const Text& key = by == SeriesOf::station ? record.station : record.site;
    auto series = std::find_if(chart.series.begin(), chart.series.end(),
                               [&](const AddedSeries& s) { return s.key == key; });
    // A new series starts with a zero for each date, which is what days without a collection show.
    // Its name starts as the key and stays so for a site.
    if (series == chart.series.end())
      series = chart.series.insert(chart.series.end(),
                                   {key, key, std::vector<int>(chart.dates.size(), 0)});
    if (by == SeriesOf::station) series->name = record.stationName;
    // A position in dates is also the position in added, so the two must keep the same length.
    // Several collections on one day add up.
    series->added[std::size_t(day - chart.dates.begin())] += record.counts.added;
  }
  return chart;
}

AddedPerDay addedFromDays(const std::vector<StationDay>& days, SeriesOf by, Clock::time_point now,
                          int dayCount) {
  AddedPerDay chart;
  chart.dates = chartDates(now, dayCount);
  for (const StationDay& day : days) {
    const auto date = std::find(chart.dates.begin(), chart.dates.end(), day.totals.date);
    if (date == chart.dates.end()) continue;
    // By station, days from different sites fall into one series; by site, the days of all its
    // stations do.
    const Text& key = by == SeriesOf::station ? day.station : day.site;
    auto series = std::find_if(chart.series.begin(), chart.series.end(),
                               [&](const AddedSeries& s) { return s.key == key; });
    if (series == chart.series.end())
      series = chart.series.insert(chart.series.end(),
                                   {key, key, std::vector<int>(chart.dates.size(), 0)});
    if (by == SeriesOf::station) series->name = day.stationName;
    series->added[std::size_t(date - chart.dates.begin())] += day.totals.counts.added;
  }
  return chart;
}

std::map<Text, SiteGlance> glanceFromDays(const std::vector<StationDay>& days, Clock::time_point now) {
  std::map<Text, SiteGlance> sites;
  std::map<std::pair<Text, Text>, const StationDay*> lastOfStation;
  const std::string today = localDate(now);
  // The memory gives a station's days one after another: the maps are
  // looked up once per station, not once per day.
  SiteGlance* glance = nullptr;
  // Both pointers aim at values inside the maps. They stay valid as other keys are added, since
  // std::map does not move its elements.
  const StationDay** last = nullptr;
  const StationDay* previous = nullptr;
  for (const StationDay& day : days) {
    if (!previous || day.station != previous->station || day.site != previous->site) {
      glance = &sites[day.site];
      last = &lastOfStation[{day.site, day.station}];
    }
    previous = &day;
    // The highest id decides, not the position in the list: of days with ids 41 and 57, the one
    // with 57 is kept. An id of 0 means nothing finished that day, so the pointer can remain null.
    if (day.lastFinishedId != 0 && (!*last || day.lastFinishedId > (*last)->lastFinishedId)) *last = &day;
    // A day with no runs, such as one holding just audits, is passed over: a firstStarted left at
    // its default is the clock's epoch and would win as the earliest.
    if (day.totals.runs > 0 && (!glance->firstStarted || day.firstStarted < *glance->firstStarted))
      glance->firstStarted = day.firstStarted;
    if (day.totals.date == today) glance->addedToday += day.totals.counts.added;
    if (day.lastComplete && (!glance->lastComplete || *day.lastComplete > *glance->lastComplete))
      glance->lastComplete = day.lastComplete;
    if (day.lastAdded && (!glance->lastAdded || *day.lastAdded > *glance->lastAdded))
      glance->lastAdded = day.lastAdded;
  }
  for (const auto& [key, day] : lastOfStation) {
    // Only a station's latest finished collection counts, so a failure followed by a complete one
    // leaves no mark. If several stations failed, the last in key order supplies lastError.
    if (!day || day->lastOutcome != CollectionOutcome::failed) continue;
    SiteGlance& failed = sites[key.first];
    failed.lastFailed = true;
    failed.lastError = day->lastError;
  }
  return sites;
}

std::map<Text, SiteGlance> glanceBySite(const std::vector<CollectionRecord>& records,
                                        Clock::time_point now) {
  std::map<Text, SiteGlance> sites;
  // Points into records. Rows come oldest first, so plain overwriting leaves each station's latest
  // finished row.
  std::map<std::pair<Text, Text>, const CollectionRecord*> lastOfStation;
  const std::string today = localDate(now);
  for (const CollectionRecord& record : records) {
    // A collection still running says nothing yet of how the last one went.
    if (record.outcome != CollectionOutcome::running) lastOfStation[{record.site, record.station}] = &record;
    SiteGlance& glance = sites[record.site];
    if (!glance.firstStarted || record.startedAt < *glance.firstStarted)
      glance.firstStarted = record.startedAt;
    if (localDate(record.startedAt) == today) glance.addedToday += record.counts.added;
    if (record.outcome == CollectionOutcome::complete &&
        (!glance.lastComplete || record.endedAt > *glance.lastComplete))
      glance.lastComplete = record.endedAt;
    // Any outcome counts here: a collection that added videos and then failed moves lastAdded but
    // not lastComplete.
    if (record.counts.added > 0 && (!glance.lastAdded || record.endedAt > *glance.lastAdded))
      glance.lastAdded = record.endedAt;
  }
  // One station that failed its latest collection marks the site, whatever the others did.
  for (const auto& [key, record] : lastOfStation) {
    if (record->outcome != CollectionOutcome::failed) continue;
    SiteGlance& glance = sites[key.first];
    glance.lastFailed = true;
    glance.lastError = record->error;
  }
  return sites;
}

bool addsNothingFor(const SiteGlance& glance, Clock::time_point now, int staleHours) {
  // With staleHours 48, a site first collected 50 hours ago that last added 49 hours ago is
  // reported. One that added exactly 48 hours ago is not, and neither is a site with no collection
  // at all.
  const Clock::time_point since = now - std::chrono::hours(staleHours);
  return glance.firstStarted && *glance.firstStarted <= since &&
         (!glance.lastAdded || *glance.lastAdded < since);
}

}  // namespace vexor
