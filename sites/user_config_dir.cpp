/*
 * Picks a base directory from the environment or the password database and creates the program's
 * own directory below it. Failure is an empty path, with the reason in *error if the caller passed
 * one.
 */
#include "sites/user_config_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vexor {
namespace {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

}  // namespace

bool makeDirectories(const std::string& path, unsigned mode, std::string* error) {
  // For "/a/b" the prefixes are "/a" and "/a/b"; starting at 1 skips the root slash.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      if (error) *error = prefix + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  // EEXIST also comes from a plain file, so the final path is checked to be a directory.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    if (error) *error = path + ": not a directory";
    return false;
  }
  return true;
}

std::string userConfigDirectory(std::string* error) {
  std::string base;
  // A relative value is ignored, as the XDG specification asks.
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
  return makeDirectories(directory, 0700, error) ? directory : std::string();
}

}  // namespace vexor
