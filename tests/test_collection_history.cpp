// What the run memory's rows add up to for the desktop program: the per-day
// chart series and each site's glance, from rows built here (no database).
#include <gtest/gtest.h>

#include <ctime>

#include "memory/collection_history.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

using namespace std::chrono_literals;

// A local time, so the dates below are the calendar's whatever the zone.
Clock::time_point local(int year, int month, int day, int hour, int minute = 0) {
  // Zeroed first, so the seconds are 0 and only the parts given count. The fields have offsets:
  // local(2026, 3, 2, 9) stores year 126 and month 2.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // Leaves it to mktime whether daylight saving applies on that date. A fixed 0 would move summer
  // times an hour later where clocks change, and a row at 23:00 would land on the next day.
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

// Builds a record that ends two minutes after it starts, whatever its outcome, so even a `running`
// row has an end time. The glance test's expected end times carry the same `+ 2min`.
CollectionRecord row(const char* site, const char* station, Clock::time_point started, int added,
                     CollectionOutcome outcome = CollectionOutcome::complete, const char* name = "站") {
  CollectionRecord r;
  r.site = site;
  r.station = station;
  // The literal is UTF-8 while the record holds the program's own text encoding, which is why the
  // expectations convert names back with textToUtf8.
  r.stationName = utf8ToText(name);
  r.startedAt = started;
  r.endedAt = started + 2min;
  r.outcome = outcome;
  r.counts.added = added;
  return r;
}

TEST(AddedPerDay, DaysEndTodayAcrossAMonthWithEmptyDaysAsZero) {
  // The window is counted in calendar days, not in hours back from now. Seven times 24 hours
  // before 9:00 on 2 March is 9:00 on 23 February, so an hour count would wrongly let in the 50
  // added at 23:00 that day.
  const Clock::time_point now = local(2026, 3, 2, 9);
  const std::vector<CollectionRecord> rows = {
      row("A", "s1", local(2026, 2, 23, 23), 50),  // one day before the first
      row("A", "s1", local(2026, 2, 24, 0, 5), 3, CollectionOutcome::complete, "旧名"),
      row("A", "s2", local(2026, 2, 28, 12), 7, CollectionOutcome::complete, "乙"),
      row("A", "s1", local(2026, 3, 2, 1), 4, CollectionOutcome::failed, "甲"),
      row("A", "s1", local(2026, 3, 2, 8), 5, CollectionOutcome::complete, "甲"),
      row("A", "s1", local(2026, 3, 3, 8), 60),  // a clock that was ahead
  };
  const AddedPerDay chart = addedPerDay(rows, SeriesOf::station, now, 7);
  EXPECT_EQ(chart.dates, (std::vector<std::string>{"2026-02-24", "2026-02-25", "2026-02-26",
                                                   "2026-02-27", "2026-02-28", "2026-03-01",
                                                   "2026-03-02"}));
  ASSERT_EQ(chart.series.size(), 2u);
  EXPECT_EQ(chart.series[0].key, "s1");
  // The row of 3 March is later still and carries the default name, so the name has to come from
  // the last row inside the window.
  EXPECT_EQ(textToUtf8(chart.series[0].name), "甲");  // as last recorded
  // The last day is 4 + 5 = 9: what a failed collection added before it failed counts too. The 50
  // and the 60 fall outside the window on either side.
  EXPECT_EQ(chart.series[0].added, (std::vector<int>{3, 0, 0, 0, 0, 0, 9}));
  EXPECT_EQ(textToUtf8(chart.series[1].name), "乙");
  EXPECT_EQ(chart.series[1].added, (std::vector<int>{0, 0, 0, 0, 7, 0, 0}));
}

TEST(AddedPerDay, PerSiteSumsItsStations) {
  const Clock::time_point now = local(2026, 12, 15, 20);
  const std::vector<CollectionRecord> rows = {
      row("http://a/admin.php", "s1", local(2026, 12, 14, 10), 2),
      row("http://b/admin.php", "s1", local(2026, 12, 15, 10), 6),
      row("http://a/admin.php", "s2", local(2026, 12, 14, 11), 3),
  };
  // Both sites have a station `s1`, so grouping by station alone would mix them. Per site, the
  // address serves as key and as name.
  const AddedPerDay chart = addedPerDay(rows, SeriesOf::site, now, 3);
  ASSERT_EQ(chart.series.size(), 2u);
  EXPECT_EQ(chart.series[0].key, "http://a/admin.php");
  EXPECT_EQ(chart.series[0].name, "http://a/admin.php");
  // The three days are 13, 14 and 15 December. Stations s1 and s2 of the first site give 2 + 3 = 5
  // on the middle one.
  EXPECT_EQ(chart.series[0].added, (std::vector<int>{0, 5, 0}));
  EXPECT_EQ(chart.series[1].added, (std::vector<int>{0, 0, 6}));
  // Without rows there are no series, but the date axis still has its full length.
  EXPECT_TRUE(addedPerDay({}, SeriesOf::site, now, 30).series.empty());
  EXPECT_EQ(addedPerDay({}, SeriesOf::site, now, 30).dates.size(), 30u);
}

// A `running` row that a later collection of the same site and station
// follows was cut off; the latest one of its station may still be running.
TEST(Interrupted, ARunningRowFollowedByItsStationIsShownCutOff) {
  using O = CollectionOutcome;
  // Early enough that the offsets of up to two hours below stay on one calendar day, which the
  // single-day expectation at the end relies on.
  const Clock::time_point t = local(2026, 12, 15, 8);
  struct Case {
    const char* what;
    std::vector<CollectionRecord> rows;
    std::vector<O> shown;
  };
  const Case cases[] = {
      {"killed, then a complete one", {row("A", "s1", t, 0, O::running), row("A", "s1", t + 1h, 2)},
       {O::interrupted, O::complete}},
      {"killed, then one that failed", {row("A", "s1", t, 0, O::running), row("A", "s1", t + 1h, 0, O::failed)},
       {O::interrupted, O::failed}},
      {"killed twice, the third still running",
       {row("A", "s1", t, 0, O::running), row("A", "s1", t + 1h, 0, O::running),
        row("A", "s1", t + 2h, 0, O::running)},
       {O::interrupted, O::interrupted, O::running}},
      {"the latest is still running", {row("A", "s1", t, 2), row("A", "s1", t + 1h, 0, O::running)},
       {O::complete, O::running}},
      {"only another station came later", {row("A", "s1", t, 0, O::running), row("A", "s2", t + 1h, 2)},
       {O::running, O::complete}},
      {"the same station on another site came later",
       {row("A", "s1", t, 0, O::running), row("B", "s1", t + 1h, 2)}, {O::running, O::complete}},
      {"a stopped row stays stopped", {row("A", "s1", t, 0, O::stopped), row("A", "s1", t + 1h, 2)},
       {O::stopped, O::complete}},
  };
  for (const Case& c : cases) {
    // markInterrupted changes outcomes in place, and the cases are const, so it works on a copy.
    std::vector<CollectionRecord> rows = c.rows;
    markInterrupted(rows);
    std::vector<O> shown;
    for (const CollectionRecord& r : rows) shown.push_back(r.outcome);
    EXPECT_EQ(shown, c.shown) << c.what;
  }

  // The day's totals count it apart from the complete ones.
  const auto history = historyByStation({row("A", "s1", t, 1, O::running), row("A", "s1", t + 1h, 2),
                                         row("A", "s1", t + 2h, 0, O::running)});
  ASSERT_EQ(history.size(), 1u);
  ASSERT_EQ(history[0].days.size(), 1u);
  // The rows went in unmarked, so historyByStation has to tell the cut-off run by itself. Three
  // runs are one interrupted, one complete and one that may still be running, which is counted in
  // neither of the other two.
  EXPECT_EQ(history[0].days[0].runs, 3);
  EXPECT_EQ(history[0].days[0].complete, 1);
  EXPECT_EQ(history[0].days[0].interrupted, 1);
}

TEST(SiteGlance, TodayLastCompleteAndFailureOfAnyStation) {
  const Clock::time_point now = local(2026, 12, 15, 20);
  const std::vector<CollectionRecord> rows = {
      row("A", "s1", local(2026, 12, 14, 23), 40),
      row("A", "s1", local(2026, 12, 15, 1), 4),
      row("A", "s2", local(2026, 12, 15, 2), 0, CollectionOutcome::failed),
      row("A", "s1", local(2026, 12, 15, 3), 1, CollectionOutcome::stopped),
      row("A", "s1", local(2026, 12, 15, 4), 0, CollectionOutcome::running),
      row("B", "s1", local(2026, 12, 15, 5), 0, CollectionOutcome::failed),
      row("B", "s1", local(2026, 12, 15, 6), 2),
  };
  std::vector<CollectionRecord> withError = rows;
  // Index 2 is the failed row of s2, the only one of site A whose error should show.
  withError[2].error = utf8ToText("连续5页失败");
  const auto sites = glanceBySite(withError, now);
  ASSERT_EQ(sites.size(), 2u);
  const SiteGlance& a = sites.at("A");
  // 4 from the complete run and 1 from the stopped one. The 40 of 23:00 yesterday are only 21
  // hours old but belong to another calendar day.
  EXPECT_EQ(a.addedToday, 5);
  // The end of the run at 1:00, not its start. The stopped and running rows after it do not move
  // this time.
  EXPECT_EQ(a.lastComplete, local(2026, 12, 15, 1) + 2min);
  // Any outcome counts here as long as something was added: the stopped run at 3:00 added 1, the
  // running one at 4:00 nothing.
  EXPECT_EQ(a.lastAdded, local(2026, 12, 15, 3) + 2min);
  EXPECT_EQ(a.firstStarted, local(2026, 12, 14, 23));
  // s2 failed its latest collection though s1 went on after it.
  EXPECT_TRUE(a.lastFailed);
  EXPECT_EQ(textToUtf8(a.lastError), "连续5页失败");
  // A failure that a later complete collection of the same station follows is over.
  EXPECT_FALSE(sites.at("B").lastFailed);
  EXPECT_EQ(sites.at("B").addedToday, 2);
}

TEST(SiteGlance, AddsNothingForTheThresholdOnlyWhenKnownThatLong) {
  const Clock::time_point now = local(2026, 12, 15, 20);
  struct Case {
    const char* what;
    std::vector<CollectionRecord> rows;
    bool stale;
  };
  // Each site has one station, and a row ends two minutes after its start, so the 25-hour case is
  // really 24 hours 58 minutes old and still past the threshold of 24. When nothing was ever
  // added, the first known start decides: 30 hours is long enough to tell, 10 hours is not.
  const Case cases[] = {
      {"added 23 hours ago", {row("A", "s", now - 30h, 0), row("A", "s", now - 23h, 1)}, false},
      {"added 25 hours ago", {row("A", "s", now - 30h, 0), row("A", "s", now - 25h, 1)}, true},
      {"never added, known 30 hours", {row("A", "s", now - 30h, 0), row("A", "s", now - 1h, 0)}, true},
      {"never added, known 10 hours", {row("A", "s", now - 10h, 0)}, false},
  };
  for (const Case& c : cases) {
    const auto sites = glanceBySite(c.rows, now);
    EXPECT_EQ(addsNothingFor(sites.at("A"), now, 24), c.stale) << c.what;
  }
  // A site with no history at all is not reported, since nothing is known about how long it has
  // added nothing.
  EXPECT_FALSE(addsNothingFor(SiteGlance{}, now, 24));
}

}  // namespace
}  // namespace vexor
