// The desktop program's kept log: one file a day in a folder of its own
// (vexor-YYYYMMDD.log, each line with its full date as LogFile writes it),
// and only the files of the last `keptDays` days kept: older ones go at the
// first line and at each change of day.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "watch/log_file.h"

namespace vexor {

class DailyLog {
 public:
  // Called from inside append with the reason (the path and the system's
  // words) when a line cannot be written, once until a line is written again.
  using FailureReport = std::function<void(const std::string& reason)>;
  using Clock = std::function<std::time_t()>;

  // Touches nothing until the first line.
  DailyLog(std::string folder, int keptDays, FailureReport report, Clock clock = {});
  ~DailyLog();
  DailyLog(const DailyLog&) = delete;
  DailyLog& operator=(const DailyLog&) = delete;

  // Appends one UTF-8 line (without its line end) to today's file.
  bool append(const std::string& line);
  // Where a line went: the day's file name and its first line there (1-based).
  struct Place {
    std::string file;
    std::size_t line = 0;
  };
  // The same for a line of one site's run: the day's site index (site_log.h)
  // gets its entry under `siteTag`. `place` gets where it went when written.
  bool appendOfSite(const std::string& line, const std::string& siteTag, Place* place = nullptr);

  // "vexor-YYYYMMDD.log" for the local day of `time`.
  static std::string fileName(std::time_t time);

 private:
  void startDay(const std::string& name, std::time_t now);
  void deleteOldFiles(std::time_t now);
  void reportOnce(const std::string& reason);

  const std::string folder_;
  const int keptDays_;
  const FailureReport report_;
  const Clock clock_;
  std::mutex mutex_;
  std::string today_;  // the file name of the open day
  std::unique_ptr<LogFile> file_;
  std::unique_ptr<LogFile> index_;  // opened with the first line of a site
  std::size_t lines_ = 0;           // in today's file, as far as this program knows
  bool failing_ = false;
};

// Days of the desktop program's log that are kept.
inline constexpr int keptLogDays = 30;

}  // namespace vexor
