/*
 * Searches, splits, joins, trims and lower-cases GBK byte strings without mistaking half of a
 * two-byte character for a character of its own. Searching rests on a cursor that walks the text
 * from its start and tells whether a byte position begins a character. Finding, splitting and
 * replacing each hold one such search for one text and ask it for rising positions, so the walk is
 * done once. Lower-casing, prefix comparison and trimming take their own steps of one or two bytes
 * instead.
 */
#include "text/gbk_text.h"

#include <algorithm>

#include <climits>
#include <cstdint>
#include <cstring>

#include "text/text_convert.h"

namespace vexor {

namespace {

bool isLeadByte(unsigned char byte) { return byte >= 0x80; }


}  // namespace

// A byte search proposes candidates and atBoundary accepts or refuses them. With the needle "|"
// (0x7C) in the bytes B1 7C 7C, the candidate at 1 is a trail byte and is refused, and the one at
// 2 is returned. The cursor is kept between calls, so `from` must not go back: a match that lies
// before the cursor is refused even if it begins a character.
std::size_t BoundarySearch::find(std::string_view needle, std::size_t from) {
  if (from > hay_.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  std::size_t pos = from;
  while (pos + needle.size() <= hay_.size()) {
    const std::size_t candidate = hay_.find(needle, pos);
    if (candidate == std::string_view::npos) break;
    if (atBoundary(candidate)) return candidate;
    pos = candidate + 1;
  }
  return std::string_view::npos;
}

std::size_t BoundarySearch::findNoCase(std::string_view lowerNeedle, std::size_t from) {
  if (from > hay_.size()) return std::string_view::npos;
  if (lowerNeedle.empty()) return from;
  const char first = lowerNeedle[0];
  const char firstUpper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  for (std::size_t pos = from; pos + lowerNeedle.size() <= hay_.size(); ++pos) {
    // Also true for a digit, a sign or a lead byte. The size test is repeated after the jump
    // because `pos` may now be too near the end for the needle to fit.
    if (first == firstUpper) {  // no case to the first byte: a plain byte search finds it
      pos = hay_.find(first, pos);
      if (pos == std::string_view::npos || pos + lowerNeedle.size() > hay_.size()) break;
    } else if (hay_[pos] != first && hay_[pos] != firstUpper) {
      continue;
    }
    if (atBoundary(pos) && startsWithNoCase(hay_.substr(pos), lowerNeedle)) return pos;
  }
  return std::string_view::npos;
}

bool BoundarySearch::atBoundary(std::size_t pos) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(hay_.data());
  while (boundary_ < pos) {
    // Markup is mostly ASCII: single-byte characters are stepped over in runs.
    boundary_ = std::min(asciiRunEnd(hay_.substr(0, pos), boundary_), pos);
    // Stepping two bytes over a lead byte may carry the cursor to pos + 1. That is how a trail
    // byte shows itself: the cursor has passed `pos` without stopping on it.
    if (boundary_ < pos) boundary_ += isLeadByte(bytes[boundary_]) ? 2 : 1;
  }
  return boundary_ == pos;
}

std::size_t asciiRunEnd(std::string_view text, std::size_t from) {
  std::size_t at = from;
  for (std::uint64_t word; at + 8 <= text.size(); at += 8) {
    // Copying into the word avoids an unaligned read. The mask tests the top bit of all eight
    // bytes at once; the byte loop below then finds the exact end inside the word, or handles the
    // last few bytes.
    std::memcpy(&word, text.data() + at, sizeof word);
    if ((word & 0x8080808080808080ull) != 0) break;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

TextPieces::TextPieces(std::string_view text, std::string_view separator)
    : text_(text), separator_(separator), search_(text) {}

// For "a,,b," the calls give "a", "" and "b"; the last separator leaves from_ at the end of the
// text, so the fourth call returns false. An empty separator gives the whole text as one piece.
bool TextPieces::next(std::string_view& piece) {
  if (from_ >= text_.size()) return false;
  const std::size_t at = separator_.empty() ? std::string_view::npos : search_.find(separator_, from_);
  if (at == std::string_view::npos) {
    piece = text_.substr(from_);
    from_ = text_.size();
  } else {
    piece = text_.substr(from_, at - from_);
    from_ = at + separator_.size();  // an empty rest after it is no piece
  }
  return true;
}

Text gbkFromUtf8Literal(std::string_view utf8) { return utf8ToText(utf8); }

int findText(std::string_view hay, std::string_view needle, int start, bool ignoreCase) {
  // A start below 1 searches from the first byte; a start more than one past the end finds
  // nothing, even for an empty needle.
  if (start < 1) start = 1;
  const std::size_t from = static_cast<std::size_t>(start) - 1;
  BoundarySearch search(hay);
  const std::size_t found = ignoreCase ? search.findNoCase(asciiLower(needle), from) : search.find(needle, from);
  return found == std::string_view::npos ? -1 : static_cast<int>(found) + 1;
}

std::vector<Text> splitText(std::string_view text, std::string_view separator) {
  std::vector<Text> pieces;
  TextPieces reader(text, separator);
  for (std::string_view piece; reader.next(piece);) pieces.emplace_back(piece);
  return pieces;
}

namespace {

template <typename Piece>
Text joinPieces(const std::vector<Piece>& pieces, std::string_view separator) {
  std::size_t length = 0;
  // Counts one separator too many, which only makes the reservation slightly larger than needed.
  for (const Piece& piece : pieces) length += piece.size() + separator.size();
  Text joined;
  joined.reserve(length);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += separator;
    joined += pieces[i];
  }
  return joined;
}

}  // namespace

Text joinText(const std::vector<Text>& pieces, std::string_view separator) { return joinPieces(pieces, separator); }

Text joinViews(const std::vector<std::string_view>& pieces, std::string_view separator) {
  return joinPieces(pieces, separator);
}

Text trimText(std::string_view text) { return Text(trimmedView(text)); }

std::string_view trimmedView(std::string_view text) {
  // Walk whole characters so an A1 A1 pair that straddles two characters is
  // never taken for a full-width space.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // `first` equal to the text's size means that nothing but blanks was seen so far. For " a b "
  // the loop ends with first 1 and end 4, so the inner space stays; for blanks alone, end stays 0
  // and the result is empty.
  std::size_t first = text.size(), end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t width = isLeadByte(bytes[i]) && i + 1 < text.size() ? 2 : 1;
    bool blank = bytes[i] == 0x20 || (width == 2 && bytes[i] == 0xA1 && bytes[i + 1] == 0xA1);
    if (!blank) {
      if (first == text.size()) first = i;
      end = i + width;
    }
    i += width;
  }
  return first < end ? text.substr(first, end - first) : std::string_view();
}

int textToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  // The negative limit is one larger in size, 2147483648, so that INT_MIN can be reached. Stopping
  // at the limit also keeps `value` far from overflowing long long, however many digits follow.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value >= limit) {
      value = limit;
      break;
    }
  }
  return static_cast<int>(negative ? -value : value);
}

