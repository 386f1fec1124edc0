/*
 * Keeps a log of collections and each site's last run result in an SQLite file, and reads from it
 * where a station's next collection can start. Calls that read or write rows take lock_, then go
 * through ready, which opens the file on first use or after a failure closed it. They run prepared
 * statements, reset them, and hand an error to fail. That closes the connection or, for a damaged
 * file, has it renamed and a new one opened. beginCollection makes a collection's row and returns
 * its id, by which updateCollection later rewrites its progress.
 */
#include "memory/run_memory.h"

#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

// The schema's version, kept in PRAGMA user_version; migrations only go forward.
constexpr int schemaVersion = 1;

// Run inside the transaction openFile begins, so the tables and the version number at the end
// appear together or not at all.
const char* const createSchema = R"(
CREATE TABLE collections (
  id INTEGER PRIMARY KEY,
  site TEXT NOT NULL,
  station TEXT NOT NULL,
  station_name TEXT NOT NULL,
  range_code INTEGER NOT NULL,
  hours INTEGER NOT NULL,
  first_page INTEGER NOT NULL,
  last_page INTEGER NOT NULL,
  page_count INTEGER NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  covered_until INTEGER NOT NULL,
  outcome TEXT NOT NULL,
  error TEXT NOT NULL,
  added INTEGER NOT NULL,
  updated INTEGER NOT NULL,
  unchanged INTEGER NOT NULL,
  skipped INTEGER NOT NULL,
  unbound INTEGER NOT NULL);
CREATE INDEX collections_of_station ON collections (site, station, id);
CREATE INDEX collections_by_start ON collections (started_at);
PRAGMA user_version = 1;
)";

// readRecord reads these by position, so a change of order here must be made there too.
const char* const columns =
    "id, site, station, station_name, range_code, hours, first_page, last_page, page_count, "
    "started_at, ended_at, covered_until, outcome, error, added, updated, unchanged, skipped, "
    "unbound";

// The names are string literals that last for the whole program, which lets bindProgress bind them
// without a copy. An interrupted outcome would be stored as running, since that mark is made for
// showing only.
const char* outcomeName(CollectionOutcome outcome) {
  switch (outcome) {
    case CollectionOutcome::complete: return "complete";
    case CollectionOutcome::stopped: return "stopped";
    case CollectionOutcome::failed: return "failed";
    default: return "running";
  }
}

// An unknown name reads as running, which stationMemory treats as unfinished.
CollectionOutcome outcomeOf(std::string_view name) {
  if (name == "complete") return CollectionOutcome::complete;
  if (name == "stopped") return CollectionOutcome::stopped;
  if (name == "failed") return CollectionOutcome::failed;
  return CollectionOutcome::running;
}

// Times are kept as milliseconds since 1970 (UTC).
std::int64_t millis(Clock::time_point time) {
  // Anything finer than a millisecond is cut off, so a time read back can differ slightly from the
  // one stored.
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}
Clock::time_point timeOf(std::int64_t ms) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms)));
}

