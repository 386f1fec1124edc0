// The charset named in a page's meta tag, found line by line: always what the
// pattern finds first in the whole head.
#include <gtest/gtest.h>

#include <random>

#include "http/meta_charset.h"
#include "text/regex_matcher.h"

namespace vexor {
namespace {

Text firstMatchInWholeHead(std::string_view head) {
  RegexMatcher matcher;
  matcher.execute("<meta.+?charset=[^\\w]?([-\\w]+)", head);
  return matcher.subMatch(1, 1);
}

TEST(MetaCharset, NamesFromTags) {
  struct Case {
    const char* head;
    const char* charset;
  } cases[] = {
      {"<html><head>\n<meta charset=\"utf-8\">\n<title>x</title>", "utf-8"},
      {"<META http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">", "big5"},
      {"<meta name=viewport>\n<meta charset=gbk>", "gbk"},
      {"<meta name=a charset=x-one><meta charset=two>", "x-one"},
      {"<meta charset=\nutf-8>", "utf-8"},  // the name may follow the break
      {"<meta charset=\r\nutf-8>", ""},     // not after two break characters
      {"<meta\ncharset=utf-8>", ""},        // "." stops at the line's end
      {"<meta charset=>", ""},
      {"\x81<meta charset=utf-8>", "utf-8"},  // a byte no character takes before it
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(metaCharset(c.head), c.charset) << c.head;
    EXPECT_EQ(metaCharset(c.head), firstMatchInWholeHead(c.head)) << c.head;
  }
}

// Random heads of tags, names, line breaks of every kind and GBK bytes that
// may join the byte after them.
TEST(MetaCharset, RandomHeadsGiveTheFirstMatchOfTheWholeHead) {
  const char* pieces[] = {"<meta", "<META ", "<meta name=x ", " charset=", "CHARSET=\"", "charset=-",
                          "utf-8", "gbk", "x_y", "\"", ">", "<", " ", "\r", "\n", "\r\n", "-", "\xD6\xD0",
                          "\x81", "\xA1<", "\xFF", "<title>", "\xE4\xB8\xAD"};
  std::mt19937 random(2026);
  for (int round = 0; round < 20000; ++round) {
    Text head;
    for (int n = std::uniform_int_distribution<int>(0, 14)(random); n > 0; --n)
      head += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
    ASSERT_EQ(metaCharset(head), firstMatchInWholeHead(head)) << testing::PrintToString(head);
  }
}

}  // namespace
}  // namespace vexor
