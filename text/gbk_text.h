// Texts of the system: GBK (code page 936) byte strings, and the small helpers
// every subsystem shares. No Qt here: the whole core runs headless.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexor {

// A GBK byte string that never holds a zero byte. Bytes >= 0x80 start a
// two-byte character that searches never split.
using Text = std::string;
// Arbitrary bytes with a length; may hold zero bytes (reply bodies, UTF-16).
using Bytes = std::string;

inline constexpr int textCodePage = 936;
inline constexpr std::size_t transferChunkSize = 1u << 20;

// GBK text from a UTF-8 source literal, converted once per call site and cached:
//   if (find(reply, GBK("登录成功")) > 0) ...
// Source files are UTF-8; the system's texts are GBK.
Text gbkFromUtf8Literal(std::string_view utf8);
#define GBK(literal)                                                      \
  ([]() -> const ::vexor::Text& {                                         \
    static const ::vexor::Text converted = ::vexor::gbkFromUtf8Literal(literal); \
    return converted;                                                     \
  }())

// 1-based byte position of `needle` in `hay` at or after 1-based `start`,
// matching only at character boundaries; -1 when absent. An empty needle is
// found at `start`.
int findText(std::string_view hay, std::string_view needle, int start = 1,
             bool ignoreCase = false);
inline bool containsText(std::string_view hay, std::string_view needle) {
  return findText(hay, needle) > 0;
}

// Finds a needle only at character boundaries. The boundary cursor moves
// forward only, so repeated searches through one text (splitting, replacing)
// stay linear: a GBK trail byte can equal any ASCII letter or sign from 0x40
// on, so boundaries can only be known by walking from the start.
class BoundarySearch {
 public:
  explicit BoundarySearch(std::string_view hay) : hay_(hay) {}
  // 0-based position at or after `from`, or npos.
  std::size_t find(std::string_view needle, std::size_t from);
  // What find gives on asciiLower of the text, without lowering it all: at a
  // boundary, the text lowered from there holds `lowerNeedle`.
  std::size_t findNoCase(std::string_view lowerNeedle, std::size_t from);

 private:
  bool atBoundary(std::size_t pos);
  std::string_view hay_;
  std::size_t boundary_ = 0;
};

// The pieces splitText gives, one at a time, as views into the text (which
// must outlive the reader): for reading header blocks and cookie lists
// without copying them.
class TextPieces {
 public:
  TextPieces(std::string_view text, std::string_view separator);
  // The next piece; false when none is left.
  bool next(std::string_view& piece);

 private:
  std::string_view text_;
  std::string_view separator_;
  BoundarySearch search_;
  std::size_t from_ = 0;
};

// Pieces between separators: empty text gives none, adjacent separators give
// empty pieces, an empty rest after the last separator is dropped.
std::vector<Text> splitText(std::string_view text, std::string_view separator);

// Joins with the separator between pieces, none at either end.
Text joinText(const std::vector<Text>& pieces, std::string_view separator);
// The same for pieces viewed in other texts (as TextPieces gives them).
Text joinViews(const std::vector<std::string_view>& pieces, std::string_view separator);

// Removes spaces (0x20) and full-width spaces (A1 A1) from both ends.
Text trimText(std::string_view text);
// The part of `text` trimText keeps, without copying it.
std::string_view trimmedView(std::string_view text);

// Decimal: leading blanks, one sign, the leading digits; 0 without digits.
// Saturates at the 32-bit limits instead of overflowing.
int textToInt(std::string_view text);

// 0 "当天", 1 "本周", 2 "全部", 3 "增量" (since the last complete collection),
// anything else "".
Text rangeName(int range);
// Inverse of rangeName; any other text gives 0.
int rangeCode(std::string_view name);

// Where the run of ASCII bytes (below 0x80) that starts at `from` ends.
// Pages are mostly ASCII; this steps over eight bytes at a time.
std::size_t asciiRunEnd(std::string_view text, std::size_t from);

// ASCII lower-casing that leaves the second byte of a two-byte character alone.
Text asciiLower(std::string_view text);
// Whether `text` starts with `lowerPrefix` (already lower case) when lowered
// as asciiLower does; no copy, as it runs for every header line.
bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix);

// Replaces every occurrence (character boundaries only).
Text replaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace vexor
