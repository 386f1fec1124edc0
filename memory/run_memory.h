// The run memory: one row per station collection in an SQLite file beside
// the settings file (vexor.db), shared by the desktop program and the runner.
// This file's implementation owns every statement; the rest of the program
// asks questions by name.
//
// Beside the rows it keeps each station's totals per local day, added to in
// the same transaction as the row they count. A row older than fineDays is
// dropped when its station's next collection begins, its counts living on in
// its day's totals; each station's latest row, latest complete and latest 全部
// collection stay, which planning reads. So the file and a run's cost stay
// the same however long the memory runs. A file of the first format is
// brought to this one, in one transaction, when first opened.
//
// Faults cost memory, never collection: a file that cannot be opened, stays
// locked past the busy timeout, is damaged or sits on a full disk makes the
// calls report a problem (a log line) and answer "nothing known"; a damaged
// file is renamed aside and a fresh one started; a file from a newer program
// is left as it is. Every call may come from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "memory/collection_plan.h"
#include "memory/collection_record.h"
#include "memory/front_check_record.h"

struct sqlite3;

namespace vexor {

// A site's last finished run, as noteRunResult kept it.
struct SiteResult {
  bool failed = false;
  Clock::time_point at{};
  Text reason{};  // the failure's line and the CMS's words; empty for a success
};

class RunMemory {
 public:
  // Rows and day totals older than this are pruned.
  static constexpr int keptDays = 400;
  // Each collection's own row is kept this long (and for as long as planning
  // needs it); after it, its day's totals count it. Short, because every open
  // reads the whole file once for damage: three days hold yesterday's digest.
  static constexpr int fineDays = 3;
  // An unfinished 全部 collection older than this starts again from page 1.
  static constexpr int resumeDays = 7;
  static constexpr int busyTimeoutMs = 5000;

  using Now = std::function<Clock::time_point()>;
  // `path` is UTF-8; nothing is opened before the first call.
  explicit RunMemory(std::string path, Now now = {});
  ~RunMemory();
  RunMemory(const RunMemory&) = delete;
  RunMemory& operator=(const RunMemory&) = delete;

  // The path of the file beside a settings file.
  static std::string pathBeside(const std::string& settingsPath);

  Clock::time_point now() const;
  // Unfinished 全部 collections begun before this call are not resumed.
  void restartFullCollections();

  // Each returns what it can; `problem` receives a log line when the memory
  // failed (it is left alone otherwise).
  StationMemory stationMemory(const Text& site, const Text& station, Text& problem);
  // The new row's id, or 0 when it could not be written.
  std::int64_t beginCollection(const CollectionRecord& record, Text& problem);
  // Writes the row's progress (pages, counts, end time, outcome) again.
  bool updateCollection(const CollectionRecord& record, Text& problem);
  // Rows begun at or after `since`, oldest first; every site when `site` is empty.
  std::vector<CollectionRecord> collectionsSince(Clock::time_point since, const Text& site,
                                                 Text& problem);
  // Per station and day, for days `from` to `to` ("YYYY-MM-DD", both
  // included); every site when `site` is empty. Ordered by station, in the
  // order the memory first met each, then by day.
  std::vector<StationDay> dayTotals(const Text& site, const std::string& from,
                                    const std::string& to, Text& problem);
  // A run of `site` (its masked address) that failed before any collection
  // began, with its reason, counted in today's totals of the site.
  bool noteFailedRun(const Text& site, const Text& reason, Text& problem);
  // Those runs per site and day, for days `from` to `to` ("YYYY-MM-DD", both
  // included), by site in the order the memory first met each, then by day.
  std::vector<SiteFailedRuns> failedRuns(const std::string& from, const std::string& to, Text& problem);
  // Adds one audit to its station's day.
  bool recordAudit(const AuditRecord& record, Text& problem);
  // Whether the site (its masked address) was audited on the local day of `at`.
  bool auditedOn(const Text& site, Clock::time_point at, Text& problem);
  // Whether the last finished run of a site (its masked address) failed, as
  // noteRunResult kept it; nothing when none was kept. A runner started once
  // per run learns from it whether a failure is new.
  std::optional<bool> lastRunFailed(const Text& site, Text& problem);
  bool noteRunResult(const Text& site, bool failed, Text& problem);
  bool noteRunResult(const Text& site, bool failed, const Text& reason, Text& problem);
  // Every site's last result, by masked address: what a list shows at start.
  std::map<Text, SiteResult> lastRunResults(Text& problem);
  // The front-end watch: one check of a site (its masked address), kept in
  // its day's totals and, for a week, on its own.
  bool noteFrontCheck(const FrontCheckRecord& check, Text& problem);
  // The home page's times to first byte of the site's checks since `since`, oldest first.
  std::vector<std::int64_t> frontTtfbSince(const Text& site, Clock::time_point since, Text& problem);
  // Per site and day for days `from` to `to` ("YYYY-MM-DD", both included);
  // every site when `site` is empty; by site, then day.
  std::vector<FrontDay> frontDays(const Text& site, const std::string& from, const std::string& to, Text& problem);
  // Whether the file is open after a call that reported a problem: false when
  // the memory failed, true when a damaged file was set aside and a fresh one
  // started, which keeps the rows from then on.
  bool isOpen();

 private:
  struct Statements;
  bool ready(Text& problem);
  bool openFile(Text& problem);
  void close();
  bool fail(int code, Text& problem);
  void setAsideDamaged(Text& problem);
  int migrate(int fromVersion);
  int addDayTotals(int fromVersion);
  int addAuditDays();
  int createFrontCheckTables();
  int writeAudit(const AuditRecord& record);
  int vacuumWhenMostlyFree();
  int stationKey(const CollectionRecord& record, std::int64_t& key);
  int addToDay(std::int64_t key, Clock::time_point startedAt, const StationDay& add);
  int expireRows(const CollectionRecord& record, std::int64_t key);
  int writeBegun(const CollectionRecord& record, std::int64_t& id);
  int writeProgress(const CollectionRecord& record);

  const std::string path_;
  const Now now_;
  std::mutex lock_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Statements> statements_;
  bool newerFile_ = false;
  bool startingAfresh_ = false;
  Clock::time_point restartBefore_{};
};

}  // namespace vexor
