// The front-end watch against the fake CMS's front end: what visitors get
// changed, the front end failing or slowing, and what is told of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <httplib.h>

#include "fake_cms.h"
#include "forwarding_front.h"
#include "frontend/page_visit.h"
#include "frontend/baseline_store.h"
#include "http/http_request.h"
#include "notice_receiver.h"
#include "sites/address_credentials.h"
#include "temp_directory.h"
#include "tls_test_server.h"
#include "text/text_convert.h"
#include "watch/front_watch.h"
#include "watch/front_watch_rounds.h"
#include "watch/site_notices.h"

using namespace vexor;
using namespace vexor::frontend;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::Not;

namespace {

std::string u8(const Text& gbk) { return textToUtf8(gbk); }

fake::FakeCmsOptions options(int sites) {
  fake::FakeCmsOptions options;
  options.siteCount = sites;
  return options;
}

class FrontWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = std::make_unique<RunMemory>(dir_.file("vexor.db"), [this] { return clock_; });
    startNotices();
  }

  void startNotices() {
    notices_ = std::make_unique<SiteNotices>(NoticeTargets{receiver_.url(), ""}, [](const std::string&) {});
  }

  FrontWatch watch() {
    return FrontWatch(BaselineStore(dir_.file("frontend")), memory_.get(), notices_.get(),
                      [this](const Text&, const Text& line) {
                        std::lock_guard lock(logMutex_);
                        log_.push_back(u8(line));
                      },
                      options_);
  }

  SiteRecord site(int k = 0) {
    SiteRecord record;
    record.remark = k == 0 ? GBK("主站") : GBK("站") + std::to_string(k);
    record.address = cms_.adminUrl(k);
    record.account = cms_.account(k);
    record.password = cms_.password(k);
    return record;
  }

  // One check of each site, and the notices it sent (delivered before this returns).
  std::vector<std::string> check(const std::vector<SiteRecord>& sites) {
    const std::size_t before = receiver_.received().size();
    watch().round(sites);
    notices_.reset();  // delivers what is queued
    startNotices();
    std::vector<std::string> sent;
    const auto all = receiver_.received();
    for (std::size_t i = before; i < all.size(); ++i) sent.push_back(all[i].body);
    clock_ += std::chrono::minutes(60);
    return sent;
  }
  std::vector<std::string> check() { return check({site()}); }

  fake::FakeCms cms_{options(2)};
  vexor::testing::NoticeReceiver receiver_;
  vexor::testing::TempDirectory dir_;
  Clock::time_point clock_ = Clock::now() - std::chrono::hours(24 * 10);
  std::unique_ptr<RunMemory> memory_;
  std::unique_ptr<SiteNotices> notices_;
  FrontWatchOptions options_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

// The notice's event and lines, without host and time.
std::string eventAndLines(const std::string& body) {
  const std::size_t host = body.find(",\"host\":");
  const std::size_t lines = body.find(",\"lines\":");
  const std::size_t time = body.find(",\"time\":");
  if (host == std::string::npos || lines == std::string::npos || time == std::string::npos) return body;
  return body.substr(0, host) + body.substr(lines, time - lines);
}

// What eventAndLines gives of the notice of the main site.
std::string expected(const std::string& event, const std::vector<std::string>& lines, bool recovered = false) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "\"" : ",\"") + line + "\"";
  return "{\"event\":\"" + event + "\",\"recovered\":" + (recovered ? "true" : "false") +
         ",\"site\":\"主站\",\"lines\":[" + text + "]";
}

TEST_F(FrontWatchTest, AnUntouchedSiteSendsNothing) {
  cms_.site().setFrontVideo(12);
  EXPECT_THAT(check(), SizeIs(0));
  EXPECT_THAT(check(), SizeIs(0));
  EXPECT_THAT(log_, Contains("【主站】前台监测已建立基准"));
  // Both pages were seen by every visitor, and none of them signed in.
  EXPECT_EQ(cms_.site().requests("/").size(), 8u);
  EXPECT_EQ(cms_.site().requests("/index.php/vod/detail/id/12.html").size(), 8u);
  EXPECT_THAT(cms_.site().requests("/admin/index/login.html"), SizeIs(0));
}

