// The fake CMS itself, driven with a plain HTTP client: other suites rely on
// it behaving like the CMS back end the admin client talks to.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <set>
#include <thread>

#include "cms/collection_report.h"
#include "fake_cms.h"
#include "text/text_convert.h"
#include "sites/presets.h"

using vexor::fake::ApiMode;
using vexor::fake::CollectionTally;
using vexor::fake::FakeCms;
using vexor::fake::FakeCmsOptions;
using vexor::fake::StationTimeline;
using vexor::fake::TimelineUpdate;
using vexor::fake::VideoOutcome;

namespace {

std::string formEncode(const std::string& value) {
  return httplib::detail::encode_query_param(value);
}

// A minimal browser: one cookie (PHPSESSID) carried between requests.
struct Browser {
  httplib::Client client;
  std::string prefix;
  std::string session;

  Browser(const FakeCms& cms, std::string sitePrefix = "")
      : client("127.0.0.1", cms.port()), prefix(std::move(sitePrefix)) {
    client.set_read_timeout(10, 0);
    client.set_url_encode(false);  // send paths exactly as written
  }

  std::string take(const httplib::Result& result) {
    if (!result) return "<transport error>";
    for (auto [at, end] = result->headers.equal_range("Set-Cookie"); at != end; ++at) {
      const std::string& line = at->second;
      if (line.rfind("PHPSESSID=", 0) == 0) session = line.substr(10, line.find(';') - 10);
    }
    return result->body;
  }
  httplib::Headers headers() const {
    return session.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", "PHPSESSID=" + session}};
  }
  std::string get(const std::string& path) { return take(client.Get((prefix + path).c_str(), headers())); }
  std::string post(const std::string& path, const std::string& body) {
    return take(client.Post((prefix + path).c_str(), headers(), body,
                            "application/x-www-form-urlencoded"));
  }
  std::string login(const std::string& account, const std::string& password) {
    return post("/admin.php/admin/index/login.html",
                "admin_name=" + formEncode(account) + "&admin_pwd=" + formEncode(password));
  }
  std::string token(const std::string& path) {
    const std::string page = get(path);
    const std::string mark = "name=\"__token__\" value=\"";
    const std::size_t at = page.find(mark);
    if (at == std::string::npos) return {};
    return page.substr(at + mark.size(), page.find('"', at + mark.size()) - at - mark.size());
  }
  std::string collect(const std::string& flag, int page, const std::string& hours = "24") {
    return get("/admin.php/admin/collect/api.html?ac=cj&cjflag=" + flag + "&cjurl=x&h=" + hours + "&page=" +
               std::to_string(page));
  }
};

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// The video ids a collection page lists, in its order.
std::vector<int> listedVideos(const std::string& page) {
  std::vector<int> videos;
  const std::string mark = "、示例影片";
  for (std::size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1))
    videos.push_back(std::stoi(page.substr(at + mark.size())));
  return videos;
}

// A page as the admin client reads it, in the CMS's own words.
vexor::CollectionPage readPage(const std::string& page) {
  return vexor::readCollectionPage(vexor::utf8ToText(page));
}

constexpr std::int64_t hour = 3600, day = 24 * hour, t0 = 1'750'000'000;

// A signed-in site with one source whose station the test gives a timeline.
struct TimelineSite {
  FakeCms cms;
  Browser browser{cms};
  std::string url = "https://t.example/api.php/provide/vod/";
  std::string flag;
  TimelineSite() {
    browser.login(cms.account(), cms.password());
    flag = cms.site().addSource("站T", url);
  }
};

