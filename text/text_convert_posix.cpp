// Conversions over iconv. None of them reports an error: a malformed input
// sequence becomes U+FFFD, and a character that GBK cannot hold (U+FFFD
// included) becomes "?". Texts end at their first zero byte, wide texts at
// their first zero code unit.
#include "text/text_convert.h"

#include <cerrno>
#include <iconv.h>

#include "text/known_characters_posix.h"
#include "text/text_ends.h"

namespace vexor {

namespace {

// glibc's CP936 is the Windows table (0x80 is the euro sign); GB18030 is not.
constexpr const char* gbkCharset = "CP936";
// Plain "UTF-16" would write a byte-order mark.
constexpr const char* wideCharset = "UTF-16LE";
constexpr std::string_view wideReplacement = "\xFD\xFF";  // U+FFFD, little-endian
constexpr std::string_view utf8Replacement = "\xEF\xBF\xBD";

class Descriptor {
 public:
  Descriptor(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Descriptor() {
    if (valid()) iconv_close(cd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Opening a converter costs far more than a short conversion, so each thread
// keeps the few it uses.
struct ThreadConverters {
  Descriptor gbkToWide{wideCharset, gbkCharset};
  Descriptor wideToGbk{gbkCharset, wideCharset};
  Descriptor utf8ToWide{wideCharset, "UTF-8"};
  Descriptor gbkToUtf8{"UTF-8", gbkCharset};
  Descriptor utf8ToGbk{gbkCharset, "UTF-8"};
};

ThreadConverters& converters() {
  thread_local ThreadConverters cached;
  return cached;
}

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

unsigned wideUnitAt(std::string_view wide, std::size_t pos) {
  return static_cast<unsigned char>(wide[pos]) | static_cast<unsigned char>(wide[pos + 1]) << 8;
}

enum class Input { bytes, wide, utf8 };

// The length of the UTF-8 character `rest` starts with when the UTF-8 to
// UTF-16 converter takes it, 0 when it refuses it: output room for one
// character stops it after the first.
std::size_t utf8CharacterLength(std::string_view rest) {
  const iconv_t cd = converters().utf8ToWide.get();
  for (const std::size_t room : {2, 4}) {  // one unit, or a surrogate pair
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[4];
    char* in = const_cast<char*>(rest.data());
    std::size_t inLeft = rest.size();
    char* out = buffer;
    std::size_t outLeft = room;
    iconv(cd, &in, &inLeft, &out, &outLeft);
    if (inLeft < rest.size()) return rest.size() - inLeft;
    if (errno != E2BIG) return 0;
  }
  return 0;
}

// Bytes of the character iconv refused: one byte of a byte encoding; one
// UTF-16 character (a surrogate pair counts as one); in UTF-8 a whole
// character that decodes but has no place in the target, else one byte.
// These are the characters converting through UTF-16 in two steps refuses.
std::size_t refusedLength(std::string_view rest, Input input) {
  switch (input) {
    case Input::bytes: return 1;
    case Input::wide:
      if (rest.size() >= 4 && isHighSurrogate(wideUnitAt(rest, 0)) && isLowSurrogate(wideUnitAt(rest, 2)))
        return 4;
      return 2;
    case Input::utf8: return std::max<std::size_t>(1, utf8CharacterLength(rest));
  }
  return 1;
}

// Converts everything onto the end of `output`, putting `replacement` in place
// of each refused character and of an incomplete sequence at the end. When
// `inputEnds` is false more input follows that cannot complete a sequence, so
// an incomplete one is refused like any other bad byte.
void convertOnto(std::string& output, iconv_t cd, std::string_view input, Input kind,
                 std::string_view replacement, bool inputEnds = true) {
  if (input.empty()) return;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::size_t written = output.size();
  output.resize(written + input.size() * 2 + 16);
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  while (inLeft > 0) {
    char* out = output.data() + written;
    std::size_t outLeft = output.size() - written;
    const std::size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
    written = output.size() - outLeft;
    if (result != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      output.resize(output.size() * 2);
      continue;
    }
    output.resize(written);
    output += replacement;
    written = output.size();
    const std::size_t skip = errno == EILSEQ || !inputEnds
                                 ? std::min(inLeft, refusedLength({in, inLeft}, kind))
                                 : inLeft;
    in += skip;
    inLeft -= skip;
    output.resize(written + inLeft * 2 + 16);
  }
  // Flush any shift state the target keeps.
  for (;;) {
    char* out = output.data() + written;
    std::size_t outLeft = output.size() - written;
    const std::size_t result = iconv(cd, nullptr, nullptr, &out, &outLeft);
    written = output.size() - outLeft;
    if (result != static_cast<std::size_t>(-1) || errno != E2BIG) break;
    output.resize(output.size() * 2);
  }
  output.resize(written);
}

std::string convert(iconv_t cd, std::string_view input, Input kind, std::string_view replacement) {
  std::string output;
  convertOnto(output, cd, input, kind, replacement);
  return output;
}

bool isAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// ASCII is the same bytes in GBK and UTF-8, and pages are mostly ASCII: only
// the stretches between ASCII runs go through iconv, which keeps each
// malformed or unmappable character's replacement exactly as converting the
// whole text gives it.
//
// In UTF-8 no byte of a longer character is ASCII: a stretch is a run of
// bytes above 0x7F. In GBK a second byte may be ASCII: a stretch ends only at
// an ASCII byte that follows an ASCII byte (which no character can continue).
template <typename ConvertStretch>
std::string convertBetweenAsciiRuns(std::string_view input, bool gbkInput, ConvertStretch convertStretch) {
  std::string output;
  output.reserve(input.size() + input.size() / 4);
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t end = asciiRunEnd(input, at);
    output.append(input, at, end - at);
    at = end;
    while (end < input.size() && (!isAscii(input[end]) || (gbkInput && !isAscii(input[end - 1])))) ++end;
    if (end > at) convertStretch(output, input.substr(at, end - at), end == input.size());
    at = end;
  }
  return output;
}

Bytes decodeToWide(iconv_t cd, std::string_view bytes) {
  return convert(cd, bytes, Input::bytes, wideReplacement);
}

// Names that mean code page 936 in pages and in Windows' own converters;
// glibc's GB2312 alone would lose every GBK extension character.
const char* iconvCharsetName(const std::string& charset) {
  const Text lower = asciiLower(charset);
  for (const char* alias : {"gbk", "gb2312", "x-gbk", "cp936", "windows-936"})
    if (lower == alias) return gbkCharset;
  return charset.c_str();
}

}  // namespace

Bytes textToWide(std::string_view value) {
  value = untilZeroByte(value);
  if (value.empty()) return {};
  return decodeToWide(converters().gbkToWide.get(), value) + std::string(2, '\0');
}

Text wideToText(std::string_view wide) {
  return convert(converters().wideToGbk.get(), untilZeroUnit(wide), Input::wide, "?");
}

// Straight between GBK and UTF-8, without UTF-16 between them: the same
// characters are refused (refusedLength) and replaced as in two steps. The
// characters met before come from the tables of known characters; iconv
// takes a stretch from the first character they do not hold.
Bytes textToUtf8(std::string_view value) {
  const iconv_t cd = converters().gbkToUtf8.get();
  return convertBetweenAsciiRuns(untilZeroByte(value), true,
                                 [&](std::string& output, std::string_view stretch, bool inputEnds) {
                                   const std::size_t known = known_characters::appendGbkAsUtf8(output, stretch, cd);
                                   convertOnto(output, cd, stretch.substr(known), Input::bytes, utf8Replacement,
                                               inputEnds);
                                 });
}

Text utf8ToText(std::string_view utf8) {
  const iconv_t cd = converters().utf8ToGbk.get();
  return convertBetweenAsciiRuns(untilZeroByte(utf8), false,
                                 [&](std::string& output, std::string_view stretch, bool inputEnds) {
                                   const std::size_t known = known_characters::appendUtf8AsGbk(output, stretch, cd);
                                   convertOnto(output, cd, stretch.substr(known), Input::utf8, "?", inputEnds);
                                 });
}

bool charsetToText(std::string_view bytes, const std::string& charset, Text& out) {
  // iconv reads "" as the locale's charset and "//" as conversion options;
  // neither is a charset a page can name.
  if (charset.empty() || charset.find('/') != std::string::npos) return false;
  // Nearly every page that names a charset names UTF-8: use this thread's
  // converter instead of opening one per page.
  const Text lowered = asciiLower(charset);
  if (lowered == "utf-8" || lowered == "utf8") {
    out = utf8ToText(bytes);
    return true;
  }
  const Descriptor toWide(wideCharset, iconvCharsetName(charset));
  if (!toWide.valid()) return false;
  out = wideToText(decodeToWide(toWide.get(), bytes));
  return true;
}

}  // namespace vexor