// SQLite gives a null pointer for a NULL or zero-length value, and both become an empty Text. The
// length comes from SQLite, not from a terminating zero.
Text columnText(sqlite3_stmt* statement, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return bytes ? Text(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
               : Text();
}

// The bytes go in without conversion, as columnText reads them back. SQLITE_TRANSIENT makes SQLite
// copy them, so `text` need not live until the statement runs.
void bindText(sqlite3_stmt* statement, int index, const Text& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Resets a statement when its block ends, before a failure may close the
// connection and finalize it.
struct ResetOnExit {
  sqlite3_stmt* statement;
  // A reset alone keeps the bound values, so they are cleared as well and none carries over into
  // the next use.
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
  // Columns 14 to 18 are added, updated, unchanged, skipped and unbound, filled in by position, so
  // the field order of CollectionCounts matters here.
  r.counts = {sqlite3_column_int(statement, 14), sqlite3_column_int(statement, 15),
              sqlite3_column_int(statement, 16), sqlite3_column_int(statement, 17),
              sqlite3_column_int(statement, 18)};
  return r;
}

// Outcome, error and counts, bound from `first` on; the insert and the update
// end with them.
void bindProgress(sqlite3_stmt* statement, int first, const CollectionRecord& record) {
  sqlite3_bind_text(statement, first, outcomeName(record.outcome), -1, SQLITE_STATIC);
  bindText(statement, first + 1, record.error);
  const CollectionCounts& c = record.counts;
  // The insert passes 12, putting the outcome at 12, the error at 13 and the counts at 14 to 18.
  // The update passes 6, and its counts take 8 to 12.
  int index = first + 2;
  for (int count : {c.added, c.updated, c.unchanged, c.skipped, c.unbound})
    sqlite3_bind_int(statement, index++, count);
}

Text fileName(const std::string& path) { return utf8ToText(utf8Path(fsPath(path).filename())); }

}  // namespace

// The prepared statements of one connection. They start null and finalizing null does nothing, so
// a set only partly prepared can be destroyed as well.
struct RunMemory::Statements {
  sqlite3_stmt* lastComplete = nullptr;
  sqlite3_stmt* lastFull = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* since = nullptr;
  sqlite3_stmt* sinceOfSite = nullptr;
  sqlite3_stmt* lastResult = nullptr;
  sqlite3_stmt* noteResult = nullptr;

  ~Statements() {
    for (sqlite3_stmt* statement :
         {lastComplete, lastFull, insert, update, since, sinceOfSite, lastResult, noteResult})
      sqlite3_finalize(statement);
  }
};

RunMemory::RunMemory(std::string path, Now now) : path_(std::move(path)), now_(std::move(now)) {}

RunMemory::~RunMemory() { close(); }

// "conf/settings.ini" gives "conf/vexor.db"; a bare file name gives "vexor.db" in the current
// directory.
std::string RunMemory::pathBeside(const std::string& settingsPath) {
  return utf8Path(fsPath(settingsPath).parent_path() / "vexor.db");
}

// An empty now_ means the system clock; a given function replaces it for pruning, resuming and
// time stamps alike.
Clock::time_point RunMemory::now() const { return now_ ? now_() : Clock::now(); }

// Full collections started before this moment are no longer offered for resuming by stationMemory.
// Their rows stay as they are, and the mark lives only as long as this object.
void RunMemory::restartFullCollections() {
  std::lock_guard<std::mutex> guard(lock_);
  restartBefore_ = now();
}

// Statements go before the connection they belong to, as sqlite3_close_v2 would otherwise keep it
// alive until they are finalized. Calling this on a closed memory does nothing. It takes no lock,
// because fail reaches it with lock_ already held and a std::mutex cannot be locked twice by one
// thread.
void RunMemory::close() {
  statements_.reset();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// A damaged file set aside leaves a fresh one open, which answers this call.
bool RunMemory::ready(Text& problem) {
  // The result of openFile is not used: it is false even when a damaged file was replaced and the
  // new one is open. db_ decides, so `problem` may hold a message although the call goes on.
  if (!db_) openFile(problem);
  return db_ != nullptr;
}

// Reports the present state without trying to open the file, so it is false before the first call
// that needs it.
bool RunMemory::isOpen() {
  std::lock_guard<std::mutex> guard(lock_);
  return db_ != nullptr;
}

// Checks the version and the content, then sets up journal, tables and statements, in that order,
// so a newer or damaged file is found before anything is written to it. A failure on the way
// closes the connection, so an open db_ comes with a full set of statements_.
bool RunMemory::openFile(Text& problem) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open normally still yields a connection that holds the error message and has to be
    // closed. It is null only when memory ran out.
    problem = GBK("运行记录无法打开（") + utf8ToText(path_) + GBK("：") +
              utf8ToText(db_ ? sqlite3_errmsg(db_) : "out of memory") + GBK("），本次运行不使用记录。");
    close();
    return false;
  }
  // Set before the first read, so the statements below already wait for another program's lock.
  sqlite3_busy_timeout(db_, busyTimeoutMs);
  sqlite3_extended_result_codes(db_, 0);

  sqlite3_stmt* statement = nullptr;
  // A new file answers 0 here. A file that is not a database at all is refused at this first read.
  int code = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &statement, nullptr);
  int version = 0;
  if (code == SQLITE_OK && (code = sqlite3_step(statement)) == SQLITE_ROW) {
    version = sqlite3_column_int(statement, 0);
    // A row is turned into SQLITE_OK, so from here on `code` only tells whether something failed.
    code = SQLITE_OK;
  }
  sqlite3_finalize(statement);
  if (code != SQLITE_OK) return fail(code, problem);
  if (version > schemaVersion) {
    problem = GBK("运行记录文件") + fileName(path_) + GBK("来自更新版本的程序（格式") +
              std::to_string(version) + GBK("），未作改动，本次运行不使用记录。");
    // This is no SQLite error, so it does not go through fail. The next call opens the file again
    // and gives the same message.
    close();
    return false;
  }

  // A file damaged inside, not just in its header, shows only here.
  code = sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &statement, nullptr);
  std::string verdict;
  if (code == SQLITE_OK && (code = sqlite3_step(statement)) == SQLITE_ROW) {
    verdict = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    code = SQLITE_OK;
  }
  sqlite3_finalize(statement);
  if (code == SQLITE_OK && verdict != "ok") code = SQLITE_CORRUPT;
  if (code != SQLITE_OK) return fail(code, problem);

  // WAL lets the desktop program and a runner write the same file at once.
  // Switching a new file to it needs the file to itself, and when two
  // programs open it together SQLite may refuse one at once rather than call
  // the busy handler (seen on Windows): that one waits here instead.
  const std::string setUp = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
  // A steady clock, so a change of the system time neither shortens nor stretches the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
  while ((code = sqlite3_exec(db_, setUp.c_str(), nullptr, nullptr, nullptr)) == SQLITE_BUSY &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (code != SQLITE_OK) return fail(code, problem);
  if (version < schemaVersion) {
    // Another program may have made the schema between our read and our lock.
    code = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) {
      // The version as read under the write lock. If another program got there first it is 1, the
      // schema is left alone and the COMMIT ends an empty transaction.
      int now = 0;
      sqlite3_stmt* again = nullptr;
      sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &again, nullptr);
      if (sqlite3_step(again) == SQLITE_ROW) now = sqlite3_column_int(again, 0);
      sqlite3_finalize(again);
      if (now == 0) code = sqlite3_exec(db_, createSchema, nullptr, nullptr, nullptr);
      code = code == SQLITE_OK ? sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) : code;
      // `code` keeps the first error, while the rollback drops a half-made schema and releases the
      // lock.
      if (code != SQLITE_OK) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (code != SQLITE_OK) return fail(code, problem);
  }

  // Each site's last result, a table that files of the first format gain
  // without a new format number: programs that do not know it leave it be.
  code = sqlite3_exec(db_,
                      "CREATE TABLE IF NOT EXISTS run_results (site TEXT PRIMARY KEY, "
                      "failed INTEGER NOT NULL, at INTEGER NOT NULL)",
                      nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return fail(code, problem);

  // Old rows are dropped once per opening, not per call. The limit is a number computed here, so
  // it can stand in the SQL text directly.
  const std::string prune = "DELETE FROM collections WHERE started_at < " +
                            std::to_string(millis(now() - std::chrono::hours(24 * keptDays)));
  if ((code = sqlite3_exec(db_, prune.c_str(), nullptr, nullptr, nullptr)) != SQLITE_OK)
    return fail(code, problem);

  // Built apart and moved into statements_ only once every one is prepared.
  auto statements = std::make_unique<Statements>();
  const std::string select = std::string("SELECT ") + columns + " FROM collections ";
  // Each text goes with the slot its statement is stored in. The latest row is the one with the
  // highest id, not the latest time, so a clock set back does not change which one counts.
  // range_code 2 is rangeAll in collection_plan.cpp.
  const std::pair<sqlite3_stmt**, std::string> texts[] = {
      {&statements->lastComplete,
       "SELECT covered_until FROM collections WHERE site = ?1 AND station = ?2 AND "
       "outcome = 'complete' ORDER BY id DESC LIMIT 1"},
      {&statements->lastFull,
       select + "WHERE site = ?1 AND station = ?2 AND range_code = 2 ORDER BY id DESC LIMIT 1"},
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
      {&statements->lastResult, "SELECT failed FROM run_results WHERE site = ?1"},
      {&statements->noteResult,
       "INSERT INTO run_results (site, failed, at) VALUES (?1, ?2, ?3) "
       "ON CONFLICT (site) DO UPDATE SET failed = excluded.failed, at = excluded.at"},
  };
  for (const auto& [slot, text] : texts)
    if ((code = sqlite3_prepare_v3(db_, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, slot,
                                   nullptr)) != SQLITE_OK) {
      // Finalized before fail closes the connection.
      statements.reset();
      return fail(code, problem);
    }
  statements_ = std::move(statements);
  return true;
}