TEST(FakeCms, SignInChecksCredentialsAndGuardsAdminPages) {
  FakeCms cms;
  Browser browser(cms);
  const std::string wrong = browser.login(cms.account(), cms.password() + "x");
  EXPECT_EQ(wrong, R"({"code":0,"msg":"账号或密码错误"})");
  EXPECT_TRUE(browser.session.empty());

  const std::string guarded = browser.get("/admin.php/admin/collect/info.html");
  EXPECT_TRUE(contains(guarded, "admin_pwd"));
  EXPECT_FALSE(contains(guarded, "__token__"));

  EXPECT_EQ(browser.login(cms.account(), cms.password()), R"({"code":1,"msg":"登录成功"})");
  EXPECT_EQ(browser.session.size(), 26u);
  EXPECT_TRUE(contains(browser.get("/admin.php/admin/collect/info.html"), "name=\"__token__\" value=\""));

  cms.site().signOutAll();
  EXPECT_TRUE(contains(browser.get("/admin.php/admin/collect/info.html"), "admin_pwd"));
}

TEST(FakeCms, PasswordWithFormCharactersAndChineseSignsIn) {
  FakeCms cms;
  cms.site().setCredentials("管理员", "a&b+c%d=e 中文");
  Browser browser(cms);
  EXPECT_TRUE(contains(browser.login("管理员", "a&b+c%d=e 中文"), "登录成功"));
  // Sent unencoded, the form splits at "&" and the password no longer matches.
  EXPECT_TRUE(contains(browser.post("/admin.php/admin/index/login.html",
                                    "admin_name=" + formEncode("管理员") + "&admin_pwd=a&b+c%d=e 中文"),
                       "账号或密码错误"));
}

TEST(FakeCms, SourceFormNeedsFreshTokenAndRefusesDuplicates) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  const std::string form = "/admin.php/admin/collect/info.html";
  auto save = [&](const std::string& token, const std::string& name, const std::string& url) {
    return browser.post(form, "collect_id=&__token__=" + token + "&collect_name=" + formEncode(name) +
                                  "&collect_url=" + formEncode(url) + "&collect_type=2");
  };
  const std::string url = cms.stationUrl(0);
  std::string token = browser.token(form);
  ASSERT_EQ(token.size(), 32u);
  EXPECT_TRUE(contains(save(token, "无尽资源", url), "保存成功"));
  EXPECT_TRUE(contains(save(token, "其他", cms.stationUrl(1)), "令牌数据无效"));  // used up
  EXPECT_TRUE(contains(save(browser.token(form), "无尽资源", cms.stationUrl(1)), "已存在"));
  EXPECT_TRUE(contains(save(browser.token(form), "其他", url), "已存在"));

  const auto sources = cms.site().sources();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].name, "无尽资源");
  EXPECT_EQ(sources[0].url, url);
  EXPECT_EQ(sources[0].flag.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string list = browser.get("/admin.php/admin/collect/index.html");
  EXPECT_TRUE(contains(list, "<meta charset=\"utf-8\">"));
  EXPECT_TRUE(contains(list, "ac=list&cjflag=" + sources[0].flag + "&cjurl=" + url + "\""));
  EXPECT_TRUE(contains(list, "title=\"进入资源库\">【无尽资源】" + url + "</a>"));
}

TEST(FakeCms, CollectionCountsDownToTheLastPage) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  const std::string flag = cms.site().addSource("站A", "https://a.example/api.php/provide/vod/");
  for (int page = 1; page <= 3; ++page) {
    const std::string reply = browser.collect(flag, page);
    EXPECT_TRUE(contains(reply, "location.href")) << page;
    EXPECT_EQ(contains(reply, "数据采集完成。"), page == 3) << page;
  }
  EXPECT_EQ(cms.site().collectionPagesAsked("https://a.example/api.php/provide/vod/"),
            (std::vector<int>{1, 2, 3}));

  const std::string unknown = browser.collect("0123abcd", 1);
  EXPECT_TRUE(contains(unknown, "<p class=\"error\">"));
  EXPECT_TRUE(contains(unknown, "location.href"));
}

