// Conversions over Windows' own code pages, always named (936, 65001, ...):
// the ANSI code page is whatever the machine says. They behave as the iconv
// ones do: a malformed input sequence becomes U+FFFD, and a character that
// GBK cannot hold (U+FFFD included) becomes "?". Texts end at their first
// zero byte, wide texts at their first zero code unit.
#include <windows.h>

#include <cstring>
#include <utility>

#include "text/text_convert.h"
#include "text/text_ends.h"

namespace vexor {
namespace {

constexpr UINT gbkPage = 936;
constexpr std::string_view wideReplacement = "\xFD\xFF";  // U+FFFD, little-endian

// The code pages of the charset names pages use, for those that are neither
// GBK nor UTF-8. A name missing here is unknown, as it would be to iconv.
constexpr std::pair<const char*, UINT> namedPages[] = {
    {"gbk", 936},          {"gb2312", 936},        {"x-gbk", 936},        {"cp936", 936},
    {"windows-936", 936},  {"gb18030", 54936},     {"big5", 950},         {"cp950", 950},
    {"big5-hkscs", 950},   {"shift_jis", 932},     {"shift-jis", 932},    {"sjis", 932},
    {"x-sjis", 932},       {"windows-31j", 932},   {"cp932", 932},        {"euc-jp", 20932},
    {"iso-2022-jp", 50220}, {"euc-kr", 949},       {"ks_c_5601-1987", 949}, {"cp949", 949},
    {"windows-949", 949},  {"us-ascii", 20127},    {"ascii", 20127},      {"iso-8859-1", 28591},
    {"latin1", 28591},     {"iso-8859-2", 28592},  {"iso-8859-3", 28593}, {"iso-8859-4", 28594},
    {"iso-8859-5", 28595}, {"iso-8859-6", 28596},  {"iso-8859-7", 28597}, {"iso-8859-8", 28598},
    {"iso-8859-9", 28599}, {"iso-8859-13", 28603}, {"iso-8859-15", 28605}, {"koi8-r", 20866},
    {"koi8-u", 21866},     {"windows-874", 874},   {"tis-620", 874},      {"windows-1250", 1250},
    {"windows-1251", 1251}, {"windows-1252", 1252}, {"windows-1253", 1253}, {"windows-1254", 1254},
    {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258},
    {"cp1250", 1250},      {"cp1251", 1251},       {"cp1252", 1252},      {"hz-gb-2312", 52936},
};

UINT pageOfCharset(const std::string& charset) {
  const Text lower = asciiLower(charset);
  for (const auto& [name, page] : namedPages)
    if (lower == name) return page;
  return 0;
}

// Converts text that is known to be well formed in `page`; flags 0 lets the
// code pages that refuse every flag work too.
Bytes decodeRun(UINT page, DWORD flags, std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int units = MultiByteToWideChar(page, flags, bytes.data(), size, nullptr, 0);
  if (units <= 0) return {};
  Bytes wide(static_cast<std::size_t>(units) * 2, '\0');
  MultiByteToWideChar(page, flags, bytes.data(), size, reinterpret_cast<wchar_t*>(wide.data()),
                      units);
  return wide;
}

// The length of the GBK character at the start of `rest`: 1 or 2 when well
// formed, 0 when not, -1 when a lead byte ends the text.
int gbkCharacterLength(std::string_view rest) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  if (lead <= 0x80) return 1;  // 0x80 is the euro sign in code page 936
  if (lead == 0xFF) return 0;
  if (rest.size() < 2) return -1;
  const auto trail = static_cast<unsigned char>(rest[1]);
  return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 0;
}

// The length of the UTF-8 character at the start of `rest` as iconv judges
// it: 1 to 4 when well formed, 0 when not, -1 when the text ends inside a
// character that was well formed so far.
int utf8CharacterLength(std::string_view rest) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (int k = 1; k < length; ++k) {
    if (static_cast<std::size_t>(k) >= rest.size()) return -1;
    const auto byte = static_cast<unsigned char>(rest[k]);
    if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

// Decodes `bytes` to UTF-16LE, U+FFFD for each byte that starts no character
// and one for a character cut off at the end. Whole text in one call when it
// is well formed; otherwise the well-formed runs between the faults.
template <typename CharacterLength>
Bytes decodeToWide(UINT page, std::string_view bytes, CharacterLength characterLength) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  if (MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0) > 0)
    return decodeRun(page, MB_ERR_INVALID_CHARS, bytes);
  Bytes wide;
  std::size_t runStart = 0, at = 0;
  while (at < bytes.size()) {
    const int length = characterLength(bytes.substr(at));
    if (length > 0) {
      at += static_cast<std::size_t>(length);
      continue;
    }
    wide += decodeRun(page, 0, bytes.substr(runStart, at - runStart));
    wide += wideReplacement;
    at = length < 0 ? bytes.size() : at + 1;
    runStart = at;
  }
  return wide + decodeRun(page, 0, bytes.substr(runStart));
}