// Returns false in every case, so callers can end with it. Afterwards the connection is closed,
// unless a damaged file was replaced by a new one, which then serves the next call.
bool RunMemory::fail(int code, Text& problem) {
  // Read first, because closing the connection loses the message.
  const Text reason = utf8ToText(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
  // The low byte is the primary code: the extended read error 266 gives 10, the general I/O error.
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

// Closes first, since Windows does not rename a file SQLite holds open. The new name adds
// ".damaged-" and the local date and time, so earlier damaged files are normally kept beside it.
void RunMemory::setAsideDamaged(Text& problem) {
  close();
  const std::tm local = localTimeOf(Clock::to_time_t(now()));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::filesystem::path file = fsPath(path_);
  std::filesystem::path aside = file;
  aside += std::string(".damaged-") + stamp;
  std::error_code error;
  std::filesystem::rename(file, aside, error);
  // The connection stays closed here, so the damaged file is not written to and ready answers
  // false.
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
  // The results of these two steps are ignored: either file may not exist, and the new database is
  // opened regardless.
  std::filesystem::rename(wal, walAside, error);
  std::filesystem::remove(shm, error);
  problem = GBK("运行记录文件") + fileName(path_) + GBK("已损坏，已改名为") +
            utf8ToText(utf8Path(aside.filename())) + GBK("，重新开始记录。");
  // The fresh file keeps the rows of the run that found the damage, from this call on.
  startingAfresh_ = true;
  Text fresh;
  // If this fails too, fail closes the connection instead of coming back here, and its message is
  // added to the one above.
  openFile(fresh);
  startingAfresh_ = false;
  problem += fresh;
}

// Makes two lookups: the latest complete collection of any range gives coveredUntil, and the
// latest full one, if unfinished, gives the page to resume from. After an error both are dropped
// and an empty memory is returned.
StationMemory RunMemory::stationMemory(const Text& site, const Text& station, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  StationMemory memory;
  if (!ready(problem)) return memory;

  // Declared outside the block so that it is checked only after the statement is reset, as fail
  // may close the connection. The calls below follow the same pattern.
  int code;
  {
    ResetOnExit reset{statements_->lastComplete};
    bindText(reset.statement, 1, site);
    bindText(reset.statement, 2, station);
    code = sqlite3_step(reset.statement);
    if (code == SQLITE_ROW) memory.coveredUntil = timeOf(sqlite3_column_int64(reset.statement, 0));
  }
  // SQLITE_DONE means no complete collection is on record, which is no error and leaves
  // coveredUntil empty.
  if (code != SQLITE_ROW && code != SQLITE_DONE) return fail(code, problem), StationMemory{};

  CollectionRecord full;
  {
    ResetOnExit reset{statements_->lastFull};
    bindText(reset.statement, 1, site);
    bindText(reset.statement, 2, station);
    code = sqlite3_step(reset.statement);
    if (code == SQLITE_ROW) full = readRecord(reset.statement);
  }
  if (code == SQLITE_DONE) return memory;
  if (code != SQLITE_ROW) return fail(code, problem), StationMemory{};
  // A last page of 0 falls back to the page the collection was to start at: last 0 and first 7
  // give 7, last 12 and first 7 give 12.
  const int page = full.lastPage > 0 ? full.lastPage : full.firstPage;
  // Page 1 is left out, as resuming there equals starting over. A row still running counts as
  // unfinished, which covers a collection that was cut off. It must also have ended within
  // resumeDays.
  if (full.outcome != CollectionOutcome::complete && page > 1 && full.startedAt >= restartBefore_ &&
      full.endedAt > now() - std::chrono::hours(24 * resumeDays))
    memory.resume = FullCollectionResume{page, full.pageCount, full.coveredUntil};
  return memory;
}

// Returns the new row's id, which updateCollection expects in record.id, or 0 after an error.
std::int64_t RunMemory::beginCollection(const CollectionRecord& record, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!ready(problem)) return 0;
  int code;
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
    code = sqlite3_step(statement);
  }
  if (code != SQLITE_DONE) return fail(code, problem), 0;
  // Read while lock_ is still held, so no other insert through this object can come between.
  return sqlite3_last_insert_rowid(db_);
}