TEST_F(FrontWatchTest, AScriptForPhonesOnlyIsToldOnce) {
  ASSERT_THAT(check(), SizeIs(0));
  cms_.site().injectPhoneScript("https://x.example/a.js");
  EXPECT_THAT(check(), ElementsAre(::testing::ResultOf(eventAndLines, expected("tamper", {"【主站】手机访问首页出现新的外部脚本：https://x.example/a.js"}))));
  // The same change is not told again.
  EXPECT_THAT(check(), SizeIs(0));
}

TEST_F(FrontWatchTest, ATemplateScriptChangedForPhonesNamesWhereTheNewScriptStands) {
  ASSERT_THAT(check(), SizeIs(0));
  cms_.site().setPhoneFrontScript("/template/default/js/home.js",
                                  "document.write('<script src=\"https://x.example/a.js\"></scr' + 'ipt>');");
  EXPECT_THAT(check(), ElementsAre(::testing::ResultOf(
                           eventAndLines,
                           expected("tamper", {"【主站】手机访问首页出现新的外部脚本：https://x.example/a.js（/template/default/js/home.js 中）",
                                               "【主站】手机访问首页的站内脚本被改动：/template/default/js/home.js"}))));
}

TEST_F(FrontWatchTest, AChangedTemplateScriptIsToldForEveryVisitorInOneLine) {
  ASSERT_THAT(check(), SizeIs(0));
  cms_.site().setFrontScript("/template/default/js/home.js", "console.log('changed');");
  EXPECT_THAT(check(), ElementsAre(::testing::ResultOf(
                           eventAndLines,
                           expected("tamper", {"【主站】电脑、手机、从百度搜索、百度蜘蛛访问首页的站内脚本被改动：/template/default/js/home.js"}))));
}

TEST_F(FrontWatchTest, SearchVisitorsSentElsewhereAreToldAndTheOtherSiteIsNotVisited) {
  ASSERT_THAT(check(), SizeIs(0));
  cms_.site().redirectSearchVisitors("https://bad.example/landing");
  EXPECT_THAT(check(), ElementsAre(::testing::ResultOf(
                           eventAndLines,
                           expected("tamper", {"【主站】从百度搜索、百度蜘蛛访问首页被跳转到其他域名：https://bad.example/landing"}))));
}

// On the first check there is no baseline to differ from: what phones or
// search visitors get and the desktop does not is told at once.
TEST_F(FrontWatchTest, TheFirstCheckTellsWhatIsHiddenFromTheDesktop) {
  cms_.site().injectPhoneScript("https://x.example/a.js");
  cms_.site().redirectSearchVisitors("https://bad.example/landing");
  EXPECT_THAT(check(), ElementsAre(::testing::ResultOf(
                           eventAndLines,
                           expected("tamper", {"【主站】手机访问首页出现新的外部脚本：https://x.example/a.js",
                                               "【主站】从百度搜索、百度蜘蛛访问首页被跳转到其他域名：https://bad.example/landing"}))));
  // Told once, it stays a change until accepted: the baseline did not take it in.
  EXPECT_THAT(check(), SizeIs(0));
  EXPECT_EQ(u8(watch().state(site())->problem), "被篡改");
  ASSERT_TRUE(watch().accept(site()));
  EXPECT_THAT(check(), SizeIs(0));
  EXPECT_EQ(u8(watch().state(site())->problem), "");
}

// An outage hides the pages, not their change: a change told before the front
// end went down is not told again when it is back.
TEST_F(FrontWatchTest, AChangeToldBeforeAnOutageIsNotToldAgainAfterIt) {
  ASSERT_THAT(check(), SizeIs(0));
  cms_.site().injectPhoneScript("https://x.example/a.js");
  ASSERT_THAT(check(), ElementsAre(HasSubstr("\"event\":\"tamper\"")));
  cms_.site().setFrontStatus(502);
  ASSERT_THAT(check(), ElementsAre(HasSubstr("\"event\":\"frontend-down\",\"recovered\":false")));
  cms_.site().setFrontStatus(0);
  EXPECT_THAT(check(), ElementsAre(HasSubstr("\"event\":\"frontend-down\",\"recovered\":true")));
  EXPECT_EQ(u8(watch().state(site())->problem), "被篡改");
}