TEST(FakeCms, CollectionSkipsVideosOfUnboundCategories) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  cms.setStationCategories(0, {{5, "电影"}, {7, "综艺"}});
  const std::string flag = cms.site().addSource("站A", cms.stationUrl(0));
  const std::string unbound = browser.collect(flag, 1);
  EXPECT_TRUE(contains(unbound, "1、示例影片11 <font color='red'>分类未绑定，跳过err</font>"));
  EXPECT_TRUE(contains(unbound, "3、示例影片13 <font color='red'>分类未绑定，跳过err</font>"));
  EXPECT_TRUE(cms.site().videosAdded().empty());

  // Videos take the station's categories in turn: 11 and 13 are 电影, 12 综艺.
  browser.post("/admin.php/admin/collect/bind.html", "col=" + flag + "_5&ids=1&val=1");
  const std::string bound = browser.collect(flag, 1);
  EXPECT_TRUE(contains(bound, "1、示例影片11 <font color='green'>新加入库，成功ok。</font>"));
  EXPECT_TRUE(contains(bound, "2、示例影片12 <font color='red'>分类未绑定，跳过err</font>"));
  EXPECT_TRUE(contains(bound, "3、示例影片13 <font color='green'>新加入库，成功ok。</font>"));
  browser.post("/admin.php/admin/collect/bind.html", "col=" + flag + "_5&ids=1&val=");  // unbinds
  browser.collect(flag, 2);  // 21 is 综艺, 22 电影, 23 综艺
  EXPECT_EQ(cms.site().videosAdded(), (std::vector<std::string>{"示例影片11", "示例影片13"}));

  // Another source of the same station has bindings of its own.
  const std::string other = cms.site().addSource("站A2", cms.stationUrl(0) + "&x=1");
  EXPECT_FALSE(contains(browser.collect(other, 1), "新加入库"));
}

TEST(FakeCms, CollectionPagesWriteEveryOutcomeAndTallyThem) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  cms.setStationCategories(0, {{5, "电影"}, {7, "综艺"}, {9, "港台剧"}});
  const std::string url = cms.stationUrl(0);
  const std::string flag = cms.site().addSource("站A", url);
  browser.post("/admin.php/admin/collect/bind.html", "col=" + flag + "_5&ids=1&val=1");
  browser.post("/admin.php/admin/collect/bind.html", "col=" + flag + "_7&ids=1&val=3");
  cms.site().setCollectionPages(url, 4);
  cms.site().setVideoOutcomes(url, {VideoOutcome::Added, VideoOutcome::Updated, VideoOutcome::Unchanged,
                                    VideoOutcome::Skipped});
  std::string pages;
  for (int page = 1; page <= 4; ++page) pages += browser.collect(flag, page);

  EXPECT_TRUE(contains(pages, "当前采集任务<strong class=\"green\">2</strong>/<span class=\"green\">4</span>页 "
                              "采集地址&nbsp;" + url + "<br>"));
  // Video k (from 0) is 港台剧, unbound, when k % 3 is 2; the others take the
  // outcomes by k % 4.
  EXPECT_TRUE(contains(pages, "1、示例影片11 <font color='green'>新加入库，成功ok。</font><br>"));
  EXPECT_TRUE(contains(pages, "2、示例影片12 <font color='green'>播放组(wjm3u8)，新增ok。</font><br>"));
  EXPECT_TRUE(contains(pages, "3、示例影片13 <font color='red'>分类未绑定，跳过err</font><br>"));
  EXPECT_TRUE(contains(pages, "1、示例影片21 <font color='red'>数据操作没有勾选更新，跳过。</font><br>"));
  EXPECT_TRUE(contains(pages, "1、示例影片31 <font color='green'>无需更新。</font><br>"));
  EXPECT_TRUE(contains(pages, "2、示例影片42 <font color='green'>播放组(wjm3u8)，无需更新。</font><br>"));
  EXPECT_TRUE(contains(pages, "数据采集完成。<br>"));
  EXPECT_EQ(cms.site().collectionTally(url), (CollectionTally{2, 2, 2, 6, 4}));
  EXPECT_EQ(cms.site().videosAdded(), (std::vector<std::string>{"示例影片11", "示例影片22"}));
}

