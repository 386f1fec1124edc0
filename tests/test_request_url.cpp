// The address handed to curl is what curl's URL parser rebuilds from the
// caller's URL (user info, fragment and, without a path, the query dropped),
// whether or not the rebuild is skipped for a URL that would come back
// unchanged.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "http/request_url.h"

namespace vexor {
namespace {

// Always rebuilt: parse, drop what is not sent, write the URL out again.
Text rebuiltByCurl(const Text& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* scheme = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  const Text schemeText = scheme ? scheme : "";
  curl_free(scheme);
  if (schemeText != "http" && schemeText != "https") return {};
  const std::size_t pathStart = url.find_first_of("/?#", url.find("://") + 3);
  if (pathStart == Text::npos || url[pathStart] != '/') curl_url_set(parsed.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
  char* rebuilt = nullptr;
  Text result;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &rebuilt, 0) == CURLUE_OK) result = rebuilt;
  curl_free(rebuilt);
  return result;
}

TEST(RequestUrl, DropsWhatIsNotSent) {
  struct Case {
    const char* url;
    const char* expected;
  } cases[] = {
      {"http://127.0.0.1:8080/admin.php/admin/index/login.html", "http://127.0.0.1:8080/admin.php/admin/index/login.html"},
      {"https://site.example/api.php/provide/vod/?ac=list&pg=2", "https://site.example/api.php/provide/vod/?ac=list&pg=2"},
      {"http://user:pass@site.example/a", "http://site.example/a"},
      {"http://site.example/a#top", "http://site.example/a"},
      {"http://site.example", "http://site.example/"},
      {"http://site.example?q=1", "http://site.example/"},
      {"HTTP://Site.Example/a/./b/../c", "http://Site.Example/a/c"},
      {"ftp://site.example/a", ""},
      {"not a url", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(requestUrl(c.url), c.expected) << c.url;
    EXPECT_EQ(requestUrl(c.url), rebuiltByCurl(c.url)) << c.url;
  }
}

// URLs assembled from parts that do and do not survive a rebuild: scheme and
// host case, hosts curl reads as numbers, ports out of range, user info, dot segments (spelt out and escaped), odd
// characters, fragments, queries with slashes and dots.
TEST(RequestUrl, RandomUrlsAreWhatCurlRebuilds) {
  const char* schemes[] = {"http://", "https://", "HTTP://", "Https://", "ftp://", "http:/", ""};
  const char* hosts[] = {"127.0.0.1", "site.example", "Site.Example", "xn--fsq.example", "a-b.example",
                         "[::1]", "user@site.example", "u:p@127.0.0.1", "site_example", "", "site.example.",
                         "127.1", "0x7f.0.0.1", "010.0.0.1", "256.1.1.1", "1.2.3.4.5", "1.2.3.", "0.0.0.0",
                         "1a.example", "9.example", "-a.example", ".example", "a..b", "example-", "4294967295"};
  const char* ports[] = {"", ":80", ":443", ":8080", ":080", ":", ":65535", ":99999", ":12a", ":0", ":65536", ":1"};
  const char* segments[] = {"/", "/admin.php", "/a", "/.", "/..", "/./", "/../", "/%2e", "/%2E%2E", "//",
                            "/a b", "/a%20b", "/\xD6\xD0", "/a\\b", "/~x", "/a;b", "/.hidden", "/a.", "/..a"};
  const char* tails[] = {"", "?", "?ac=list&pg=1", "?a=/./b/../c", "?x=\xD6\xD0", "?a b", "#f", "?q#f",
                         "??", "?%", "#", "?a=1&b=http://x/y"};
  std::mt19937 random(1217);
  auto pick = [&](const auto& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(random)];
  };
  for (int round = 0; round < 20000; ++round) {
    Text url = Text(pick(schemes)) + pick(hosts) + pick(ports);
    for (int n = std::uniform_int_distribution<int>(0, 3)(random); n > 0; --n) url += pick(segments);
    url += pick(tails);
    ASSERT_EQ(requestUrl(url), rebuiltByCurl(url)) << url;
  }
}

}  // namespace
}  // namespace vexor