TEST_F(FrontWatchTest, ACdnRotatingHostsWithinItsDomainIsNoChange) {
  const auto page = [](const std::string& host) {
    return "<html><head><meta charset=\"utf-8\"><script src=\"https://" + host + "/lib.js\"></script></head></html>";
  };
  cms_.site().setFrontHomeHtml(page("img1.cdn.example.com.cn"));
  ASSERT_THAT(check(), SizeIs(0));
  cms_.site().setFrontHomeHtml(page("img7.edge.cdn.example.com.cn"));
  EXPECT_THAT(check(), SizeIs(0));
  cms_.site().setFrontHomeHtml(page("img7.cdn.example-cdn.com.cn"));
  EXPECT_THAT(check(), ElementsAre(HasSubstr("出现新的外部脚本：https://img7.cdn.example-cdn.com.cn/lib.js")));
}

TEST_F(FrontWatchTest, AcceptedChangesAreTheNewBaseline) {
  ASSERT_THAT(check(), SizeIs(0));
  cms_.site().injectPhoneScript("https://x.example/a.js");
  ASSERT_EQ(check().size(), 1u);
  EXPECT_TRUE(watch().accept(site()));
  EXPECT_THAT(log_, Contains("【主站】已接受前台的变化作为新的基准"));
  EXPECT_THAT(check(), SizeIs(0));
  EXPECT_EQ(watch().state(site())->problem, "");
  // A change after the acceptance is a change again.
  cms_.site().injectPhoneScript("https://y.example/b.js");
  EXPECT_THAT(check(), ElementsAre(HasSubstr("https://y.example/b.js")));
}

// Accepting takes the new domains in beside those accepted before: an ad
// network that rotates between its domains is no change once each was seen.
TEST_F(FrontWatchTest, AcceptingKeepsTheDomainsAcceptedBefore) {
  const auto page = [](const std::vector<std::string>& hosts) {
    std::string html = "<html><head><meta charset=\"utf-8\">";
    for (const std::string& host : hosts) html += "<script src=\"https://" + host + "/ad.js\"></script>";
    return html + "</head></html>";
  };
  cms_.site().setFrontHomeHtml(page({"a.example"}));
  ASSERT_THAT(check(), SizeIs(0));
  cms_.site().setFrontHomeHtml(page({"b.example"}));
  ASSERT_THAT(check(), ElementsAre(HasSubstr("https://b.example/ad.js")));
  ASSERT_TRUE(watch().accept(site()));
  cms_.site().setFrontHomeHtml(page({"a.example", "b.example"}));
  EXPECT_THAT(check(), SizeIs(0));
  cms_.site().setFrontHomeHtml(page({"a.example", "c.example"}));
  EXPECT_THAT(check(), ElementsAre(HasSubstr("https://c.example/ad.js")));
}

TEST_F(FrontWatchTest, AcceptingASiteNeverCheckedSaysSo) {
  EXPECT_FALSE(watch().accept(site()));
  EXPECT_THAT(log_, Contains("【主站】还没有前台监测记录，无可接受的变化"));
}

struct DownCase {
  const char* name;
  void (*breakIt)(fake::FakeSite&);
  void (*mendIt)(fake::FakeSite&);
  const char* line;
};

class FrontEndDown : public FrontWatchTest, public ::testing::WithParamInterface<DownCase> {};

