#include <gtest/gtest.h>

#include <random>
#include <unordered_set>

#include "http/cookies.h"

using namespace vexor;

namespace {

TEST(CollectSetCookies, FirstItemOfEachSetCookieLine) {
  struct Case {
    const char* name;
    std::vector<Text> lines;
    Text expected;
  } cases[] = {
      {"two lines, any case",
       {"HTTP/1.1 200 OK", "Set-Cookie: PHPSESSID=abc; path=/", "set-cookie: lang=cn; expires=x"},
       "PHPSESSID=abc; lang=cn"},
      {"no semicolon gives nothing", {"set-cookie: a=1", "Set-Cookie: b=2;"}, "b=2"},
      {"leading space gives nothing", {" Set-Cookie: a=1; path=/"}, ""},
      {"item without '=' kept whole", {"SET-COOKIE:flag;HttpOnly"}, "flag"},
      {"item trimmed of both space kinds",
       {"Set-Cookie: \xA1\xA1 k=v  ; path=/"},
       "k=v"},
      {"other headers ignored", {"Set-Cookie2: a=1; x", "X-Set-Cookie: b=2; y"}, ""},
      {"line of the bare name only", {"set-cookie:", "set-cookie:;"}, ""},
      {"no lines", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collectSetCookies(joinText(c.lines, "\r\n")), c.expected);
  }
}

TEST(MergeCookies, FreshReplaceOldAndComeFirst) {
  struct Case {
    Text jar, fresh, expected;
  } cases[] = {
      {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1"},
      {"a=1; b=2", "", "a=1; b=2"},
      {"  a=1; b=deleted; a=1  ", "", "a=1"},
      {"a=1; b=2", "a=deleted", "b=2"},
      {"a=1;", "", "a=1"},
      {"a=1; a=1", "", "a=1"},
      {"a=1; a=2", "", "a=1"},
      {"", "x=1; y=2", "x=1; y=2"},
      {"", "", ""},
      {"a=deleted", "", ""},
      {"a=1", "b=2;", "b=2; a=1"},
      {"A=1", "a=2", "a=2; A=1"},
      {" a =1", "a=2", "a=2"},
      {"flag; b=1", "flag", "flag; b=1"},
      {"s=\xD6\xD0", "t=\xCE\xC4", "t=\xCE\xC4; s=\xD6\xD0"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.jar + " + " + c.fresh);
    Text jar = c.jar, fresh = c.fresh;
    EXPECT_EQ(mergeCookies(jar, fresh), c.expected);
    EXPECT_EQ(jar, c.expected);
  }
}

TEST(MergeCookies, RepeatedRepliesKeepOneCookiePerName) {
  Text jar;
  for (const char* reply : {"PHPSESSID=s1; lang=cn", "PHPSESSID=s2", "admin_auth=t", "lang=deleted"}) {
    Text fresh = reply;
    mergeCookies(jar, fresh);
  }
  EXPECT_EQ(jar, "admin_auth=t; PHPSESSID=s2");
}

TEST(CookieName, TextBeforeFirstEqualsTrimmed) {
  EXPECT_EQ(cookieName("a=1"), "a");
  EXPECT_EQ(cookieName(" a =1=2"), "a");
  EXPECT_EQ(cookieName("flag"), "flag");
  EXPECT_EQ(cookieName("=v"), "");
  EXPECT_EQ(cookieName(""), "");
}

TEST(RemoveDuplicates, KeepsFirstOccurrence) {
  EXPECT_EQ(removeDuplicates("a; b; a; c; b", "; "), "a; b; c");
  EXPECT_EQ(removeDuplicates("a|A|a|", "|"), "a|A");
  EXPECT_EQ(removeDuplicates("", "; "), "");
}

TEST(NormalizeHeaderNames, CapitalisesEachWordOfTheName) {
  struct Case {
    Text block, expected;
  } cases[] = {
      {"content-type: x", "Content-Type: x"},
      {"x-requested-with: y\r\naCCEPT: a-b", "X-Requested-With: y\r\nACCEPT: a-b"},
      {"referer: http://h/p\r\n", "Referer: http://h/p"},
      {"no colon\r\nhost: h\r\n\r\n", "Host: h"},
      {"", ""},
      {"only text", ""},
      {"1-x: v", "1-X: v"},
      {"\xD6\xD0-a: v", "\xD6\xD0-A: v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(normalizeHeaderNames(c.block), c.expected);
  }
}

TEST(HeaderValue, FirstLineStartingWithName) {
  const Text block = "HTTP/1.1 302 Found\r\nConnection: keep-alive\r\nLocation: /admin/index.html\r\n"
                     "Content-Length: 0\r\nLocation: /second";
  struct Case {
    Text name, expected;
  } cases[] = {
      {"Connection", "keep-alive"},
      {"connection", ""},
      {"Location", "/admin/index.html"},
      {"Content", ""},
      {"Missing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(headerValue(block, c.name), c.expected);
  }
  EXPECT_EQ(headerValue("X-Link: a X-Link: b", "X-Link"), "b");
  EXPECT_EQ(headerValue("", "X"), "");
}

// The cookie and header helpers as first written, on copied pieces: the
// lighter versions must give the same texts for any input.
namespace reference {

Text removeDuplicates(std::string_view text, std::string_view separator) {
  std::vector<Text> kept;
  std::unordered_set<Text> seen;
  for (Text& piece : splitText(text, separator)) {
    if (seen.insert(piece).second) kept.push_back(std::move(piece));
  }
  return joinText(kept, separator);
}

Text mergeCookies(Text& jar, Text& fresh) {
  const auto trimmed = [](const Text& cookies) {
    Text text = trimText(cookies);
    if (!text.empty() && text.back() == ';') text += ' ';
    return text;
  };
  const auto name = [](std::string_view item) {
    const int equals = findText(item, "=");
    return trimText(equals < 0 ? item : item.substr(0, equals - 1));
  };
  jar = trimmed(jar);
  fresh = trimmed(fresh);
  std::vector<Text> merged = splitText(fresh, "; ");
  std::unordered_set<Text> names;
  for (const Text& item : merged) names.insert(name(item));
  for (Text& item : splitText(jar, "; ")) {
    if (names.insert(name(item)).second) merged.push_back(std::move(item));
  }
  std::vector<Text> kept;
  for (Text& item : merged) {
    if (!(item.size() >= 8 && item.compare(item.size() - 8, 8, "=deleted") == 0)) kept.push_back(std::move(item));
  }
  jar = removeDuplicates(joinText(kept, "; "), "; ");
  return jar;
}

Text normalizeHeaderNames(std::string_view block) {
  std::vector<Text> lines;
  for (Text& line : splitText(block, "\r\n")) {
    const std::size_t colon = line.find(':');
    if (colon == Text::npos) continue;
    for (std::size_t i = 0; i < colon; ++i) {
      const bool partStart = i == 0 || line[i - 1] == '-';
      if (partStart && line[i] >= 'a' && line[i] <= 'z') line[i] = static_cast<char>(line[i] - 'a' + 'A');
    }
    lines.push_back(std::move(line));
  }
  return joinText(lines, "\r\n");
}

Text collectSetCookies(std::string_view block) {
  Text cookies;
  for (const Text& line : splitText(block, "\r\n")) {
    if (!startsWithNoCase(line, "set-cookie:")) continue;
    const int semicolon = findText(line, ";", 12);
    if (semicolon < 0) continue;
    if (!cookies.empty()) cookies += "; ";
    cookies += trimText(std::string_view(line).substr(11, semicolon - 12));
  }
  return cookies;
}

}  // namespace reference

// Texts from pieces that matter to the helpers: separators whole and split,
// both kinds of space, deleted cookies, repeated names, two-byte characters
// and a lone lead byte that swallows the byte after it.
TEST(CookieHelpers, RandomTextsGiveWhatTheFirstVersionsGave) {
  const char* pieces[] = {"a=1", "b=2", "a=2", "A=1", "a=deleted", "flag", "=v", " ", ";", "; ", "=", "\xA1\xA1",
                          "\xD6\xD0", "\x81", "\r\n", "\r", ":", "set-cookie: ", "Set-Cookie:", "x-a-b: ", "-",
                          "path=/", "s=\xD6\xD0", "c=3;", "; ; "};
  std::mt19937 random(1217);
  auto text = [&] {
    Text t;
    for (int n = std::uniform_int_distribution<int>(0, 8)(random); n > 0; --n)
      t += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
    return t;
  };
  for (int round = 0; round < 20000; ++round) {
    const Text jar = text(), fresh = text(), block = text();
    Text jarNow = jar, freshNow = fresh, jarBefore = jar, freshBefore = fresh;
    ASSERT_EQ(mergeCookies(jarNow, freshNow), reference::mergeCookies(jarBefore, freshBefore)) << jar << "|" << fresh;
    ASSERT_EQ(jarNow, jarBefore);
    ASSERT_EQ(freshNow, freshBefore);
    ASSERT_EQ(removeDuplicates(block, "; "), reference::removeDuplicates(block, "; ")) << block;
    ASSERT_EQ(normalizeHeaderNames(block), reference::normalizeHeaderNames(block)) << block;
    ASSERT_EQ(collectSetCookies(block), reference::collectSetCookies(block)) << block;
  }
}

}  // namespace
