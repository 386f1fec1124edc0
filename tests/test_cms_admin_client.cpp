// The admin client against the fake CMS: what it sends, how it reads each
// reply, and every error text it reports.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "cms/cms_admin_client.h"
#include "cms/failure_reason.h"
#include "fake_cms.h"
#include "text/text_convert.h"

using vexor::CmsAdminClient;
using vexor::CollectSource;
using vexor::Text;
using vexor::fake::ApiMode;
using vexor::fake::FakeCms;
using vexor::fake::FakeSite;
using vexor::fake::RecordedRequest;

namespace {

// The fake speaks UTF-8, the client GBK.
std::string utf8(const Text& text) { return vexor::textToUtf8(text); }

std::vector<std::string> routesOf(const std::vector<RecordedRequest>& records) {
  std::vector<std::string> routes;
  for (const auto& record : records) routes.push_back(record.method + " " + record.route);
  return routes;
}

class AdminClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(client.login(cms.adminUrl(), cms.account(), cms.password()));
    site().clearRequests();
  }
  FakeSite& site() { return cms.site(); }

  FakeCms cms;
  CmsAdminClient client;
  Text error = "stale";
};

// ---- sign-in and session ----

TEST(AdminLogin, SignsInToTheTrimmedAddressAndKeepsTheSessionCookie) {
  FakeCms cms;
  CmsAdminClient client;
  const Text padded = "  " + cms.adminUrl() + GBK("　 ");
  EXPECT_TRUE(client.login(padded, cms.account(), cms.password()));
  EXPECT_EQ(client.signedIn, 1);
  EXPECT_EQ(client.baseUrl, cms.adminUrl());
  EXPECT_EQ(client.cookies.rfind("PHPSESSID=", 0), 0u);

  const auto records = cms.site().requests();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].method, "POST");
  EXPECT_EQ(records[0].route, "/admin/index/login.html");
  EXPECT_EQ(records[0].header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
  EXPECT_EQ(records[0].header("X-Requested-With"), "XMLHttpRequest");
  EXPECT_EQ(records[0].header("Cookie"), "");
  EXPECT_TRUE(client.clearCache());  // the cookie is the session
}

TEST(AdminLogin, FormCharactersAndChineseInAccountAndPasswordSignIn) {
  FakeCms cms;
  cms.site().setCredentials("管理员", "a&b+c%d=e 中文");
  CmsAdminClient client;
  EXPECT_TRUE(client.login(cms.adminUrl(), GBK("管理员"), GBK("a&b+c%d=e 中文")));
  const auto records = cms.site().requests("/admin/index/login.html");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].param("admin_pwd"), "a&b+c%d=e 中文");
}

TEST(AdminLogin, WrongPasswordFailsAndASecondLoginDropsTheFirstSession) {
  FakeCms cms;
  CmsAdminClient client;
  ASSERT_TRUE(client.login(cms.adminUrl(), cms.account(), cms.password()));
  EXPECT_FALSE(client.login(cms.adminUrl(), cms.account(), cms.password() + "x"));
  EXPECT_EQ(client.signedIn, 0);
  EXPECT_EQ(client.cookies, "");
  EXPECT_FALSE(client.clearCache());
}

TEST(AdminLogin, RefusedSignInSaysWhy) {
  const struct {
    const char* what;
    std::function<void(FakeSite&)> arrange;
    const char* reason;
  } cases[] = {
      {"wrong password", [](FakeSite& s) { s.setCredentials("admin", "other"); }, "账号或密码错误"},
      {"no confirmation", [](FakeSite& s) { s.setNoConfirmation("/admin/index/login.html"); }, "已处理"},
      {"empty reply", [](FakeSite& s) { s.setEmptyReply("/admin/index/login.html"); }, "后台未返回内容"},
  };
  for (const auto& c : cases) {
    FakeCms cms;
    const std::string password = cms.password();
    c.arrange(cms.site());
    CmsAdminClient client;
    Text reason = "stale";
    EXPECT_FALSE(client.login(cms.adminUrl(), cms.account(), password, reason)) << c.what;
    EXPECT_EQ(client.signedIn, 0);
    EXPECT_EQ(utf8(reason), c.reason) << c.what;
  }
}