TEST(FakeCms, RefusedSourceAnswersTheErrorRedirectPage) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  const std::string url = "https://refused.example/api.php/provide/vod/";
  const std::string flag = cms.site().addSource("站B", url);
  cms.site().refuseCollection(url, "资源站拒绝访问");
  const std::string reply = browser.collect(flag, 1);
  EXPECT_TRUE(contains(reply, "<p class=\"error\">资源站拒绝访问</p>"));
  EXPECT_TRUE(contains(reply, "location.href"));
  EXPECT_FALSE(contains(reply, "数据采集完成。"));
}

TEST(FakeCms, CollectionScriptServesOutcomesInOrder) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  const std::string url = "https://s.example/api.php/provide/vod/";
  const std::string flag = cms.site().addSource("站C", url);
  cms.site().setCollectionScript(url, {1, -1, 0});
  const std::string first = browser.collect(flag, 1);
  EXPECT_TRUE(contains(first, "location.href"));
  EXPECT_FALSE(contains(first, "数据采集完成。"));
  EXPECT_EQ(browser.collect(flag, 2), "");
  EXPECT_TRUE(contains(browser.collect(flag, 2), "数据采集完成。"));
  EXPECT_EQ(browser.collect(flag, 3), "");  // script used up
  EXPECT_EQ(cms.site().collectionPagesAsked(url), (std::vector<int>{1, 2, 2, 3}));
}

TEST(FakeCms, SqlConsoleAcceptsLargeBodiesAndKeepsStatements) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  std::string sql = "INSERT INTO `{pre}type` VALUES ";
  while (sql.size() < 20000) sql += "(1,'电影','dianying',0,1),";
  const std::string token = browser.token("/admin.php/admin/database/sql.html");
  const std::string reply = browser.post("/admin.php/admin/database/sql.html",
                                         "__token__=" + token + "&sql=" + formEncode(sql));
  EXPECT_TRUE(contains(reply, "执行成功"));
  EXPECT_EQ(cms.site().sqlReceived(), std::vector<std::string>{sql});
}

TEST(FakeCms, PlayersBindsSyncAndCacheClear) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  const std::string token = browser.token("/admin.php/admin/vodplayer/info.html");
  EXPECT_TRUE(contains(browser.post("/admin.php/admin/vodplayer/info.html",
                                    "__token__=" + token + "&from=wjm3u8&show=" + formEncode("无尽资源") +
                                        "&code=" + formEncode("MacPlayer.Show();")),
                       "保存成功"));
  EXPECT_EQ(cms.site().players().back().script, "MacPlayer.Show();");
  EXPECT_TRUE(contains(browser.get("/admin.php/admin/vodplayer/index.html"),
                       "name=\"ids[]\" value=\"wjm3u8\""));

  browser.post("/admin.php/admin/collect/bind.html", "col=abc_106&ids=1&val=6");
  ASSERT_EQ(cms.site().binds().size(), 1u);
  EXPECT_EQ(cms.site().binds()[0].col, "abc_106");
  EXPECT_EQ(cms.site().binds()[0].val, "6");

  cms.site().setSyncPages(2);
  const std::string sync = "/admin.php/admin/images/sync.html?tab=vod&range=1&page=";
  EXPECT_FALSE(contains(browser.get(sync + "1"), "同步操作完毕"));
  EXPECT_TRUE(contains(browser.get(sync + "2"), "同步操作完毕"));
  EXPECT_TRUE(contains(browser.get("/admin.php/admin/index/clear.html"), "缓存清理成功"));
}

