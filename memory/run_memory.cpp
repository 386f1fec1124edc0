/*
 * Keeps collections, audits and run results in an SQLite file and tells from them where a
 * station's next collection can go on. A call that reads or writes takes lock_, opens the file
 * through ready if it is closed, and uses the statements openFile prepared. Writes that touch
 * several tables run in one transaction, so rows and day totals cannot drift apart. An SQLite
 * error ends in fail, which closes the file or replaces a damaged one, words the problem and
 * leaves the next call to open again. As that finalizes the statements, each use of one sits in a
 * block that ends before fail is called.
 */
#include "memory/run_memory.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include "memory/memory_sql.h"
#include "platform/platform.h"
#include "text/text_convert.h"

namespace vexor {

using namespace memory_sql;

namespace {

// readRecord reads these by position, so a column added or moved here must move there too.
const char* const columns =
    "id, site, station, station_name, range_code, hours, first_page, last_page, page_count, "
    "started_at, ended_at, covered_until, outcome, error, added, updated, unchanged, skipped, "
    "unbound";

// Resets a statement when its block ends, before a failure may close the
// connection and finalize it.
struct ResetOnExit {
  // Borrowed from Statements, which finalizes it. A SELECT left without a reset would hold its
  // read transaction open, and bindings left in place would reach the next use, where bindDayShare
  // leaves some parameters unbound.
  sqlite3_stmt* statement;
  ~ResetOnExit() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
};

// Columns in the order of `columns`.
CollectionRecord readRecord(sqlite3_stmt* statement) {
  CollectionRecord r;
  r.id = sqlite3_column_int64(statement, 0);
  r.site = columnText(statement, 1);
  r.station = columnText(statement, 2);
  r.stationName = columnText(statement, 3);
  r.range = sqlite3_column_int(statement, 4);
  r.hours = sqlite3_column_int(statement, 5);
  r.firstPage = sqlite3_column_int(statement, 6);
  r.lastPage = sqlite3_column_int(statement, 7);
  r.pageCount = sqlite3_column_int(statement, 8);
  r.startedAt = timeOf(sqlite3_column_int64(statement, 9));
  r.endedAt = timeOf(sqlite3_column_int64(statement, 10));
  r.coveredUntil = timeOf(sqlite3_column_int64(statement, 11));
  r.outcome = outcomeOf(columnText(statement, 12));
  r.error = columnText(statement, 13);
  r.counts = {sqlite3_column_int(statement, 14), sqlite3_column_int(statement, 15),
              sqlite3_column_int(statement, 16), sqlite3_column_int(statement, 17),
              sqlite3_column_int(statement, 18)};
  return r;
}

// Outcome, error and counts, bound from `first` on; the insert and the update
// end with them.
void bindProgress(sqlite3_stmt* statement, int first, const CollectionRecord& record) {
  // Takes seven parameters: 12 to 18 of the insert, 6 to 12 of the update. SQLITE_STATIC makes no
  // copy, which the literals of outcomeName allow.
  sqlite3_bind_text(statement, first, outcomeName(record.outcome), -1, SQLITE_STATIC);
  bindText(statement, first + 1, record.error);
  const CollectionCounts& c = record.counts;
  int index = first + 2;
  for (int count : {c.added, c.updated, c.unchanged, c.skipped, c.unbound})
    sqlite3_bind_int(statement, index++, count);
}

// The messages name the file without its folder.
Text fileName(const std::string& path) { return utf8ToText(utf8Path(fsPath(path).filename())); }

// The type is asked first because sqlite3_column_int64 turns NULL into 0, which would read as a
// time in 1970.
std::optional<Clock::time_point> columnTime(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return timeOf(sqlite3_column_int64(statement, column));
}

}  // namespace

// A new statement needs a member here, a place in the destructor's list and an entry in openFile's
// table. Slots start null and finalizing null does nothing, so a set that openFile filled only in
// part can be dropped as it is.
struct RunMemory::Statements {
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit = nullptr;
  sqlite3_stmt* rollback = nullptr;
  sqlite3_stmt* row = nullptr;
  sqlite3_stmt* latestOfStation = nullptr;
  sqlite3_stmt* later = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* since = nullptr;
  sqlite3_stmt* sinceOfSite = nullptr;
  sqlite3_stmt* findStation = nullptr;
  sqlite3_stmt* addStation = nullptr;
  sqlite3_stmt* renameStation = nullptr;
  sqlite3_stmt* stationLatest = nullptr;
  sqlite3_stmt* addToDay = nullptr;
  sqlite3_stmt* oldestOfStation = nullptr;
  sqlite3_stmt* dropRow = nullptr;
  sqlite3_stmt* dropDays = nullptr;
  sqlite3_stmt* days = nullptr;
  sqlite3_stmt* daysOfSite = nullptr;
  sqlite3_stmt* lastResult = nullptr;
  sqlite3_stmt* noteResult = nullptr;
  sqlite3_stmt* failedRunDays = nullptr;
  sqlite3_stmt* allResults = nullptr;
  sqlite3_stmt* addAudit = nullptr;
  sqlite3_stmt* dropAuditDays = nullptr;
  sqlite3_stmt* auditedOn = nullptr;