TEST_P(FrontEndDown, IsToldOnceWithItsRecoveryOnce) {
  ASSERT_THAT(check(), SizeIs(0));
  GetParam().breakIt(cms_.site());
  EXPECT_THAT(check(), ElementsAre(::testing::ResultOf(eventAndLines, expected("frontend-down", {GetParam().line}))));
  EXPECT_THAT(check(), SizeIs(0));
  EXPECT_EQ(u8(watch().state(site())->problem), "无法访问");
  GetParam().mendIt(cms_.site());
  EXPECT_THAT(check(), ElementsAre(::testing::ResultOf(eventAndLines, expected("frontend-down", {"【主站】前台已恢复访问"}, true))));
  EXPECT_THAT(check(), SizeIs(0));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FrontEndDown,
    ::testing::Values(DownCase{"BadGateway", [](fake::FakeSite& s) { s.setFrontStatus(502); },
                             [](fake::FakeSite& s) { s.setFrontStatus(0); }, "【主站】前台无法访问（HTTP 502），后台正常"},
                    DownCase{"CmsErrorPage", [](fake::FakeSite& s) { s.setFrontErrorPage(true); },
                             [](fake::FakeSite& s) { s.setFrontErrorPage(false); },
                             "【主站】前台无法访问（CMS错误页），后台正常"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrontWatchTest, AFrontEndDownWithItsAdminIsNoFrontEndAlert) {
  ASSERT_THAT(check(), SizeIs(0));
  cms_.site().setFrontStatus(502);
  cms_.site().setEmptyReply("*");  // the admin answers nothing either
  cms_.site().setBasicAuth("gate", "pass");  // …and its gate refuses the watch
  EXPECT_THAT(check(), SizeIs(0));
  EXPECT_THAT(log_, Not(Contains(HasSubstr("后台正常"))));
}

TEST_F(FrontWatchTest, ASlowHomePageIsToldAgainstItsWeeksMedian) {
  options_.slowFloorMs = 100;  // the real 3 s, scaled to the test
  // Without a week behind it, a slow page is no alert: there is no median.
  cms_.site().setFrontDelayMs(200);
  EXPECT_THAT(check(), SizeIs(0));
  const Text key = maskedAddress(site().address);
  Text problem;
  for (int i = 1; i <= 4; ++i)
    memory_->noteFrontCheck({key, clock_ - std::chrono::hours(24 * i), 20, 0, false, false, false, false, ""}, problem);
  const auto sent = check();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0], HasSubstr("\"event\":\"slow\",\"recovered\":false"));
  EXPECT_THAT(sent[0], HasSubstr("秒，超过7天中位数"));
  cms_.site().setFrontDelayMs(0);
  const auto after = check();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_THAT(after[0], HasSubstr("\"event\":\"slow\",\"recovered\":true"));
}

TEST_F(FrontWatchTest, AHugePageIsReadUpToItsBoundAndSaysSo) {
  cms_.site().setFrontPageBytes(6u << 20);
  const auto results = watch().round({site()});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_LT(results[0].bytesRead, 4 * maxPageBytes + (1u << 20));  // four visitors, 2 MB each at most
  EXPECT_THAT(log_, Contains("【主站】电脑访问首页超过2 MB，只读取了前2 MB"));
  // The scripts in its head were still read.
  EXPECT_EQ(cms_.site().requests("/template/default/js/home.js").size(), 4u);
}

// The desktop program builds a watch for each run's check, another for a
// round and one to accept: two of them at one site's state at once would both
// find its front end newly down and both tell it. The second waits its turn.
TEST_F(FrontWatchTest, TwoWatchesOfOneSiteTakeTurns) {
  std::mutex held;
  std::condition_variable arrived;
  int asked = 0;  // the admin entry, asked by a check that found the front end down
  vexor::testing::ForwardingFront front(
      cms_.port(), [](const httplib::Request& request) { return request.path == "/admin.php"; },
      [&](const std::string&) {
        // A check is held here, between reading the site's state and writing
        // it, until another check asks too; one that waits its turn never does.
        std::unique_lock lock(held);
        ++asked;
        arrived.notify_all();
        arrived.wait_for(lock, std::chrono::seconds(3), [&] { return asked >= 2; });
      });
  SiteRecord behind = site();
  behind.address = front.adminUrl();
  ASSERT_THAT(check({behind}), SizeIs(0));
  cms_.site().setFrontStatus(502);
  const std::size_t before = receiver_.received().size();
  std::thread other([&] { watch().checkSite(behind); });
  watch().checkSite(behind);
  other.join();
  notices_.reset();  // delivers what is queued
  const auto all = receiver_.received();
  ASSERT_EQ(all.size(), before + 1);
  EXPECT_THAT(all.back().body, HasSubstr("\"event\":\"frontend-down\",\"recovered\":false"));
  std::lock_guard lock(held);
  EXPECT_EQ(asked, 2);
}

