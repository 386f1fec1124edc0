// The sites' schedules, in a small file beside the settings file (which keeps
// its own format, so a list moved without this file runs on its intervals).
// One line per site, GBK like the settings: the site's masked address, a tab,
// the schedule's stored text (see pipeline/site_schedule.h formatSchedule), a
// tab and when its last run ended (seconds since 1970, or empty). The text is
// kept as it is: a line this program cannot read is written back unchanged.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "text/gbk_text.h"

namespace vexor {

struct StoredSchedule {
  Text schedule;  // the stored text; empty for a plain interval
  std::optional<std::chrono::system_clock::time_point> lastRunEnd;
};

class SiteSchedules {
 public:
  // Bounds on what is read: longer lines and lines past the count are left out.
  static constexpr std::size_t maxLine = 2048;
  static constexpr std::size_t maxLines = 10000;

  // "rROPvn28M.ini" -> "rROPvn28M.schedules", in the same folder.
  static std::string pathBeside(const std::string& settingsPath);

  explicit SiteSchedules(std::string path) : path_(std::move(path)) {}

  // A missing file is an empty one.
  void load();
  // Atomic, as the settings file is saved; false and `reason` (UTF-8) on failure.
  bool save(std::string& reason) const;

  // By the site's address in any form: the key is its masked address.
  std::optional<StoredSchedule> find(const Text& address) const;
  // An empty schedule text with no last run removes the line.
  void setSchedule(const Text& address, const Text& schedule);
  void noteRunEnded(const Text& address, std::chrono::system_clock::time_point ended);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::map<Text, StoredSchedule> entries_;
};

}  // namespace vexor
