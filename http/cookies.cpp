#include "http/cookies.h"

#include <algorithm>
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

std::string_view cookieNameView(std::string_view item) {
  const int equals = findText(item, "=");
  return trimmedView(equals < 0 ? item : item.substr(0, equals - 1));
}

// Texts seen so far. A reply carries a handful of cookies, searched faster
// in a list than hashed; a hostile one with thousands still costs no more
// than a hash lookup each.
class SeenTexts {
 public:
  // False when `text` was seen before. The text must outlive the set.
  bool insert(std::string_view text) {
    if (!hashed_.empty()) return hashed_.insert(text).second;
    if (std::find(listed_.begin(), listed_.end(), text) != listed_.end()) return false;
    listed_.push_back(text);
    if (listed_.size() > 16) hashed_.insert(listed_.begin(), listed_.end());
    return true;
  }

 private:
  std::vector<std::string_view> listed_;
  std::unordered_set<std::string_view> hashed_;
};

}  // namespace

Text collectSetCookies(std::string_view headerBlock) {
  constexpr std::string_view prefix = "set-cookie:";
  Text cookies;
  TextPieces lines(headerBlock, lineBreak);
  for (std::string_view line; lines.next(line);) {
    if (!startsWithNoCase(line, prefix)) continue;
    const int itemStart = static_cast<int>(prefix.size()) + 1;
    const int semicolon = findText(line, ";", itemStart);
    if (semicolon < 0) continue;
    if (!cookies.empty()) cookies += itemSeparator;
    cookies += trimmedView(line.substr(itemStart - 1, semicolon - itemStart));
  }
  return cookies;
}

Text mergeCookies(Text& jar, Text& fresh) {
  jar = trimmedCookieText(jar);
  fresh = trimmedCookieText(fresh);
  std::vector<std::string_view> merged;
  SeenTexts names;
  TextPieces freshItems(fresh, itemSeparator);
  for (std::string_view item; freshItems.next(item);) merged.push_back(item);
  for (std::string_view item : merged) names.insert(cookieNameView(item));
  // An old cookie survives only when no fresh (or earlier old) one has its name.
  TextPieces oldItems(jar, itemSeparator);
  for (std::string_view item; oldItems.next(item);) {
    if (names.insert(cookieNameView(item))) merged.push_back(item);
  }
  std::erase_if(merged, isDeleted);
  jar = removeDuplicates(joinViews(merged, itemSeparator), itemSeparator);
  return jar;
}

Text cookieName(std::string_view item) { return Text(cookieNameView(item)); }

Text removeDuplicates(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> kept;
  SeenTexts seen;
  TextPieces pieces(text, separator);
  for (std::string_view piece; pieces.next(piece);) {
    if (seen.insert(piece)) kept.push_back(piece);
  }
  return joinViews(kept, separator);
}

Text normalizeHeaderNames(std::string_view block) {
  Text normalized;
  normalized.reserve(block.size());
  TextPieces lines(block, lineBreak);
  for (std::string_view line; lines.next(line);) {
    const std::size_t colon = line.find(':');  // ':' is never a GBK trail byte
    if (colon == std::string_view::npos) continue;
    if (!normalized.empty()) normalized += lineBreak;
    const std::size_t start = normalized.size();
    normalized += line;
    // Capitalise the first byte of the name and of every part after a '-'.
    for (std::size_t i = start; i < start + colon; ++i) {
      char& byte = normalized[i];
      const bool partStart = i == start || normalized[i - 1] == '-';
      if (partStart && byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
    }
  }
  return normalized;
}

Text headerValue(std::string_view block, std::string_view name) {
  TextPieces lines(block, lineBreak);
  for (std::string_view line; lines.next(line);) {
    if (line.compare(0, name.size(), name) != 0) continue;
    const Text marker = Text(name) + ": ";
    int last = -1;
    for (int at = findText(line, marker); at > 0; at = findText(line, marker, at + 1)) last = at;
    return last < 0 ? Text() : Text(line.substr(last - 1 + marker.size()));
  }
  return {};
}

}  // namespace vexor
