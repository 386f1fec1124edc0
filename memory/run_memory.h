// The run memory: one row per station collection in an SQLite file beside
// the settings file (vexor.db), shared by the desktop program and the runner.
// This file's implementation owns every statement; the rest of the program
// asks questions by name.
//
// Faults cost memory, never collection: a file that cannot be opened, stays
// locked past the busy timeout, is damaged or sits on a full disk makes the
// calls report a problem (a log line) and answer "nothing known"; a damaged
// file is renamed aside and a fresh one started; a file from a newer program
// is left as it is. Every call may come from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cms/collection_report.h"
#include "memory/collection_plan.h"

struct sqlite3;

namespace vexor {

// `interrupted` is never kept: it is how a `running` row that was cut off
// (a kill, a power cut) is shown once a later collection of its station has
// begun (markInterrupted). The memory still resumes such a 全部 collection.
enum class CollectionOutcome { running, complete, stopped, failed, interrupted };

// One station collection as kept.
struct CollectionRecord {
  std::int64_t id = 0;
  Text site{};       // the site's admin address
  Text station{};    // the station's collection URL
  Text stationName{};
  int range = 0;
  int hours = 0;     // sent; 0 for all
  int firstPage = 1;
  int lastPage = 0;  // 0 until a page was read
  int pageCount = 0;
  Clock::time_point startedAt{}, endedAt{};
  Clock::time_point coveredUntil{};  // see StationMemory
  CollectionOutcome outcome = CollectionOutcome::running;
  Text error{};
  CollectionCounts counts{};
};

class RunMemory {
 public:
  // Rows older than this are pruned when the file is opened.
  static constexpr int keptDays = 400;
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
  // Whether the last finished run of a site (its masked address) failed, as
  // noteRunResult kept it; nothing when none was kept. A runner started once
  // per run learns from it whether a failure is new.
  std::optional<bool> lastRunFailed(const Text& site, Text& problem);
  bool noteRunResult(const Text& site, bool failed, Text& problem);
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
