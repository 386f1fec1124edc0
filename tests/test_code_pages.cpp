// The character tables behind the conversions, whichever the platform has
// (iconv on Linux, Windows code pages): the whole of GBK and of the BMP round
// trip, other charsets decode the same, and malformed input is replaced one
// byte at a time as iconv does.
#include <gtest/gtest.h>

#include <cstdio>

#include "test_platform.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

Text gbkCharacter(unsigned lead, unsigned trail) {
  return Text{static_cast<char>(lead), static_cast<char>(trail)};
}

unsigned wideUnit(std::string_view wide) {
  return static_cast<unsigned char>(wide[0]) | static_cast<unsigned char>(wide[1]) << 8;
}

TEST(CodePages, EveryGbkCharacterRoundTripsThroughUtf8AndUtf16) {
  int decoded = 0;
  std::string failures;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const Text character = gbkCharacter(lead, trail);
      const Bytes utf8 = textToUtf8(character);
      if (utf8.find("\xEF\xBF\xBD") != Bytes::npos) continue;  // a hole in the table
      // The user-defined areas go to the private use area one way only.
      const unsigned unit = wideUnit(textToWide(character));
      if (unit >= 0xE000 && unit <= 0xF8FF) continue;
      ++decoded;
      if (utf8ToText(utf8) != character || wideToText(textToWide(character)) != character)
        failures += " " + std::to_string(lead * 256 + trail);
    }
  }
  EXPECT_EQ(failures, "");
  // GBK defines 21886 characters; a few of them sit in the private use area.
  EXPECT_GE(decoded, 21700);
}

TEST(CodePages, EveryBmpCharacterThatGbkHoldsRoundTrips) {
  int held = 0;
  std::string failures;
  for (unsigned unit = 0x80; unit <= 0xFFFF; ++unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    const Bytes wide{static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    const Text text = wideToText(wide);
    if (text == "?") continue;
    ++held;
    if (textToWide(text) != wide + std::string(2, '\0')) failures += " " + std::to_string(unit);
  }
  EXPECT_EQ(failures, "");
  EXPECT_GE(held, 21000);
}

TEST(CodePages, MalformedUtf8IsReplacedByteByByte) {
  struct Case {
    const char* name;
    Bytes utf8;
    Text expected;
  } cases[] = {
      {"cut short before another character", "\xE4\xB8x", "??x"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"encoded surrogate", "\xED\xA0\x80", "???"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"cut short at the end", "a\xF0\x9F\x98", "a?"},
      {"well formed around a fault", "\xE4\xB8\xAD\xFF\xE6\x96\x87", GBK("中") + "?" + GBK("文")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8ToText(c.utf8), c.expected);
  }
}

TEST(CodePages, MalformedGbkBecomesReplacementCharacters) {
  const Bytes replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    Text gbk;
    Bytes utf8;
  } cases[] = {
      {"lead byte before a space", "\x81 ", replacement + " "},
      {"lead byte before DEL", "\x81\x7F", replacement + "\x7F"},
      {"lead byte at the end", "a\x81", "a" + replacement},
      {"0xFF", "\xFF" "a", replacement + "a"},
      {"fault between characters", GBK("中") + "\xFF" + GBK("文"),
       "\xE4\xB8\xAD" + replacement + "\xE6\x96\x87"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textToUtf8(c.gbk), c.utf8);
  }
}

TEST(CodePages, NamedCharsetsDecodeAlike) {
  struct Case {
    std::string charset;
    Bytes bytes;
    Bytes asUtf8;  // the same text, for the expected GBK
  } cases[] = {
      {"Shift_JIS", "\x83\x65\x83\x58\x83\x67", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"},
      {"windows-1251", "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"KOI8-R", "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"iso-8859-15", "\xA4", "\xE2\x82\xAC"},
      {"windows-1252", "\x80", "\xE2\x82\xAC"},
      {"euc-kr", "\xC7\xD1", "\xED\x95\x9C"},  // Hangul: not in GBK, so "?"
      {"GB18030", "\xD6\xD0\x81\x30\x81\x30", "\xE4\xB8\xAD\xC2\x80"},
      {"us-ascii", "plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    if (c.charset == "GB18030" && testing::runningUnderWine()) {
      std::printf("GB18030 skipped: Wine has no code page 54936\n");
      continue;
    }
    Text out;
    ASSERT_TRUE(charsetToText(c.bytes, c.charset, out));
    EXPECT_EQ(out, utf8ToText(c.asUtf8));
  }
}

}  // namespace
}  // namespace vexor