TEST_F(AdminClient, ACookieSetByAReplyReplacesTheSession) {
  const Text before = client.cookies;
  site().rotateSessionOn("/admin/collect/index.html");
  std::vector<CollectSource> sources;
  EXPECT_EQ(client.listCollectSources(sources, error), 0);
  site().rotateSessionOn("/admin/collect/index.html", false);
  EXPECT_NE(client.cookies, before);
  EXPECT_EQ(client.cookies.find("; "), Text::npos);  // replaced, not added
  EXPECT_TRUE(client.clearCache());                 // only the new session is valid
}

TEST_F(AdminClient, SignedOutSessionFailsLikeAMissingConfirmation) {
  site().signOutAll();
  EXPECT_FALSE(client.clearCache());
  EXPECT_FALSE(client.executeSql("SELECT 1", error));
  EXPECT_EQ(error, GBK("sql_token返回无效！"));
}

// ---- collection sources ----

TEST_F(AdminClient, ListsSourcesInPageOrderKeepingDuplicates) {
  const std::string flagA = site().addSource("无尽资源", cms.stationUrl(0));
  const std::string flagB = site().addSource("ok资源", "https://ok.example/api.php/provide/vod/?ac=list");
  site().addSource("无尽资源", cms.stationUrl(0));
  std::vector<CollectSource> sources(5);
  ASSERT_EQ(client.listCollectSources(sources, error), 3);
  EXPECT_EQ(error, "");
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].name, GBK("无尽资源"));
  EXPECT_EQ(sources[0].url, cms.stationUrl(0));
  EXPECT_EQ(sources[0].flag, flagA);
  EXPECT_EQ(sources[1].name, GBK("ok资源"));
  EXPECT_EQ(sources[1].flag, flagB);
  EXPECT_EQ(sources[2].url, sources[0].url);

  EXPECT_FALSE(client.addCollectSource(GBK("无尽资源"), "https://new.example/", error));
  EXPECT_EQ(error, GBK("接口已存在！"));
}

TEST_F(AdminClient, ListingEmptyReplyAndEmptyList) {
  std::vector<CollectSource> sources;
  EXPECT_EQ(client.listCollectSources(sources, error), 0);
  EXPECT_EQ(error, "");
  site().setEmptyReply("/admin/collect/index.html");
  EXPECT_EQ(client.listCollectSources(sources, error), -1);
  EXPECT_EQ(error, GBK("获取资源接口，返回数据为空！"));
}

TEST_F(AdminClient, RegistersASourceWithFourRequests) {
  ASSERT_TRUE(client.addCollectSource(GBK("无尽资源"), cms.stationUrl(0), error));
  EXPECT_EQ(error, "");
  const auto records = site().requests();
  EXPECT_EQ(routesOf(records),
            (std::vector<std::string>{"GET /admin/collect/index.html", "GET /admin/collect/info.html",
                                      "POST /admin/collect/info.html", "GET /admin/collect/info.html"}));
  const RecordedRequest& save = records[2];
  EXPECT_EQ(save.header("x-requested-with"), "XMLHttpRequest");
  EXPECT_EQ(save.body, "collect_id=&__token__=" + save.param("__token__") +
                           "&collect_name=%E6%97%A0%E5%B0%BD%E8%B5%84%E6%BA%90&collect_url=" +
                           vexor::urlEncode(cms.stationUrl(0)) +
                           "&collect_param=&collect_type=2&collect_mid=1&collect_opt=0"
                           "&collect_filter=0&collect_filter_from=");
  ASSERT_EQ(site().sources().size(), 1u);
  EXPECT_EQ(site().sources()[0].name, "无尽资源");
  EXPECT_EQ(site().sources()[0].url, cms.stationUrl(0));
}