TEST(FakeCms, MisbehaviourSwitches) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  auto& site = cms.site();

  site.setEmptyReply("/admin/index/clear.html", 2);
  EXPECT_EQ(browser.get("/admin.php/admin/index/clear.html"), "");
  EXPECT_EQ(browser.get("/admin.php/admin/index/clear.html"), "");
  EXPECT_TRUE(contains(browser.get("/admin.php/admin/index/clear.html"), "缓存清理成功"));

  site.setNoToken("/admin/database/sql.html");
  EXPECT_EQ(browser.token("/admin.php/admin/database/sql.html"), "");
  EXPECT_NE(browser.token("/admin.php/admin/collect/info.html"), "");

  site.setNoConfirmation("*");
  const std::string cleared = browser.get("/admin.php/admin/index/clear.html");
  EXPECT_FALSE(contains(cleared, "缓存清理成功"));
  EXPECT_FALSE(cleared.empty());

  site.setNoConfirmation("*", false);
  site.setEmptyReply("*");
  EXPECT_EQ(browser.get("/admin.php/admin/collect/index.html"), "");
  site.setEmptyReply("*", 0);
  EXPECT_FALSE(browser.get("/admin.php/admin/collect/index.html").empty());

  site.setDelayMs(300);
  const auto start = std::chrono::steady_clock::now();
  browser.get("/admin.php/admin/index/clear.html");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(FakeCms, RotatedSessionReplacesTheOldOne) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  const std::string first = browser.session;
  cms.site().rotateSessionOn("/admin/collect/index.html");
  browser.get("/admin.php/admin/collect/index.html");
  ASSERT_NE(browser.session, first);
  EXPECT_TRUE(contains(browser.get("/admin.php/admin/index/clear.html"), "缓存清理成功"));
  browser.session = first;
  EXPECT_TRUE(contains(browser.get("/admin.php/admin/index/clear.html"), "admin_pwd"));
}

TEST(FakeCms, PublicApiModesAndStations) {
  FakeCms cms;
  Browser browser(cms);
  const std::string api = "/api.php/provide/vod/?ac=list";
  EXPECT_TRUE(contains(browser.get(api), R"({"type_id":6,"type_name":"动作片"})"));
  cms.site().setApiMode(ApiMode::Closed);
  EXPECT_EQ(browser.get(api), "closed");
  cms.site().setApiMode(ApiMode::SiteClosed);
  EXPECT_TRUE(contains(browser.get(api), "站点暂时关闭"));
  cms.site().setApiMode(ApiMode::Normal);
  cms.site().setCategories({{1, "电影"}, {2, "Netflix剧"}}, true);
  EXPECT_TRUE(contains(browser.get(api), R"("class":[{"type_id":1,"type_name":"\u7535\u5f71"},)"
                                         R"({"type_id":2,"type_name":"Netflix\u5267"}])"));

  httplib::Client station("127.0.0.1", cms.port());
  auto stationBody = [&](int i) {
    auto result = station.Get(cms.stationUrl(i).substr(cms.stationUrl(i).find("/station/")).c_str());
    return result ? result->body : "<transport error>";
  };
  EXPECT_TRUE(contains(stationBody(1), R"({"type_id":206,"type_name":"动作片"})"));
  cms.setStationCategories(1, {{5, "电影"}, {7, "𠀀"}}, true);
  EXPECT_TRUE(contains(stationBody(1), R"("class":[{"type_id":5,"type_name":"\u7535\u5f71"},)"
                                       R"({"type_id":7,"type_name":"\ud840\udc00"}])"));
  cms.setStationReply(2, "");
  EXPECT_EQ(stationBody(2), "");
  EXPECT_EQ(cms.stationRequests().size(), 3u);
}

