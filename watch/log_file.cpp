/*
 * The part of the log that is the same on each platform: append() builds the line, then under one
 * mutex opens, rotates and writes through the platform's functions, in that order. Failed opens
 * and writes go through fail(), which reports the first of a streak; a whole write ends the
 * streak.
 */
#include "watch/log_file.h"

#include <ctime>

#include "platform/platform.h"

namespace vexor {

std::string fullDate(std::time_t time) {
  const std::tm local = localTimeOf(time);
  char stamp[32];
  return std::string(stamp, std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local));
}

std::string fullLogTimestamp() { return fullDate(std::time(nullptr)) + " "; }

LogFile::LogFile(std::string path, std::uint64_t maxBytes, int keptFiles, FailureReport report, bool dated)
    : path_(std::move(path)), maxBytes_(maxBytes), keptFiles_(keptFiles), report_(std::move(report)), dated_(dated) {
  std::lock_guard lock(mutex_);
  openFile();
}

LogFile::~LogFile() { closeFile(); }

bool LogFile::fail(const std::string& reason) {
  if (!failing_ && report_) report_(path_ + ": " + reason);
  failing_ = true;
  return false;
}

bool LogFile::append(const std::string& line) {
  const std::string text = (dated_ ? fullLogTimestamp() : std::string()) + line + "\n";
  std::lock_guard lock(mutex_);
  if (file_ == -1 && !openFile()) return false;
  rotateIfFull(text.size());
  // Rotation may have closed the file and failed to open its successor; openFile() has then
  // already gone through fail().
  if (file_ == -1) return false;
  // One write for the whole line: appends by several processes stay whole.
  if (const std::string problem = writeWhole(text); !problem.empty()) return fail(problem);
  failing_ = false;
  return true;
}

}  // namespace vexor
