#include "sites/site_schedules.h"

#include <cstdlib>

#include "platform/platform.h"
#include "sites/address_credentials.h"

namespace vexor {
namespace {

// 2200-01-01: no run this program noted ends later, and the clock's finer
// units (nanoseconds reach 2262) hold it with room for the arithmetic after.
constexpr long long latestSeconds = 7258118400;

// Seconds since 1970 as written, or nothing for an empty or damaged field
// (a damaged one of many digits included).
std::optional<std::chrono::system_clock::time_point> readSeconds(std::string_view field) {
  if (field.empty() || field.size() > 10 || field.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const long long seconds = std::strtoll(std::string(field).c_str(), nullptr, 10);
  if (seconds > latestSeconds) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

}  // namespace

std::string SiteSchedules::pathBeside(const std::string& settingsPath) {
  return utf8Path(fsPath(settingsPath).replace_extension(".schedules"));
}

void SiteSchedules::load() {
  entries_.clear();
  std::string content;
  if (!readWholeFile(path_, content)) return;
  std::string_view rest = content;
  // Skipped and blank lines count towards maxLines too, because the counter advances on continue.
  for (std::size_t lines = 0; !rest.empty() && lines < maxLines; ++lines) {
    const auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > maxLine) continue;
    const auto firstTab = line.find('\t');
    if (firstTab == 0 || firstTab == std::string_view::npos) continue;
    const std::string_view after = line.substr(firstTab + 1);
    const auto secondTab = after.find('\t');
    StoredSchedule entry;
    entry.schedule = Text(after.substr(0, secondTab));
    // Without a second tab the rest of the line is all schedule, and the site has no last run; a
    // damaged time likewise loses only the time, not the schedule.
    if (secondTab != std::string_view::npos) entry.lastRunEnd = readSeconds(after.substr(secondTab + 1));
    // When two lines mask to the same key, the later one wins.
    entries_[maskedAddress(line.substr(0, firstTab))] = std::move(entry);
  }
}

bool SiteSchedules::save(std::string& reason) const {
  std::string content;
  for (const auto& [address, entry] : entries_) {
    // A key that would break its line is never written (addresses have none).
    if (address.find_first_of("\t\r\n") != Text::npos || entry.schedule.find_first_of("\t\r\n") != Text::npos)
      continue;
    content += address + "\t" + entry.schedule + "\t";
    // Fractions of a second are dropped here, so an end at 12.7 s reads back as 12 s.
    if (entry.lastRunEnd)
      content += std::to_string(
          std::chrono::duration_cast<std::chrono::seconds>(entry.lastRunEnd->time_since_epoch()).count());
    content += "\r\n";
  }
  return replaceFile(path_, path_ + ".tmp-" + std::to_string(currentProcessId()), content, reason);
}

std::optional<StoredSchedule> SiteSchedules::find(const Text& address) const {
  const auto found = entries_.find(maskedAddress(address));
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void SiteSchedules::setSchedule(const Text& address, const Text& schedule) {
  const Text key = maskedAddress(address);
  StoredSchedule& entry = entries_[key];
  entry.schedule = schedule;
  // An entry with a last run stays even when its schedule is cleared, so that time survives the
  // change.
  if (entry.schedule.empty() && !entry.lastRunEnd) entries_.erase(key);
}

void SiteSchedules::noteRunEnded(const Text& address, std::chrono::system_clock::time_point ended) {
  // Creates the entry if there is none, with an empty schedule text.
  entries_[maskedAddress(address)].lastRunEnd = ended;
}

}  // namespace vexor