TEST(FakeCms, SitesAreIndependent) {
  FakeCmsOptions options;
  options.siteCount = 3;
  FakeCms cms(options);
  EXPECT_EQ(cms.adminUrl(0), "http://127.0.0.1:" + std::to_string(cms.port()) + "/admin.php");
  EXPECT_EQ(cms.adminUrl(2), "http://127.0.0.1:" + std::to_string(cms.port()) + "/s2/admin.php");
  EXPECT_EQ(cms.site(2).rootUrl(), "http://127.0.0.1:" + std::to_string(cms.port()) + "/s2");

  Browser first(cms, "/s1");
  EXPECT_TRUE(contains(first.login(cms.account(1), cms.password(1)), "登录成功"));
  Browser second(cms, "/s2");
  second.session = first.session;  // another site's session is not valid here
  EXPECT_TRUE(contains(second.get("/admin.php/admin/index/clear.html"), "admin_pwd"));

  cms.site(1).addSource("站A", "https://a.example/");
  EXPECT_TRUE(contains(first.get("/admin.php/admin/collect/index.html"), "【站A】"));
  EXPECT_TRUE(cms.site(2).sources().empty());
  ASSERT_EQ(cms.site(1).requests("/admin/collect/index.html").size(), 1u);
  EXPECT_EQ(cms.site(1).requests("/admin/collect/index.html")[0].path,
            "/s1/admin.php/admin/collect/index.html");
  EXPECT_TRUE(cms.site(0).requests().empty());
  EXPECT_EQ(cms.site(2).requests().size(), 1u);
}

TEST(FakeCms, DefaultCategoriesCoverTheBuiltInBindingRules) {
  const vexor::Presets presets = vexor::loadPresets();
  ASSERT_FALSE(presets.bindingPresets.empty());
  std::set<std::string> names;
  for (const auto& category : FakeCms::defaultCategories()) names.insert(category.name);
  int rules = 0;
  for (const vexor::Text& line : vexor::splitText(presets.bindingPresets[0].rules, "\r\n")) {
    const auto sides = vexor::splitText(line, "=");
    ASSERT_EQ(sides.size(), 2u) << vexor::textToUtf8(line);
    EXPECT_EQ(names.count(vexor::textToUtf8(sides[0])), 1u) << vexor::textToUtf8(line);
    EXPECT_EQ(names.count(vexor::textToUtf8(sides[1])), 1u) << vexor::textToUtf8(line);
    ++rules;
  }
  EXPECT_EQ(static_cast<std::size_t>(rules), names.size());
}

TEST(FakeCms, ManySitesAtOnceStayApart) {
  FakeCmsOptions options;
  options.siteCount = 24;
  FakeCms cms(options);
  std::vector<std::thread> workers;
  std::vector<std::string> finished(options.siteCount);
  for (int k = 0; k < options.siteCount; ++k) {
    workers.emplace_back([&cms, &finished, k] {
      Browser browser(cms, k == 0 ? "" : "/s" + std::to_string(k));
      browser.login(cms.account(k), cms.password(k));
      const std::string flag = cms.site(k).addSource("站" + std::to_string(k), cms.stationUrl(k));
      for (int page = 1; page <= 3; ++page) finished[k] = browser.collect(flag, page);
    });
  }
  for (auto& worker : workers) worker.join();
  for (int k = 0; k < options.siteCount; ++k) {
    EXPECT_TRUE(contains(finished[k], "数据采集完成。")) << k;
    EXPECT_EQ(cms.site(k).requests().size(), 4u) << k;
    EXPECT_EQ(cms.site(k).collectionPagesAsked(cms.stationUrl(k)), (std::vector<int>{1, 2, 3})) << k;
  }
}

TEST(FakeCms, RecordsHeadersQueryAndDecodedFields) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  browser.get("/admin.php/admin/images/sync.html?date=2026-03-05&x=%E4%B8%AD+1");
  const auto records = cms.site().requests("/admin/images/sync.html");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].method, "GET");
  EXPECT_EQ(records[0].query, "date=2026-03-05&x=%E4%B8%AD+1");
  EXPECT_EQ(records[0].param("x"), "中 1");
  EXPECT_EQ(records[0].header("cookie"), "PHPSESSID=" + browser.session);
  const auto login = cms.site().requests("/admin/index/login.html");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].param("admin_name"), cms.account());
}

