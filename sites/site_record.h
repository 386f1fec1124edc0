// One configured site and the stored text forms of the site list.
#pragma once

#include <optional>

#include "text/gbk_text.h"

namespace vexor {

struct SiteSource {
  int stationIndex = 0;  // 0-based position in the resource-station table
  int range = 0;         // 0 today, 1 this week, 2 all
};

struct SiteRecord {
  Text remark;
  Text address;
  Text account;
  Text password;  // clear text in memory only
  int timerEnabled = 0;
  int timerMinutes = 0;
  Text sources;   // "0#0$3#2"
};

// 1-based in the product's words; entry k sits at index k-1 here.
using SiteTable = std::vector<SiteRecord>;

std::vector<SiteSource> parseSources(std::string_view sources);
Text formatSources(const std::vector<SiteSource>& sources);

inline constexpr int maxTimerMinutes = 35791;  // minutes * 60000 still fits 32 bits

// Refuses a record that would corrupt the stored list: a "|", "$$" or a line
// break in a stored text field (the password is exempt: it is stored as
// Base64), or minutes outside 1..35791 while the timer is on. The message
// (GBK) names the field. std::nullopt means the record may be stored.
std::optional<Text> checkSiteRecord(const SiteRecord& record);

// The refusal for a field given with a character GBK has not (the settings
// file is GBK), named as checkSiteRecord names fields: "网站备注".
Text notInGbkRefusal(const Text& fieldName);

}  // namespace vexor