Text rangeName(int range) {
  switch (range) {
    case 0: return GBK("当天");
    case 1: return GBK("本周");
    case 2: return GBK("全部");
    case 3: return GBK("增量");
    default: return {};
  }
}

int rangeCode(std::string_view name) {
  // Code 0 is left out of the loop because its name and an unknown name give the same result.
  for (int range = 1; range <= 3; ++range)
    if (name == rangeName(range)) return range;
  return 0;
}

Text asciiLower(std::string_view text) {
  Text lower(text);
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(lower[i]);
    if (isLeadByte(byte)) {
      ++i;
    } else if (byte >= 'A' && byte <= 'Z') {
      lower[i] = static_cast<char>(byte - 'A' + 'a');
    }
  }
  return lower;
}

bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (isLeadByte(byte)) {  // both bytes of a two-byte character compare as they are
      // A prefix that ends in a lead byte has only one byte left to compare. The size check at the
      // top keeps text[i] in range.
      const std::size_t width = std::min<std::size_t>(2, lowerPrefix.size() - i);
      if (text.substr(i, width) != lowerPrefix.substr(i, width)) return false;
      ++i;
    } else if ((byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte) != static_cast<unsigned char>(lowerPrefix[i])) {
      return false;
    }
  }
  return true;
}

// Only the source text is searched, so inserted text is not replaced again: "aaa" with "aa"
// changed to "b" gives "ba".
Text replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return Text(text);
  Text result;
  BoundarySearch search(text);
  std::size_t pos = 0;
  for (std::size_t at; (at = search.find(from, pos)) != std::string_view::npos;) {
    result.append(text.substr(pos, at - pos)).append(to);
    pos = at + from.size();
  }
  result.append(text.substr(pos));
  return result;
}

}  // namespace vexor
