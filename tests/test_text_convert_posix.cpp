// The iconv converters copy ASCII runs, take characters met before from the
// tables of known characters and convert only the rest with iconv; the result
// must be byte for byte what converting the whole text at once gives, bad and
// unmappable bytes included, wherever they sit against the ASCII around them,
// the first time a character is met and every time after.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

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

std::string utf8Of(unsigned code) {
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

// Every GBK byte and byte pair, met for the first time and then again (from
// the table), alone, before ASCII and before itself.
TEST(KnownCharacters, EveryGbkPairConvertsAsIconvDoes) {
  for (unsigned first = 0x80; first <= 0xFF; ++first) {
    for (unsigned second = 0x01; second <= 0xFF; ++second) {
      const std::string pair = {static_cast<char>(first), static_cast<char>(second)};
      for (const std::string& input : {pair, pair + "a" + pair, pair + pair}) {
        const std::string expected = iconv_reference::gbkToUtf8(input);
        ASSERT_EQ(hex(textToUtf8(input)), hex(expected)) << hex(input);
        ASSERT_EQ(hex(textToUtf8(input)), hex(expected)) << hex(input) << " (again)";
      }
    }
  }
}

// Every code point up to U+FFFF (surrogates written out as the malformed
// bytes they make), and a few beyond, in UTF-8.
TEST(KnownCharacters, EveryBmpCharacterConvertsAsIconvDoes) {
  std::vector<unsigned> codes;
  for (unsigned code = 0x80; code <= 0xFFFF; ++code) codes.push_back(code);
  for (unsigned code : {0x10000u, 0x1F600u, 0x10FFFFu}) codes.push_back(code);
  for (unsigned code : codes) {
    const std::string character = utf8Of(code);
    const std::string input = character + "a" + character + character;
    const std::string expected = iconv_reference::utf8ToGbk(input);
    ASSERT_EQ(hex(utf8ToText(input)), hex(expected)) << hex(input);
    ASSERT_EQ(hex(utf8ToText(input)), hex(expected)) << hex(input) << " (again)";
  }
}

// A character's table entry is never taken for another spelling of it: an
// overlong form after the character itself stays malformed.
TEST(KnownCharacters, OverlongFormsAfterTheCharacterStayMalformed) {
  const char* cases[] = {
      "\xC3\x97" "\xE0\x83\x97",                  // U+00D7 (GBK A1C1), then in three bytes
      "\xD1\x91" "\xE0\x91\x91",                  // U+0451 (GBK A7D7), then in three bytes
      "\xE4\xB8\xAD" "\xF0\x84\xB8\xAD",          // U+4E2D, then in four bytes
      "\xE4\xB8\xAD" "\xE4\xB8" "\xE4\xB8\xAD",  // the character, cut short, whole again
  };
  for (const char* input : cases) {
    expectAsWholeText(input);
    expectAsWholeText(input);
  }
}

// Threads filling and reading the shared tables at once all get the texts
// one thread alone gets.
TEST(KnownCharacters, ThreadsSharingTheTablesConvertAlike) {
  std::vector<std::string> gbkTexts, utf8Texts;
  for (unsigned code = 0x4E00; code < 0x9FA5; code += 7) {
    utf8Texts.push_back(utf8Of(code) + "x" + utf8Of(code + 1) + utf8Of(code + 2));
  }
  for (const std::string& text : utf8Texts) gbkTexts.push_back(iconv_reference::utf8ToGbk(text));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < utf8Texts.size(); ++i) {
        const std::size_t at = (i * 7 + t * 131) % utf8Texts.size();
        mismatches[t] += utf8ToText(utf8Texts[at]) != gbkTexts[at];
        mismatches[t] += textToUtf8(gbkTexts[at]) != iconv_reference::gbkToUtf8(gbkTexts[at]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace vexor