  // A statement missing from this list would keep the connection alive after close, since
  // sqlite3_close_v2 waits for the last one to be finalized.
  ~Statements() {
    for (sqlite3_stmt* statement :
         {begin, commit, rollback, row, latestOfStation, later, insert, update, since, sinceOfSite,
          findStation, addStation, renameStation, stationLatest, addToDay, oldestOfStation, dropRow,
          dropDays, days, daysOfSite, lastResult, noteResult, failedRunDays, allResults, addAudit, dropAuditDays,
          auditedOn})
      sqlite3_finalize(statement);
  }
};

// Opens nothing: the file is first touched by the first call that goes through ready.
RunMemory::RunMemory(std::string path, Now now) : path_(std::move(path)), now_(std::move(now)) {}

RunMemory::~RunMemory() { close(); }

// Settings given as a bare file name have an empty parent path, so the result is then "vexor.db"
// in the working directory.
std::string RunMemory::pathBeside(const std::string& settingsPath) {
  return utf8Path(fsPath(settingsPath).parent_path() / "vexor.db");
}

// The ages of rows and days are measured by this clock, the one passed in if there is one. The
// wait for a busy file in openFile uses the steady clock instead.
Clock::time_point RunMemory::now() const { return now_ ? now_() : Clock::now(); }

// Sets a mark in memory alone: stationMemory then offers no resume for a full collection started
// before it. The file keeps its rows, and the mark goes with this object.
void RunMemory::restartFullCollections() {
  std::lock_guard<std::mutex> guard(lock_);
  restartBefore_ = now();
}

// Statements go first, as they belong to the connection. Takes no lock itself, because fail calls
// it with lock_ held, and a second call in a row does nothing.
void RunMemory::close() {
  statements_.reset();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// A damaged file set aside leaves a fresh one open, which answers this call.
bool RunMemory::ready(Text& problem) {
  // The result of openFile is not used: it is false after damage even when a fresh file is open by
  // then, so db_ decides. `problem` may therefore hold a notice although this returns true.
  if (!db_) openFile(problem);
  return db_ != nullptr;
}

// Tells how the last call left the file and does not try to open it.
bool RunMemory::isOpen() {
  std::lock_guard<std::mutex> guard(lock_);
  return db_ != nullptr;
}

namespace {

// A file that never had a version set gives 0, which openFile takes as one without a schema.
int readVersion(sqlite3* db, int& version) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
  if (code == SQLITE_OK && (code = sqlite3_step(statement)) == SQLITE_ROW) {
    version = sqlite3_column_int(statement, 0);
    code = SQLITE_OK;
  }
  sqlite3_finalize(statement);
  return code;
}

}  // namespace

bool RunMemory::openFile(Text& problem) {
  // CREATE makes a missing file, so a first run needs no set-up. FULLMUTEX lets SQLite serialize
  // the use of this connection too.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    problem = GBK("运行记录无法打开（") + utf8ToText(path_) + GBK("：") +
              utf8ToText(db_ ? sqlite3_errmsg(db_) : "out of memory") + GBK("），本次运行不使用记录。");
    // SQLite may hand out a connection even when opening fails, and it must be closed. The message
    // above is built first because its text belongs to that connection.
    close();
    return false;
  }
  sqlite3_busy_timeout(db_, busyTimeoutMs);
  // Plain codes keep comparisons such as the one with SQLITE_BUSY below true for its extended
  // kinds as well.
  sqlite3_extended_result_codes(db_, 0);

  int version = 0;
  // The first real read of the file, as SQLite opens it lazily: something that is no database
  // shows here, not in sqlite3_open_v2.
  int code = readVersion(db_, version);
  if (code != SQLITE_OK) return fail(code, problem);
  // Checked before the journal mode or anything else is written, so a newer file stays as it was.
  // fail is not used, since SQLite reported no error.
  if (version > schemaVersion) {
    problem = GBK("运行记录文件") + fileName(path_) + GBK("来自更新版本的程序（格式") +
              std::to_string(version) + GBK("），未作改动，本次运行不使用记录。");
    close();
    return false;
  }

