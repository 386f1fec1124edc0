// The plainest way to convert between GBK and UTF-8 with iconv: the whole
// text through UTF-16 in one go, each refused byte (or UTF-16 character)
// replaced and skipped, an incomplete sequence at the end replaced once. The
// converters proper must give exactly this, however they get there.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace vexor::iconv_reference {

inline std::size_t refusedWideLength(std::string_view rest) {
  auto unit = [&](std::size_t at) {
    return static_cast<unsigned char>(rest[at]) | static_cast<unsigned char>(rest[at + 1]) << 8;
  };
  if (rest.size() >= 4 && unit(0) >= 0xD800 && unit(0) <= 0xDBFF && unit(2) >= 0xDC00 && unit(2) <= 0xDFFF)
    return 4;
  return 2;
}

inline std::string convert(const char* to, const char* from, std::string_view input, bool wideInput,
                           std::string_view replacement) {
  iconv_t cd = iconv_open(to, from);
  std::string output;
  char buffer[64];
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  while (inLeft > 0) {
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
    const int error = errno;
    output.append(buffer, out - buffer);
    if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    output += replacement;
    const std::size_t skip = error == EILSEQ ? (wideInput ? refusedWideLength({in, inLeft}) : 1) : inLeft;
    in += std::min(skip, inLeft);
    inLeft -= std::min(skip, inLeft);
  }
  iconv_close(cd);
  return output;
}

inline std::string_view untilZero(std::string_view text) { return text.substr(0, text.find('\0')); }

inline std::string utf8ToGbk(std::string_view utf8) {
  const std::string wide = convert("UTF-16LE", "UTF-8", untilZero(utf8), false, "\xFD\xFF");
  return convert("CP936", "UTF-16LE", wide, true, "?");
}

inline std::string gbkToUtf8(std::string_view gbk) {
  const std::string wide = convert("UTF-16LE", "CP936", untilZero(gbk), false, "\xFD\xFF");
  return convert("UTF-8", "UTF-16LE", wide, true, "\xEF\xBF\xBD");
}

}  // namespace vexor::iconv_reference