TEST(AdminSources, RegistrationFailures) {
  struct Case {
    const char* what;
    std::function<void(FakeSite&)> arrange;
    Text name, url;
    Text expectedError;
  } cases[] = {
      {"same address, new name", {}, GBK("新名"), "https://taken.example/", GBK("接口已存在！")},
      {"same name, new address", {}, GBK("已有"), "https://new.example/", GBK("接口已存在！")},
      {"listing empty", [](FakeSite& s) { s.setEmptyReply("/admin/collect/index.html"); },
       GBK("新名"), "https://new.example/", GBK("获取资源接口，返回数据为空！")},
      {"no token", [](FakeSite& s) { s.setNoToken("/admin/collect/info.html"); }, GBK("新名"),
       "https://new.example/", GBK("提交数据token无效（空）！")},
      // Without its confirmation text the CMS's own message is the reason.
      {"no confirmation", [](FakeSite& s) { s.setNoConfirmation("/admin/collect/info.html"); },
       GBK("新名"), "https://new.example/", GBK("已处理")},
      {"refused page", [](FakeSite& s) { s.refusePosts("/admin/collect/info.html", "非法请求"); },
       GBK("新名"), "https://new.example/", GBK("非法请求")},
  };
  for (const Case& c : cases) {
    FakeCms fresh;
    fresh.site().addSource("已有", "https://taken.example/");
    if (c.arrange) c.arrange(fresh.site());
    CmsAdminClient other;
    ASSERT_TRUE(other.login(fresh.adminUrl(), fresh.account(), fresh.password()));
    Text text = "stale";
    EXPECT_FALSE(other.addCollectSource(c.name, c.url, text)) << c.what;
    EXPECT_EQ(text, c.expectedError) << c.what;
  }
}

// ---- collection ----

TEST_F(AdminClient, CollectsPageByPageWithTwoRequestsEach) {
  const Text url = cms.stationUrl(0);
  site().addSource("站A", url);
  EXPECT_EQ(client.runCollection(url, 0, 1, error), 1);
  EXPECT_EQ(client.runCollection(url, 0, 2, error), 1);
  EXPECT_EQ(client.runCollection(url, 0, 3, error), 0);
  EXPECT_EQ(error, "");
  EXPECT_EQ(site().collectionPagesAsked(url), (std::vector<int>{1, 2, 3}));
  const auto records = site().requests();
  ASSERT_EQ(records.size(), 6u);
  for (std::size_t i = 0; i < records.size(); i += 2) {
    EXPECT_EQ(records[i].route, "/admin/collect/index.html");
    EXPECT_EQ(records[i + 1].route, "/admin/collect/api.html");
    EXPECT_EQ(records[i + 1].header("Cookie"), client.cookies);
  }
}

TEST_F(AdminClient, CollectionQueryCarriesFlagAddressRangeAndPage) {
  const Text url = cms.stationUrl(3);
  const std::string flag = site().addSource("站A", url);
  const std::pair<int, std::string> ranges[] = {{0, "&h=24&t="}, {1, "&h=168&t="}, {2, "&h=&t="}, {5, "&h=24&t="}};
  for (const auto& [range, hours] : ranges) {
    site().clearRequests();
    client.runCollection(url, range, 2, error);
    const auto asked = site().requests("/admin/collect/api.html");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].query, "ac=cj&cjflag=" + flag + "&cjurl=" + vexor::urlEncode(url) + hours +
                                  "&ids=&wd=&type=2&mid=1&opt=0&filter=0&filter_from=&param=&page=2")
        << range;
  }
}

TEST_F(AdminClient, CollectionFailures) {
  const Text known = cms.stationUrl(0);
  const Text empty = cms.stationUrl(1);
  const Text refused = cms.stationUrl(2);
  site().addSource("站A", known);
  site().addSource("站B", empty);
  site().setCollectionScript(empty, {-1});
  site().addSource("站C", refused);
  site().refuseCollection(refused, "采集源拒绝访问");
  const struct {
    Text url;
    Text expectedError;
  } cases[] = {
      {"", GBK("资源站采集地址为空！")},
      {"HTTP://127.0.0.1" + known.substr(16), GBK("资源站接口不存在！")},
      {empty, GBK("采集返回数据无效！")},
      {refused, GBK("采集返回数据无效！采集源拒绝访问")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client.runCollection(c.url, 0, 1, error), -1) << c.url;
    EXPECT_EQ(error, c.expectedError) << c.url;
  }
  site().setEmptyReply("/admin/collect/index.html");
  EXPECT_EQ(client.runCollection(known, 0, 1, error), -1);
  EXPECT_EQ(error, GBK("获取资源接口，返回数据为空！"));
}

// ---- category binding ----

