#include <climits>

#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "text/gbk_text.h"

using namespace vexor;

namespace {

// GBK characters whose second byte is an ASCII sign or letter: the trap for
// byte-wise searches.
const Text kBar = "\x81\x7C";    // 亅, trail byte '|'
const Text kUpperA = "\x81\x41";  // 丄, trail byte 'A'

TEST(GbkLiteral, ConvertsUtf8SourceToGbkBytes) {
  EXPECT_EQ(GBK("中文"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(GBK("亅"), kBar);
}

TEST(FindText, MatchesOnlyAtCharacterBoundaries) {
  struct Case {
    Text hay, needle;
    int start;
    bool ignoreCase;
    int expected;
  } cases[] = {
      {"abcabc", "bc", 1, false, 2},
      {"abcabc", "bc", 3, false, 5},
      {"abcabc", "bc", 6, false, -1},
      {"abc", "", 2, false, 2},
      {"abc", "x", 1, false, -1},
      {"", "a", 1, false, -1},
      {"abc", "abcd", 1, false, -1},
      {"aBc", "AbC", 1, true, 1},
      {"aBc", "AbC", 1, false, -1},
      {kBar, "|", 1, false, -1},
      {kBar + "|", "|", 1, false, 3},
      {"x" + kBar + kBar + "|", "|", 1, false, 6},
      {Text(20, 'x') + kBar + Text(9, 'y') + kBar + "|", "|", 1, false, 34},
      {Text(13, 'x') + kBar + "|", "|", 1, false, 16},
      {kUpperA, "a", 1, true, -1},
      {kUpperA, "A", 1, false, -1},
      {kUpperA + "A", "a", 1, true, 3},
      {GBK("数据中文"), GBK("中文"), 1, false, 5},
      // "\xCE\xC4\xD6\xD0" (文中) holds D6 D0 only across a character border.
      {"\xCE\xC4\xD6\xD0", "\xC4\xD6", 1, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hay + " / " + c.needle);
    EXPECT_EQ(findText(c.hay, c.needle, c.start, c.ignoreCase), c.expected);
  }
}

// Ignoring case finds what a search of both texts lowered by asciiLower
// finds, on random texts full of trail bytes that look like letters.
TEST(FindText, IgnoringCaseIsSearchingTheLoweredTexts) {
  const Text pieces[] = {"a", "A", "b", "B", "|", kBar, kUpperA, "\x81", "\xC1\x61", "\xC1\x41"};
  std::mt19937 random(17);
  auto randomText = [&](int most) {
    Text text;
    for (int n = std::uniform_int_distribution<int>(0, most)(random); n > 0; --n)
      text += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
    return text;
  };
  for (int round = 0; round < 20000; ++round) {
    const Text hay = randomText(12), needle = randomText(3);
    const int start = std::uniform_int_distribution<int>(0, 4)(random);
    ASSERT_EQ(findText(hay, needle, start, true), findText(asciiLower(hay), asciiLower(needle), start, false))
        << testing::PrintToString(hay) << " / " << testing::PrintToString(needle) << " from " << start;
  }
}

TEST(FindText, StartInsideTextStillKnowsBoundaries) {
  // Starting the search at the trail byte must not make it a match.
  EXPECT_EQ(findText(kBar + "|", "|", 2), 3);
}

TEST(SplitText, PiecesAndSeparators) {
  using Pieces = std::vector<Text>;
  struct Case {
    Text text, separator;
    Pieces expected;
  } cases[] = {
      {"", "|", {}},
      {"a", "|", {"a"}},
      {"a|b", "|", {"a", "b"}},
      {"a||b", "|", {"a", "", "b"}},
      {"|a", "|", {"", "a"}},
      {"a|", "|", {"a"}},
      {"a||", "|", {"a", ""}},
      {"a; b=2; c", "; ", {"a", "b=2", "c"}},
      {"a|" + kBar + "|b", "|", {"a", kBar, "b"}},
      {kBar + kBar, "|", {kBar + kBar}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(splitText(c.text, c.separator), c.expected);
  }
}

TEST(JoinText, SeparatorOnlyBetweenPieces) {
  EXPECT_EQ(joinText({"a", "", "b"}, "; "), "a; ; b");
  EXPECT_EQ(joinText({"a"}, "; "), "a");
  EXPECT_EQ(joinText({}, "; "), "");
}

TEST(TrimText, SpacesAndFullWidthSpacesOnly) {
  const Text full = "\xA1\xA1";
  struct Case {
    Text text, expected;
  } cases[] = {
      {"  a b  ", "a b"},
      {full + " a" + full + "b " + full, "a" + full + "b"},
      {"\ta\r\n", "\ta\r\n"},
      {"   ", ""},
      {full + full, ""},
      {"", ""},
      // B0 A1 is one character; the A1 after it is a lone byte, not a space.
      {"x\xB0\xA1\xA1", "x\xB0\xA1\xA1"},
      {"x\xB0\xA1" + full, "x\xB0\xA1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trimText(c.text), c.expected);
  }
}

TEST(TextToInt, DecimalWithSignAndSaturation) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"42", 42},        {"  -17abc", -17},        {"+8", 8},
      {"abc", 0},        {"", 0},                  {"-", 0},
      {"--5", 0},        {"12 34", 12},            {"0x1F", 0},
      {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"99999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN}, {"-99999999999", INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(textToInt(c.text), c.expected);
  }
}

TEST(RangeNames, RoundTripAndUnknowns) {
  EXPECT_EQ(rangeName(0), GBK("当天"));
  EXPECT_EQ(rangeName(1), GBK("本周"));
  EXPECT_EQ(rangeName(2), GBK("全部"));
  EXPECT_EQ(rangeName(3), GBK("增量"));
  EXPECT_EQ(rangeName(4), "");
  EXPECT_EQ(rangeName(-1), "");
  for (int range = 0; range <= 3; ++range) EXPECT_EQ(rangeCode(rangeName(range)), range);
  EXPECT_EQ(rangeCode("x"), 0);
  EXPECT_EQ(rangeCode(""), 0);
}

TEST(AsciiLower, LeavesTrailBytesAlone) {
  EXPECT_EQ(asciiLower("AbC-Z" + kUpperA + "Q"), "abc-z" + kUpperA + "q");
}

// Agrees with lowering the text's start by asciiLower and comparing.
TEST(StartsWithNoCase, ComparesAsAsciiLowerDoes) {
  struct Case {
    Text text, prefix;
    bool starts;
  };
  const Case cases[] = {{"Set-Cookie: a=1", "set-cookie:", true},
                        {"HTTPS://x", "https://", true},
                        {"http", "https://", false},
                        {"", "", true},
                        {kUpperA + "x", kUpperA, true},       // trail byte 'A' is not lowered
                        {kUpperA + "x", "\x81" "a", false},
                        {kUpperA, "\x81", true}};              // prefix ends inside a character
  for (const Case& c : cases) {
    EXPECT_EQ(startsWithNoCase(c.text, c.prefix), c.starts) << c.text << " / " << c.prefix;
    EXPECT_EQ(startsWithNoCase(c.text, c.prefix),
              c.text.size() >= c.prefix.size() && asciiLower(c.text.substr(0, c.prefix.size())) == c.prefix);
  }
}

TEST(ReplaceAll, EveryOccurrenceAtBoundaries) {
  EXPECT_EQ(replaceAll("a.b.c", ".", "::"), "a::b::c");
  EXPECT_EQ(replaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(replaceAll(kBar + "|", "|", "/"), kBar + "/");
  EXPECT_EQ(replaceAll(GBK("#引号x#引号"), GBK("#引号"), "\""), "\"x\"");
}

}  // namespace