TEST_F(FrontWatchTest, ADamagedStateFileIsSetAsideWithOneLineAndNoAlerts) {
  ASSERT_THAT(check(), SizeIs(0));
  const std::string folder = dir_.file("frontend");
  std::string file;
  for (const auto& entry : std::filesystem::directory_iterator(vexor::testing::pathFromUtf8(folder))) file = vexor::testing::utf8FromPath(entry.path());
  ASSERT_FALSE(file.empty());
  std::ofstream(vexor::testing::pathFromUtf8(file), std::ios::trunc) << "vexor-front-watch 1\nview B phone home\x01garbage";
  cms_.site().setFrontScript("/template/default/js/home.js", "console.log('changed');");
  EXPECT_THAT(check(), SizeIs(0));
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(), [](const std::string& line) { return line.find("已损坏") != std::string::npos; }), 1);
  EXPECT_TRUE(std::filesystem::exists(vexor::testing::pathFromUtf8(file + ".damaged")));
  EXPECT_THAT(check(), SizeIs(0));
}

// A page stuffed with outside addresses (a spam injection lists thousands)
// keeps the site's state within what the store reads back: its later
// changes are still told, its state is never taken for damage.
TEST_F(FrontWatchTest, APageNamingThousandsOfDomainsKeepsItsBaseline) {
  std::string html = "<html><head><meta charset=\"utf-8\"><script src=\"/template/default/js/home.js\"></script>"
                     "<script>var links = [";
  for (int i = 0; i < 1500; ++i)
    html += "\"https://d" + std::to_string(i) + ".example/" + std::string(300, 'p') + "\",";
  cms_.site().setFrontHomeHtml(html + "];</script></head></html>");
  ASSERT_THAT(check(), SizeIs(0));
  cms_.site().setFrontScript("/template/default/js/home.js", "console.log('changed');");
  EXPECT_THAT(check(), ElementsAre(HasSubstr("的站内脚本被改动：/template/default/js/home.js")));
  EXPECT_THAT(log_, Not(Contains(HasSubstr("已损坏"))));
}

TEST_F(FrontWatchTest, ManySitesChangedInOneRoundGiveOneSummary) {
  fake::FakeCms many(options(22));
  std::vector<SiteRecord> sites;
  for (int k = 0; k < 22; ++k) {
    SiteRecord record;
    record.remark = GBK("站") + std::to_string(k);
    record.address = many.adminUrl(k);
    sites.push_back(record);
  }
  ASSERT_THAT(check(sites), SizeIs(0));
  for (int k = 0; k < 22; ++k) many.site(k).setFrontScript("/template/default/js/home.js", "console.log('shared change');");
  const auto sent = check(sites);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0], HasSubstr("\"event\":\"frontend-summary\""));
  EXPECT_THAT(sent[0], HasSubstr("本轮前台监测有22个站点出现变化或异常"));
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(), [](const std::string& line) { return line.find("的站内脚本被改动") != std::string::npos; }), 22);
}

TEST_F(FrontWatchTest, VisitorsCarryNoCookieAndTheGatesPasswordOnlyWhereAsked) {
  cms_.site().setBasicAuth("gate", "p@ss");
  SiteRecord gated = site();
  gated.address.insert(gated.address.find("://") + 3, "gate:p%40ss@");
  watch().round({gated});
  for (const auto& request : cms_.site().requests()) {
    EXPECT_EQ(request.header("Cookie"), "") << request.route;
    EXPECT_EQ(request.header("Authorization"), "") << request.route << ": the front end did not ask";
  }
  // The admin is asked only when the front end fails; its gate asks, and gets them.
  cms_.site().setFrontStatus(502);
  cms_.site().clearRequests();
  watch().round({gated});
  const auto admin = cms_.site().requests("/admin.php");
  ASSERT_FALSE(admin.empty());
  EXPECT_NE(admin.back().header("Authorization"), "");
  EXPECT_THAT(log_, Contains("【主站】前台无法访问（HTTP 502），后台正常"));
}

// A program that ends cuts the transfers of a round under way: the sites it
// had not finished were not found failing, so nothing of them is kept or told.
TEST_F(FrontWatchTest, AStoppedCheckLeavesTheSiteAsItWas) {
  ASSERT_THAT(check(), SizeIs(0));
  cancelAllTransfers(true);
  const auto results = watch().round({site()});
  cancelAllTransfers(false);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].notices.empty());
  EXPECT_EQ(u8(watch().state(site())->problem), "");
  Text problem;
  const auto days = memory_->frontDays({}, "2000-01-01", "2999-12-31", problem);
  ASSERT_FALSE(days.empty()) << u8(problem);
  int checks = 0, problems = 0;
  for (const FrontDay& day : days) checks += day.checks, problems += day.problems;
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(problems, 0);
}

