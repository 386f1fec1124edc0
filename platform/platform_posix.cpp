// Linux and other POSIX systems.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace vexor {
namespace {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void syncDirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename has happened; only its durability is at stake
  fsync(fd);
  close(fd);
}

}  // namespace

std::string programDirectory() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : exe.parent_path().string();
}

bool makeDirectories(const std::string& path, std::string* error) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      if (error) *error = prefix + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    if (error) *error = path + ": not a directory";
    return false;
  }
  return true;
}

std::string userConfigDirectory(std::string* error) {
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else {
    const std::string home = homeDirectory();
    if (home.empty()) {
      if (error) *error = "no home directory";
      return {};
    }
    base = home + "/.config";
  }
  const std::string directory = base + "/vexor";
  return makeDirectories(directory, error) ? directory : std::string();
}

bool isWritableDirectory(const std::string& path) { return access(path.c_str(), W_OK) == 0; }

std::string environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool readWholeFile(const std::string& path, std::string& content) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  content.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return true;
}

namespace {

// Writes the opened temporary, flushes it and renames it over `path`; the
// temporary is gone on failure.
bool finishReplacement(int fd, const std::string& temporary, const std::string& path, std::string_view content,
                       std::string& reason) {
  bool ok = writeAll(fd, content) && fsync(fd) == 0;
  if (!ok) reason = std::strerror(errno);
  if (close(fd) != 0 && ok) {
    reason = std::strerror(errno);
    ok = false;
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    reason = std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  syncDirectoryOf(path);
  return true;
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& temporary, std::string_view content,
                 std::string& reason) {
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  return finishReplacement(fd, temporary, path, content, reason);
}

bool replaceFileThroughNewTemporary(const std::string& path, std::string_view content, std::string& reason) {
  std::string temporary = path + ".tmp-XXXXXX";
  // mkstemp opens with O_EXCL and mode 0600, under a name it makes up.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return finishReplacement(fd, temporary, path, content, reason);
}

std::string writeNewPrivateFile(const std::string& folder, std::string_view prefix, std::string_view suffix,
                                std::string_view content, std::string& reason) {
  std::string path = folder + "/" + std::string(prefix) + "XXXXXX" + std::string(suffix);
  // mkstemps opens with O_EXCL and mode 0600, under a name it makes up.
  const int fd = mkstemps(path.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    reason = std::strerror(errno);
    return {};
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, content);
  if (!ok) reason = std::strerror(errno);
  if (close(fd) != 0 && ok) {
    reason = std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    unlink(path.c_str());
    return {};
  }
  return path;
}

bool newFilesAreOwnerOnly() { return true; }

std::tm localTimeNow() { return localTimeOf(std::time(nullptr)); }

std::tm localTimeOf(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

std::tm utcTimeOf(std::time_t time) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  return utc;
}

std::string lastSystemError() { return std::strerror(errno); }

long currentProcessId() { return static_cast<long>(getpid()); }

bool processExists(long processId) {
  return !(kill(static_cast<pid_t>(processId), 0) == -1 && errno == ESRCH);
}

// Linux gives each thread its own nice value.
void lowerThreadPriority() { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10); }

}  // namespace vexor