// Site, station, range, hours, first page and start time stay as inserted. An id that matches no
// row, such as the 0 of a failed beginCollection, changes nothing and still returns true.
bool RunMemory::updateCollection(const CollectionRecord& record, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!ready(problem)) return false;
  int code;
  {
    ResetOnExit reset{statements_->update};
    sqlite3_stmt* statement = reset.statement;
    sqlite3_bind_int64(statement, 1, record.id);
    sqlite3_bind_int(statement, 2, record.lastPage);
    sqlite3_bind_int(statement, 3, record.pageCount);
    sqlite3_bind_int64(statement, 4, millis(record.endedAt));
    sqlite3_bind_int64(statement, 5, millis(record.coveredUntil));
    bindProgress(statement, 6, record);
    code = sqlite3_step(statement);
  }
  return code == SQLITE_DONE || fail(code, problem);
}

// An empty `site` asks for all sites. Rows come in the order they were inserted, which the
// functions in collection_history.cpp count on.
std::vector<CollectionRecord> RunMemory::collectionsSince(Clock::time_point since,
                                                          const Text& site, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<CollectionRecord> records;
  if (!ready(problem)) return records;
  int code;
  {
    ResetOnExit reset{site.empty() ? statements_->since : statements_->sinceOfSite};
    sqlite3_bind_int64(reset.statement, 1, millis(since));
    // Only the statement for one site has a second parameter.
    if (!site.empty()) bindText(reset.statement, 2, site);
    while ((code = sqlite3_step(reset.statement)) == SQLITE_ROW)
      records.push_back(readRecord(reset.statement));
  }
  // Rows read before the error are thrown away, so a caller never takes part of the list for the
  // whole.
  if (code != SQLITE_DONE) return fail(code, problem), std::vector<CollectionRecord>{};
  return records;
}

// No value means either that no result was noted for the site or that reading failed; only the
// latter adds an error to `problem`.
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

// Keeps one row per site: the first result is inserted, and later ones overwrite its flag and
// time.
bool RunMemory::noteRunResult(const Text& site, bool failed, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!ready(problem)) return false;
  int code;
  {
    ResetOnExit reset{statements_->noteResult};
    bindText(reset.statement, 1, site);
    sqlite3_bind_int(reset.statement, 2, failed ? 1 : 0);
    sqlite3_bind_int64(reset.statement, 3, millis(now()));
    code = sqlite3_step(reset.statement);
  }
  return code == SQLITE_DONE || fail(code, problem);
}

}  // namespace vexor
