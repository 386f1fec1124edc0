// The iconv converters copy ASCII runs and convert only what lies between
// them; the result must be byte for byte what converting the whole text at
// once gives, bad and unmappable bytes included, wherever they sit against
// the ASCII around them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "iconv_reference.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

std::string hex(std::string_view bytes) {
  std::string out;
  char digits[4];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", c);
    out += digits;
  }
  return out;
}

void expectAsWholeText(std::string_view input) {
  EXPECT_EQ(hex(utf8ToText(input)), hex(iconv_reference::utf8ToGbk(input))) << "utf8ToText of " << hex(input);
  EXPECT_EQ(hex(textToUtf8(input)), hex(iconv_reference::gbkToUtf8(input))) << "textToUtf8 of " << hex(input);
}

TEST(AsciiRuns, BadBytesBesideAsciiConvertAsInTheWholeText) {
  const char* cases[] = {
      "\xE4\xB8" "a",          // UTF-8 cut short by ASCII
      "a\xE4" "b\xB8" "c",     // lead and continuation split by ASCII
      "ab\xE4\xB8",            // cut short at the end
      "\xED\xA0\x80" "x",      // an encoded surrogate
      "\xC0\x80" "x",          // overlong
      "\xF4\x90\x80\x80" "x",  // beyond U+10FFFF
      "\xF8\x88\x80\x80\x80" "x",
      "\xF0\x9F\x98\x80" "x",  // valid, outside GBK
      "\x81\x40" "a",          // GBK: second byte '@' is ASCII
      "\x81\x7E\x81\x7F" "a",  // '~' continues a character, DEL does not
      "\x81\x30" "a",          // a first byte followed by a byte no character takes
      "\x80" "a\xFF" "b",      // the euro sign, and a byte GBK never uses
      "a\x81",                 // a first byte at the very end
      "\xA1" "ab\xA1\xA1" "cd",
      "\xE4\xB8\xAD\xE6\x96\x87" "abc\xE4\xB8\xAD",
  };
  for (const char* input : cases) expectAsWholeText(input);
}

// Random texts built from ASCII (the bytes a GBK character may end with
// among them), GBK characters, UTF-8 characters of every length, and bytes
// that are none of these.
TEST(AsciiRuns, RandomTextsConvertAsTheWholeText) {
  std::mt19937 random(20261217);
  auto pick = [&](unsigned low, unsigned high) { return std::uniform_int_distribution<unsigned>(low, high)(random); };
  auto utf8Of = [](unsigned code) {
    std::string out;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    const unsigned pieces = pick(0, 12);
    for (unsigned i = 0; i < pieces; ++i) {
      switch (pick(0, 6)) {
        case 0: input += static_cast<char>(pick(0x01, 0x7F)); break;
        case 1: input += std::string(pick(1, 5), static_cast<char>(pick(0x40, 0x7E))); break;
        case 2: input += {static_cast<char>(pick(0x81, 0xFE)), static_cast<char>(pick(0x40, 0xFE))}; break;
        case 3: input += utf8Of(pick(0x80, 0xFFFF)); break;
        case 4: input += utf8Of(pick(0x4E00, 0x9FA5)); break;
        case 5: input += utf8Of(pick(0x10000, 0x10FFFF)).substr(0, pick(1, 4)); break;
        default: input += static_cast<char>(pick(0x80, 0xFF)); break;
      }
    }
    SCOPED_TRACE(hex(input));
    expectAsWholeText(input);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace vexor