TEST_F(FrontWatchTest, TheMemoryKeepsTheChecksPerDay) {
  cms_.site().setFrontStatus(502);
  check();
  check();
  Text problem;
  const auto days = memory_->frontDays({}, "2000-01-01", "2999-12-31", problem);
  ASSERT_FALSE(days.empty()) << u8(problem);
  int checks = 0, down = 0;
  for (const FrontDay& day : days) checks += day.checks, down += day.down;
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(down, 2);
  EXPECT_EQ(u8(days.back().lastProblem), "无法访问");
}

// A certificate with five days left is told once, with the days; the
// certificate is read from the visit itself.
TEST_F(FrontWatchTest, ACertificateNearItsEndIsToldOnce) {
  const std::string openssl = vexor::testing::ChildProcess::find("openssl");
  if (openssl.empty()) GTEST_SKIP() << "openssl command not available";
  const std::string certificate = dir_.file("cert.pem"), key = dir_.file("key.pem");
  vexor::testing::ChildProcess make(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                              "-nodes", "-days", "5", "-subj", "/CN=127.0.0.1", "-addext",
                                              "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", certificate});
  ASSERT_EQ(make.wait(std::chrono::seconds(60)), 0);
  fake::FakeCmsOptions secure;
  secure.certificateFile = certificate;
  secure.keyFile = key;
  fake::FakeCms https(secure);
  test_http::TrustedCertificates trust(certificate);
  SiteRecord record = site();
  record.address = https.adminUrl();
  ASSERT_EQ(record.address.rfind("https://", 0), 0u);
  // Five days from the second it was made: 5 days left, or 4 once a second passed.
  EXPECT_THAT(check({record}),
              ElementsAre(::testing::ResultOf(eventAndLines,
                                              ::testing::AnyOf(expected("certificate", {"【主站】前台证书将在5天后到期"}),
                                                               expected("certificate", {"【主站】前台证书将在4天后到期"})))));
  EXPECT_THAT(check({record}), SizeIs(0));
  EXPECT_EQ(u8(watch().state(record)->problem), "证书将到期");
}

// A memory of the format before the watch (collections, their days, audits) gains
// the watch's tables when first opened, its rows kept.
TEST(FrontCheckMemory, AMemoryOfTheFormerFormatGainsTheWatchsTables) {
  vexor::testing::TempDirectory dir;
  const std::string path = dir.file("vexor.db");
  Text problem;
  {
    RunMemory memory(path);
    CollectionRecord record;
    record.site = "http://a.example/admin.php";
    record.station = "http://s.example/api.php";
    record.startedAt = record.endedAt = Clock::now();
    ASSERT_GT(memory.beginCollection(record, problem), 0) << u8(problem);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE front_checks; DROP TABLE front_days; PRAGMA user_version = 3;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  RunMemory memory(path);
  EXPECT_TRUE(memory.noteFrontCheck({"http://a.example/admin.php", Clock::now(), 120, 9000, false, false, false, false, ""},
                                    problem))
      << u8(problem);
  EXPECT_EQ(memory.frontTtfbSince("http://a.example/admin.php", Clock::now() - std::chrono::hours(1), problem),
            std::vector<std::int64_t>{120});
  EXPECT_EQ(memory.collectionsSince(Clock::now() - std::chrono::hours(1), {}, problem).size(), 1u);
  EXPECT_EQ(problem, "");
}

// A server that redirects for ever, to itself: the visit gives up after ten
// redirects, each hop named with its origin.
TEST(PageVisitTest, EndlessRedirectsStopAtTen) {
  httplib::Server server;
  std::atomic<int> asked{0};  // the server answers on threads of its own
  server.Get("/", [&asked](const httplib::Request& request, httplib::Response& response) {
    ++asked;
    response.set_redirect("/?n=" + std::to_string(std::atoi(request.get_param_value("n").c_str()) + 1));
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&server] { server.listen_after_bind(); });
  PageVisitRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  request.siteDomain = "127.0.0.1";
  const PageVisit visit = visitPage(request);
  server.stop();
  serving.join();
  EXPECT_EQ(u8(visit.failure), "重定向超过10次");
  EXPECT_EQ(visit.hops.size(), 11u);
  EXPECT_EQ(asked, 11);
  EXPECT_EQ(visit.hops.back().url, "http://127.0.0.1:" + std::to_string(port) + "/?n=10");
  EXPECT_EQ(visit.hops.back().origin, "http://127.0.0.1:" + std::to_string(port));
}

// A site whose public list sends its visitors to another domain: the other
// site is not visited, the list only names no video.
TEST_F(FrontWatchTest, TheListsRedirectToAnotherDomainIsNotFollowed) {
  httplib::Server elsewhere;
  std::atomic<int> visited{0};
  elsewhere.Get(".*", [&visited](const httplib::Request&, httplib::Response& response) {
    ++visited;
    response.set_content("{\"list\":[{\"vod_id\":7}]}", "application/json");
  });
  const int elsewherePort = elsewhere.bind_to_any_port("127.0.0.1");
  std::thread serving([&elsewhere] { elsewhere.listen_after_bind(); });
  httplib::Server site;
  site.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<html><body>home</body></html>", "text/html; charset=utf-8");
  });
  site.Get("/api.php/provide/vod/", [elsewherePort](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("http://localhost:" + std::to_string(elsewherePort) + "/list");
  });
  const int sitePort = site.bind_to_any_port("127.0.0.1");
  std::thread siteServing([&site] { site.listen_after_bind(); });
  SiteRecord record;
  record.remark = GBK("主站");
  record.address = "http://127.0.0.1:" + std::to_string(sitePort) + "/admin.php";
  const auto results = watch().round({record});
  site.stop();
  siteServing.join();
  elsewhere.stop();
  serving.join();
  EXPECT_EQ(visited, 0);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(u8(results[0].problem), "");
}

