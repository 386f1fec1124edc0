// The conversions that need no character tables; the others live in one
// file per platform.
#include "text/text_convert.h"

#include "text/text_ends.h"

namespace vexor {

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    // Length 0 marks a byte that cannot start a character, such as a stray 0x80. Testing the whole
    // length first keeps the loop below inside the text when the last character is cut off.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

Text urlEncode(std::string_view value, bool keepUnreserved, bool asUtf8) {
  const Bytes bytes = asUtf8 ? textToUtf8(value) : Bytes(untilZeroByte(value));
  static constexpr char hexDigits[] = "0123456789ABCDEF";
  Text encoded;
  encoded.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    // Unsigned, because the value indexes hexDigits below: 0xE4 gives 'E' and '4', where a
    // negative char would index before the array.
    const auto byte = static_cast<unsigned char>(ch);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || std::string_view("-_.'()*").find(ch) !=
                                                                std::string_view::npos;
    if (keepUnreserved && unreserved) {
      encoded += ch;
    } else if (byte == ' ') {
      // A space becomes '+' whatever keepUnreserved says; with that flag false every other byte is
      // escaped, 'A' as %41.
      encoded += '+';
    } else {
      encoded += '%';
      encoded += hexDigits[byte >> 4];
      encoded += hexDigits[byte & 0x0F];
    }
  }
  return encoded;
}

Text textBetween(std::string_view source, std::string_view left, std::string_view right, int start,
                 bool ignoreCase) {
  const Text quote = "\"";
  const Text leftText = replaceAll(left, GBK("#引号"), quote);
  const Text rightText = replaceAll(right, GBK("#引号"), quote);
  const int leftAt = findText(source, leftText, start < 1 ? 1 : start, ignoreCase);
  if (leftAt < 0) return {};
  // Positions count from 1: for "a[bc]d" between "[" and "]", leftAt is 2, valueAt 3 and rightAt
  // 5, so substr(2, 2) gives "bc".
  const int valueAt = leftAt + static_cast<int>(leftText.size());
  const int rightAt = findText(source, rightText, valueAt, ignoreCase);
  // A missing delimiter gives the same empty text as two adjacent ones.
  if (rightAt < 0) return {};
  return Text(source.substr(valueAt - 1, rightAt - valueAt));
}

}  // namespace vexor