Bytes gbkToWide(std::string_view text) { return decodeToWide(gbkPage, text, gbkCharacterLength); }

Bytes utf8ToWide(std::string_view utf8) { return decodeToWide(CP_UTF8, utf8, utf8CharacterLength); }

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Appends the units in GBK; false when one of them has no GBK form (a lone
// surrogate included).
bool encodeGbk(const wchar_t* units, int count, std::string& out) {
  if (count == 0) return true;
  BOOL usedDefault = FALSE;
  const int size = WideCharToMultiByte(gbkPage, WC_NO_BEST_FIT_CHARS, units, count, nullptr, 0,
                                       nullptr, &usedDefault);
  if (size <= 0 || usedDefault) return false;
  const std::size_t before = out.size();
  out.resize(before + static_cast<std::size_t>(size));
  WideCharToMultiByte(gbkPage, WC_NO_BEST_FIT_CHARS, units, count, out.data() + before, size,
                      nullptr, &usedDefault);
  // Code page 936 writes U+F8F5 as a lone 0xFF, a byte GBK never holds.
  return !usedDefault && out.find('\xFF', before) == std::string::npos;
}

std::wstring unitsOf(std::string_view wide) {
  std::wstring units(wide.size() / 2, L'\0');
  std::memcpy(units.data(), wide.data(), units.size() * 2);
  return units;
}

}  // namespace

Bytes textToWide(std::string_view value) {
  value = untilZeroByte(value);
  if (value.empty()) return {};
  return gbkToWide(value) + std::string(2, '\0');
}

Text wideToText(std::string_view wide) {
  const std::wstring units = unitsOf(untilZeroUnit(wide));
  Text text;
  if (encodeGbk(units.data(), static_cast<int>(units.size()), text)) return text;
  // One character at a time, "?" for each that GBK cannot hold; a surrogate
  // pair is one character.
  text.clear();
  for (std::size_t at = 0; at < units.size();) {
    const bool pair = isHighSurrogate(units[at]) && at + 1 < units.size() &&
                      isLowSurrogate(units[at + 1]);
    const int count = pair ? 2 : 1;
    const std::size_t before = text.size();
    if (!encodeGbk(units.data() + at, count, text)) {
      text.resize(before);
      text += '?';
    }
    at += static_cast<std::size_t>(count);
  }
  return text;
}

Bytes textToUtf8(std::string_view value) {
  // Decoded GBK is well formed UTF-16, so nothing is lost on the way out.
  const std::wstring units = unitsOf(gbkToWide(untilZeroByte(value)));
  if (units.empty()) return {};
  const int count = static_cast<int>(units.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, units.data(), count, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  Bytes utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, units.data(), count, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

Text utf8ToText(std::string_view utf8) { return wideToText(utf8ToWide(untilZeroByte(utf8))); }

bool charsetToText(std::string_view bytes, const std::string& charset, Text& out) {
  // Nearly every page that names a charset names UTF-8.
  const Text lowered = asciiLower(charset);
  if (lowered == "utf-8" || lowered == "utf8") {
    out = utf8ToText(bytes);
    return true;
  }
  const UINT page = pageOfCharset(charset);
  if (page == 0 || !IsValidCodePage(page)) return false;
  out = wideToText(page == gbkPage ? gbkToWide(bytes) : decodeRun(page, 0, bytes));
  return true;
}

}  // namespace vexor