TEST_F(AdminClient, BindsMatchingCategoriesWithThreeReadsAndOnePostEach) {
  const Text station = cms.stationUrl(0);
  const std::string flag = site().addSource("站A", station);
  ASSERT_TRUE(client.bindCategories(station, GBK("电影=电影\r\n动作片=动作片\r\n不存在=电影"), error));
  EXPECT_EQ(error, "");
  const auto binds = site().binds();
  ASSERT_EQ(binds.size(), 2u);
  EXPECT_EQ(binds[0].col, flag + "_101");
  EXPECT_EQ(binds[0].ids, "1");
  EXPECT_EQ(binds[0].val, "1");
  EXPECT_EQ(binds[1].col, flag + "_106");
  EXPECT_EQ(binds[1].val, "6");

  EXPECT_EQ(routesOf(site().requests()),
            (std::vector<std::string>{"GET /api.php/provide/vod/", "GET /admin/collect/index.html",
                                      "POST /admin/collect/bind.html", "POST /admin/collect/bind.html"}));
  EXPECT_EQ(site().requests()[0].header("Cookie"), client.cookies);
  EXPECT_EQ(site().requests()[2].header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
  const auto stationReads = cms.stationRequests();
  ASSERT_EQ(stationReads.size(), 1u);
  EXPECT_EQ(stationReads[0].header("Cookie"), "");
}

TEST_F(AdminClient, BindingRuleEdgeCases) {
  const Text station = cms.stationUrl(0);
  const std::string flag = site().addSource("站A", station);
  site().setCategories({{1, "电影"}, {2, "剧集"}, {3, ""}, {4, "剧集"}, {5, "综艺"}});
  cms.setStationCategories(0, {{11, "电影"}, {12, "剧集"}, {13, "空"}, {15, "综艺"}, {16, "x"}});
  const Text rules = GBK(
      "没有等号\r\n"
      "电影=\r\n"        // nothing after "=": skipped
      "=空\r\n"          // empty local name matches the nameless category
      "剧集=剧集\r\n"    // takes the id of the last 剧集 of the site
      "电影=电影\r\n"
      "剧集=电影\r\n"    // same local name as an earlier rule: never gets its id
      "综艺=x=综艺");      // binds to x, the rest ignored
  ASSERT_TRUE(client.bindCategories(station, rules, error));
  std::vector<std::string> posted;
  for (const auto& bind : site().binds()) posted.push_back(bind.col + "=" + bind.val);
  EXPECT_EQ(posted, (std::vector<std::string>{flag + "_13=3", flag + "_12=4", flag + "_11=1", flag + "_16=5"}));
}

std::vector<std::string> postedBindings(const FakeSite& site) {
  std::vector<std::string> posted;
  for (const auto& bind : site.binds()) posted.push_back(bind.col + "=" + bind.val);
  return posted;
}

TEST_F(AdminClient, EscapedNamesOnEitherSideBindAsPlainOnes) {
  const Text station = cms.stationUrl(0);
  const std::string flag = site().addSource("站A", station);
  std::vector<vexor::fake::Category> stationCategories = FakeCms::defaultCategories();
  for (auto& category : stationCategories) category.id += 100;
  const Text rules = GBK("电影=电影\r\n动作片=动作片\r\n港台综艺=港台综艺\r\nNetflix电影=Netflix电影");
  for (const bool siteEscapes : {false, true}) {
    for (const bool stationEscapes : {false, true}) {
      SCOPED_TRACE(std::string(siteEscapes ? "site escapes" : "site plain") +
                   (stationEscapes ? ", station escapes" : ", station plain"));
      site().setCategories(FakeCms::defaultCategories(), siteEscapes);
      cms.setStationCategories(0, stationCategories, stationEscapes);
      const std::size_t before = site().binds().size();
      ASSERT_TRUE(client.bindCategories(station, rules, error));
      EXPECT_EQ(error, "");
      const std::vector<std::string> posted = postedBindings(site());
      EXPECT_EQ(std::vector<std::string>(posted.begin() + before, posted.end()),
                (std::vector<std::string>{flag + "_101=1", flag + "_106=6", flag + "_127=27",
                                          flag + "_160=60"}));
    }
  }
}

// Each broken name is one repair away from a rule's name; none may bind.
TEST_F(AdminClient, UndecodableNamesMatchNoCategory) {
  const Text station = cms.stationUrl(0);
  const std::string flag = site().addSource("站A", station);
  site().setCategories({{1, "电影"}, {9, "电影?"}, {6, "动作片"}});
  cms.setStationReply(0, R"({"class":[)"
                         R"({"type_id":201,"type_name":"\u7535\u5f71\u0000"},)"  // zero byte
                         R"({"type_id":202,"type_name":"\u7535\u5f71\u0e01"},)"  // no GBK form: not "?"
                         R"({"type_id":203,"type_name":"\u7535\u5f71\ud800"},)"  // lone surrogate
                         R"({"type_id":204,"type_name":"\udc00\u7535\u5f71"},)"
                         R"({"type_id":205,"type_name":"\u7535\u5f71\u12"},)"    // truncated
                         R"({"type_id":206,"type_n\u0061me":"\u7535\u5f71"},)"   // escaped member name
                         R"({"type_id":207,"type_name":"\u52a8\u4f5c\u7247"}]})");
  ASSERT_TRUE(client.bindCategories(station, GBK("电影=电影\r\n电影?=电影?\r\n动作片=动作片"), error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(postedBindings(site()), (std::vector<std::string>{flag + "_207=6"}));
}

TEST_F(AdminClient, BindingThatBindsNothingFailsUnlessTheStationListsNoCategories) {
  const Text station = cms.stationUrl(0);
  site().addSource("站A", station);
  const Text nothingMatched = GBK("没有匹配的分类，未绑定任何分类");
  const struct {
    const char* what;
    Text rules;
    std::function<void()> arrange;
    bool bound;
    Text expectedError;
  } cases[] = {
      {"names differ", GBK("连续剧=连续剧\r\n电影=综艺"), {}, false, nothingMatched},
      {"no rules", "", {}, false, nothingMatched},
      {"site API empty", GBK("电影=电影"),
       [&] { site().setEmptyReply("/api.php/provide/vod/"); }, false, nothingMatched},
      {"station names undecodable", GBK("电影=电影"),
       [&] { cms.setStationReply(0, R"({"class":[{"type_id":101,"type_name":"\u7535\u5f71\ud800"}]})"); },
       false, nothingMatched},
      {"station lists no categories", GBK("电影=电影"),
       [&] { cms.setStationReply(0, R"({"class":[]})"); }, true, ""},
      {"station reply without a class list", GBK("电影=电影"),
       [&] { cms.setStationReply(0, R"({"code":1,"list":[]})"); }, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    site().clearRequests();
    site().setEmptyReply("/api.php/provide/vod/", 0);
    cms.setStationCategories(0, {{101, "电影"}, {106, "动作片"}}, true);
    if (c.arrange) c.arrange();
    EXPECT_EQ(client.bindCategories(station, c.rules, error), c.bound);
    EXPECT_EQ(error, c.expectedError);
    // Both lists and the sources are still read; nothing is posted.
    EXPECT_EQ(routesOf(site().requests()),
              (std::vector<std::string>{"GET /api.php/provide/vod/", "GET /admin/collect/index.html"}));
  }
  EXPECT_TRUE(site().binds().empty());
}

TEST_F(AdminClient, BindingFailures) {
  const Text station = cms.stationUrl(0);
  site().addSource("站A", station);
  const struct {
    const char* what;
    std::function<void()> arrange;
    Text stationUrl;
    Text expectedError;
  } cases[] = {
      {"API closed", [&] { site().setApiMode(ApiMode::Closed); }, station, GBK("API未开启！返回状态：closed")},
      {"station empty", [&] { cms.setStationReply(0, ""); }, station, GBK("远程资源站返回数据为空！")},
      {"station broken JSON", [&] { cms.setStationReply(0, R"({"class":[]} tail)"); }, station,
       GBK("JSON文本错误！")},
      {"station not registered", {}, cms.stationUrl(7), GBK("资源站接口不存在！")},
      {"listing failed", [&] { site().setEmptyReply("/admin/collect/index.html"); }, station,
       GBK("资源站接口不存在！")},
  };
  for (const auto& c : cases) {
    site().setApiMode(ApiMode::Normal);
    site().setEmptyReply("/admin/collect/index.html", 0);
    cms.setStationCategories(0, FakeCms::defaultCategories());
    if (c.arrange) c.arrange();
    EXPECT_FALSE(client.bindCategories(c.stationUrl, GBK("电影=电影"), error)) << c.what;
    EXPECT_EQ(error, c.expectedError) << c.what;
  }
  EXPECT_TRUE(site().binds().empty());
}

TEST_F(AdminClient, ClosedSiteReportsTheWholeReply) {
  site().addSource("站A", cms.stationUrl(0));
  site().setApiMode(ApiMode::SiteClosed);
  EXPECT_FALSE(client.bindCategories(cms.stationUrl(0), GBK("电影=电影"), error));
  const Text prefix = GBK("站点暂时关闭！返回状态：");
  ASSERT_EQ(error.rfind(prefix, 0), 0u);
  EXPECT_NE(utf8(error.substr(prefix.size())).find("<h1>站点暂时关闭，请稍后访问</h1>"), std::string::npos);
}

// ---- players ----

TEST_F(AdminClient, ListsPlayerCodesInPageOrder) {
  std::vector<Text> codes{"old"};
  EXPECT_EQ(client.listPlayers(codes), 4);
  EXPECT_EQ(codes, (std::vector<Text>{"dplayer", "videojs", "iframe", "link"}));
  site().setEmptyReply("/admin/vodplayer/index.html");
  EXPECT_EQ(client.listPlayers(codes), 0);
  EXPECT_TRUE(codes.empty());
}

TEST_F(AdminClient, AddsAPlayerWithFourRequests) {
  const Text script = "MacPlayer.Html = '<iframe src=\"/m3u8/?url='+MacPlayer.PlayUrl+'\"></iframe>';MacPlayer.Show();";
  ASSERT_TRUE(client.addPlayer("wjm3u8", GBK("无尽资源"), script, error));
  EXPECT_EQ(error, "");
  const auto records = site().requests();
  EXPECT_EQ(routesOf(records), (std::vector<std::string>{
                                   "GET /admin/vodplayer/index.html", "GET /admin/vodplayer/info.html",
                                   "POST /admin/vodplayer/info.html", "GET /admin/vodplayer/info.html"}));
  EXPECT_EQ(records[2].header("x-requested-with"), "XMLHttpRequest");
  EXPECT_EQ(records[2].param("status"), "1");
  EXPECT_EQ(records[2].param("sort"), "1000");
  const auto player = site().players().back();
  EXPECT_EQ(player.code, "wjm3u8");
  EXPECT_EQ(player.show, "无尽资源");
  EXPECT_EQ(player.des, "无尽资源");
  EXPECT_EQ(player.tip, "无需安装任何插件");
  EXPECT_EQ(player.script, script);
}

TEST_F(AdminClient, PlayerDuplicatesAndFailures) {
  EXPECT_FALSE(client.addPlayer("dplayer", "x", "s", error));
  EXPECT_EQ(error, GBK("播放器已存在！"));
  EXPECT_TRUE(client.addPlayer("DPlayer", "x", "s", error));  // codes compare case-sensitively
  EXPECT_EQ(error, "");

  site().setNoConfirmation("/admin/vodplayer/info.html");
  EXPECT_FALSE(client.addPlayer("p2", "x", "s", error));
  EXPECT_EQ(error, GBK("已处理"));
  site().setNoToken("/admin/vodplayer/info.html");
  EXPECT_FALSE(client.addPlayer("p3", "x", "s", error));
  EXPECT_EQ(error, GBK("提交数据token无效（空）！"));
}

// ---- SQL console ----

TEST_F(AdminClient, ExecutesALargeScriptThroughTheConsole) {
  Text sql = GBK("INSERT INTO `{pre}type` (`type_id`,`type_name`) VALUES ");
  while (sql.size() < 20000) sql += GBK("(1,'电影'),");
  ASSERT_TRUE(client.executeSql(sql, error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(site().sqlReceived(), std::vector<std::string>{utf8(sql)});
  const auto post = site().requests("/admin/database/sql.html").back();
  EXPECT_EQ(post.header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
}

TEST_F(AdminClient, SqlFailures) {
  EXPECT_FALSE(client.executeSql("", error));
  EXPECT_EQ(error, GBK("sql语句无效！"));
  EXPECT_EQ(site().requests("/admin/database/sql.html").size(), 1u);  // the token is read first

  site().setNoConfirmation("/admin/database/sql.html");
  EXPECT_FALSE(client.executeSql("SELECT 1", error));
  EXPECT_EQ(error, GBK("已处理"));

  for (const std::string fault : {"empty", "no token"}) {
    if (fault == "empty")
      site().setEmptyReply("/admin/database/sql.html");
    else
      site().setNoToken("/admin/database/sql.html");
    EXPECT_FALSE(client.executeSql("", error)) << fault;
    EXPECT_EQ(error, GBK("sql_token返回无效！")) << fault;
    site().setEmptyReply("/admin/database/sql.html", 0);
  }
  // Only the statement whose reply lacked the confirmation reached the console.
  EXPECT_EQ(site().sqlReceived(), std::vector<std::string>{"SELECT 1"});
}

// ---- image sync and cache clear ----

std::vector<int> syncPagesAsked(FakeSite& site) {
  std::vector<int> pages;
  for (const auto& record : site.requests("/admin/images/sync.html")) pages.push_back(std::stoi(record.param("page")));
  return pages;
}

TEST_F(AdminClient, SyncsPagesUntilTheCmsIsDone) {
  ASSERT_TRUE(client.syncImages(error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(syncPagesAsked(site()), (std::vector<int>{1, 2, 3}));

  const std::time_t now = std::time(nullptr);
  const std::tm local = *std::localtime(&now);
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  EXPECT_EQ(site().requests("/admin/images/sync.html")[0].query,
            std::string("tab=vod&range=1&date=") + date + "&opt=0&col=1&limit=10&page=1");
}

TEST_F(AdminClient, SyncRetriesEmptyRepliesCountedOverTheWholeRun) {
  site().setSyncPages(0);  // never done
  int calls = 0;
  // Every other request answers empty, the first one too: the fifth empty one
  // ends the run. The check between pages sets up the next reply.
  site().setEmptyReply("/admin/images/sync.html", 1);
  const auto alternate = [&] {
    if (++calls % 2 == 0) site().setEmptyReply("/admin/images/sync.html", 1);
    return false;
  };
  EXPECT_FALSE(client.syncImages(error, alternate));
  EXPECT_EQ(error, GBK("重试【5】次，已退出。"));
  EXPECT_EQ(syncPagesAsked(site()), (std::vector<int>{1, 1, 2, 2, 3, 3, 4, 4, 5}));

  site().clearRequests();
  site().setEmptyReply("/admin/images/sync.html");
  EXPECT_FALSE(client.syncImages(error));
  EXPECT_EQ(error, GBK("重试【5】次，已退出。"));
  EXPECT_EQ(syncPagesAsked(site()), (std::vector<int>{1, 1, 1, 1, 1}));
}

TEST_F(AdminClient, SyncStopsWhenCancelledAndAfterThePageBound) {
  site().setSyncPages(0);
  const auto stopped = [] { return true; };
  // Stopped before it began: the CMS is still asked for one page.
  EXPECT_FALSE(client.syncImages(error, stopped));
  EXPECT_EQ(error, GBK("任务已停止，同步图片中断。"));
  EXPECT_EQ(syncPagesAsked(site()), (std::vector<int>{1}));

  site().clearRequests();
  int calls = 0;
  EXPECT_FALSE(client.syncImages(error, [&] { return ++calls > 1; }));  // stop after page 2
  EXPECT_EQ(error, GBK("任务已停止，同步图片中断。"));
  EXPECT_EQ(syncPagesAsked(site()), (std::vector<int>{1, 2}));

  site().clearRequests();
  site().setSyncPages(1);  // that one page may be the last
  EXPECT_TRUE(client.syncImages(error, stopped));
  EXPECT_EQ(syncPagesAsked(site()), (std::vector<int>{1}));

  site().setSyncPages(0);

  site().clearRequests();
  client.maxSyncPages = 4;
  EXPECT_FALSE(client.syncImages(error));
  EXPECT_EQ(error, GBK("同步页数超过上限，已退出。"));
  EXPECT_EQ(syncPagesAsked(site()), (std::vector<int>{1, 2, 3, 4}));

  site().setSyncPages(4);  // done exactly on the last allowed page
  EXPECT_TRUE(client.syncImages(error));
}

TEST_F(AdminClient, ClearsTheCache) {
  EXPECT_TRUE(client.clearCache());
  site().setNoConfirmation("/admin/index/clear.html");
  EXPECT_FALSE(client.clearCache());
  site().setEmptyReply("/admin/index/clear.html");
  EXPECT_FALSE(client.clearCache());
}

// ---- helpers ----

TEST(AdminHelpers, IsUtf8) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"中文", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\x80", true},              // overlong forms are not rejected
      {"\xC0" "A", false},             // lead byte followed by ASCII
      {"\xE4\xB8", false},             // ends inside a sequence
      {"\x80", false},                 // continuation without lead
      {"\xD6\xD0\xCE\xC4", false},     // GBK 中文
      {"\xFF\x80\x80\x80\x80\x80\x80\x80", true},  // 0xFF announces seven
      {"long ascii runs 中文 between them, longer than a word", true},
      {"long ascii run, then \xE4\xB8" "and more ascii after it", false},
      {"\xE4\xB8\xAD" "0123456789abcdef" "\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vexor::isUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(AdminHelpers, FailureReasonTellsWhatTheReplySaysAndNoSecret) {
  const std::string cut79(79, 'x');
  const struct {
    const char* what;
    std::string reply;  // UTF-8, converted to GBK as replies are
    std::vector<std::string> secrets;
    std::string reason;
  } cases[] = {
      {"empty", "", {}, "后台未返回内容"},
      {"nothing visible", " \r\n<html><body>\n</body></html>", {}, "后台未返回内容"},
      {"JSON message", R"({"code":0,"msg":"请不要重复提交表单","data":""})", {}, "请不要重复提交表单"},
      {"JSON message escaped", R"({"code":0,"msg":"\u975e\u6cd5\u8bf7\u6c42 \/x"})", {}, "非法请求 /x"},
      {"redirect page",
       "<title>跳转提示</title><h1>:(</h1><p class=\"error\"> 非法 <b>请求</b> </p><script>location.href='x'</script>",
       {},
       "非法 请求"},
      {"visible text",
       "<html><head><title>T</title><style>p{color:red}</style></head><body><h1>Fatal  error</h1>\n"
       "<p>Call to\t undefined &amp; more</p><script>var a = 1 < 2;</script><!-- note --></body></html>",
       {},
       "T Fatal error Call to undefined & more"},
      {"first eighty characters", "<div>" + std::string(100, 'a') + "</div>", {}, std::string(80, 'a')},
      {"secrets masked raw, URL-encoded and HTML-escaped",
       "<pre>admin_pwd=p%26ss+%E5%AF%86%3D1</pre><td>p&amp;ss 密=1</td><td>PHPSESSID=abc123</td>",
       {"p&ss 密=1", "abc123"},
       "admin_pwd=*** *** PHPSESSID=***"},
      {"no part of a secret at the cut", "<p>" + cut79 + "TOKEN1234</p>", {"TOKEN1234"}, cut79 + "*"},
      {"secret inside the CMS's message", R"({"msg":"令牌 t0k 无效"})", {"t0k"}, "令牌 *** 无效"},
      {"only the start of a reply is read",
       "<script>" + std::string(vexor::maxReasonReplyBytes, 'x') + "</script>late text", {}, "后台未返回内容"},
  };
  for (const auto& c : cases) {
    std::vector<Text> secrets;
    for (const std::string& secret : c.secrets) secrets.push_back(vexor::utf8ToText(secret));
    EXPECT_EQ(utf8(vexor::failureReason(vexor::utf8ToText(c.reply), secrets)), c.reason) << c.what;
  }
  // Two-byte characters count one each.
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "错";
  const Text reason = vexor::failureReason(vexor::utf8ToText("<p>" + chinese + "</p>"), {});
  EXPECT_EQ(reason.size(), 160u);
  EXPECT_EQ(utf8(reason), chinese.substr(0, 80 * 3));
}

TEST(AdminHelpers, RangeParameterAndSiteRoot) {
  EXPECT_EQ(vexor::rangeParameter(0), "&h=24");
  EXPECT_EQ(vexor::rangeParameter(1), "&h=168");
  EXPECT_EQ(vexor::rangeParameter(2), "&h=");
  EXPECT_EQ(vexor::rangeParameter(-1), "&h=24");
  // The incremental range asks for a week when the memory has nothing to go by.
  EXPECT_EQ(vexor::rangeParameter(3), "&h=168");
  EXPECT_EQ(vexor::hoursParameter(73), "&h=73");
  const std::pair<const char*, const char*> roots[] = {
      {"http://a.example:8080/admin.php", "http://a.example:8080"},
      {"http://a.example:8080/admin.php/", "http://a.example:8080"},
      {"http://a.example/x/y/admin.php", "http://a.example/x/y"},
      {"noslash", "noslash"},
  };
  for (const auto& [base, root] : roots) EXPECT_EQ(vexor::siteRootOf(base), root) << base;
}

}  // namespace
