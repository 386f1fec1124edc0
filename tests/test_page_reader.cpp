// The page reader and the addresses it compares: what a page loads or sends
// its visitor to, read from HTML and scripts as they stand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frontend/front_check.h"
#include "frontend/page_reader.h"
#include "frontend/page_visit.h"
#include "frontend/web_origin.h"
#include "text/text_convert.h"

using namespace vexor;
using namespace vexor::frontend;
using testing::Contains;
using testing::Field;
using testing::AllOf;

namespace {

const Text pageUrl = "https://www.site.example/index.php/vod/detail/id/7.html";

struct ReadCase {
  const char* name;
  const char* html;
  ReferenceKind kind;
  const char* url;
  bool inlineScript;
};

class ReadsWhatThePageLoads : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadsWhatThePageLoads, Found) {
  const ReadCase& c = GetParam();
  const PageReading reading = readPage(c.html, pageUrl);
  EXPECT_THAT(reading.references,
              Contains(AllOf(Field(&PageReference::kind, c.kind), Field(&PageReference::url, Text(c.url)),
                             Field(&PageReference::inlineScript, c.inlineScript))));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ReadsWhatThePageLoads,
    testing::Values(
        ReadCase{"ScriptSrc", "<script src=\"https://x.example/a.js\"></script>", ReferenceKind::script,
                 "https://x.example/a.js", false},
        ReadCase{"RelativeScript", "<script src=\"../../js/home.js?v=2\"></script>", ReferenceKind::script,
                 "https://www.site.example/index.php/vod/js/home.js?v=2", false},
        ReadCase{"SchemeRelativeUnclosed", "<div><p><script src=//cdn.x.example/c.js>", ReferenceKind::script,
                 "https://cdn.x.example/c.js", false},
        ReadCase{"Iframe", "<body><iframe width=1 src='http://ads.example/f.html'></iframe>", ReferenceKind::frame,
                 "http://ads.example/f.html", false},
        ReadCase{"MetaRefresh", "<meta http-equiv=\"Refresh\" content=\"0; URL='https://bad.example/go'\">",
                 ReferenceKind::redirect, "https://bad.example/go", false},
        ReadCase{"LocationAssignment", "<script>if (1) { window.location.href = \"https://bad.example/x\"; }</script>",
                 ReferenceKind::redirect, "https://bad.example/x", true},
        ReadCase{"LocationReplace", "<script>top.location.replace('//bad.example/m')</script>",
                 ReferenceKind::redirect, "https://bad.example/m", true},
        ReadCase{"WrittenScriptTag",
                 "<script>document.write('<script src=\"https://x.example/w.js\"></scr' + 'ipt>');</script>",
                 ReferenceKind::script, "https://x.example/w.js", true},
        ReadCase{"JoinedPieces", "<script>var u = \"https://x\" + \".example/j.js\"; load(u);</script>",
                 ReferenceKind::script, "https://x.example/j.js", true},
        ReadCase{"EscapedSlashes", "<script>s.src = \"https:\\/\\/x.example\\/e.js\";</script>",
                 ReferenceKind::script, "https://x.example/e.js", true},
        ReadCase{"HexEscapes", "<script>location.href='\\x68ttps://bad.example/h';</script>",
                 ReferenceKind::redirect, "https://bad.example/h", true},
        ReadCase{"EventAttribute", "<body onload=\"location.replace('https://bad.example/o')\">",
                 ReferenceKind::redirect, "https://bad.example/o", true},
        ReadCase{"BaseHref", "<head><base href=\"https://static.example/t/\"></head><script src=\"a.js\"></script>",
                 ReferenceKind::script, "https://static.example/t/a.js", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageReader, ACommentedOutRedirectIsNotRead) {
  const PageReading reading =
      readPage("<script>// location.href = \"https://old.example/\";\n/* window.location='https://old2.example/' */"
               "var x = 1;</script>",
               pageUrl);
  EXPECT_TRUE(reading.references.empty());
}

TEST(PageReader, AGbkPageIsReadThroughItsCharset) {
  // The bytes of a GBK page whose script address follows Chinese text; read
  // as UTF-8 the lead bytes would swallow the quote before the address.
  const Text html = GBK("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                        "<title>影视</title></head><body><p title=\"电影\x81\">推荐</p>"
                        "<script src=\"https://x.example/g.js\"></script></body></html>");
  const PageReading reading = readPage(html, pageUrl);
  EXPECT_THAT(reading.scriptFiles, Contains(Text("https://x.example/g.js")));
}

TEST(PageReader, SiteScriptsAreListedOnceInPageOrder) {
  const PageReading reading = readPage(
      "<script src=/template/default/js/jquery.js></script><script src=/template/default/js/home.js></script>"
      "<script src=/template/default/js/jquery.js></script>",
      "http://127.0.0.1:8840/");
  EXPECT_EQ(reading.scriptFiles, (std::vector<Text>{"http://127.0.0.1:8840/template/default/js/jquery.js",
                                                     "http://127.0.0.1:8840/template/default/js/home.js"}));
}

TEST(PageReader, ReferencesBeyondTheBoundAreCounted) {
  Text html;
  for (std::size_t i = 0; i < maxReferences + 5; ++i) html += "<iframe src=\"https://f" + std::to_string(i) + ".example/\"></iframe>";
  const PageReading reading = readPage(html, pageUrl);
  EXPECT_EQ(reading.references.size(), maxReferences);
  EXPECT_EQ(reading.dropped, 5);
}

// Nesting costs the parser the square of its depth: 200,000 open elements
// took it minutes. The page is read up to where it nests too deep.
TEST(PageReader, APageNestedTooDeepIsReadUpToTheBound) {
  Text html = "<script src=\"https://x.example/before.js\"></script>";
  for (int i = 0; i < 200000; ++i) html += i % 2 ? "<span>" : "<div><br><img src=x.png>";
  html += "<script src=\"https://x.example/deep.js\"></script>";
  const PageReading reading = readPage(html, pageUrl);
  EXPECT_TRUE(reading.nestingCut);
  EXPECT_THAT(reading.scriptFiles, Contains(Text("https://x.example/before.js")));
}

TEST(PageReader, FlatElementsAndScriptsDoNotCountAsNesting) {
  Text html = "<ul>";
  for (int i = 0; i < 5000; ++i) html += "<li><a href=/v/1.html><img src=/p.jpg><br>x<p>y";
  html += "<script>var s = '<div><div><div>';</script></ul><script src=\"https://x.example/end.js\"></script>";
  const PageReading reading = readPage(html, pageUrl);
  EXPECT_FALSE(reading.nestingCut);
  EXPECT_THAT(reading.scriptFiles, Contains(Text("https://x.example/end.js")));
}

TEST(WebOrigin, RegistrableDomains) {
  const std::pair<const char*, const char*> cases[] = {
      {"img3.cdn.example.com.cn", "example.com.cn"},
      {"A.B.Example.co.uk", "example.co.uk"},
      {"www.site.example", "site.example"},
      {"127.0.0.1", "127.0.0.1"},
      {"localhost", "localhost"},
      {"user.github.io", "user.github.io"},
  };
  for (const auto& [host, domain] : cases) EXPECT_EQ(registrableDomain(host), domain) << host;
}

TEST(WebOrigin, HomePageOfAnAdminEntry) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com/admin.php", "https://example.com/"},
      {"http://127.0.0.1:8840/madmin.php/admin/index/login.html", "http://127.0.0.1:8840/"},
      {"http://127.0.0.1:9/s3/admin.php", "http://127.0.0.1:9/s3/"},
      {"HTTPS://Example.com:443/cms/", "https://example.com/cms/"},
      {"not an address", ""},
  };
  for (const auto& [admin, home] : cases) EXPECT_EQ(frontHomeUrl(admin), home) << admin;
}

TEST(WebOrigin, VideoPageFromTheSitesList) {
  EXPECT_EQ(videoPageFromList("http://h/", R"({"code":1,"list":[{"vod_id":42,"vod_name":"x"},{"vod_id":41}]})"),
            "http://h/index.php/vod/detail/id/42.html");
  EXPECT_EQ(videoPageFromList("http://h/", R"({"code":1,"list":[]})"), "");
}

TEST(PageVisit, CertificateDaysLeft) {
  const std::int64_t now = 1798156800;  // 2026-12-25 00:00:00 UTC
  EXPECT_EQ(daysUntilExpiry("Jan  5 00:00:00 2027 GMT", now), 11);
  EXPECT_EQ(daysUntilExpiry(" Dec 25 12:00:00 2026 GMT", now), 0);
  EXPECT_EQ(daysUntilExpiry("Dec 24 00:00:00 2026 GMT", now), -1);
  EXPECT_EQ(daysUntilExpiry("Feb 29 00:00:00 2028 GMT", now), 431);
  EXPECT_EQ(daysUntilExpiry("garbage", now), std::nullopt);
}

}  // namespace
