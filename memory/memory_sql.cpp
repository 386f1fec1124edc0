/*
 * Holds the SQL of the run memory's tables and upserts, and the conversions that carry records
 * into columns and back. The create texts lay out single events beside totals per day, and the add
 * texts fold one event into its day's row, so a caller binds a share and SQLite does the summing.
 * shareOf turns a collection into such a share and bindDayShare binds it in the parameter order of
 * addToDayText, so these three must change together. Nothing here opens a transaction; that is
 * left to the callers.
 */
#include "memory/memory_sql.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace vexor::memory_sql {

// The collection rows' columns, shared by the table and the one a migration
// copies the kept rows into.
const std::string collectionColumns =
    "(id INTEGER PRIMARY KEY, site TEXT NOT NULL, station TEXT NOT NULL, "
    "station_name TEXT NOT NULL, range_code INTEGER NOT NULL, hours INTEGER NOT NULL, "
    "first_page INTEGER NOT NULL, last_page INTEGER NOT NULL, page_count INTEGER NOT NULL, "
    "started_at INTEGER NOT NULL, ended_at INTEGER NOT NULL, covered_until INTEGER NOT NULL, "
    "outcome TEXT NOT NULL, error TEXT NOT NULL, added INTEGER NOT NULL, updated INTEGER NOT NULL, "
    "unchanged INTEGER NOT NULL, skipped INTEGER NOT NULL, unbound INTEGER NOT NULL)";

// With id last in the first index, the queries for a station's latest, oldest or later rows walk
// it in id order without sorting. The second serves filters on started_at.
const char* const createRowIndexes = R"(
CREATE INDEX collections_of_station ON collections (site, station, id);
CREATE INDEX collections_by_start ON collections (started_at);
)";

// A station's key stands for its two addresses in the day totals, which
// outlive the rows by far. `day` is the local date as YYYYMMDD.
const char* const createDayTables = R"(
CREATE TABLE stations (
  key INTEGER PRIMARY KEY,
  site TEXT NOT NULL,
  station TEXT NOT NULL,
  station_name TEXT NOT NULL,
  last_complete_id INTEGER NOT NULL DEFAULT 0,
  last_full_id INTEGER NOT NULL DEFAULT 0,
  UNIQUE (site, station));
CREATE TABLE day_totals (
  station_key INTEGER NOT NULL,
  day INTEGER NOT NULL,
  runs INTEGER NOT NULL,
  complete INTEGER NOT NULL,
  interrupted INTEGER NOT NULL,
  failed INTEGER NOT NULL,
  added INTEGER NOT NULL,
  updated INTEGER NOT NULL,
  unchanged INTEGER NOT NULL,
  skipped INTEGER NOT NULL,
  unbound INTEGER NOT NULL,
  first_started INTEGER,
  last_complete INTEGER,
  last_added INTEGER,
  last_finished_id INTEGER NOT NULL,
  last_outcome TEXT,
  last_error TEXT,
  PRIMARY KEY (station_key, day)) WITHOUT ROWID;
)";

// WITHOUT ROWID stores the rows in key order, so one station's days lie together and a range of
// them is one seek.
const char* const createAuditTable = R"(
CREATE TABLE audit_days (
  station_key INTEGER NOT NULL,
  day INTEGER NOT NULL,
  audits INTEGER NOT NULL,
  failed INTEGER NOT NULL,
  published INTEGER NOT NULL,
  bound INTEGER NOT NULL,
  held INTEGER NOT NULL,
  missing INTEGER NOT NULL,
  repaired INTEGER NOT NULL,
  last_error TEXT NOT NULL,
  PRIMARY KEY (station_key, day)) WITHOUT ROWID;
)";

// failed, missing and repaired add up over the day, while published, bound, held and last_error
// are those of the audit written last. Audits with published 100 then 120 and missing 3 then 1
// leave audits 2, published 120 and missing 4.
const char* const addAuditText =
    "INSERT INTO audit_days (station_key, day, audits, failed, published, bound, held, missing, "
    "repaired, last_error) VALUES (?1, ?2, 1, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
    "ON CONFLICT (station_key, day) DO UPDATE SET audits = audits + 1, failed = failed + excluded.failed, "
    "published = excluded.published, bound = excluded.bound, held = excluded.held, "
    "missing = missing + excluded.missing, repaired = repaired + excluded.repaired, "
    "last_error = excluded.last_error";

