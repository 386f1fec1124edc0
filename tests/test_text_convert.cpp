/*
 * Pins down how code page 936 text is converted to and from UTF-8 and little-endian UTF-16,
 * URL-encoded, decoded from a named charset and cut out between delimiters. Most tests run a table
 * of inputs against exact expected bytes; others convert there and back, in one thread or in four
 * at once. Bad or unmappable input yields a replacement character and the rest is still converted,
 * while an unknown charset is reported through the return value. A zero byte ends the input of the
 * URL, wide and UTF-8 conversions.
 */
#include <thread>

#include <gtest/gtest.h>

#include "text/text_convert.h"

using namespace vexor;

namespace {

// The value is GBK, so asUtf8 decides which bytes get escaped: the same two characters give six
// escapes as UTF-8 and four as GBK. A space becomes '+' even when keepUnreserved is false and
// letters are escaped.
TEST(UrlEncode, FlagsAndReservedBytes) {
  struct Case {
    Text value;
    bool keepUnreserved, asUtf8;
    Text expected;
  } cases[] = {
      {GBK("中文"), true, true, "%E4%B8%AD%E6%96%87"},
      {GBK("中文"), true, false, "%D6%D0%CE%C4"},
      {"a b", true, true, "a+b"},
      {"!~", true, true, "%21%7E"},
      {"'()*-_.", true, true, "'()*-_."},
      {"AZaz09", true, true, "AZaz09"},
      {"ab", false, false, "%61%62"},
      {"a b", false, true, "%61+%62"},
      {"&=%+/?#", true, true, "%26%3D%25%2B%2F%3F%23"},
      {"", true, true, ""},
      {Text("a\0b", 3), true, false, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(urlEncode(c.value, c.keepUnreserved, c.asUtf8), c.expected);
  }
}

TEST(Wide, TerminatedUtf16LittleEndian) {
  // Two units plus a two-byte terminator make six bytes; the explicit length keeps the zeros
  // inside the literal.
  EXPECT_EQ(textToWide("Ab"), Bytes("A\0b\0\0\0", 6));
  EXPECT_EQ(textToWide(GBK("中")), Bytes("\x2D\x4E\0\0", 4));
  // Empty text gives no bytes at all, not a lone terminator.
  EXPECT_EQ(textToWide(""), "");
  EXPECT_EQ(textToWide(Text("a\0b", 3)), Bytes("a\0\0\0", 4));
}

TEST(Wide, ReadsUpToFirstZeroUnit) {
  EXPECT_EQ(wideToText(Bytes("A\0b\0\0\0c\0", 8)), "Ab");
  // Without a terminator the end of the bytes ends the text.
  EXPECT_EQ(wideToText(Bytes("A\0b\0", 4)), "Ab");
  EXPECT_EQ(wideToText(""), "");
  EXPECT_EQ(wideToText(Bytes("\0\0A\0", 4)), "");
  // A zero byte inside a unit is not a terminator: U+4E00 is 00 4E.
  EXPECT_EQ(wideToText(Bytes("\x00\x4E\x87\x65", 4)), GBK("一文"));
  // The odd last byte is half a unit and is dropped.
  EXPECT_EQ(wideToText(Bytes("A\0b", 3)), "A");
}

TEST(Conversions, RoundTripsThroughEveryForm) {
  const Text samples[] = {GBK("数据 采集助手"), "plain ASCII", GBK("全角　空格"), "\x80"};
  for (const Text& text : samples) {
    SCOPED_TRACE(text);
    EXPECT_EQ(wideToText(textToWide(text)), text);
    EXPECT_EQ(utf8ToText(textToUtf8(text)), text);
  }
}

TEST(Conversions, EuroSignIsCodePage936Byte80) {
  EXPECT_EQ(textToUtf8("\x80"), "\xE2\x82\xAC");
  EXPECT_EQ(utf8ToText("\xE2\x82\xAC"), "\x80");
  EXPECT_EQ(textToWide("\x80"), Bytes("\xAC\x20\0\0", 4));
}

TEST(Conversions, UnmappableAndMalformedNeverFail) {
  struct Case {
    const char* name;
    Text utf8, expected;
  } cases[] = {
      {"emoji outside GBK", "a\xF0\x9F\x98\x80" "b", "a?b"},
      {"hangul outside GBK", "\xED\x95\x9C", "?"},
      {"stray continuation byte", "a\x80" "b", "a?b"},
      {"invalid lead byte", "\xFF" "x", "?x"},
      {"truncated sequence at end", "ab\xE4\xB8", "ab?"},
      {"stops at zero byte", Text("ab\0cd", 5), "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8ToText(c.utf8), c.expected);
  }
  // Malformed GBK becomes U+FFFD; a lone surrogate cannot reach GBK.
  EXPECT_EQ(textToUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // The literal is split because B is a hex digit and would otherwise join the \xD8 escape.
  EXPECT_EQ(wideToText(Bytes("A\0\x00\xD8" "B\0", 6)), "A?B");
  // D83D DE00 is a valid pair for one character outside GBK, so it gives a single '?'.
  EXPECT_EQ(wideToText(Bytes("\x3D\xD8\x00\xDE" "B\0", 6)), "?B");
}

TEST(Conversions, UtfSamplesFromCmsReplies) {
  EXPECT_EQ(utf8ToText("\xE6\x95\xB0\xE6\x8D\xAE"), GBK("数据"));
  EXPECT_EQ(textToUtf8(GBK("登录成功")), "\xE7\x99\xBB\xE5\xBD\x95\xE6\x88\x90\xE5\x8A\x9F");
}

TEST(Conversions, LargeTextSurvivesBufferGrowth) {
  Text big;
  // Three GBK bytes per step become four in UTF-8, so 60000 bytes grow to 80000.
  for (int i = 0; i < 20000; ++i) big += GBK("中a");
  EXPECT_EQ(utf8ToText(textToUtf8(big)), big);
}

TEST(Conversions, ThreadsConvertIndependently) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        // Numbers start at t * 10000 and i stays below 2000, so no two threads share a text.
        const Text text = GBK("数据") + std::to_string(t * 10000 + i);
        // Each thread writes only its own element, so no lock is needed; the counts are read after
        // the joins.
        if (utf8ToText(textToUtf8(text)) != text) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(CharsetToText, DecodesNamedCharsets) {
  struct Case {
    std::string charset;
    Bytes bytes;
    Text expected;
  } cases[] = {
      {"utf-8", "\xE6\x95\xB0\xE6\x8D\xAE!", GBK("数据") + "!"},
      {"UTF-8", "\xF0\x9F\x98\x80", "?"},
      {"big5", "\xB8\xEA\xAE\xC6", GBK("資料")},
      // Pages that say gb2312 are written in the full code page 936.
      {"GB2312", "\x81\x7C\x80", "\x81\x7C\x80"},
      {"iso-8859-1", "caf\xE9", "caf\xA8\xA6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    // The old content must be replaced, not appended to.
    Text out = "stale";
    ASSERT_TRUE(charsetToText(c.bytes, c.charset, out));
    EXPECT_EQ(out, c.expected);
  }
}

TEST(CharsetToText, UnknownCharsetLeavesOutputAlone) {
  Text out = "kept";
  EXPECT_FALSE(charsetToText("abc", "no-such-charset", out));
  EXPECT_FALSE(charsetToText("abc", "", out));
  // A known charset name with an iconv suffix is refused too.
  EXPECT_FALSE(charsetToText("abc", "utf-8//IGNORE", out));
  EXPECT_EQ(out, "kept");
}

// Start positions count from 1, and 0 also means the beginning: in "aXbaYb" start 1 still finds
// the first 'a', start 2 skips to the second. The right delimiter is sought after the left one, so
// "abc" between "a" and "a" is empty.
TEST(TextBetween, DelimitersAndPositions) {
  struct Case {
    Text source, left, right;
    int start;
    bool ignoreCase;
    Text expected;
  } cases[] = {
      {"<a href=\"x\">", GBK("href=#引号"), GBK("#引号"), 0, false, "x"},
      {"aXb", "a", "b", 0, false, "X"},
      {"ab", "a", "b", 0, false, ""},
      {"abc", "a", "a", 0, false, ""},
      {"aXb", "c", "b", 0, false, ""},
      {"aXbaYb", "a", "b", 2, false, "Y"},
      {"aXbaYb", "a", "b", 1, false, "X"},
      {"<TD>v</td>", "<td>", "</TD>", 0, true, "v"},
      {"<TD>v</td>", "<td>", "</td>", 0, false, ""},
      // The '=' after the CJK character is a real one; the trail byte '|' is not.
      {"k" + GBK("亅") + "|=v|", "|=", "|", 0, false, "v"},
      {GBK("名称：中文；"), GBK("："), GBK("；"), 0, false, GBK("中文")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(textBetween(c.source, c.left, c.right, c.start, c.ignoreCase), c.expected);
  }
}

}  // namespace
