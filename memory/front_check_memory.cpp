// The run memory's part for the front-end watch: each check written with its
// day's totals in one transaction, its fine row kept a week for the median.
#include "memory/memory_sql.h"
#include "memory/run_memory.h"

namespace vexor {

using namespace memory_sql;

// Writes the fine row, drops old rows of the same site and updates the day's totals, all or
// nothing. The lock is held throughout, so other calls that take it cannot slip a statement into
// the open transaction.
bool RunMemory::noteFrontCheck(const FrontCheckRecord& check, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!ready(problem)) return false;
  // IMMEDIATE takes SQLite's write lock at once, so a busy database is reported before any work is
  // done.
  int code = execute(db_, "BEGIN IMMEDIATE");
  if (code != SQLITE_OK) return fail(code, problem);
  const auto run = [&]() -> int {
    // A check without an answer (-1) gets no fine row and so cannot distort the median, yet it
    // still reaches the day's totals below. 0 counts as an answer.
    if (check.ttfbMs >= 0) {
      Prepared add(db_, "INSERT INTO front_checks (site, at, ttfb_ms) VALUES (?1, ?2, ?3)");
      if (add.code != SQLITE_OK) return add.code;
      bindText(add.statement, 1, check.site);
      sqlite3_bind_int64(add.statement, 2, millis(check.at));
      sqlite3_bind_int64(add.statement, 3, check.ttfbMs);
      if (const int stepCode = stepped(add.statement); stepCode != SQLITE_OK) return stepCode;
    }
    {
      // The age is measured from this check's time, not the present: with 8 days, rows more than
      // 192 hours older go, and one exactly that old stays.
      Prepared prune(db_, "DELETE FROM front_checks WHERE site = ?1 AND at < ?2");
      if (prune.code != SQLITE_OK) return prune.code;
      bindText(prune.statement, 1, check.site);
      sqlite3_bind_int64(prune.statement, 2, millis(check.at - std::chrono::hours(24 * frontFineDays)));
      if (const int stepCode = stepped(prune.statement); stepCode != SQLITE_OK) return stepCode;
    }
    {
      Prepared prune(db_, "DELETE FROM front_days WHERE site = ?1 AND day < ?2");
      if (prune.code != SQLITE_OK) return prune.code;
      bindText(prune.statement, 1, check.site);
      sqlite3_bind_int(prune.statement, 2, dayNumber(check.at - std::chrono::hours(24 * keptDays)));
      if (const int stepCode = stepped(prune.statement); stepCode != SQLITE_OK) return stepCode;
    }
    Prepared day(db_, addFrontDayText);
    if (day.code != SQLITE_OK) return day.code;
    bindText(day.statement, 1, check.site);
    sqlite3_bind_int(day.statement, 2, dayNumber(check.at));
    int column = 3;
    // The order of this list must match parameters 3 to 7 of the statement. The five flags use
    // those up, and bytes follows at 8.
    for (bool counted : {!check.problem.empty(), check.tamper, check.down, check.slow, check.certificate})
      sqlite3_bind_int(day.statement, column++, counted ? 1 : 0);
    sqlite3_bind_int64(day.statement, 8, check.bytes);
    // The -1 of an unanswered check is stored as 0, so no negative time reaches the totals.
    sqlite3_bind_int64(day.statement, 9, std::max<std::int64_t>(check.ttfbMs, 0));
    sqlite3_bind_int64(day.statement, 10, millis(check.at));
    bindText(day.statement, 11, check.problem);
    return stepped(day.statement);
  };
  code = run();
  // A COMMIT that fails leaves its code here and takes the same way out as a failed statement.
  if (code == SQLITE_OK) code = execute(db_, "COMMIT");
  if (code != SQLITE_OK) {
    // SQLite ends the transaction itself on some errors, such as a full disk; autocommit is then
    // on again and a ROLLBACK would itself fail. Its result is not kept, so the first error is the
    // one reported.
    if (db_ && !sqlite3_get_autocommit(db_)) execute(db_, "ROLLBACK");
    return fail(code, problem);
  }
  return true;
}

std::vector<std::int64_t> RunMemory::frontTtfbSince(const Text& site, Clock::time_point since, Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::int64_t> times;
  if (!ready(problem)) return times;
  Prepared read(db_, "SELECT ttfb_ms FROM front_checks WHERE site = ?1 AND at >= ?2 ORDER BY at");
  if (read.code != SQLITE_OK) return fail(read.code, problem), times;
  bindText(read.statement, 1, site);
  sqlite3_bind_int64(read.statement, 2, millis(since));
  int code;
  while ((code = sqlite3_step(read.statement)) == SQLITE_ROW) times.push_back(sqlite3_column_int64(read.statement, 0));
  // Times read before the error are still returned, so a caller must look at problem to tell a
  // short list from a full one.
  if (code != SQLITE_DONE) fail(code, problem);
  return times;
}

std::vector<FrontDay> RunMemory::frontDays(const Text& site, const std::string& from, const std::string& to,
                                           Text& problem) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<FrontDay> days;
  if (!ready(problem)) return days;
  // An empty site lifts the site filter and gives the days of all sites, grouped by site. Both
  // ends of the date range are included.
  Prepared read(db_,
                "SELECT site, day, checks, problems, tamper, down, slow, certificate, bytes, ttfb_max, last_problem "
                "FROM front_days WHERE (?1 = '' OR site = ?1) AND day BETWEEN ?2 AND ?3 ORDER BY site, day");
  if (read.code != SQLITE_OK) return fail(read.code, problem), days;
  bindText(read.statement, 1, site);
  // Days are stored as numbers, so the range is converted before it is compared, and dateText
  // turns each number back into a date.
  sqlite3_bind_int(read.statement, 2, dayOfDate(from));
  sqlite3_bind_int(read.statement, 3, dayOfDate(to));
  int code;
  while ((code = sqlite3_step(read.statement)) == SQLITE_ROW) {
    FrontDay day;
    day.site = columnText(read.statement, 0);
    day.day = dateText(sqlite3_column_int(read.statement, 1));
    int* counts[] = {&day.checks, &day.problems, &day.tamper, &day.down, &day.slow, &day.certificate};
    // Column 2 goes to checks and column 7 to certificate, so the pointers above must keep the
    // SELECT's order.
    for (int i = 0; i < 6; ++i) *counts[i] = sqlite3_column_int(read.statement, 2 + i);
    day.bytes = sqlite3_column_int64(read.statement, 8);
    day.ttfbMaxMs = sqlite3_column_int64(read.statement, 9);
    day.lastProblem = columnText(read.statement, 10);
    days.push_back(std::move(day));
  }
  if (code != SQLITE_DONE) fail(code, problem);
  return days;
}

}  // namespace vexor
