// The run memory's SQLite side shared by its reads and writes and by the
// migration from the first format: the schema's texts, the conversions of
// times, texts and outcomes to columns, and statements that finalize
// themselves. For memory/ alone.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "memory/collection_record.h"

namespace vexor::memory_sql {

// The schema's version, kept in PRAGMA user_version; migrations only go forward.
// 1: collection rows alone. 2: with stations and their day totals.
// 3: with each station's audits per day. 4: with the front-end watch's checks
// and their day totals.
inline constexpr int schemaVersion = 4;

// The collection rows' columns, shared by the table and the one a migration
// copies the kept rows into.
extern const std::string collectionColumns;
extern const char* const createRowIndexes;
// The stations and their day totals.
extern const char* const createDayTables;
// Each station's audits per day.
extern const char* const createAuditTable;
// Adds one audit to its day (8 parameters).
extern const char* const addAuditText;
// The front-end watch's checks: recent ones each (for the median time to
// first byte) and every one in its site's day.
extern const char* const createFrontTables;
// Adds one check to its site's day (an upsert of 12 parameters).
extern const char* const addFrontDayText;
// Adds one collection's share to its day (an upsert of 17 parameters).
extern const char* const addToDayText;

const char* outcomeName(CollectionOutcome outcome);
CollectionOutcome outcomeOf(std::string_view name);

// Times are kept as milliseconds since 1970 (UTC).
std::int64_t millis(Clock::time_point time);
Clock::time_point timeOf(std::int64_t ms);
// The local date a time falls on, as YYYYMMDD.
int dayNumber(Clock::time_point time);

Text columnText(sqlite3_stmt* statement, int column);
void bindText(sqlite3_stmt* statement, int index, const Text& text);
void bindTime(sqlite3_stmt* statement, int index, std::optional<Clock::time_point> time);
// SQLITE_OK for a step that ended or gave a row.
int stepped(sqlite3_stmt* statement);

// What one collection, as written, adds to its day's totals.
StationDay shareOf(const CollectionRecord& record);
// Binds what `add` adds to the station's day to a statement of addToDayText;
// its first start counts only with runs (an update adds none).
void bindDayShare(sqlite3_stmt* statement, std::int64_t stationKey, int day, const StationDay& add);

// YYYYMMDD as "YYYY-MM-DD", and back (0 for anything else).
std::string dateText(int day);
int dayOfDate(std::string_view date);

int execute(sqlite3* db, const std::string& text);

// A statement of its own, finalized when its block ends.
struct Prepared {
  sqlite3_stmt* statement = nullptr;
  int code;
  Prepared(sqlite3* db, const std::string& text)
      : code(sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr)) {}
  ~Prepared() { sqlite3_finalize(statement); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
};

}  // namespace vexor::memory_sql