  // A file damaged inside, not just in its header, shows only here.
  sqlite3_stmt* statement = nullptr;
  code = sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &statement, nullptr);
  std::string verdict;
  if (code == SQLITE_OK && (code = sqlite3_step(statement)) == SQLITE_ROW) {
    verdict = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    code = SQLITE_OK;
  }
  sqlite3_finalize(statement);
  // quick_check reports damage as text in a row while the step itself succeeds. Turned into
  // SQLITE_CORRUPT, it takes the path in fail that sets the file aside.
  if (code == SQLITE_OK && verdict != "ok") code = SQLITE_CORRUPT;
  if (code != SQLITE_OK) return fail(code, problem);

  // WAL lets the desktop program and a runner write the same file at once.
  // Switching a new file to it needs the file to itself, and when two
  // programs open it together SQLite may refuse one at once rather than call
  // the busy handler (seen on Windows): that one waits here instead.
  const std::string setUp = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
  // The deadline is looked at after a try, so at least one is made. Anything but SQLITE_BUSY ends
  // the loop at once.
  while ((code = sqlite3_exec(db_, setUp.c_str(), nullptr, nullptr, nullptr)) == SQLITE_BUSY &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (code != SQLITE_OK) return fail(code, problem);
  if (version < schemaVersion) {
    // Another program may have made the schema between our read and our lock.
    // A migration cut short (a kill, a full disk) leaves the file as it was,
    // and the next open runs it again.
    bool migrated = false;
    // Pages freed by the rows dropped need not be zeroed one by one: the
    // rebuild after the migration leaves none of them in the file.
    int secureDelete = 0;
    {
      Prepared setting(db_, "PRAGMA secure_delete");
      if (setting.code == SQLITE_OK && sqlite3_step(setting.statement) == SQLITE_ROW)
        secureDelete = sqlite3_column_int(setting.statement, 0);
    }
    execute(db_, "PRAGMA secure_delete = 0");
    // IMMEDIATE takes the write lock now, so the version read next cannot change before the
    // commit.
    code = execute(db_, "BEGIN IMMEDIATE");
    if (code == SQLITE_OK && (code = readVersion(db_, version)) == SQLITE_OK && version < schemaVersion) {
      code = migrate(version);
      // Version 0 is a new file with no rows to drop, so it needs no rebuild.
      migrated = version > 0;
    }
    code = code == SQLITE_OK ? execute(db_, "COMMIT") : code;
    if (code != SQLITE_OK) {
      // On some errors, a full disk for one, SQLite may have rolled back by itself. Autocommit is
      // then on again and a ROLLBACK would fail.
      if (!sqlite3_get_autocommit(db_)) execute(db_, "ROLLBACK");
      return fail(code, problem);
    }
    // The rows the migration dropped leave their pages free until the file is rebuilt.
    if (migrated) vacuumWhenMostlyFree();
    // The setting's own values, 0 to 2, as read.
    execute(db_, "PRAGMA secure_delete = " + std::to_string(std::clamp(secureDelete, 0, 2)));
  }

  // Each site's last result, a table that files of the first format gain
  // without a new format number: programs that do not know it leave it be.
  code = sqlite3_exec(db_,
                      "CREATE TABLE IF NOT EXISTS run_results (site TEXT PRIMARY KEY, "
                      "failed INTEGER NOT NULL, at INTEGER NOT NULL)",
                      nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return fail(code, problem);
  // Its reason came later; a program without it leaves the column be.
  if (Prepared(db_, "SELECT reason FROM run_results LIMIT 0").code != SQLITE_OK &&
      (code = execute(db_, "ALTER TABLE run_results ADD COLUMN reason TEXT NOT NULL DEFAULT ''")) != SQLITE_OK)
    return fail(code, problem);

  {
    // Cuts every station's rows at keptDays, the last complete and last full ones included, which
    // expireRows spares. stationMemory therefore has to cope with an id whose row is gone. The day
    // totals are not touched here.
    Prepared prune(db_, "DELETE FROM collections WHERE started_at < ?1");
    if ((code = prune.code) != SQLITE_OK) return fail(code, problem);
    sqlite3_bind_int64(prune.statement, 1, millis(now() - std::chrono::hours(24 * keptDays)));
    if ((code = stepped(prune.statement)) != SQLITE_OK) return fail(code, problem);
  }
  // A rebuild cut short before (a kill, a full disk) is tried again.
  vacuumWhenMostlyFree();

  // Filled as a local and moved to statements_ once the last one is prepared, so the member never
  // holds a partial set.
  auto statements = std::make_unique<Statements>();
  const std::string select = std::string("SELECT ") + columns + " FROM collections ";
  // dayTotals reads these by position: the collection totals run from 5 to 19, the audit's columns
  // from 20 to 27. The LEFT JOIN makes the latter NULL on a day without an audit.
  const std::string dayColumns =
      "SELECT s.site, s.station, s.station_name, d.station_key, d.day, d.runs, d.complete, "
      "d.interrupted, d.failed, d.added, d.updated, d.unchanged, d.skipped, d.unbound, "
      "d.first_started, d.last_complete, d.last_added, d.last_finished_id, d.last_outcome, "
      "d.last_error, a.audits, a.failed, a.published, a.bound, a.held, a.missing, a.repaired, "
      "a.last_error ";
  // Each text stands with the slot it fills. In SQLite, CROSS JOIN also fixes the order of the
  // loops: stations outside, their days inside.
  const std::pair<sqlite3_stmt**, std::string> texts[] = {
      {&statements->begin, "BEGIN IMMEDIATE"},
      {&statements->commit, "COMMIT"},
      {&statements->rollback, "ROLLBACK"},
      {&statements->row, select + "WHERE id = ?1"},
      {&statements->latestOfStation,
       "SELECT outcome, started_at FROM collections WHERE site = ?1 AND station = ?2 "
       "ORDER BY id DESC LIMIT 1"},
      {&statements->later,
       "SELECT 1 FROM collections WHERE site = ?1 AND station = ?2 AND id > ?3 LIMIT 1"},
      {&statements->insert,
       "INSERT INTO collections (site, station, station_name, range_code, hours, first_page, "
       "last_page, page_count, started_at, ended_at, covered_until, outcome, error, added, "
       "updated, unchanged, skipped, unbound) "
       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)"},
      {&statements->update,
       "UPDATE collections SET last_page = ?2, page_count = ?3, ended_at = ?4, "
       "covered_until = ?5, outcome = ?6, error = ?7, added = ?8, updated = ?9, unchanged = ?10, "
       "skipped = ?11, unbound = ?12 WHERE id = ?1"},
      {&statements->since, select + "WHERE started_at >= ?1 ORDER BY id"},
      {&statements->sinceOfSite, select + "WHERE started_at >= ?1 AND site = ?2 ORDER BY id"},
      {&statements->findStation,
       "SELECT key, station_name, last_complete_id, last_full_id FROM stations "
       "WHERE site = ?1 AND station = ?2"},
      {&statements->addStation, "INSERT INTO stations (site, station, station_name) VALUES (?1, ?2, ?3)"},
      {&statements->renameStation, "UPDATE stations SET station_name = ?2 WHERE key = ?1"},
      {&statements->stationLatest,
       "UPDATE stations SET last_complete_id = max(last_complete_id, ?2), "
       "last_full_id = max(last_full_id, ?3) WHERE key = ?1"},
      {&statements->addToDay, addToDayText},
      {&statements->oldestOfStation,
       "SELECT id, started_at FROM collections WHERE site = ?1 AND station = ?2 ORDER BY id LIMIT 64"},
      {&statements->dropRow, "DELETE FROM collections WHERE id = ?1"},
      {&statements->dropDays, "DELETE FROM day_totals WHERE station_key = ?1 AND day < ?2"},
      // Station by station, each one's days a range of the key: no index on
      // the day, and the rows come in the order asked for without sorting.
      {&statements->days,
       dayColumns + "FROM stations s CROSS JOIN day_totals d ON d.station_key = s.key "
                    "LEFT JOIN audit_days a ON a.station_key = d.station_key AND a.day = d.day "
                    "WHERE s.station <> '' AND d.day BETWEEN ?1 AND ?2 ORDER BY s.key, d.day"},
      {&statements->daysOfSite,
       dayColumns + "FROM stations s CROSS JOIN day_totals d ON d.station_key = s.key "
                    "LEFT JOIN audit_days a ON a.station_key = d.station_key AND a.day = d.day "
                    "WHERE s.site = ?3 AND s.station <> '' AND d.day BETWEEN ?1 AND ?2 "
                    "ORDER BY s.key, d.day"},
      // A site's runs that failed before collecting are the days of its own
      // entry among the stations, the one without a station address.
      {&statements->failedRunDays,
       "SELECT s.site, d.day, d.failed, d.last_error FROM stations s CROSS JOIN day_totals d "
       "ON d.station_key = s.key WHERE s.station = '' AND d.day BETWEEN ?1 AND ?2 "
       "ORDER BY s.key, d.day"},
      {&statements->lastResult, "SELECT failed FROM run_results WHERE site = ?1"},
      {&statements->noteResult,
       "INSERT INTO run_results (site, failed, at, reason) VALUES (?1, ?2, ?3, ?4) "
       "ON CONFLICT (site) DO UPDATE SET failed = excluded.failed, at = excluded.at, reason = excluded.reason"},
      {&statements->allResults, "SELECT site, failed, at, reason FROM run_results"},
      {&statements->addAudit, addAuditText},
      {&statements->dropAuditDays, "DELETE FROM audit_days WHERE station_key = ?1 AND day < ?2"},
      {&statements->auditedOn,
       "SELECT 1 FROM stations s CROSS JOIN audit_days a ON a.station_key = s.key "
       "WHERE s.site = ?1 AND a.day = ?2 LIMIT 1"},
  };
  // Preparing checks the tables and columns named, so this has to follow the migration and the
  // run_results changes above. PERSISTENT tells SQLite that the statements will be kept for long.
  for (const auto& [slot, text] : texts)
    if ((code = sqlite3_prepare_v3(db_, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, slot,
                                   nullptr)) != SQLITE_OK) {
      // Finalized while the connection is still there, before fail closes it.
      statements.reset();
      return fail(code, problem);
    }
  statements_ = std::move(statements);
  return true;
}

// Rebuilds the file when more than half of it is free pages, as a migration
// leaves it; a rebuild that fails (a full disk, another program reading) is
// tried again at the next open.
int RunMemory::vacuumWhenMostlyFree() {
  std::int64_t pages = 0, free = 0;
  for (auto [text, value] : {std::pair{"PRAGMA page_count", &pages}, {"PRAGMA freelist_count", &free}}) {
    Prepared pragma(db_, text);
    if (pragma.code != SQLITE_OK) return pragma.code;
    if (sqlite3_step(pragma.statement) == SQLITE_ROW) *value = sqlite3_column_int64(pragma.statement, 0);
  }
  // Files under 256 pages are left alone, as there is little to win. Of 1000 pages, 499 free ones
  // are left and 500 bring a rebuild. openFile does not look at the result, so a failed rebuild
  // does not stop the opening.
  if (pages < 256 || free * 2 < pages) return SQLITE_OK;
  // VACUUM cannot run inside a transaction, so openFile calls this after the migration's COMMIT.
  const int code = execute(db_, "VACUUM");
  // The rebuild went through the journal; it need not stay that large.
  if (code == SQLITE_OK) execute(db_, "PRAGMA wal_checkpoint(TRUNCATE)");
  return code;
}

// Returns false on every path, even when a fresh file is open at the end, so that callers can
// write `code == SQLITE_OK || fail(code, problem)`. Statements must not be used after it, as they
// may be finalized or replaced.
bool RunMemory::fail(int code, Text& problem) {
  // Taken before close, because the text belongs to the connection.
  const Text reason = utf8ToText(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
  // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5, which is SQLITE_BUSY.
  const int primary = code & 0xff;
  // A file just started afresh is never set aside in its turn.
  if ((primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) && !startingAfresh_) {
    setAsideDamaged(problem);
    return false;
  }
  switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      problem = GBK("运行记录被其他程序占用超过") + std::to_string(busyTimeoutMs / 1000) +
                GBK("秒，本次运行不使用记录。");
      break;
    case SQLITE_FULL:
      problem = GBK("运行记录所在磁盘已满，本次运行不使用记录。");
      break;
    default:
      problem = GBK("运行记录出错（") + reason + GBK("），本次运行不使用记录。");
  }
  // Opened afresh by the next call, which may find the fault gone.
  close();
  return false;
}
// Moves the file out of the way under a dated name and opens a new one at the old path. Runs with
// lock_ held, like its caller fail, so it must not call a method that locks.
void RunMemory::setAsideDamaged(Text& problem) {
  // Closed before the rename, which Windows refuses for a file that SQLite holds open.
  close();
  const std::tm local = localTimeOf(Clock::to_time_t(now()));
  char stamp[32];
  // With the path from pathBeside the name becomes, for example,
  // "vexor.db.damaged-20240305-140709", in the same folder.
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::filesystem::path file = fsPath(path_);
  std::filesystem::path aside = file;
  aside += std::string(".damaged-") + stamp;
  std::error_code error;
  std::filesystem::rename(file, aside, error);
  // The damaged file stays in place and nothing is open; the next call finds the damage and tries
  // the rename again.
  if (error) {
    problem = GBK("运行记录文件") + fileName(path_) + GBK("已损坏，且无法改名（") +
              utf8ToText(error.message()) + GBK("），本次运行不使用记录。");
    return;
  }
  // The journal belongs to the damaged file; the shared-memory index is rebuilt.
  std::filesystem::path wal = file, walAside = aside, shm = file;
  wal += "-wal";
  walAside += "-wal";
  shm += "-shm";
  // Either file may be absent, so these two results are not looked at.
  std::filesystem::rename(wal, walAside, error);
  std::filesystem::remove(shm, error);
  problem = GBK("运行记录文件") + fileName(path_) + GBK("已损坏，已改名为") +
            utf8ToText(utf8Path(aside.filename())) + GBK("，重新开始记录。");
  // The fresh file keeps the rows of the run that found the damage, from this call on.
  startingAfresh_ = true;
  // While startingAfresh_ is set, fail only closes, which stops a round of fail, setAsideDamaged
  // and openFile from starting again. Trouble with the new file is added to the notice about the
  // old one.
  Text fresh;
  openFile(fresh);
  startingAfresh_ = false;
  problem += fresh;
}

// The station's entry holds the ids of its latest complete and latest full collection, so two
// lookups by id replace a search through the rows. An unknown station and a failure both give an
// empty memory; a failure also sets `problem`.
StationMemory RunMemory::stationMemory(const Text& site, const Text& station, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  StationMemory memory;
  if (!ready(problem)) return memory;

  std::int64_t lastComplete = 0, lastFull = 0;
  int code;
  {
    ResetOnExit reset{statements_->findStation};
    bindText(reset.statement, 1, site);
    bindText(reset.statement, 2, station);
    code = sqlite3_step(reset.statement);
    if (code == SQLITE_ROW) {
      lastComplete = sqlite3_column_int64(reset.statement, 2);
      lastFull = sqlite3_column_int64(reset.statement, 3);
    }
  }
  if (code == SQLITE_DONE) return memory;
  // The comma runs fail for its effect and then returns an empty value; the other reading calls
  // use the same form.
  if (code != SQLITE_ROW) return fail(code, problem), StationMemory{};

  // The rows by id: gone only when older than the kept days.
  const auto rowOf = [&](std::int64_t id, std::optional<CollectionRecord>& found) {
    // 0 is the column's default and means that there was no such collection yet, so it counts as
    // not found without a query.
    if (id == 0) return SQLITE_DONE;
    ResetOnExit reset{statements_->row};
    sqlite3_bind_int64(reset.statement, 1, id);
    const int step = sqlite3_step(reset.statement);
    if (step == SQLITE_ROW) found = readRecord(reset.statement);
    return step;
  };
  std::optional<CollectionRecord> complete, full;
  code = rowOf(lastComplete, complete);
  if (code == SQLITE_ROW || code == SQLITE_DONE) code = rowOf(lastFull, full);
  if (code != SQLITE_ROW && code != SQLITE_DONE) return fail(code, problem), StationMemory{};
  // The outcome is checked again because last_complete_id only grows: an update may since have
  // given that row another outcome.
  if (complete && complete->outcome == CollectionOutcome::complete) memory.coveredUntil = complete->coveredUntil;
  if (!full) return memory;
  // With no last page recorded, the first page stands in: first 7 and last 0 resume at page 7.
  const int page = full->lastPage > 0 ? full->lastPage : full->firstPage;
  // A row still marked running qualifies like a stopped or failed one, since a program that was
  // killed leaves it so. At page 1 there is nothing to skip. A full collection from before
  // restartFullCollections, or one that ended more than resumeDays ago, starts over.
  if (full->outcome != CollectionOutcome::complete && page > 1 && full->startedAt >= restartBefore_ &&
      full->endedAt > now() - std::chrono::hours(24 * resumeDays))
    memory.resume = FullCollectionResume{page, full->pageCount, full->coveredUntil};
  return memory;
}

// The station's key, made on its first collection; the name kept is the latest.
int RunMemory::stationKey(const CollectionRecord& record, std::int64_t& key) {
  // Looks the station up, then renames or adds it. Must run inside the caller's transaction:
  // another program could otherwise add the same station between the two steps and make the insert
  // break the UNIQUE rule.
  Text name;
  int code;
  {
    ResetOnExit reset{statements_->findStation};
    bindText(reset.statement, 1, record.site);
    bindText(reset.statement, 2, record.station);
    code = sqlite3_step(reset.statement);
    if (code == SQLITE_ROW) {
      key = sqlite3_column_int64(reset.statement, 0);
      name = columnText(reset.statement, 1);
    }
  }
  if (code == SQLITE_ROW) {
    // An unchanged name costs no write.
    if (name == record.stationName) return SQLITE_OK;
    ResetOnExit reset{statements_->renameStation};
    sqlite3_bind_int64(reset.statement, 1, key);
    bindText(reset.statement, 2, record.stationName);
    return stepped(reset.statement);
  }
  if (code != SQLITE_DONE) return code;
  ResetOnExit reset{statements_->addStation};
  bindText(reset.statement, 1, record.site);
  bindText(reset.statement, 2, record.station);
  bindText(reset.statement, 3, record.stationName);
  code = stepped(reset.statement);
  // key is the table's INTEGER PRIMARY KEY and so the rowid itself. After a failed insert this
  // number means nothing, and the code returned says so.
  key = sqlite3_last_insert_rowid(db_);
  return code;
}

int RunMemory::addToDay(std::int64_t key, Clock::time_point startedAt, const StationDay& add) {
  // The day is the one the collection started on, not today. A collection from 23:50 to 00:20
  // keeps its later updates on the first day, where its run was counted.
  ResetOnExit reset{statements_->addToDay};
  bindDayShare(reset.statement, key, dayNumber(startedAt), add);
  return stepped(reset.statement);
}

// Drops the station's rows older than the fine days, but for those planning
// reads; they are counted in their days already. Walks from the oldest and
// stops at the first recent one, so a write costs what it drops.
int RunMemory::expireRows(const CollectionRecord& record, std::int64_t key) {
  // The ids of the last complete and the last full collection, which stationMemory looks up. They
  // are read anew because writeBegun may have moved them just before.
  std::int64_t kept[2] = {0, 0};
  int code;
  {
    ResetOnExit reset{statements_->findStation};
    bindText(reset.statement, 1, record.site);
    bindText(reset.statement, 2, record.station);
    code = sqlite3_step(reset.statement);
    if (code == SQLITE_ROW) {
      kept[0] = sqlite3_column_int64(reset.statement, 2);
      kept[1] = sqlite3_column_int64(reset.statement, 3);
    }
  }
  if (code != SQLITE_ROW) return code == SQLITE_DONE ? SQLITE_OK : code;
  const std::int64_t fineSince = millis(now() - std::chrono::hours(24 * fineDays));
  // Ids are gathered first and deleted afterwards, so the walk's statement is reset before its
  // table changes.
  std::vector<std::int64_t> old;
  {
    ResetOnExit reset{statements_->oldestOfStation};
    bindText(reset.statement, 1, record.site);
    bindText(reset.statement, 2, record.station);
    while ((code = sqlite3_step(reset.statement)) == SQLITE_ROW) {
      const std::int64_t id = sqlite3_column_int64(reset.statement, 0);
      // Ends at the first row within the fine days or at the row just written. The query gives at
      // most 64 rows, so a long backlog goes over several writes.
      if (sqlite3_column_int64(reset.statement, 1) >= fineSince || id == record.id) break;
      // With 3 and 9 kept and rows 1 to 10 old, this takes 1, 2, 4 to 8 and 10.
      if (id != kept[0] && id != kept[1]) old.push_back(id);
    }
  }
  if (code != SQLITE_ROW && code != SQLITE_DONE) return code;
  for (std::int64_t id : old) {
    ResetOnExit reset{statements_->dropRow};
    sqlite3_bind_int64(reset.statement, 1, id);
    if ((code = stepped(reset.statement)) != SQLITE_OK) return code;
  }
  // Day totals are cut at keptDays, apart from the fine days that rule the rows.
  ResetOnExit reset{statements_->dropDays};
  sqlite3_bind_int64(reset.statement, 1, key);
  sqlite3_bind_int(reset.statement, 2, dayNumber(now() - std::chrono::hours(24 * keptDays)));
  return stepped(reset.statement);
}

// Runs inside beginCollection's transaction, so a failure at a later step also takes back the row
// and the counts of the earlier ones.
int RunMemory::writeBegun(const CollectionRecord& record, std::int64_t& id) {
  std::int64_t key = 0;
  int code = stationKey(record, key);
  if (code != SQLITE_OK) return code;

  // The station's latest row, still running as this one begins, was cut off.
  std::optional<Clock::time_point> cutOff;
  {
    // Read before the insert, after which the new row would be the latest.
    ResetOnExit reset{statements_->latestOfStation};
    bindText(reset.statement, 1, record.site);
    bindText(reset.statement, 2, record.station);
    code = sqlite3_step(reset.statement);
    if (code == SQLITE_ROW && outcomeOf(columnText(reset.statement, 0)) == CollectionOutcome::running)
      cutOff = timeOf(sqlite3_column_int64(reset.statement, 1));
  }
  if (code != SQLITE_ROW && code != SQLITE_DONE) return code;
  // The count goes to the day the cut-off row started on. The row itself stays marked running, and
  // writeProgress takes the count back should it finish after all.
  if (cutOff) {
    StationDay interrupted;
    interrupted.totals.interrupted = 1;
    if ((code = addToDay(key, *cutOff, interrupted)) != SQLITE_OK) return code;
  }

  {
    ResetOnExit reset{statements_->insert};
    sqlite3_stmt* statement = reset.statement;
    bindText(statement, 1, record.site);
    bindText(statement, 2, record.station);
    bindText(statement, 3, record.stationName);
    sqlite3_bind_int(statement, 4, record.range);
    sqlite3_bind_int(statement, 5, record.hours);
    sqlite3_bind_int(statement, 6, record.firstPage);
    sqlite3_bind_int(statement, 7, record.lastPage);
    sqlite3_bind_int(statement, 8, record.pageCount);
    sqlite3_bind_int64(statement, 9, millis(record.startedAt));
    sqlite3_bind_int64(statement, 10, millis(record.endedAt));
    sqlite3_bind_int64(statement, 11, millis(record.coveredUntil));
    bindProgress(statement, 12, record);
    if ((code = stepped(statement)) != SQLITE_OK) return code;
  }
  // Read right after this insert: the number belongs to the connection, and stationKey may have
  // set it for a new station just before.
  id = sqlite3_last_insert_rowid(db_);
  CollectionRecord begun = record;
  begun.id = id;
  {
    ResetOnExit reset{statements_->stationLatest};
    sqlite3_bind_int64(reset.statement, 1, key);
    // The statement keeps the larger id, so 0 leaves the stored one as it is.
    sqlite3_bind_int64(reset.statement, 2, begun.outcome == CollectionOutcome::complete ? id : 0);
    sqlite3_bind_int64(reset.statement, 3, begun.range == 2 ? id : 0);
    if ((code = stepped(reset.statement)) != SQLITE_OK) return code;
  }
  // A new row adds one run and its start besides the share; writeProgress adds neither.
  StationDay share = shareOf(begun);
  share.totals.runs = 1;
  share.firstStarted = begun.startedAt;
  if ((code = addToDay(key, begun.startedAt, share)) != SQLITE_OK) return code;
  // Comes last, when the station's latest ids are settled and the new row is counted.
  return expireRows(begun, key);
}

// Gives the day the difference between the stored row and the new one, so any number of updates
// leaves the sums right: added going from 10 to 25 adds 15.
int RunMemory::writeProgress(const CollectionRecord& record) {
  std::optional<CollectionRecord> before;
  int code;
  {
    // Read before the update overwrites it, as the difference needs the old values.
    ResetOnExit reset{statements_->row};
    sqlite3_bind_int64(reset.statement, 1, record.id);
    code = sqlite3_step(reset.statement);
    if (code == SQLITE_ROW) before = readRecord(reset.statement);
  }
  if (code != SQLITE_ROW && code != SQLITE_DONE) return code;
  {
    // An id whose row is gone matches nothing, which SQLite reports as success.
    ResetOnExit reset{statements_->update};
    sqlite3_stmt* statement = reset.statement;
    sqlite3_bind_int64(statement, 1, record.id);
    sqlite3_bind_int(statement, 2, record.lastPage);
    sqlite3_bind_int(statement, 3, record.pageCount);
    sqlite3_bind_int64(statement, 4, millis(record.endedAt));
    sqlite3_bind_int64(statement, 5, millis(record.coveredUntil));
    bindProgress(statement, 6, record);
    if ((code = stepped(statement)) != SQLITE_OK) return code;
  }
  if (!before) return SQLITE_OK;  // dropped long ago: its day counts it as it was

  // The update leaves these four columns alone, so they are taken from the stored row, not the
  // caller's record. The start above all must match, or the change would land on another day than
  // the one holding the old counts.
  CollectionRecord after = record;
  after.site = before->site;
  after.station = before->station;
  after.stationName = before->stationName;
  after.startedAt = before->startedAt;
  std::int64_t key = 0;
  if ((code = stationKey(after, key)) != SQLITE_OK) return code;

  StationDay change = shareOf(after);
  const StationDay was = shareOf(*before);
  // From running to complete this is +1, and from complete to complete 0. A failed row that ends
  // complete gives failed -1 and complete +1.
  change.totals.complete -= was.totals.complete;
  change.failed -= was.failed;
  CollectionCounts& c = change.totals.counts;
  const CollectionCounts& o = before->counts;
  c = {c.added - o.added, c.updated - o.updated, c.unchanged - o.unchanged, c.skipped - o.skipped,
       c.unbound - o.unbound};
  // A cut-off row that finishes after all (another program was still on it)
  // is no longer counted as interrupted, and the other way round.
  const bool wasRunning = before->outcome == CollectionOutcome::running;
  const bool isRunning = after.outcome == CollectionOutcome::running;
  // Matters only when the row enters or leaves running, since just a running row can count as cut
  // off.
  if (wasRunning != isRunning) {
    bool followed = false;
    {
      // A later row of the station means that its writeBegun counted this one as interrupted. Row
      // 5 runs and row 6 begins: +1; row 5 then finishes: -1. Without a later row nothing was
      // counted, so nothing is taken back.
      ResetOnExit reset{statements_->later};
      bindText(reset.statement, 1, after.site);
      bindText(reset.statement, 2, after.station);
      sqlite3_bind_int64(reset.statement, 3, after.id);
      code = sqlite3_step(reset.statement);
      followed = code == SQLITE_ROW;
    }
    if (code != SQLITE_ROW && code != SQLITE_DONE) return code;
    if (followed) change.totals.interrupted = isRunning ? 1 : -1;
  }
  // The larger id wins, so an older collection finishing late does not replace a newer complete
  // one. The full id was set when the row began, hence the 0.
  if (after.outcome == CollectionOutcome::complete) {
    ResetOnExit reset{statements_->stationLatest};
    sqlite3_bind_int64(reset.statement, 1, key);
    sqlite3_bind_int64(reset.statement, 2, after.id);
    sqlite3_bind_int64(reset.statement, 3, 0);
    if ((code = stepped(reset.statement)) != SQLITE_OK) return code;
  }
  // The change carries no runs, so bindDayShare binds no start and the day keeps its own.
  return addToDay(key, after.startedAt, change);
}

namespace {

// Runs `body` in a write transaction of its own; undone when it fails.
template <class Body>
int inTransaction(sqlite3* db, sqlite3_stmt* begin, sqlite3_stmt* commit, sqlite3_stmt* rollback,
                  Body body) {
  // When BEGIN fails, for instance because another program holds the write lock too long, there is
  // nothing to undo.
  int code = stepped(begin);
  sqlite3_reset(begin);
  if (code != SQLITE_OK) return code;
  // `body` returns an SQLite code, and any but SQLITE_OK undoes all it wrote. It must not call
  // fail, which would close the connection the commit or rollback needs.
  code = body();
  if (code == SQLITE_OK) {
    code = stepped(commit);
    sqlite3_reset(commit);
  }
  // Covers a failed COMMIT too, since a busy one leaves the transaction open. If SQLite has rolled
  // back by itself, autocommit is on and the step is skipped.
  if (code != SQLITE_OK && !sqlite3_get_autocommit(db)) {
    sqlite3_step(rollback);
    sqlite3_reset(rollback);
  }
  return code;
}

}  // namespace

// Writes the row as the collection starts, so that a program killed midway leaves a trace. The id
// returned is what updateCollection needs in the record; 0 means that nothing was recorded.
std::int64_t RunMemory::beginCollection(const CollectionRecord& record, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!ready(problem)) return 0;
  std::int64_t id = 0;
  const int code = inTransaction(db_, statements_->begin, statements_->commit, statements_->rollback,
                                 [&] { return writeBegun(record, id); });
  // Returns 0 rather than `id`, which may hold the number of a row that was rolled back.
  if (code != SQLITE_OK) return fail(code, problem), 0;
  return id;
}

