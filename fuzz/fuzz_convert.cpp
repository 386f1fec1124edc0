// Conversions and URL encoding on arbitrary bytes: nothing crashes, nothing
// yields a zero byte in a text, converted texts survive a round trip, and
// GBK and UTF-8 convert exactly as the whole text through iconv does.
#include <cstdint>
#include <cstdlib>

#include "iconv_reference.h"
#include "text/text_convert.h"

using namespace vexor;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool holdsZeroByte(const Text& text) { return text.find('\0') != Text::npos; }

int hexValue(char digit) {
  check((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'));
  return digit <= '9' ? digit - '0' : digit - 'A' + 10;
}

Text urlDecode(std::string_view encoded) {
  Text decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '+') {
      decoded += ' ';
    } else if (encoded[i] == '%') {
      check(i + 2 < encoded.size());
      decoded += static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
      i += 2;
    } else {
      decoded += encoded[i];
    }
  }
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Text text(input.substr(0, std::min(input.size(), input.find('\0'))));

  const Text fromUtf8 = utf8ToText(input);
  const Text fromWide = wideToText(input);
  check(!holdsZeroByte(fromUtf8) && !holdsZeroByte(fromWide));
  check(fromUtf8 == iconv_reference::utf8ToGbk(input));
  check(textToUtf8(input) == iconv_reference::gbkToUtf8(input));

  // After one pass every text is well formed and converts back unchanged.
  check(utf8ToText(textToUtf8(fromUtf8)) == fromUtf8);
  check(wideToText(textToWide(fromWide)) == fromWide);

  const Bytes wide = textToWide(input);
  check(wide.size() % 2 == 0);
  check(wide.empty() == text.empty());
  check(wide.empty() || wide.compare(wide.size() - 2, 2, std::string(2, '\0')) == 0);

  check(urlDecode(urlEncode(input, false, false)) == text);
  check(urlDecode(urlEncode(input, true, true)) == textToUtf8(text));

  static const std::string charsets[] = {"utf-8", "big5", "GB2312", "shift_jis", "UTF-16LE", "bogus"};
  Text decoded;
  if (!input.empty() && charsetToText(input.substr(1), charsets[data[0] % 6], decoded))
    check(!holdsZeroByte(decoded));

  if (size >= 2) {
    const std::size_t cut = data[0] % size;
    textBetween(text, text.substr(0, std::min(cut, text.size())), input.substr(cut, 2), data[1] % 8,
                data[1] & 1);
  }
  return 0;
}
