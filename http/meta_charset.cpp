#include "http/meta_charset.h"

#include "text/regex_matcher.h"

namespace vexor {

namespace {

constexpr std::string_view charsetPattern = "<meta.+?charset=[^\\w]?([-\\w]+)";

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// "<meta" in any letter case, wherever its bytes stand: every match of the
// pattern holds them, so a line without them holds no match.
bool mayHoldMetaTag(std::string_view line) {
  for (std::size_t at = line.find('<'); at != std::string_view::npos && at + 5 <= line.size();
       at = line.find('<', at + 1)) {
    if (startsWithNoCase(line.substr(at + 1), "meta")) return true;
  }
  return false;
}

}  // namespace

// Matched line by line rather than over the whole head, which spares
// converting and matching most of every page's head: "." never crosses a line
// break, so a match lies within the line it starts on, save that [^\w]? may
// take the break and the name then runs on at the next line's start. A line
// start is a character boundary (no GBK second byte is CR or LF), so each
// line reads as it does within the head.
Text metaCharset(std::string_view head) {
  for (std::size_t lineStart = 0; lineStart < head.size();) {
    std::size_t lineEnd = lineStart;
    while (lineEnd < head.size() && !isLineBreak(head[lineEnd])) ++lineEnd;
    if (mayHoldMetaTag(head.substr(lineStart, lineEnd - lineStart))) {
      std::size_t end = lineEnd;
      if (end < head.size()) {
        ++end;  // the break
        while (end < head.size() && isNameByte(head[end])) ++end;
      }
      RegexMatcher matcher;
      // The first match names the charset: no need to look for more.
      if (matcher.execute(charsetPattern, head.substr(lineStart, end - lineStart), false, true, false) &&
          matcher.matchCount() > 0)
        return matcher.subMatch(1, 1);
    }
    lineStart = lineEnd + 1;
  }
  return {};
}

}  // namespace vexor