// The row is found by record.id. One that has expired still gives true, with no change made.
bool RunMemory::updateCollection(const CollectionRecord& record, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!ready(problem)) return false;
  const int code = inTransaction(db_, statements_->begin, statements_->commit, statements_->rollback,
                                 [&] { return writeProgress(record); });
  return code == SQLITE_OK || fail(code, problem);
}

// An empty site stands for all sites. Rows are chosen by their start and come in id order.
std::vector<CollectionRecord> RunMemory::collectionsSince(Clock::time_point since,
                                                          const Text& site, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<CollectionRecord> records;
  if (!ready(problem)) return records;
  int code;
  {
    ResetOnExit reset{site.empty() ? statements_->since : statements_->sinceOfSite};
    sqlite3_bind_int64(reset.statement, 1, millis(since));
    if (!site.empty()) bindText(reset.statement, 2, site);
    while ((code = sqlite3_step(reset.statement)) == SQLITE_ROW)
      records.push_back(readRecord(reset.statement));
  }
  // A failure midway drops the rows already read, so a caller never takes part of a list for the
  // whole.
  if (code != SQLITE_DONE) return fail(code, problem), std::vector<CollectionRecord>{};
  return records;
}

// Both ends are included and days without an entry are left out. A malformed `to` becomes 0 and so
// gives no days, while a malformed `from` leaves the range open at its start.
std::vector<StationDay> RunMemory::dayTotals(const Text& site, const std::string& from,
                                             const std::string& to, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<StationDay> days;
  if (!ready(problem)) return days;
  int code;
  {
    ResetOnExit reset{site.empty() ? statements_->days : statements_->daysOfSite};
    sqlite3_stmt* s = reset.statement;
    sqlite3_bind_int(s, 1, dayOfDate(from));
    sqlite3_bind_int(s, 2, dayOfDate(to));
    if (!site.empty()) bindText(s, 3, site);
    // SQLite gives out keys from 1, so the first row differs from 0 and reads its texts.
    std::int64_t lastKey = 0;
    while ((code = sqlite3_step(s)) == SQLITE_ROW) {
      StationDay& day = days.emplace_back();
      // A station's days follow each other: its addresses are read once.
      const std::int64_t key = sqlite3_column_int64(s, 3);
      if (key == lastKey) {
        // Taken after emplace_back, which may move the vector's elements. A matching key means
        // that an earlier row exists, so the index is valid.
        const StationDay& before = days[days.size() - 2];
        day.site = before.site;
        day.station = before.station;
        day.stationName = before.stationName;
      } else {
        day.site = columnText(s, 0);
        day.station = columnText(s, 1);
        day.stationName = columnText(s, 2);
        lastKey = key;
      }
      day.totals.date = dateText(sqlite3_column_int(s, 4));
      day.totals.runs = sqlite3_column_int(s, 5);
      day.totals.complete = sqlite3_column_int(s, 6);
      day.totals.interrupted = sqlite3_column_int(s, 7);
      day.failed = sqlite3_column_int(s, 8);
      day.totals.counts = {sqlite3_column_int(s, 9), sqlite3_column_int(s, 10), sqlite3_column_int(s, 11),
                           sqlite3_column_int(s, 12), sqlite3_column_int(s, 13)};
      // A day that holds audits but no runs has no start and gets the zero time.
      day.firstStarted = columnTime(s, 14).value_or(Clock::time_point{});
      day.lastComplete = columnTime(s, 15);
      day.lastAdded = columnTime(s, 16);
      day.lastFinishedId = sqlite3_column_int64(s, 17);
      if (day.lastFinishedId) {
        day.lastOutcome = outcomeOf(columnText(s, 18));
        day.lastError = columnText(s, 19);
      }
      // NULL comes from the LEFT JOIN and means no audit that day, so the audit stays as
      // constructed.
      if (sqlite3_column_type(s, 20) != SQLITE_NULL) {
        day.totals.audit = {sqlite3_column_int(s, 20), sqlite3_column_int(s, 21), sqlite3_column_int(s, 22),
                     sqlite3_column_int(s, 23), sqlite3_column_int(s, 24), sqlite3_column_int(s, 25),
                     sqlite3_column_int(s, 26), columnText(s, 27)};
      }
    }
  }
  if (code != SQLITE_DONE) return fail(code, problem), std::vector<StationDay>{};
  return days;
}