// A page refused to one visitor for a while (a firewall that turns away
// what calls itself Baidu's crawler) is not that visitor's page: once it is
// served, what it loads is no new domain.
TEST_F(FrontWatchTest, APageRefusedForAWhileIsNoBaselineOfItsVisitor) {
  std::atomic<bool> refuseSpider{true};
  httplib::Server site;
  site.Get("/", [&refuseSpider](const httplib::Request& request, httplib::Response& response) {
    if (refuseSpider && request.get_header_value("User-Agent").find("Baiduspider") != std::string::npos) {
      response.status = 403;
      response.set_content("<html><body>forbidden</body></html>", "text/html");
      return;
    }
    response.set_content("<html><head><script src=\"https://ads.example/a.js\"></script></head></html>",
                         "text/html; charset=utf-8");
  });
  const int port = site.bind_to_any_port("127.0.0.1");
  std::thread serving([&site] { site.listen_after_bind(); });
  SiteRecord record;
  record.remark = GBK("主站");
  record.address = "http://127.0.0.1:" + std::to_string(port) + "/admin.php";
  const auto first = check({record});
  refuseSpider = false;
  const auto second = check({record});
  site.stop();
  serving.join();
  EXPECT_THAT(first, SizeIs(0));
  EXPECT_THAT(second, SizeIs(0));
}

// The rounds of a program that stays up: each an interval after the last,
// over the sites asked anew, none while the interval is 0.
TEST_F(FrontWatchTest, RoundsComeEachIntervalOverTheSitesOfTheMoment) {
  FrontWatch watching = watch();
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::size_t> rounds;  // the sites of each round
  std::vector<SiteRecord> sites{site()};
  {
    FrontWatchRounds each(
        watching, [&] { std::lock_guard held(lock); return sites; }, std::chrono::milliseconds(0),
        [&](const std::vector<SiteRecord>& checked, const std::vector<SiteFrontResult>&) {
          std::lock_guard held(lock);
          rounds.push_back(checked.size());
          changed.notify_all();
        });
    {
      std::lock_guard held(lock);
      sites.push_back(site(1));
    }
    each.setInterval(std::chrono::milliseconds(1));
    std::unique_lock held(lock);
    ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(30), [&] { return rounds.size() >= 2; }));
    // Switched off at first, the first round came after the second site did.
    EXPECT_EQ(rounds.front(), 2u);
  }
  EXPECT_GE(cms_.site(1).requests("/").size(), 8u);
}

}  // namespace