// front_checks has no unique key, so two checks of a site at the same time both stay.
const char* const createFrontTables = R"(
CREATE TABLE front_checks (
  site TEXT NOT NULL,
  at INTEGER NOT NULL,
  ttfb_ms INTEGER NOT NULL);
CREATE INDEX front_checks_of_site ON front_checks (site, at);
CREATE TABLE front_days (
  site TEXT NOT NULL,
  day INTEGER NOT NULL,
  checks INTEGER NOT NULL,
  problems INTEGER NOT NULL,
  tamper INTEGER NOT NULL,
  down INTEGER NOT NULL,
  slow INTEGER NOT NULL,
  certificate INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  ttfb_max INTEGER NOT NULL,
  last_at INTEGER NOT NULL,
  last_problem TEXT NOT NULL,
  PRIMARY KEY (site, day)) WITHOUT ROWID;
)";

// Bare names in SET read the row as it was before the update, so last_problem compares with the
// old last_at although the same statement sets it. A check at 100 arriving after one at 200 still
// adds to the counts but leaves last_problem and last_at alone.
const char* const addFrontDayText =
    "INSERT INTO front_days (site, day, checks, problems, tamper, down, slow, certificate, bytes, ttfb_max, "
    "last_at, last_problem) VALUES (?1, ?2, 1, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
    "ON CONFLICT (site, day) DO UPDATE SET checks = checks + 1, problems = problems + excluded.problems, "
    "tamper = tamper + excluded.tamper, down = down + excluded.down, slow = slow + excluded.slow, "
    "certificate = certificate + excluded.certificate, bytes = bytes + excluded.bytes, "
    "ttfb_max = max(ttfb_max, excluded.ttfb_max), "
    "last_problem = CASE WHEN excluded.last_at >= last_at THEN excluded.last_problem ELSE last_problem END, "
    "last_at = max(last_at, excluded.last_at)";

// Adds one collection's share to its day: counts are sums, times the
// earliest or latest, the finished outcome the latest by row.
const char* const addToDayText =
    "INSERT INTO day_totals (station_key, day, runs, complete, interrupted, failed, added, updated, "
    "unchanged, skipped, unbound, first_started, last_complete, last_added, last_finished_id, "
    "last_outcome, last_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
    "?15, ?16, ?17) ON CONFLICT (station_key, day) DO UPDATE SET runs = runs + excluded.runs, "
    "complete = complete + excluded.complete, interrupted = interrupted + excluded.interrupted, "
    "failed = failed + excluded.failed, added = added + excluded.added, "
    "updated = updated + excluded.updated, unchanged = unchanged + excluded.unchanged, "
    "skipped = skipped + excluded.skipped, unbound = unbound + excluded.unbound, "
    "first_started = min(coalesce(first_started, excluded.first_started), "
    "coalesce(excluded.first_started, first_started)), "
    "last_complete = max(coalesce(last_complete, excluded.last_complete), "
    "coalesce(excluded.last_complete, last_complete)), "
    "last_added = max(coalesce(last_added, excluded.last_added), "
    "coalesce(excluded.last_added, last_added)), "
    "last_outcome = CASE WHEN excluded.last_finished_id > 0 AND excluded.last_finished_id >= "
    "last_finished_id THEN excluded.last_outcome ELSE last_outcome END, "
    "last_error = CASE WHEN excluded.last_finished_id > 0 AND excluded.last_finished_id >= "
    "last_finished_id THEN excluded.last_error ELSE last_error END, "
    "last_finished_id = max(last_finished_id, excluded.last_finished_id)";

// These names are stored in the file: with one changed, outcomeOf would read older rows as
// running. They are literals, which lets callers bind them without a copy.
const char* outcomeName(CollectionOutcome outcome) {
  switch (outcome) {
    case CollectionOutcome::complete: return "complete";
    case CollectionOutcome::stopped: return "stopped";
    case CollectionOutcome::failed: return "failed";
    default: return "running";
  }
}

// A name it does not know, the empty text of a NULL column included, reads as running.
CollectionOutcome outcomeOf(std::string_view name) {
  if (name == "complete") return CollectionOutcome::complete;
  if (name == "stopped") return CollectionOutcome::stopped;
  if (name == "failed") return CollectionOutcome::failed;
  return CollectionOutcome::running;
}

// Times are kept as milliseconds since 1970 (UTC).
std::int64_t millis(Clock::time_point time) {
  // The cast drops what is finer than a millisecond, so a time read back through timeOf may differ
  // slightly from the one written.
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}
Clock::time_point timeOf(std::int64_t ms) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms)));
}