bool RunMemory::noteFailedRun(const Text& site, const Text& reason, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!ready(problem)) return false;
  // Read once, so the day, the order of reasons and the cut below agree even around midnight.
  const Clock::time_point at = now();
  const int code = inTransaction(db_, statements_->begin, statements_->commit, statements_->rollback, [&] {
    // The site's own entry: a station without an address, whose day counts
    // the failed runs and keeps the latest reason.
    CollectionRecord whole;
    // Station and name stay empty, which is the entry failedRuns selects and dayTotals leaves out.
    whole.site = site;
    std::int64_t key = 0;
    int step = stationKey(whole, key);
    if (step != SQLITE_OK) return step;
    StationDay share;
    share.totals.runs = 1;
    share.failed = 1;
    share.firstStarted = at;
    // No row stands for the run: its time orders the day's reasons.
    share.lastFinishedId = millis(at);
    share.lastOutcome = CollectionOutcome::failed;
    share.lastError = reason;
    if ((step = addToDay(key, at, share)) != SQLITE_OK) return step;
    // expireRows runs for collections alone, so this entry's old days are dropped here.
    ResetOnExit reset{statements_->dropDays};
    sqlite3_bind_int64(reset.statement, 1, key);
    sqlite3_bind_int(reset.statement, 2, dayNumber(at - std::chrono::hours(24 * keptDays)));
    return stepped(reset.statement);
  });
  return code == SQLITE_OK || fail(code, problem);
}

