// POSIX: an O_APPEND descriptor; rotation under flock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "watch/log_file.h"

namespace vexor {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void LogFile::closeFile() {
  if (file_ >= 0) close(static_cast<int>(file_));
  file_ = -1;
}

bool LogFile::openFile() {
  closeFile();
  file_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  return file_ >= 0 || fail(std::strerror(errno));
}

// Another runner may have rotated the file: then this one follows to the new
// file. Rotation itself happens under an exclusive lock on the old file, so
// two runners never both shift the old files.
void LogFile::rotateIfFull(std::uint64_t adding) {
  const int fd = static_cast<int>(file_);
  struct stat current {}, named {};
  if (fstat(fd, &current) != 0) return;
  if (stat(path_.c_str(), &named) != 0 || !sameFile(current, named)) {
    if (!openFile() || fstat(static_cast<int>(file_), &current) != 0) return;
  }
  if (current.st_size == 0 || static_cast<std::uint64_t>(current.st_size) + adding <= maxBytes_)
    return;

  flock(static_cast<int>(file_), LOCK_EX);
  if (stat(path_.c_str(), &named) == 0 && sameFile(current, named)) {
    for (int k = keptFiles_ - 1; k >= 1; --k)
      std::rename((path_ + "." + std::to_string(k)).c_str(),
                  (path_ + "." + std::to_string(k + 1)).c_str());
    std::rename(path_.c_str(), (path_ + ".1").c_str());
  }
  flock(static_cast<int>(file_), LOCK_UN);
  openFile();
}

std::string LogFile::writeWhole(const std::string& text) {
  const ssize_t written = write(static_cast<int>(file_), text.data(), text.size());
  if (written == static_cast<ssize_t>(text.size())) return {};
  return written < 0 ? std::strerror(errno) : "short write";
}

}  // namespace vexor