// A station of 30 videos updated 2 hours apart, the newest an hour and a half
// ago, two to a page, asked for the last h hours.
TEST(FakeCms, TimelineCollectsTheVideosUpdatedWithinTheHoursAsked) {
  struct Case {
    std::string hours;
    std::vector<int> videos;  // newest first
    int pages;
  };
  const std::vector<Case> cases = {
      {"1", {}, 1},
      {"5", {30, 29}, 1},
      {"6", {30, 29, 28}, 2},
      {"24", {30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19}, 6},
      {"72", {}, 15},  // every video
      {"", {}, 15},
      {"0", {}, 15},
      {"abc", {}, 15},
  };
  TimelineSite site;
  auto& [cms, browser, url, flag] = site;
  cms.setNow(t0);
  cms.site().setStationTimeline(url,
                                {.start = t0 - 59 * hour - hour / 2, .updatesPerDay = 12, .pageSize = 2});
  for (const Case& c : cases) {
    std::vector<int> videos;
    for (int page = 1; page <= c.pages; ++page) {
      const std::string reply = browser.collect(flag, page, c.hours);
      const vexor::CollectionPage told = readPage(reply);
      EXPECT_EQ(told.page, page) << c.hours;
      EXPECT_EQ(told.pageCount, c.pages) << c.hours;
      EXPECT_EQ(contains(reply, "数据采集完成。"), page == c.pages) << c.hours << " page " << page;
      const std::vector<int> listed = listedVideos(reply);
      EXPECT_LE(listed.size(), 2u) << c.hours;
      videos.insert(videos.end(), listed.begin(), listed.end());
    }
    std::vector<int> expected = c.videos;
    if (c.pages == 15)
      for (int video = 30; video >= 1; --video) expected.push_back(video);
    EXPECT_EQ(videos, expected) << c.hours;
  }
  const auto asked = cms.site().requests("/admin/collect/api.html");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front().param("h"), "1");
  EXPECT_EQ(asked.back().param("h"), "abc");
}

// Page P is read directly; an update made since pushes the others one place
// on, so asking page P again re-reads one video and skips none.
TEST(FakeCms, TimelinePageIsReadDirectlyNewestFirst) {
  TimelineSite site;
  auto& [cms, browser, url, flag] = site;
  cms.setNow(t0);
  cms.site().setStationTimeline(url, {.start = t0 - 29 * 2 * hour, .updatesPerDay = 12, .pageSize = 3});
  EXPECT_EQ(listedVideos(browser.collect(flag, 3, "")), (std::vector<int>{24, 23, 22}));
  cms.setNow(t0 + 2 * hour);
  const std::string reply = browser.collect(flag, 3, "");
  EXPECT_EQ(listedVideos(reply), (std::vector<int>{25, 24, 23}));
  EXPECT_EQ(readPage(reply).pageCount, 11);
  EXPECT_TRUE(listedVideos(browser.collect(flag, 12, "")).empty());
  EXPECT_EQ(cms.site().collectionPagesAsked(url), (std::vector<int>{3, 3, 12}));
}

