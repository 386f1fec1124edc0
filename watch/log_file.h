// A kept log (the runner's --log-file): each line with its full date,
// appended in one write so several processes can share a file without mixing
// inside a line, and rotated by size (PATH.1 is the newest old file).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

namespace vexor {

class LogFile {
 public:
  // Called with the reason (the path and the system's words) when the file
  // cannot be opened at start, and at the first failure after a success.
  using FailureReport = std::function<void(const std::string& reason)>;

  // Opens (creates) the file at once. keptFiles is at least 1. An index
  // beside another file (`dated` false) has its lines without the date.
  LogFile(std::string path, std::uint64_t maxBytes, int keptFiles, FailureReport report, bool dated = true);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends "YYYY-MM-DD hh:mm:ss " (when dated) + line + "\n"; the line is UTF-8 and has
  // no line end. A file that failed is tried again with each line.
  // False when the line could not be written.
  bool append(const std::string& line);

 private:
  // One file per platform (log_file_posix.cpp, log_file_windows.cpp).
  bool openFile();
  void closeFile();
  void rotateIfFull(std::uint64_t adding);
  // Empty when the whole text went out in one write, else why not.
  std::string writeWhole(const std::string& text);

  bool fail(const std::string& reason);

  const std::string path_;
  const std::uint64_t maxBytes_;
  const int keptFiles_;
  const FailureReport report_;
  const bool dated_;
  std::mutex mutex_;
  std::intptr_t file_ = -1;  // the descriptor or the HANDLE; -1 when none
  bool failing_ = false;
};

// "YYYY-MM-DD hh:mm:ss" in local time.
std::string fullDate(std::time_t time);
// fullDate of now, and a blank: the start of each line of the log file.
std::string fullLogTimestamp();

}  // namespace vexor
