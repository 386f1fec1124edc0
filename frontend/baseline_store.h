// Each site's watch state beside the run memory: a folder "frontend" holding
// one small text file per site (named by a hash of its masked address), with
// the baseline, the latest check, the changes already reported and the health
// alerts in force. One file per site, so a damaged one costs that site alone:
// it is renamed aside ("….damaged") with one log line and the site starts
// afresh, its next check forming a new baseline (no flood of alerts).
//
// Bounds: a file is read up to maxStateBytes; anything else is damage.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "frontend/front_baseline.h"

namespace vexor::frontend {

struct SiteWatchState {
  Text site;  // the masked address
  std::int64_t checkedAt = 0;  // ms since 1970; 0 never
  FrontSnapshot baseline, latest;
  std::set<Text> reported;  // keys of the changes notified and not accepted
  bool down = false, certificate = false, slow = false;  // alerts in force
  Text problem;  // the latest check's problem in a few words; "" when fine
  Text details;  // its lines, for a tooltip
};

inline constexpr std::size_t maxStateBytes = 4u << 20;

std::string stateText(const SiteWatchState& state);
// False on a text that is not one stateText wrote whole.
bool parseStateText(std::string_view text, SiteWatchState& state);

class BaselineStore {
 public:
  explicit BaselineStore(std::string folder);
  // The folder beside a settings file (UTF-8).
  static std::string folderBeside(const std::string& settingsPath);

  // Nothing when the site has no state yet; a damaged file is set aside and
  // `problem` gets a log line.
  std::optional<SiteWatchState> load(const Text& site, Text& problem) const;
  bool save(const SiteWatchState& state, Text& problem) const;
  const std::string& folder() const { return folder_; }

 private:
  std::string pathOf(const Text& site) const;
  std::string folder_;
};

}  // namespace vexor::frontend
