#include "http/cookies.h"

#include <unordered_set>

namespace vexor {

namespace {

constexpr std::string_view itemSeparator = "; ";
constexpr std::string_view lineBreak = "\r\n";

// A final ";" becomes a separator that splitting then drops.
Text trimmedCookieText(const Text& cookies) {
  Text trimmed = trimText(cookies);
  if (!trimmed.empty() && trimmed.back() == ';') trimmed += ' ';
  return trimmed;
}

bool isDeleted(std::string_view item) {
  constexpr std::string_view deleted = "=deleted";
  return item.size() >= deleted.size() && item.substr(item.size() - deleted.size()) == deleted;
}

}  // namespace

Text collectSetCookies(const std::vector<Text>& headerLines) {
  constexpr std::string_view prefix = "set-cookie:";
  Text cookies;
  for (const Text& line : headerLines) {
    if (!startsWithNoCase(line, prefix)) continue;
    const int itemStart = static_cast<int>(prefix.size()) + 1;
    const int semicolon = findText(line, ";", itemStart);
    if (semicolon < 0) continue;
    if (!cookies.empty()) cookies += itemSeparator;
    cookies += trimText(std::string_view(line).substr(itemStart - 1, semicolon - itemStart));
  }
  return cookies;
}

Text mergeCookies(Text& jar, Text& fresh) {
  jar = trimmedCookieText(jar);
  fresh = trimmedCookieText(fresh);
  std::vector<Text> merged = splitText(fresh, itemSeparator);
  std::unordered_set<Text> names;
  for (const Text& item : merged) names.insert(cookieName(item));
  // An old cookie survives only when no fresh (or earlier old) one has its name.
  for (Text& item : splitText(jar, itemSeparator)) {
    if (names.insert(cookieName(item)).second) merged.push_back(std::move(item));
  }
  std::vector<Text> kept;
  for (Text& item : merged) {
    if (!isDeleted(item)) kept.push_back(std::move(item));
  }
  jar = removeDuplicates(joinText(kept, itemSeparator), itemSeparator);
  return jar;
}

Text cookieName(std::string_view item) {
  const int equals = findText(item, "=");
  return trimText(equals < 0 ? item : item.substr(0, equals - 1));
}

Text removeDuplicates(std::string_view text, std::string_view separator) {
  std::vector<Text> kept;
  std::unordered_set<Text> seen;
  for (Text& piece : splitText(text, separator)) {
    if (seen.insert(piece).second) kept.push_back(std::move(piece));
  }
  return joinText(kept, separator);
}

Text normalizeHeaderNames(std::string_view block) {
  std::vector<Text> lines;
  for (Text& line : splitText(block, lineBreak)) {
    const std::size_t colon = line.find(':');  // ':' is never a GBK trail byte
    if (colon == Text::npos) continue;
    // Capitalise the first byte of the name and of every part after a '-'.
    for (std::size_t i = 0; i < colon; ++i) {
      const bool partStart = i == 0 || line[i - 1] == '-';
      if (partStart && line[i] >= 'a' && line[i] <= 'z') line[i] = static_cast<char>(line[i] - 'a' + 'A');
    }
    lines.push_back(std::move(line));
  }
  return joinText(lines, lineBreak);
}

Text headerValue(std::string_view block, std::string_view name) {
  for (const Text& line : splitText(block, lineBreak)) {
    if (line.compare(0, name.size(), name) != 0) continue;
    const Text marker = Text(name) + ": ";
    int last = -1;
    for (int at = findText(line, marker); at > 0; at = findText(line, marker, at + 1)) last = at;
    return last < 0 ? Text() : line.substr(last - 1 + marker.size());
  }
  return {};
}

}  // namespace vexor