// Reads what noteFailedRun wrote: one item for each site and day, with the number of failed runs
// and the latest reason.
std::vector<SiteFailedRuns> RunMemory::failedRuns(const std::string& from, const std::string& to,
                                                  Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<SiteFailedRuns> days;
  if (!ready(problem)) return days;
  int code;
  {
    ResetOnExit reset{statements_->failedRunDays};
    sqlite3_stmt* s = reset.statement;
    sqlite3_bind_int(s, 1, dayOfDate(from));
    sqlite3_bind_int(s, 2, dayOfDate(to));
    while ((code = sqlite3_step(s)) == SQLITE_ROW)
      days.push_back({columnText(s, 0), dateText(sqlite3_column_int(s, 1)), sqlite3_column_int(s, 2),
                      columnText(s, 3)});
  }
  if (code != SQLITE_DONE) return fail(code, problem), std::vector<SiteFailedRuns>{};
  return days;
}

// No value means either that the site has no result yet or that the memory could not be read; in
// the second case `problem` says why.
std::optional<bool> RunMemory::lastRunFailed(const Text& site, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!ready(problem)) return std::nullopt;
  int code;
  std::optional<bool> failed;
  {
    ResetOnExit reset{statements_->lastResult};
    bindText(reset.statement, 1, site);
    code = sqlite3_step(reset.statement);
    if (code == SQLITE_ROW) failed = sqlite3_column_int(reset.statement, 0) != 0;
  }
  if (code != SQLITE_ROW && code != SQLITE_DONE) return fail(code, problem), std::nullopt;
  return failed;
}

