#include "text/known_characters_posix.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace vexor::known_characters {

namespace {

// An entry: 0 until iconv is asked. Then `asked`, a kind, and for a converted
// character its output (at most three bytes, the first in the low byte) with
// their count. Entries only ever go from 0 to one final value, the same for
// every thread that asks, so relaxed atomic loads and stores suffice.
using Entry = std::uint32_t;
constexpr Entry asked = 1u << 31;
constexpr Entry converted = 1u << 30;
constexpr Entry firstOfTwo = 1u << 29;  // a GBK byte that starts a two-byte character
constexpr int lengthShift = 24;

std::atomic<Entry> gbkSingleBytes[0x80];        // bytes 0x80-0xFF
std::atomic<Entry> gbkPairs[0x80 * 0x100];      // first byte 0x80-0xFF, second any
std::atomic<Entry> unicodeToGbk[0x10000];        // U+0000-U+FFFF

bool isConverted(Entry entry) { return (entry & converted) != 0; }

void appendOutput(std::string& output, Entry entry) {
  const int length = static_cast<int>(entry >> lengthShift & 0x3);
  for (int i = 0; i < length; ++i) output += static_cast<char>(entry >> (8 * i) & 0xFF);
}

// What iconv makes of exactly these bytes, as an entry.
Entry askIconv(iconv_t cd, std::string_view bytes) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buffer[8];
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* out = buffer;
  std::size_t outLeft = sizeof buffer;
  const std::size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
  const int error = errno;
  const std::size_t length = sizeof buffer - outLeft;
  if (result != static_cast<std::size_t>(-1) && inLeft == 0 && length >= 1 && length <= 3) {
    Entry entry = asked | converted | static_cast<Entry>(length) << lengthShift;
    for (std::size_t i = 0; i < length; ++i)
      entry |= static_cast<Entry>(static_cast<unsigned char>(buffer[i])) << (8 * i);
    return entry;
  }
  if (result == static_cast<std::size_t>(-1) && error == EINVAL && inLeft == bytes.size()) return asked | firstOfTwo;
  return asked;  // refused, or not something the tables hold
}

Entry lookUp(std::atomic<Entry>& slot, iconv_t cd, std::string_view bytes) {
  Entry entry = slot.load(std::memory_order_relaxed);
  if (entry == 0) {
    entry = askIconv(cd, bytes);
    slot.store(entry, std::memory_order_relaxed);
  }
  return entry;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the well-formed UTF-8 character of two or three bytes
// `utf8` starts with (shortest form, no surrogate), and its length; 0 for
// anything else, which is left to iconv.
std::size_t decodeUtf8(std::string_view utf8, unsigned& code) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t size = utf8.size();
  if (size >= 2 && bytes[0] >= 0xC2 && bytes[0] <= 0xDF && isContinuation(bytes[1])) {
    code = (bytes[0] & 0x1Fu) << 6 | (bytes[1] & 0x3Fu);
    return 2;
  }
  if (size >= 3 && bytes[0] >= 0xE0 && bytes[0] <= 0xEF && isContinuation(bytes[1]) && isContinuation(bytes[2])) {
    code = (bytes[0] & 0x0Fu) << 12 | (bytes[1] & 0x3Fu) << 6 | (bytes[2] & 0x3Fu);
    const bool overlong = code < 0x800;
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return overlong || surrogate ? 0 : 3;
  }
  return 0;
}

}  // namespace

std::size_t appendGbkAsUtf8(std::string& output, std::string_view gbk, iconv_t gbkToUtf8) {
  std::size_t at = 0;
  while (at < gbk.size()) {
    const auto first = static_cast<unsigned char>(gbk[at]);
    if (first < 0x80) {  // ASCII is the same bytes in both
      output += static_cast<char>(first);
      ++at;
      continue;
    }
    const Entry single = lookUp(gbkSingleBytes[first - 0x80], gbkToUtf8, gbk.substr(at, 1));
    if (isConverted(single)) {
      appendOutput(output, single);
      ++at;
      continue;
    }
    if (!(single & firstOfTwo) || at + 1 >= gbk.size()) break;
    const auto second = static_cast<unsigned char>(gbk[at + 1]);
    const Entry pair = lookUp(gbkPairs[(first - 0x80) << 8 | second], gbkToUtf8, gbk.substr(at, 2));
    if (!isConverted(pair)) break;
    appendOutput(output, pair);
    at += 2;
  }
  return at;
}

std::size_t appendUtf8AsGbk(std::string& output, std::string_view utf8, iconv_t utf8ToGbk) {
  std::size_t at = 0;
  while (at < utf8.size()) {
    if (static_cast<unsigned char>(utf8[at]) < 0x80) {
      output += utf8[at];
      ++at;
      continue;
    }
    unsigned code = 0;
    const std::size_t length = decodeUtf8(utf8.substr(at), code);
    if (length == 0) break;
    const Entry entry = lookUp(unicodeToGbk[code], utf8ToGbk, utf8.substr(at, length));
    if (!isConverted(entry)) break;
    appendOutput(output, entry);
    at += length;
  }
  return at;
}

}  // namespace vexor::known_characters
