// Brings a run memory of the first format (collection rows alone) to this
// one: each station's day totals from its rows, and only the rows recent
// enough or read by planning kept.
#include <map>
#include <unordered_map>
#include <vector>

#include "memory/memory_sql.h"
#include "memory/run_memory.h"

namespace vexor {

using namespace memory_sql;

namespace {

// Local dates of many times in order, as a migration reads them: every
// zone's offset is a whole number of quarter hours, so a quarter hour never
// spans two local dates.
class DayCache {
 public:
  int of(std::int64_t ms) {
    const std::int64_t quarter = ms >= 0 ? ms / 900'000 : (ms - 899'999) / 900'000;
    if (quarter != quarter_ || day_ == 0) {
      quarter_ = quarter;
      day_ = dayNumber(timeOf(quarter * 900'000));
    }
    return day_;
  }

 private:
  std::int64_t quarter_ = 0;
  int day_ = 0;
};

}  // namespace

// Inside the open's transaction, step by step: each step brings the file
// from the version before it to its own.
int RunMemory::migrate(int fromVersion) {
  int code = SQLITE_OK;
  if (fromVersion < 2) code = addDayTotals(fromVersion);
  if (code == SQLITE_OK && fromVersion < 3) code = addAuditDays();
  if (code == SQLITE_OK && fromVersion < 4) code = createFrontCheckTables();
  return code;
}

// Step 3: the audits' own day table, empty.
int RunMemory::addAuditDays() {
  return execute(db_, std::string(createAuditTable) + "PRAGMA user_version = 3;");
}

// Step 4: the front-end watch's tables, empty.
int RunMemory::createFrontCheckTables() {
  return execute(db_, std::string(createFrontTables) + "PRAGMA user_version = 4;");
}

// Steps 1 and 2. A new file gets the schema; a file of the first format
// gets the day totals of every row, keeps the rows that are recent or that
// planning reads, and drops the rest.
int RunMemory::addDayTotals(int fromVersion) {
  if (fromVersion == 0)
    return execute(db_, "CREATE TABLE collections " + collectionColumns + ";" + createRowIndexes +
                            createDayTables + "PRAGMA user_version = 2;");
  int code = execute(db_, createDayTables);
  if (code != SQLITE_OK) return code;

  struct Station {
    Text site, station, name;
    std::int64_t lastId = 0, lastCompleteId = 0, lastFullId = 0;
    bool lastRunning = false;
    int lastDay = 0;
    std::map<int, StationDay> days;
  };
  std::vector<Station> stations;  // in the order first met, which gives their keys
  std::unordered_map<std::string, std::size_t> indexOf;
  const std::int64_t keptSince = millis(now() - std::chrono::hours(24 * keptDays));
  const std::int64_t fineSince = millis(now() - std::chrono::hours(24 * fineDays));
  DayCache days;
  {
    Prepared rows(db_, "SELECT id, site, station, station_name, range_code, started_at, ended_at, "
                       "outcome, error, added, updated, unchanged, skipped, unbound FROM collections "
                       "WHERE +started_at >= ?1 ORDER BY id");
    if (rows.code != SQLITE_OK) return rows.code;
    sqlite3_bind_int64(rows.statement, 1, keptSince);
    std::string key;
    while ((code = sqlite3_step(rows.statement)) == SQLITE_ROW) {
      sqlite3_stmt* r = rows.statement;
      CollectionRecord record;
      record.id = sqlite3_column_int64(r, 0);
      record.site = columnText(r, 1);
      record.station = columnText(r, 2);
      key.assign(record.site).push_back('\0');
      key.append(record.station);
      auto [found, isNew] = indexOf.try_emplace(key, stations.size());
      if (isNew) stations.push_back({record.site, record.station, {}, 0, 0, 0, false, 0, {}});
      Station& station = stations[found->second];
      station.name = columnText(r, 3);
      const int range = sqlite3_column_int(r, 4);
      const std::int64_t started = sqlite3_column_int64(r, 5);
      record.startedAt = timeOf(started);
      record.endedAt = timeOf(sqlite3_column_int64(r, 6));
      record.outcome = outcomeOf(columnText(r, 7));
      record.error = columnText(r, 8);
      record.counts = {sqlite3_column_int(r, 9), sqlite3_column_int(r, 10), sqlite3_column_int(r, 11),
                       sqlite3_column_int(r, 12), sqlite3_column_int(r, 13)};
      // A row still running when its station's next one began was cut off.
      if (station.lastId != 0 && station.lastRunning) ++station.days[station.lastDay].totals.interrupted;
      const int day = days.of(started);
      StationDay& total = station.days[day];
      const StationDay share = shareOf(record);
      if (total.totals.runs == 0 || record.startedAt < total.firstStarted) total.firstStarted = record.startedAt;
      ++total.totals.runs;
      total.totals.complete += share.totals.complete;
      total.failed += share.failed;
      CollectionCounts& c = total.totals.counts;
      c.added += record.counts.added;
      c.updated += record.counts.updated;
      c.unchanged += record.counts.unchanged;
      c.skipped += record.counts.skipped;
      c.unbound += record.counts.unbound;
      if (share.lastComplete && (!total.lastComplete || *share.lastComplete > *total.lastComplete))
        total.lastComplete = share.lastComplete;
      if (share.lastAdded && (!total.lastAdded || *share.lastAdded > *total.lastAdded))
        total.lastAdded = share.lastAdded;
      if (share.lastFinishedId) {
        total.lastFinishedId = share.lastFinishedId;
        total.lastOutcome = share.lastOutcome;
        total.lastError = share.lastError;
      }
      station.lastId = record.id;
      station.lastRunning = record.outcome == CollectionOutcome::running;
      station.lastDay = day;
      if (record.outcome == CollectionOutcome::complete) station.lastCompleteId = record.id;
      if (range == 2) station.lastFullId = record.id;
    }
    if (code != SQLITE_DONE) return code;
  }

  code = execute(db_, "CREATE TEMP TABLE kept_rows (id INTEGER PRIMARY KEY)");
  if (code != SQLITE_OK) return code;
  {
    Prepared addStation(db_, "INSERT INTO stations (key, site, station, station_name, "
                             "last_complete_id, last_full_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    Prepared addDay(db_, addToDayText);
    Prepared keep(db_, "INSERT OR IGNORE INTO kept_rows (id) VALUES (?1)");
    for (const Prepared* p : {&addStation, &addDay, &keep})
      if (p->code != SQLITE_OK) return p->code;
    for (std::size_t index = 0; index < stations.size(); ++index) {
      const Station& station = stations[index];
      const std::int64_t key = std::int64_t(index) + 1;
      sqlite3_stmt* s = addStation.statement;
      sqlite3_bind_int64(s, 1, key);
      bindText(s, 2, station.site);
      bindText(s, 3, station.station);
      bindText(s, 4, station.name);
      sqlite3_bind_int64(s, 5, station.lastCompleteId);
      sqlite3_bind_int64(s, 6, station.lastFullId);
      code = stepped(s);
      sqlite3_reset(s);
      if (code != SQLITE_OK) return code;
      for (std::int64_t id : {station.lastId, station.lastCompleteId, station.lastFullId}) {
        if (id == 0) continue;
        sqlite3_bind_int64(keep.statement, 1, id);
        code = stepped(keep.statement);
        sqlite3_reset(keep.statement);
        if (code != SQLITE_OK) return code;
      }
      for (const auto& [day, total] : station.days) {
        sqlite3_stmt* d = addDay.statement;
        bindDayShare(d, key, day, total);
        code = stepped(d);
        sqlite3_reset(d);
        sqlite3_clear_bindings(d);
        if (code != SQLITE_OK) return code;
      }
    }
  }
  stations.clear();

  // Copied into a table of their own: dropping the old one is far cheaper
  // than deleting most of its rows one by one through two indexes.
  code = execute(db_, "CREATE TABLE collections_kept " + collectionColumns);
  if (code != SQLITE_OK) return code;
  {
    Prepared copy(db_, "INSERT INTO collections_kept SELECT * FROM collections "
                       "WHERE started_at >= ?1 OR id IN (SELECT id FROM kept_rows)");
    if (copy.code != SQLITE_OK) return copy.code;
    sqlite3_bind_int64(copy.statement, 1, fineSince);
    if ((code = stepped(copy.statement)) != SQLITE_OK) return code;
  }
  return execute(db_, std::string("DROP TABLE kept_rows; DROP TABLE collections; "
                                  "ALTER TABLE collections_kept RENAME TO collections;") +
                          createRowIndexes + "PRAGMA user_version = 2;");
}

}  // namespace vexor