// The audit's station gets its day row too (with nothing collected, when the
// audit ran alone), so the day totals read every audit beside its collections.
int RunMemory::writeAudit(const AuditRecord& record) {
  CollectionRecord station;
  station.site = record.site;
  station.station = record.station;
  station.stationName = record.stationName;
  std::int64_t key = 0;
  int code = stationKey(station, key);
  if (code != SQLITE_OK) return code;
  // The empty share creates the day if it is missing and leaves an existing one's sums, times and
  // outcome as they are.
  if ((code = addToDay(key, record.at, StationDay{})) != SQLITE_OK) return code;
  {
    ResetOnExit reset{statements_->addAudit};
    sqlite3_stmt* s = reset.statement;
    sqlite3_bind_int64(s, 1, key);
    sqlite3_bind_int(s, 2, dayNumber(record.at));
    // Parameters 3 to 8 in the order of addAuditText. The failed flag becomes 1 or 0, so the day's
    // sum counts the failed audits.
    int column = 3;
    for (int value : {record.failed ? 1 : 0, record.published, record.bound, record.held, record.missing,
                      record.repaired})
      sqlite3_bind_int(s, column++, value);
    bindText(s, 9, record.error);
    if ((code = stepped(s)) != SQLITE_OK) return code;
  }
  ResetOnExit reset{statements_->dropAuditDays};
  sqlite3_bind_int64(reset.statement, 1, key);
  // The cut is measured from now, while the audit's own day comes from record.at.
  sqlite3_bind_int(reset.statement, 2, dayNumber(now() - std::chrono::hours(24 * keptDays)));
  return stepped(reset.statement);
}