// Read as a blob, the stored bytes come without an encoding conversion. The pointer is asked for
// before the length, the order SQLite wants; where it gives no pointer, for NULL or an empty
// value, the result is empty.
Text columnText(sqlite3_stmt* statement, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return bytes ? Text(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
               : Text();
}

// SQLITE_TRANSIENT makes SQLite copy the bytes at once, so `text` may be gone before the statement
// is stepped.
void bindText(sqlite3_stmt* statement, int index, const Text& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The local date a time falls on, as YYYYMMDD.
int dayNumber(Clock::time_point time) {
  // tm_year counts from 1900 and tm_mon from 0: 124, 2 and 5 give 20240305. Such numbers sort as
  // their dates do, which the day ranges in SQL count on.
  const std::tm local = localTimeOf(Clock::to_time_t(time));
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

int stepped(sqlite3_stmt* statement) {
  const int code = sqlite3_step(statement);
  return code == SQLITE_DONE || code == SQLITE_ROW ? SQLITE_OK : code;
}

// No time is bound as NULL, not 0: a 0 would be 1970 and win the min in addToDayText.
void bindTime(sqlite3_stmt* statement, int index, std::optional<Clock::time_point> time) {
  if (time)
    sqlite3_bind_int64(statement, index, millis(*time));
  else
    sqlite3_bind_null(statement, index);
}

// What one collection, as written, adds to its day's totals.
StationDay shareOf(const CollectionRecord& record) {
  // Runs and the first start are left out: writeBegun adds them once, so a later update counts no
  // second run.
  StationDay share;
  const bool complete = record.outcome == CollectionOutcome::complete;
  share.totals.complete = complete ? 1 : 0;
  share.failed = record.outcome == CollectionOutcome::failed ? 1 : 0;
  share.totals.counts = record.counts;
  if (complete) share.lastComplete = record.endedAt;
  if (record.counts.added > 0) share.lastAdded = record.endedAt;
  // A collection still running gives no finished id, so the upsert keeps the day's last outcome
  // and error.
  if (record.outcome != CollectionOutcome::running) {
    share.lastFinishedId = record.id;
    share.lastOutcome = record.outcome;
    share.lastError = record.error;
  }
  return share;
}

// Parameters 3 to 11 follow the column list of addToDayText. Counts may be negative when an update
// corrects a row: added 10 with a share of -2 becomes 8.
void bindDayShare(sqlite3_stmt* statement, std::int64_t stationKey, int day, const StationDay& add) {
  sqlite3_bind_int64(statement, 1, stationKey);
  sqlite3_bind_int(statement, 2, day);
  const CollectionCounts& c = add.totals.counts;
  int column = 3;
  for (int count : {add.totals.runs, add.totals.complete, add.totals.interrupted, add.failed, c.added,
                    c.updated, c.unchanged, c.skipped, c.unbound})
    sqlite3_bind_int(statement, column++, count);
  bindTime(statement, 12, add.totals.runs > 0 ? std::optional(add.firstStarted) : std::nullopt);
  bindTime(statement, 13, add.lastComplete);
  bindTime(statement, 14, add.lastAdded);
  sqlite3_bind_int64(statement, 15, add.lastFinishedId);
  // Left unbound, 16 and 17 are NULL, provided earlier bindings were cleared, as ResetOnExit does.
  if (add.lastFinishedId) {
    sqlite3_bind_text(statement, 16, outcomeName(add.lastOutcome), -1, SQLITE_STATIC);
    bindText(statement, 17, add.lastError);
  }
}

// The remainders hold the parts to four, two and two digits, so 20240305 becomes "2024-03-05" and
// fits the buffer.
std::string dateText(int day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", day / 10000 % 10000, day / 100 % 100, day % 100);
  return text;
}

// Checks the shape, not the calendar: "2024-02-31" gives 20240231, still in order as a range's
// end. A 0 as the upper end of a range matches no real day.
int dayOfDate(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return 0;
  int day = 0;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (date[i] < '0' || date[i] > '9') return 0;
    day = day * 10 + (date[i] - '0');
  }
  return day;
}

// Runs the statements of `text` in turn up to the first that fails; the message stays with the
// connection for sqlite3_errmsg.
int execute(sqlite3* db, const std::string& text) {
  return sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace vexor::memory_sql
