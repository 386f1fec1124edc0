/*
 * Checks what RegexMatcher finds in GBK and ASCII text, from its flags and character rules to
 * patterns that pick values out of admin pages. A call to execute compiles a pattern, searches the
 * subject and stores the matches; matchCount and subMatch then read them until the next execute
 * replaces them. Matches and groups are both counted from 1. When execute is given just a pattern
 * and a subject, it ignores case and finds every match.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "text/regex_matcher.h"

using namespace vexor;

namespace {

// Matches are numbered from 1, so the loop includes the count itself. No match gives an empty
// list, while a group that took no part in a match gives an empty text in its place.
std::vector<Text> allGroups(const RegexMatcher& matcher, int group) {
  std::vector<Text> texts;
  for (int i = 1; i <= matcher.matchCount(); ++i) texts.push_back(matcher.subMatch(i, group));
  return texts;
}

TEST(RegexMatcher, HonoursItsFlags) {
  // The dot stops at CR as well as LF, so of the four candidates in the third case only "a b"
  // matches. "UTF" ends at the hyphen, which is no word character. A back reference to a group
  // that took no part matches nothing and succeeds, so the last case finds "b" with an empty
  // group.
  struct Case {
    const char* pattern;
    const char* subject;
    // With multiline, the anchors work at LF, CR LF and a lone CR. Without it, "$" means the very
    // end: "x1\nx2\n" gives no match, because the final line feed is not passed over. Without
    // global, the search ends after the first match.
    bool caseSensitive, multiline, global;
    std::vector<Text> groups;  // group 1 of every match
  } cases[] = {
      {"charset=(\\w+)", "<META CHARSET=UTF-8>", false, true, true, {"UTF"}},
      {"charset=(\\w+)", "<META CHARSET=UTF-8>", true, true, true, {}},
      {"(a.b)", "a\nb a\r\nb a\rb a b", false, true, true, {"a b"}},
      {"^(x\\d)", "x1\nx2\r\nx3", false, true, true, {"x1", "x2", "x3"}},
      {"(x\\d)$", "x1\r\nx2\rx3\r\n", false, true, true, {"x1", "x2", "x3"}},
      {"^(x\\d)", "x1\nx2", false, false, true, {"x1"}},
      {"(x\\d)$", "x1\nx2\n", false, false, true, {}},
      {"(x\\d)$", "x1\nx2", false, false, true, {"x2"}},
      {"(x\\d)", "x1 x2 x3", false, true, false, {"x1"}},
      {"(a*)", "baaa", false, true, true, {"", "aaa", ""}},
      {"(\\u0041)", "zaz", false, true, true, {"a"}},
      {"(a)|b\\1", "b", false, true, true, {""}},
  };
  // In "baaa" the pattern "(a*)" matches three times: empty before "b", then "aaa", then empty at
  // the end.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " over " + c.subject);
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.execute(c.pattern, c.subject, c.caseSensitive, c.multiline, c.global));
    EXPECT_EQ(allGroups(matcher, 1), c.groups);
  }
}

TEST(RegexMatcher, MatchesCharactersNotBytes) {
  // A Chinese character takes two bytes in GBK but counts as one: two dots cover "电影", which is
  // four bytes. It is not a word character, so "\w+" skips it and "[^\w]+" takes it whole. Over
  // "中文" the empty matches lie at bytes 0, 2 and 4, which makes three and not five.
  struct Case {
    Text pattern, subject;
    std::vector<Text> groups;
  } cases[] = {
      {GBK("【([^】]+)】"), GBK("【电影】【连续剧】"), {GBK("电影"), GBK("连续剧")}},
      {"^(..)$", GBK("电影"), {GBK("电影")}},
      {"(\\w+)", GBK("中文abc_9"), {"abc_9"}},
      {"([^\\w]+)", GBK("ab中文"), {GBK("中文")}},
      // "丄" is 81 41: its trail byte is the letter A, which must not match.
      {"(a)", GBK("丄"), {}},
      // An empty match moves on one character, not one byte.
      {"(x*)", GBK("中文"), {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.execute(c.pattern, c.subject));
    EXPECT_EQ(allGroups(matcher, 1), c.groups);
  }
}

TEST(RegexMatcher, GivesEmptyTextOutsideTheMatches) {
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.execute("(\\d)(x)?(y)", "1y 2xy"));
  ASSERT_EQ(matcher.matchCount(), 2);
  EXPECT_EQ(matcher.subMatch(1, 1), "1");
  EXPECT_EQ(matcher.subMatch(1, 2), "");  // the optional group took no part
  EXPECT_EQ(matcher.subMatch(1, 3), "y");
  EXPECT_EQ(matcher.subMatch(2, 2), "x");
  // In turn: match 0, a match past the two found, group 0, a group past the three in the pattern,
  // and negative numbers. Group 0 does not give the whole match here.
  for (auto [match, group] : {std::pair{0, 1}, {3, 1}, {1, 0}, {1, 4}, {-1, -1}})
    EXPECT_EQ(matcher.subMatch(match, group), "") << match << "," << group;

  // Finding nothing is still a success: execute returns false for a bad pattern, not for a missing
  // match. The two earlier matches are gone.
  ASSERT_TRUE(matcher.execute("(z)", "abc"));
  EXPECT_EQ(matcher.matchCount(), 0);
  EXPECT_EQ(matcher.subMatch(1, 1), "");
}

TEST(RegexMatcher, InvalidPatternFailsAndLeavesNoMatches) {
  RegexMatcher fresh;
  EXPECT_EQ(fresh.matchCount(), 0);
  EXPECT_EQ(fresh.subMatch(1, 1), "");

  RegexMatcher matcher;
  // A match is stored first, so that the first bad pattern has something to clear and the count of
  // 0 means more than an unused matcher.
  ASSERT_TRUE(matcher.execute("(b)", "abc"));
  ASSERT_EQ(matcher.matchCount(), 1);
  // Among these are a lookbehind of unbounded length and a lone backslash with nothing to escape.
  for (const char* invalid : {"(", "a[", "*a", "(?<=a+)b", "\\"}) {
    SCOPED_TRACE(invalid);
    EXPECT_FALSE(matcher.execute(invalid, "abc"));
    EXPECT_EQ(matcher.matchCount(), 0);
    EXPECT_EQ(matcher.subMatch(1, 1), "");
  }
}

TEST(RegexMatcher, DeepBacktrackingStillMatches) {
  Text subject;
  // Makes 40,000 characters, each one a repetition that the engine may have to undo.
  for (int i = 0; i < 20000; ++i) subject += "ab";
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.execute("^(?:(a)|b)*c", subject + "c"));
  EXPECT_EQ(matcher.matchCount(), 1);
  EXPECT_EQ(matcher.subMatch(1, 1), "a");
  // Without the "c" every repetition must be given up before the search can end. That has to count
  // as no match and not as an error from running out of stack or steps.
  ASSERT_TRUE(matcher.execute("^(?:(a)|b)*c", subject));
  EXPECT_EQ(matcher.matchCount(), 0);
}

TEST(RegexMatcher, SecondExecuteReplacesTheFirst) {
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.execute("(\\d)(\\d)", "12 34 56"));
  ASSERT_EQ(matcher.matchCount(), 3);
  // The new pattern has one group instead of two and matches once instead of three times, so old
  // text showing through would appear in the last two checks.
  ASSERT_TRUE(matcher.execute("([a-z])", GBK("中x")));
  EXPECT_EQ(matcher.matchCount(), 1);
  EXPECT_EQ(matcher.subMatch(1, 1), "x");
  EXPECT_EQ(matcher.subMatch(1, 2), "");
  EXPECT_EQ(matcher.subMatch(2, 1), "");
}

// Compiled patterns are kept and shared: the same pattern under other flags
// is another pattern, a matcher's matches outlive the kept patterns being
// replaced, short and long subjects match alike, and threads match one kept
// pattern at the same time.
TEST(RegexMatcher, KeptPatternsChangeNoResult) {
  RegexMatcher sensitive, insensitive;
  // If patterns were kept by their text alone, the second matcher would get the case-sensitive one
  // and find "a" instead of "AaA".
  ASSERT_TRUE(sensitive.execute("(a+)", "AaA", true));
  ASSERT_TRUE(insensitive.execute("(a+)", "AaA", false));
  EXPECT_EQ(sensitive.subMatch(1, 1), "a");
  EXPECT_EQ(insensitive.subMatch(1, 1), "AaA");

  RegexMatcher early;
  ASSERT_TRUE(early.execute("x(\\d+)", "x1 x22"));
  for (int i = 0; i < 300; ++i) {
    RegexMatcher other;
    // The number is a literal part of the pattern, so 300 different ones are compiled: for i = 12,
    // "p12(\d)" over "p127" gives "7".
    ASSERT_TRUE(other.execute("p" + std::to_string(i) + "(\\d)", "p" + std::to_string(i) + "7"));
    EXPECT_EQ(other.subMatch(1, 1), "7");
  }
  EXPECT_EQ(allGroups(early, 1), (std::vector<Text>{"1", "22"}));

  // One pattern runs over a short subject, then one of 10,004 characters, then the short one
  // again, so a change brought about by the long run would show in the third result.
  const Text longSubject = Text(10000, '-') + "x333";
  RegexMatcher beforeJit, onLong, afterJit;
  ASSERT_TRUE(beforeJit.execute("x(\\d+)", "x4"));
  ASSERT_TRUE(onLong.execute("x(\\d+)", longSubject));
  ASSERT_TRUE(afterJit.execute("x(\\d+)", "x4"));
  EXPECT_EQ(beforeJit.subMatch(1, 1), "4");
  EXPECT_EQ(onLong.subMatch(1, 1), "333");
  EXPECT_EQ(afterJit.subMatch(1, 1), "4");

  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, because the loop changes it while threads are
    // starting. The counter can be shared by reference since the threads are joined before it goes
    // away.
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 200; ++i) {
        RegexMatcher matcher;
        // The threads use separate ranges, 0 to 199, 1000 to 1199 and so on, so text that leaked
        // in from another thread would never equal the expected number.
        const Text number = std::to_string(t * 1000 + i);
        if (!matcher.execute("id=(\\d+)", "x id=" + number + " y") || matcher.subMatch(1, 1) != number) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(RegexMatcher, QuotePlaceholderStandsForADoubleQuote) {
  const Text subject = "<input name=\"__token__\" value=\"abc123\">";
  const Text pattern = GBK("value=#引号(.*?)#引号");
  RegexMatcher matcher;
  // The last argument turns the placeholder on. Without it, as in the second call, the placeholder
  // is ordinary text that the page does not contain, so nothing matches.
  ASSERT_TRUE(matcher.execute(pattern, subject, false, true, true, true));
  EXPECT_EQ(matcher.subMatch(1, 1), "abc123");
  ASSERT_TRUE(matcher.execute(pattern, subject));
  EXPECT_EQ(matcher.matchCount(), 0);
}

TEST(RegexMatcher, ReadsTheCharsetFromAMetaTag) {
  // The optional non-word character takes a quote before the name, and the hyphen in the class
  // keeps "utf-8" whole. The dot cannot cross a line break, which is why the tag split over two
  // lines gives nothing.
  const Text pattern = "<meta.+?charset=[^\\w]?([-\\w]+)";
  struct Case {
    Text page, charset;
  } cases[] = {
      {"<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />", "gb2312"},
      {"<META CHARSET=\"UTF-8\">", "UTF-8"},
      {"<meta charset=utf-8>", "utf-8"},
      {"<meta name=\"x\"\r\ncontent=\"a\" charset=\"big5\">", ""},  // the tag is cut by a line break
      {"<p>charset=gbk</p>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.execute(pattern, c.page));
    // Without a match subMatch gives empty text, so an empty charset in the table stands for none
    // found.
    EXPECT_EQ(matcher.subMatch(1, 1), c.charset);
  }
}

TEST(RegexMatcher, ReadsTheFormToken) {
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.execute(
      "name=\"__token__\" value=\"(.*?)\"",
      "<form>\n<input type=\"hidden\" name=\"__token__\" value=\"9f2c4b1e7a\" />\n"
      "<input type=\"hidden\" name=\"__token__\" value=\"\" /></form>"));
  // An empty value still counts as a match and keeps its place in the list.
  EXPECT_EQ(allGroups(matcher, 1), (std::vector<Text>{"9f2c4b1e7a", ""}));
}

TEST(RegexMatcher, ReadsCollectionSourceRows) {
  // The flag class lists small letters only and takes "9a0F3c" because case is ignored; "zz" is
  // not hexadecimal, so the third row is left out. The address ends at "<" or white space, which
  // drops the blank after the second one.
  const Text pattern = GBK(
      "ac=list&cjflag=([0-9a-f]+)&cjurl=[^\"]*\"[^>]*title=\"进入资源库\">【([^】]+)】(https?://[^<\\s]+)");
  const Text page = GBK(
      "<tr><td><a href=\"/admin.php/admin/collect/api.html?ac=list&cjflag=9a0F3c&cjurl=https%3A%2F%2Fa.example%2Fapi.php"
      "\" class=\"j-iframe\" title=\"进入资源库\">【量子资源】https://a.example/api.php/provide/vod/</a></td></tr>\r\n"
      "<tr><td><a href=\"?ac=list&cjflag=77&cjurl=x\" title=\"进入资源库\">【非凡】http://b.example/x </a></td></tr>\r\n"
      "<tr><td><a href=\"?ac=list&cjflag=zz&cjurl=x\" title=\"进入资源库\">【坏的】http://c.example/</a></td></tr>\r\n");
  RegexMatcher matcher;
  ASSERT_TRUE(matcher.execute(pattern, page));
  ASSERT_EQ(matcher.matchCount(), 2);
  EXPECT_EQ(matcher.subMatch(1, 1), "9a0F3c");
  EXPECT_EQ(matcher.subMatch(1, 2), GBK("量子资源"));
  EXPECT_EQ(matcher.subMatch(1, 3), "https://a.example/api.php/provide/vod/");
  EXPECT_EQ(matcher.subMatch(2, 1), "77");
  EXPECT_EQ(matcher.subMatch(2, 2), GBK("非凡"));
  EXPECT_EQ(matcher.subMatch(2, 3), "http://b.example/x");
}

TEST(RegexMatcher, ReadsCheckboxValues) {
  RegexMatcher matcher;
  // The brackets are escaped, so they stand for themselves and the box named plain "ids" is passed
  // over. The third box matches in capitals because case is ignored.
  ASSERT_TRUE(matcher.execute(
      "name=\"ids\\[\\]\" value=\"([^\"]+)\"",
      "<input type=\"checkbox\" name=\"ids[]\" value=\"dplayer\" lay-skin=\"primary\">\n"
      "<input type=\"checkbox\" name=\"ids\" value=\"no\">\n"
      "<input type=\"checkbox\" NAME=\"IDS[]\" VALUE=\"m3u8\">"));
  EXPECT_EQ(allGroups(matcher, 1), (std::vector<Text>{"dplayer", "m3u8"}));
}

}  // namespace
