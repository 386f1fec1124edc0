#include <gtest/gtest.h>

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
    EXPECT_EQ(collectSetCookies(c.lines), c.expected);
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

}  // namespace
