#include "log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vexor::headless {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string fullDate(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  char stamp[32];
  return std::string(stamp, std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local));
}

std::string fullLogTimestamp() { return fullDate(std::time(nullptr)) + " "; }

LogFile::LogFile(std::string path, std::uint64_t maxBytes, int keptFiles, FailureReport report)
    : path_(std::move(path)), maxBytes_(maxBytes), keptFiles_(keptFiles), report_(std::move(report)) {
  std::lock_guard lock(mutex_);
  openFile();
}

LogFile::~LogFile() {
  if (fd_ >= 0) close(fd_);
}

bool LogFile::fail(const std::string& reason) {
  if (!failing_ && report_) report_(path_ + ": " + reason);
  failing_ = true;
  return false;
}

bool LogFile::openFile() {
  if (fd_ >= 0) close(fd_);
  fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  return fd_ >= 0 || fail(std::strerror(errno));
}

// Another runner may have rotated the file: then this one follows to the new
// file. Rotation itself happens under an exclusive lock on the old file, so
// two runners never both shift the old files.
void LogFile::rotateIfFull(std::uint64_t adding) {
  struct stat current {}, named {};
  if (fstat(fd_, &current) != 0) return;
  if (stat(path_.c_str(), &named) != 0 || !sameFile(current, named)) {
    if (!openFile() || fstat(fd_, &current) != 0) return;
  }
  if (current.st_size == 0 || static_cast<std::uint64_t>(current.st_size) + adding <= maxBytes_)
    return;

  flock(fd_, LOCK_EX);
  if (stat(path_.c_str(), &named) == 0 && sameFile(current, named)) {
    for (int k = keptFiles_ - 1; k >= 1; --k)
      std::rename((path_ + "." + std::to_string(k)).c_str(),
                  (path_ + "." + std::to_string(k + 1)).c_str());
    std::rename(path_.c_str(), (path_ + ".1").c_str());
  }
  flock(fd_, LOCK_UN);
  openFile();
}

bool LogFile::append(const std::string& line) {
  const std::string text = fullLogTimestamp() + line + "\n";
  std::lock_guard lock(mutex_);
  if (fd_ < 0 && !openFile()) return false;
  rotateIfFull(text.size());
  if (fd_ < 0) return false;
  // One write for the whole line: appends by several processes stay whole.
  const ssize_t written = write(fd_, text.data(), text.size());
  if (written != static_cast<ssize_t>(text.size()))
    return fail(written < 0 ? std::strerror(errno) : "short write");
  failing_ = false;
  return true;
}

}  // namespace vexor::headless