bool RunMemory::recordAudit(const AuditRecord& record, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!ready(problem)) return false;
  const int code = inTransaction(db_, statements_->begin, statements_->commit, statements_->rollback,
                                 [&] { return writeAudit(record); });
  return code == SQLITE_OK || fail(code, problem);
}

// True once any station of the site has an audit on that local day; a failed audit counts too, as
// it also writes a row. False may also mean that the memory could not be read.
bool RunMemory::auditedOn(const Text& site, Clock::time_point at, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!ready(problem)) return false;
  int code;
  {
    ResetOnExit reset{statements_->auditedOn};
    bindText(reset.statement, 1, site);
    sqlite3_bind_int(reset.statement, 2, dayNumber(at));
    code = sqlite3_step(reset.statement);
  }
  if (code != SQLITE_ROW && code != SQLITE_DONE) return fail(code, problem);
  return code == SQLITE_ROW;
}

// Stores an empty reason, replacing the one of an earlier result.
bool RunMemory::noteRunResult(const Text& site, bool failed, Text& problem) {
  return noteRunResult(site, failed, Text(), problem);
}

// Keeps one row per site, so each result replaces the one before. A single statement is a
// transaction of its own and needs no BEGIN.
bool RunMemory::noteRunResult(const Text& site, bool failed, const Text& reason, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!ready(problem)) return false;
  int code;
  {
    ResetOnExit reset{statements_->noteResult};
    bindText(reset.statement, 1, site);
    sqlite3_bind_int(reset.statement, 2, failed ? 1 : 0);
    sqlite3_bind_int64(reset.statement, 3, millis(now()));
    bindText(reset.statement, 4, reason);
    code = sqlite3_step(reset.statement);
  }
  return code == SQLITE_DONE || fail(code, problem);
}

std::map<Text, SiteResult> RunMemory::lastRunResults(Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  std::map<Text, SiteResult> results;
  if (!ready(problem)) return results;
  int code;
  {
    ResetOnExit reset{statements_->allResults};
    while ((code = sqlite3_step(reset.statement)) == SQLITE_ROW) {
      // The site is the table's primary key, so each row makes a new entry.
      SiteResult& result = results[columnText(reset.statement, 0)];
      result.failed = sqlite3_column_int(reset.statement, 1) != 0;
      result.at = timeOf(sqlite3_column_int64(reset.statement, 2));
      result.reason = columnText(reset.statement, 3);
    }
  }
  if (code != SQLITE_DONE) return fail(code, problem), std::map<Text, SiteResult>{};
  return results;
}

}  // namespace vexor
