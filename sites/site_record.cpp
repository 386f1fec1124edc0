#include "sites/site_record.h"

#include <string>

namespace vexor {

std::vector<SiteSource> parseSources(std::string_view sources) {
  std::vector<SiteSource> parsed;
  for (const Text& piece : splitText(sources, "$")) {
    if (piece.empty()) continue;  // the editor never writes one; a hand edit may
    const std::vector<Text> fields = splitText(piece, "#");
    SiteSource source;
    source.stationIndex = fields.empty() ? 0 : textToInt(fields[0]);
    source.range = fields.size() < 2 ? 0 : textToInt(fields[1]);
    parsed.push_back(source);
  }
  return parsed;
}

Text formatSources(const std::vector<SiteSource>& sources) {
  std::vector<Text> pieces;
  pieces.reserve(sources.size());
  for (const SiteSource& source : sources)
    pieces.push_back(std::to_string(source.stationIndex) + "#" + std::to_string(source.range));
  return joinText(pieces, "$");
}

std::optional<Text> checkSiteRecord(const SiteRecord& record) {
  // The password is stored as Base64, so any character is safe in it.
  const std::pair<const Text*, const Text&> fields[] = {
      {&record.remark, GBK("网站备注")},
      {&record.address, GBK("网站地址")},
      {&record.account, GBK("网站账号")},
      {&record.sources, GBK("采集资源")},
  };
  for (const auto& [value, name] : fields) {
    if (containsText(*value, "|")) return name + GBK("不能包含“|”字符");
    if (containsText(*value, "$$")) return name + GBK("不能包含“$$”");
    // A line break would end the settings line and cut the list there.
    if (containsText(*value, "\r") || containsText(*value, "\n")) return name + GBK("不能包含换行");
  }
  if (record.timerEnabled == 1 &&
      (record.timerMinutes < 1 || record.timerMinutes > maxTimerMinutes)) {
    return GBK("采集分钟必须在1到") + std::to_string(maxTimerMinutes) + GBK("之间");
  }
  return std::nullopt;
}

Text notInGbkRefusal(const Text& fieldName) {
  return fieldName + GBK("含有设置文件（GBK）无法保存的字符");
}

}  // namespace vexor
