// The run memory's first format (collection rows alone), as the program
// before the day totals made it: what the migration tests and the year's
// benchmark start from.
#pragma once

namespace vexor::testing {

inline constexpr const char* firstFormatSchema = R"(
CREATE TABLE collections (
  id INTEGER PRIMARY KEY, site TEXT NOT NULL, station TEXT NOT NULL, station_name TEXT NOT NULL,
  range_code INTEGER NOT NULL, hours INTEGER NOT NULL, first_page INTEGER NOT NULL,
  last_page INTEGER NOT NULL, page_count INTEGER NOT NULL, started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL, covered_until INTEGER NOT NULL, outcome TEXT NOT NULL,
  error TEXT NOT NULL, added INTEGER NOT NULL, updated INTEGER NOT NULL, unchanged INTEGER NOT NULL,
  skipped INTEGER NOT NULL, unbound INTEGER NOT NULL);
CREATE INDEX collections_of_station ON collections (site, station, id);
CREATE INDEX collections_by_start ON collections (started_at);
CREATE TABLE run_results (site TEXT PRIMARY KEY, failed INTEGER NOT NULL, at INTEGER NOT NULL);
PRAGMA user_version = 1;
)";

}  // namespace vexor::testing