// Three videos updated in turn, 2 hours apart: what the site already holds
// decides each video's words, and an unbound category collects nothing.
TEST(FakeCms, TimelineReportsAddedUpdatedAndUnchangedByWhatTheSiteHolds) {
  TimelineSite site;
  auto& [cms, browser, url, flag] = site;
  cms.setNow(t0);
  cms.site().setStationTimeline(url, {.start = t0 - 10 * hour, .updatesPerDay = 12, .videos = 3});

  const std::string first = browser.collect(flag, 1, "");
  EXPECT_EQ(listedVideos(first), (std::vector<int>{3, 2, 1}));
  EXPECT_TRUE(contains(first, "1、示例影片3 <font color='green'>新加入库，成功ok。</font><br>"));
  EXPECT_EQ(readPage(first).counts, (vexor::CollectionCounts{3, 0, 0, 0, 0}));
  EXPECT_EQ(readPage(browser.collect(flag, 1, "")).counts, (vexor::CollectionCounts{0, 0, 3, 0, 0}));
  EXPECT_TRUE(contains(browser.collect(flag, 1, ""), "1、示例影片3 <font color='green'>无需更新。</font><br>"));

  cms.setNow(t0 + 2 * hour);  // video 1 updated again
  const std::string later = browser.collect(flag, 1, "");
  EXPECT_EQ(listedVideos(later), (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(readPage(later).counts, (vexor::CollectionCounts{0, 1, 2, 0, 0}));
  EXPECT_EQ(cms.site().collectionTally(url), (CollectionTally{3, 1, 8, 0, 0}));
  EXPECT_EQ(cms.site().videosAdded(), (std::vector<std::string>{"示例影片3", "示例影片2", "示例影片1"}));
  EXPECT_TRUE(cms.site().missedUpdates(url, 0, cms.now()).empty());

  // Video k takes the station's categories in turn: with only 电影 bound,
  // video 2 (综艺) is skipped and every update of it stays missed.
  cms.setStationCategories(0, {{5, "电影"}, {7, "综艺"}});
  const std::string station = cms.stationUrl(0);
  const std::string stationFlag = cms.site().addSource("站S", station);
  browser.post("/admin.php/admin/collect/bind.html", "col=" + stationFlag + "_5&ids=1&val=1");
  cms.site().setStationTimeline(station, {.start = t0 - 10 * hour, .updatesPerDay = 12, .videos = 3});
  const std::string bound = browser.collect(stationFlag, 1, "");
  EXPECT_EQ(readPage(bound).counts, (vexor::CollectionCounts{2, 0, 0, 1, 1}));
  EXPECT_TRUE(contains(bound, "示例影片2 <font color='red'>分类未绑定，跳过err</font>"));
  EXPECT_EQ(cms.site().missedUpdates(station, t0 - 10 * hour, cms.now()),
            (std::vector<TimelineUpdate>{{2, t0 - 8 * hour}, {2, t0 - 2 * hour}}));
}

// 500 updates a day, collected for the last 24 hours at t0 and again 72 hours
// later: the updates of the 48 hours between are missed until a collection
// reaches back over them.
TEST(FakeCms, TimelineCountsTheUpdatesAGapMissed) {
  TimelineSite site;
  auto& [cms, browser, url, flag] = site;
  cms.site().setStationTimeline(url, {.start = t0 - 7 * day, .updatesPerDay = 500, .videos = 2000});
  auto collectAll = [&](const std::string& hours) {
    int pages = 1;
    for (int page = 1; page <= pages; ++page) pages = readPage(browser.collect(flag, page, hours)).pageCount;
    return pages;
  };
  cms.setNow(t0);
  // Updates 3000 (at t0 - 24 h exactly) to 3500 (at t0), 20 a page.
  EXPECT_EQ(collectAll("24"), 26);
  EXPECT_TRUE(cms.site().missedUpdates(url, t0 - day, t0).empty());
  EXPECT_EQ(cms.site().missedUpdates(url, t0 - day - hour, t0).size(), 20u);

  cms.setNow(t0 + 3 * day);
  collectAll("24");
  // Update j is at start + j * 172.8 s, of video j % 2000 + 1: those strictly
  // between t0 and t0 + 48 h are updates 3501 to 4499.
  const std::vector<TimelineUpdate> missed = cms.site().missedUpdates(url, t0 - day, cms.now());
  ASSERT_EQ(missed.size(), 999u);
  EXPECT_EQ(missed.front(), (TimelineUpdate{1502, t0 + 172}));
  EXPECT_LT(missed.back().time, t0 + 2 * day);

  collectAll("73");
  EXPECT_TRUE(cms.site().missedUpdates(url, t0 - day, cms.now()).empty());
}

}  // namespace
