// The fake CMS itself, driven with a plain HTTP client: other suites rely on
// it behaving like the CMS back end the admin client talks to.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

#include "cms/collection_report.h"
#include "fake_cms.h"
#include "http/http_request.h"
#include "text/text_convert.h"
#include "sites/presets.h"

using vexor::fake::ApiMode;
using vexor::fake::CollectionTally;
using vexor::fake::CsrfMetaMode;
using vexor::fake::FakeCms;
using vexor::fake::FakeCmsOptions;
using vexor::fake::StationTimeline;
using vexor::fake::TimelineUpdate;
using vexor::fake::VideoOutcome;

namespace {

// Percent-encodes one form value, so a character that would split or alter a form body survives:
// "a&b" goes out as "a%26b". It is applied to single values, not to a whole body, since the
// joining "&" and "=" must stay as they are.
std::string formEncode(const std::string& value) {
  return httplib::detail::encode_query_param(value);
}

// A minimal browser: one cookie (PHPSESSID) carried between requests.
struct Browser {
  httplib::Client client;
  std::string prefix;
  // Empty means no Cookie header is sent at all. Replies update it through take(), and some tests
  // assign it directly to present an old session or one that belongs to another site.
  std::string session;

  // The prefix goes in front of each path the helpers are given: site 0 lives at the root, so it
  // is empty there, and "/s1" or "/s2" selects another site on the same port.
  Browser(const FakeCms& cms, std::string sitePrefix = "")
      : client("127.0.0.1", cms.port()), prefix(std::move(sitePrefix)) {
    // Ten seconds, zero microseconds: long enough for a delayed reply such as the 300 ms one
    // tested below, but a hung server still ends as a transport error.
    client.set_read_timeout(10, 0);
    client.set_url_encode(false);  // send paths exactly as written
  }

  // get(), post() and fetch() all pass their result through here, which is how a session started
  // or moved by a reply is used in the next request. A transport failure leaves the session as it
  // was and returns a text that none of the expected pages contain.
  std::string take(const httplib::Result& result) {
    if (!result) return "<transport error>";
    // A reply may repeat Set-Cookie, so the whole range is walked; should two of them name
    // PHPSESSID, the last wins.
    for (auto [at, end] = result->headers.equal_range("Set-Cookie"); at != end; ++at) {
      const std::string& line = at->second;
      // "PHPSESSID=" is 10 characters long, so "PHPSESSID=abc; path=/" has its ";" at 13 and
      // yields the 3 characters "abc". With no ";" the count is huge and substr stops at the end
      // of the line.
      if (line.rfind("PHPSESSID=", 0) == 0) session = line.substr(10, line.find(';') - 10);
    }
    return result->body;
  }
  httplib::Headers headers() const {
    return session.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", "PHPSESSID=" + session}};
  }
  std::string get(const std::string& path) { return take(client.Get((prefix + path).c_str(), headers())); }
  // The body goes out exactly as given, so callers encode the values themselves; one test relies
  // on this to send a password unencoded.
  std::string post(const std::string& path, const std::string& body) {
    return take(client.Post((prefix + path).c_str(), headers(), body,
                            "application/x-www-form-urlencoded"));
  }
  // Sends no token, so it signs in only while the CSRF guard is off. Tests with the guard on fetch
  // a token first and post the form themselves.
  std::string login(const std::string& account, const std::string& password) {
    return post("/admin.php/admin/index/login.html",
                "admin_name=" + formEncode(account) + "&admin_pwd=" + formEncode(password));
  }
  // Makes a real GET for the page and cuts out the hidden field's value, or returns an empty
  // string if the page has none. The GET shows up in the site's request log, may move the session,
  // and may replace the token handed out before.
  std::string token(const std::string& path) {
    const std::string page = get(path);
    const std::string mark = "name=\"__token__\" value=\"";
    const std::size_t at = page.find(mark);
    if (at == std::string::npos) return {};
    // The value starts right after the mark, which ends in the opening quote, and its length is
    // the position of the closing quote minus that start.
    return page.substr(at + mark.size(), page.find('"', at + mark.size()) - at - mark.size());
  }
  struct Answer {
    // Stays 0 after a transport failure, which matches no HTTP status a test expects.
    int status = 0;
    std::string body;
    std::string contentType;
    bool cookieSet = false;  // the reply started or moved a session
  };
  // A whole exchange with extra headers: a post when a form is given.
  Answer fetch(const std::string& path, const std::optional<std::string>& form = {},
               const httplib::Headers& extra = {}) {
    // Headers is a multimap, so the extra headers are added beside the session cookie and do not
    // replace one of the same name.
    httplib::Headers all = headers();
    all.insert(extra.begin(), extra.end());
    const std::string target = prefix + path;
    // Whether a form was given decides the method, not its content: an empty string is still
    // posted.
    auto result = form ? client.Post(target.c_str(), all, *form, "application/x-www-form-urlencoded")
                       : client.Get(target.c_str(), all);
    Answer answer;
    if (!result) return answer;
    answer.status = result->status;
    answer.contentType = result->get_header_value("Content-Type");
    answer.cookieSet = result->has_header("Set-Cookie");
    // Going through take() keeps the session current here too, so a test that needs the session
    // from before the exchange has to copy it first.
    answer.body = take(result);
    return answer;
  }
  // cjurl is the same "x" whatever the source is, so the flag is what picks the source; the pages
  // are still logged under that source's own address. The hours are put in unencoded, and an empty
  // string sends "h=" with no value.
  std::string collect(const std::string& flag, int page, const std::string& hours = "24") {
    return get("/admin.php/admin/collect/api.html?ac=cj&cjflag=" + flag + "&cjurl=x&h=" + hours + "&page=" +
               std::to_string(page));
  }
};

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// The quoted value that follows `mark` in a page; "<none>" when the mark is absent.
std::string valueAfter(const std::string& page, const std::string& mark) {
  const std::size_t at = page.find(mark);
  if (at == std::string::npos) return "<none>";
  return page.substr(at + mark.size(), page.find('"', at + mark.size()) - at - mark.size());
}
// Both marks end with the opening quote, so the value begins at the very next character.
// valueAfter() depends on that.
const std::string tokenMark = "name=\"__token__\" value=\"";
const std::string metaMark = "<meta name=\"mac-admin-csrf\" content=\"";
const std::string loginPath = "/admin.php/admin/index/login.html";
// The whole body of a 403 to a plain post; refusedJson is its counterpart for a caller that sends
// the ajax header. Tests compare them for equality, not as fragments.
const std::string refusedText = "请不要重复提交表单";
const std::string refusedJson = R"({"code":1002,"msg":"请不要重复提交表单"})";

// The password comes last on purpose of use: a test appends "x" to the finished form to get a
// wrong password, and "&__token__=" to add a token.
std::string signInForm(const FakeCms& cms, int k = 0) {
  return "admin_name=" + formEncode(cms.account(k)) + "&admin_pwd=" + formEncode(cms.password(k));
}

// The video ids a collection page lists, in its order.
std::vector<int> listedVideos(const std::string& page) {
  // Each row reads like "3、示例影片13 <font ...", so the mark takes in the separator after the row
  // number and stoi reads the digits behind it, stopping at the space: 13.
  std::vector<int> videos;
  const std::string mark = "、示例影片";
  for (std::size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1))
    videos.push_back(std::stoi(page.substr(at + mark.size())));
  return videos;
}

// A page as the admin client reads it, in the CMS's own words.
vexor::CollectionPage readPage(const std::string& page) {
  // Runs the program's own page reader over the fake's HTML, so tests using it check that the two
  // agree on the wording as well as on the numbers.
  return vexor::readCollectionPage(vexor::utf8ToText(page));
}

// Times are in seconds. Tests set the fake's clock to t0 and place updates relative to it, so
// their results do not depend on when they run.
constexpr std::int64_t hour = 3600, day = 24 * hour, t0 = 1'750'000'000;

// A signed-in site with one source whose station the test gives a timeline.
struct TimelineSite {
  // The order of the members matters. The browser's initialiser needs the port of a constructed
  // cms, and tests unpack the struct by position as cms, browser, url, flag.
  FakeCms cms;
  Browser browser{cms};
  std::string url = "https://t.example/api.php/provide/vod/";
  std::string flag;
  // The sign-in reply is not checked here; if it failed, the collection pages would come back as
  // the sign-in page and the tests' own expectations would fail. The flag returned by addSource is
  // what collect() needs.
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
  // A refused sign-in sets no session cookie, so the GET that follows is sent with no session.
  EXPECT_TRUE(browser.session.empty());

  // An admin page asked for without a session answers with the sign-in form, recognised by its
  // admin_pwd field. With the guard off by default, that form has no token.
  const std::string guarded = browser.get("/admin.php/admin/collect/info.html");
  EXPECT_TRUE(contains(guarded, "admin_pwd"));
  EXPECT_FALSE(contains(guarded, "__token__"));

  EXPECT_EQ(browser.login(cms.account(), cms.password()), R"({"code":1,"msg":"登录成功"})");
  EXPECT_EQ(browser.session.size(), 26u);
  EXPECT_TRUE(contains(browser.get("/admin.php/admin/collect/info.html"), "name=\"__token__\" value=\""));

  // Sessions end on the server's side while the browser keeps sending its old cookie, which must
  // now lead back to the sign-in form.
  cms.site().signOutAll();
  EXPECT_TRUE(contains(browser.get("/admin.php/admin/collect/info.html"), "admin_pwd"));
}

TEST(FakeCms, PasswordWithFormCharactersAndChineseSignsIn) {
  FakeCms cms;
  // The password mixes the characters that mean something in a form body ("&", "+", "%", "="), a
  // space and Chinese text, so a missing step in encoding or decoding makes the match fail.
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
  // Takes the token as a parameter, so a call can reuse a spent one or fetch a fresh one. The name
  // and address are encoded because they hold Chinese text and URL characters.
  auto save = [&](const std::string& token, const std::string& name, const std::string& url) {
    return browser.post(form, "collect_id=&__token__=" + token + "&collect_name=" + formEncode(name) +
                                  "&collect_url=" + formEncode(url) + "&collect_type=2");
  };
  const std::string url = cms.stationUrl(0);
  std::string token = browser.token(form);
  // Stops the test here if the form has no token; otherwise the saves below would fail for that
  // reason and not for the one each is meant to show.
  ASSERT_EQ(token.size(), 32u);
  EXPECT_TRUE(contains(save(token, "无尽资源", url), "保存成功"));
  EXPECT_TRUE(contains(save(token, "其他", cms.stationUrl(1)), "令牌数据无效"));  // used up
  // Each of these two saves repeats just one thing, first the name with a new address, then the
  // address with a new name, and each uses a fresh token. So a refusal can only come from that one
  // duplicate.
  EXPECT_TRUE(contains(save(browser.token(form), "无尽资源", cms.stationUrl(1)), "已存在"));
  EXPECT_TRUE(contains(save(browser.token(form), "其他", url), "已存在"));

  const auto sources = cms.site().sources();
  // One of the four saves went through; the spent token and the two duplicates stored nothing.
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].name, "无尽资源");
  EXPECT_EQ(sources[0].url, url);
  // The flag consists of lower-case hex digits, so it can go into a query string or a binding's
  // "flag_id" key without encoding.
  EXPECT_EQ(sources[0].flag.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string list = browser.get("/admin.php/admin/collect/index.html");
  EXPECT_TRUE(contains(list, "<meta charset=\"utf-8\">"));
  // The address stands unencoded inside the link, closed by the quote, and the visible text
  // repeats it after the name in brackets.
  EXPECT_TRUE(contains(list, "ac=list&cjflag=" + sources[0].flag + "&cjurl=" + url + "\""));
  EXPECT_TRUE(contains(list, "title=\"进入资源库\">【无尽资源】" + url + "</a>"));
}

TEST(FakeCms, CollectionCountsDownToTheLastPage) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  const std::string flag = cms.site().addSource("站A", "https://a.example/api.php/provide/vod/");
  // A source has three pages unless told otherwise. Both the middle pages and the last contain the
  // redirect script, so only the completion text marks the end.
  for (int page = 1; page <= 3; ++page) {
    const std::string reply = browser.collect(flag, page);
    EXPECT_TRUE(contains(reply, "location.href")) << page;
    // Compares two truth values, so it fails if the text is missing on page 3 and also if it shows
    // up too early on page 1 or 2.
    EXPECT_EQ(contains(reply, "数据采集完成。"), page == 3) << page;
  }
  EXPECT_EQ(cms.site().collectionPagesAsked("https://a.example/api.php/provide/vod/"),
            (std::vector<int>{1, 2, 3}));

  // A flag no source has gives an error page that also contains "location.href"; a reader must
  // look for the error paragraph to tell it from a page with more to come.
  const std::string unknown = browser.collect("0123abcd", 1);
  EXPECT_TRUE(contains(unknown, "<p class=\"error\">"));
  EXPECT_TRUE(contains(unknown, "location.href"));
}

TEST(FakeCms, CollectionSkipsVideosOfUnboundCategories) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  // Categories belong to the station, and the source is tied to them by using that station's
  // address. Nothing is bound yet, so page 1 refuses its videos.
  cms.setStationCategories(0, {{5, "电影"}, {7, "综艺"}});
  const std::string flag = cms.site().addSource("站A", cms.stationUrl(0));
  // Names are the page number followed by the row, so page 1 lists 11, 12 and 13 and page 2 lists
  // 21, 22 and 23.
  const std::string unbound = browser.collect(flag, 1);
  EXPECT_TRUE(contains(unbound, "1、示例影片11 <font color='red'>分类未绑定，跳过err</font>"));
  EXPECT_TRUE(contains(unbound, "3、示例影片13 <font color='red'>分类未绑定，跳过err</font>"));
  EXPECT_TRUE(cms.site().videosAdded().empty());

  // Videos take the station's categories in turn: 11 and 13 are 电影, 12 综艺.
  browser.post("/admin.php/admin/collect/bind.html", "col=" + flag + "_5&ids=1&val=1");
  // The binding's key is the source's flag, "_" and the station's category id, so "_5" binds 电影
  // alone. Videos refused before are now added on a second reading of the same page.
  const std::string bound = browser.collect(flag, 1);
  EXPECT_TRUE(contains(bound, "1、示例影片11 <font color='green'>新加入库，成功ok。</font>"));
  EXPECT_TRUE(contains(bound, "2、示例影片12 <font color='red'>分类未绑定，跳过err</font>"));
  EXPECT_TRUE(contains(bound, "3、示例影片13 <font color='green'>新加入库，成功ok。</font>"));
  browser.post("/admin.php/admin/collect/bind.html", "col=" + flag + "_5&ids=1&val=");  // unbinds
  // The turn of categories runs on across pages: 21 is the fourth video, index 3, and 3 % 2 = 1
  // gives the second category, 综艺. With 电影 unbound again this page adds nothing, so the list below
  // still holds just the two from page 1.
  browser.collect(flag, 2);  // 21 is 综艺, 22 电影, 23 综艺
  EXPECT_EQ(cms.site().videosAdded(), (std::vector<std::string>{"示例影片11", "示例影片13"}));

  // Another source of the same station has bindings of its own.
  const std::string other = cms.site().addSource("站A2", cms.stationUrl(0) + "&x=1");
  // The extra "&x=1" makes a different address that still reaches station 0. Its flag is new, so
  // bindings made under the first flag do not count for it.
  EXPECT_FALSE(contains(browser.collect(other, 1), "新加入库"));
}

TEST(FakeCms, CollectionPagesWriteEveryOutcomeAndTallyThem) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  // Three categories against four outcomes: the two cycles shift against each other, so bound
  // videos meet each of the four outcomes within twelve videos. Category 9 is left unbound below.
  cms.setStationCategories(0, {{5, "电影"}, {7, "综艺"}, {9, "港台剧"}});
  const std::string url = cms.stationUrl(0);
  const std::string flag = cms.site().addSource("站A", url);
  browser.post("/admin.php/admin/collect/bind.html", "col=" + flag + "_5&ids=1&val=1");
  browser.post("/admin.php/admin/collect/bind.html", "col=" + flag + "_7&ids=1&val=3");
  cms.site().setCollectionPages(url, 4);
  cms.site().setVideoOutcomes(url, {VideoOutcome::Added, VideoOutcome::Updated, VideoOutcome::Unchanged,
                                    VideoOutcome::Skipped});
  std::string pages;
  // The pages are joined into one text. A row is still unique in it because the video's name
  // carries its page number.
  for (int page = 1; page <= 4; ++page) pages += browser.collect(flag, page);

  // Taken from page 2 of 4, this checks the task line with its current page, page count and source
  // address.
  EXPECT_TRUE(contains(pages, "当前采集任务<strong class=\"green\">2</strong>/<span class=\"green\">4</span>页 "
                              "采集地址&nbsp;" + url + "<br>"));
  // Video k (from 0) is 港台剧, unbound, when k % 3 is 2; the others take the
  // outcomes by k % 4.
  EXPECT_TRUE(contains(pages, "1、示例影片11 <font color='green'>新加入库，成功ok。</font><br>"));
  // Video 12 has k = 1: 1 % 3 = 1 is 综艺, which is bound, and 1 % 4 = 1 is the second outcome,
  // Updated.
  EXPECT_TRUE(contains(pages, "2、示例影片12 <font color='green'>播放组(wjm3u8)，新增ok。</font><br>"));
  EXPECT_TRUE(contains(pages, "3、示例影片13 <font color='red'>分类未绑定，跳过err</font><br>"));
  // Video 21 has k = 3: 3 % 3 = 0 is bound and 3 % 4 = 3 is Skipped. The wording differs from that
  // for an unbound category, though both count as skipped.
  EXPECT_TRUE(contains(pages, "1、示例影片21 <font color='red'>数据操作没有勾选更新，跳过。</font><br>"));
  // Video 31 (k = 6) and video 42 (k = 10) are both Unchanged, since 6 % 4 and 10 % 4 are 2, yet
  // they are worded differently: one names the play group and one does not. A reader has to accept
  // both forms.
  EXPECT_TRUE(contains(pages, "1、示例影片31 <font color='green'>无需更新。</font><br>"));
  EXPECT_TRUE(contains(pages, "2、示例影片42 <font color='green'>播放组(wjm3u8)，无需更新。</font><br>"));
  EXPECT_TRUE(contains(pages, "数据采集完成。<br>"));
  // In order: added (k = 0, 4), updated (1, 9), unchanged (6, 10), skipped, and how many of the
  // skipped were unbound. Six are skipped: k = 3 and 7 by outcome, and 2, 5, 8 and 11 for their
  // category. The first four add up to the 12 videos.
  EXPECT_EQ(cms.site().collectionTally(url), (CollectionTally{2, 2, 2, 6, 4}));
  EXPECT_EQ(cms.site().videosAdded(), (std::vector<std::string>{"示例影片11", "示例影片22"}));
}

TEST(FakeCms, RefusedSourceAnswersTheErrorRedirectPage) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  const std::string url = "https://refused.example/api.php/provide/vod/";
  const std::string flag = cms.site().addSource("站B", url);
  // The refusal is set by address, the same key the page log and the tally use, and its text
  // becomes the error paragraph word for word.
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
  // Each request uses up one entry: 1 answers a page with more to come, -1 an empty reply, 0 the
  // final page. Entries go by request and not by page number, so asking page 2 again after the
  // empty reply gets the third entry.
  cms.site().setCollectionScript(url, {1, -1, 0});
  const std::string first = browser.collect(flag, 1);
  EXPECT_TRUE(contains(first, "location.href"));
  EXPECT_FALSE(contains(first, "数据采集完成。"));
  EXPECT_EQ(browser.collect(flag, 2), "");
  EXPECT_TRUE(contains(browser.collect(flag, 2), "数据采集完成。"));
  EXPECT_EQ(browser.collect(flag, 3), "");  // script used up
  // Requests answered with an empty body are logged as well, including the one made after the
  // script ran out.
  EXPECT_EQ(cms.site().collectionPagesAsked(url), (std::vector<int>{1, 2, 2, 3}));
}

TEST(FakeCms, SqlConsoleAcceptsLargeBodiesAndKeepsStatements) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  // Grows past 20000 bytes before encoding. By default httplib's server turns away url-encoded
  // forms over 8192 bytes, so a fake that left that limit in place would fail here.
  std::string sql = "INSERT INTO `{pre}type` VALUES ";
  while (sql.size() < 20000) sql += "(1,'电影','dianying',0,1),";
  const std::string token = browser.token("/admin.php/admin/database/sql.html");
  const std::string reply = browser.post("/admin.php/admin/database/sql.html",
                                         "__token__=" + token + "&sql=" + formEncode(sql));
  EXPECT_TRUE(contains(reply, "执行成功"));
  // The statement has to come back byte for byte. It ends in a comma and is still answered with
  // success, so this checks the transport of the text and not the SQL.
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
  // back() is the player just saved, appended after those already there. Its script is stored
  // decoded.
  EXPECT_EQ(cms.site().players().back().script, "MacPlayer.Show();");
  EXPECT_TRUE(contains(browser.get("/admin.php/admin/vodplayer/index.html"),
                       "name=\"ids[]\" value=\"wjm3u8\""));

  // No source has the flag "abc"; the binding is stored as sent, so a test can inspect what a
  // client posts without setting up a source.
  browser.post("/admin.php/admin/collect/bind.html", "col=abc_106&ids=1&val=6");
  ASSERT_EQ(cms.site().binds().size(), 1u);
  EXPECT_EQ(cms.site().binds()[0].col, "abc_106");
  EXPECT_EQ(cms.site().binds()[0].val, "6");

  // With two pages set, page 1 must not yet carry the completion text and page 2 must.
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

  // Switches take the path without "/admin.php". The count is used up by requests: two empty
  // replies, then the normal page again.
  site.setEmptyReply("/admin/index/clear.html", 2);
  EXPECT_EQ(browser.get("/admin.php/admin/index/clear.html"), "");
  EXPECT_EQ(browser.get("/admin.php/admin/index/clear.html"), "");
  EXPECT_TRUE(contains(browser.get("/admin.php/admin/index/clear.html"), "缓存清理成功"));

  site.setNoToken("/admin/database/sql.html");
  // token() returns an empty string when the field is missing. The second check shows that other
  // pages keep their token.
  EXPECT_EQ(browser.token("/admin.php/admin/database/sql.html"), "");
  EXPECT_NE(browser.token("/admin.php/admin/collect/info.html"), "");

  // "*" stands for all paths. The page still has content, which sets this case apart from the
  // empty reply above.
  site.setNoConfirmation("*");
  const std::string cleared = browser.get("/admin.php/admin/index/clear.html");
  EXPECT_FALSE(contains(cleared, "缓存清理成功"));
  EXPECT_FALSE(cleared.empty());

  site.setNoConfirmation("*", false);
  site.setEmptyReply("*");
  EXPECT_EQ(browser.get("/admin.php/admin/collect/index.html"), "");
  // A count of 0 switches the empty replies off again.
  site.setEmptyReply("*", 0);
  EXPECT_FALSE(browser.get("/admin.php/admin/collect/index.html").empty());

  site.setDelayMs(300);
  // Measured on the steady clock, so a change of the system time cannot disturb it. Only the lower
  // bound is checked, because a busy machine may take longer.
  const auto start = std::chrono::steady_clock::now();
  browser.get("/admin.php/admin/index/clear.html");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(FakeCms, RotatedSessionReplacesTheOldOne) {
  FakeCms cms;
  Browser browser(cms);
  browser.login(cms.account(), cms.password());
  const std::string first = browser.session;
  // The reply to this page moves the session to a new id. take() stores it, so the browser carries
  // on signed in without a new login.
  cms.site().rotateSessionOn("/admin/collect/index.html");
  browser.get("/admin.php/admin/collect/index.html");
  ASSERT_NE(browser.session, first);
  EXPECT_TRUE(contains(browser.get("/admin.php/admin/index/clear.html"), "缓存清理成功"));
  // Putting the old id back shows that the session was moved and not copied: the old cookie is no
  // longer signed in.
  browser.session = first;
  EXPECT_TRUE(contains(browser.get("/admin.php/admin/index/clear.html"), "admin_pwd"));
}

TEST(FakeCms, PublicApiModesAndStations) {
  FakeCms cms;
  Browser browser(cms);
  // The browser never signs in during this test: the public API answers without a session.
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
    // stationUrl() is a full address while this client already holds host and port, so the part
    // from "/station/" on is cut out as the path.
    auto result = station.Get(cms.stationUrl(i).substr(cms.stationUrl(i).find("/station/")).c_str());
    return result ? result->body : "<transport error>";
  };
  // Station 1 gives 动作片 the id 206 while the site gives it 6. Such a difference is why a source
  // needs bindings.
  EXPECT_TRUE(contains(stationBody(1), R"({"type_id":206,"type_name":"动作片"})"));
  // 𠀀 is U+20000, outside the 16-bit range, so JSON needs a surrogate pair: less 0x10000 it is
  // 0x10000, whose upper ten bits are 0x40 and lower ten 0, giving d840 and dc00.
  cms.setStationCategories(1, {{5, "电影"}, {7, "𠀀"}}, true);
  EXPECT_TRUE(contains(stationBody(1), R"("class":[{"type_id":5,"type_name":"\u7535\u5f71"},)"
                                       R"({"type_id":7,"type_name":"\ud840\udc00"}])"));
  cms.setStationReply(2, "");
  // An empty body in a completed exchange is not the same as a transport error, which would return
  // the marker text.
  EXPECT_EQ(stationBody(2), "");
  // Two requests to station 1 and one to station 2; the calls to the site's own API are not among
  // them.
  EXPECT_EQ(cms.stationRequests().size(), 3u);
}

TEST(FakeCms, SitesAreIndependent) {
  FakeCmsOptions options;
  options.siteCount = 3;
  FakeCms cms(options);
  // Site 0 sits at the root of the server and the others under "/s" plus their number, all on one
  // port.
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
  // Requests are looked up by the path after "/admin.php", while the record keeps the full path
  // with the site's prefix.
  ASSERT_EQ(cms.site(1).requests("/admin/collect/index.html").size(), 1u);
  EXPECT_EQ(cms.site(1).requests("/admin/collect/index.html")[0].path,
            "/s1/admin.php/admin/collect/index.html");
  EXPECT_TRUE(cms.site(0).requests().empty());
  // The one request is the page the second browser was refused. It counts for site 2 although the
  // cookie came from site 1.
  EXPECT_EQ(cms.site(2).requests().size(), 1u);
}

TEST(FakeCms, DefaultCategoriesCoverTheBuiltInBindingRules) {
  const vexor::Presets presets = vexor::loadPresets();
  ASSERT_FALSE(presets.bindingPresets.empty());
  // Category names go into a set, so count() below gives 1 for a known name and 0 for an unknown
  // one.
  std::set<std::string> names;
  for (const auto& category : FakeCms::defaultCategories()) names.insert(category.name);
  int rules = 0;
  for (const vexor::Text& line : vexor::splitText(presets.bindingPresets[0].rules, "\r\n")) {
    // A rule reads "name=name". The assertion on two sides stops the test before sides[1] is read
    // from a line that lacks one.
    const auto sides = vexor::splitText(line, "=");
    ASSERT_EQ(sides.size(), 2u) << vexor::textToUtf8(line);
    EXPECT_EQ(names.count(vexor::textToUtf8(sides[0])), 1u) << vexor::textToUtf8(line);
    EXPECT_EQ(names.count(vexor::textToUtf8(sides[1])), 1u) << vexor::textToUtf8(line);
    ++rules;
  }
  // The number of rules must equal the number of distinct names, so a category added to the fake
  // without a rule, or the reverse, shows up here.
  EXPECT_EQ(static_cast<std::size_t>(rules), names.size());
}

TEST(FakeCms, ManySitesAtOnceStayApart) {
  FakeCmsOptions options;
  options.siteCount = 24;
  FakeCms cms(options);
  std::vector<std::thread> workers;
  // Sized before the first thread starts, so the vector never reallocates and each worker writes
  // only its own element. That is why no lock is needed.
  std::vector<std::string> finished(options.siteCount);
  for (int k = 0; k < options.siteCount; ++k) {
    // k is captured by value because the loop goes on changing it. The references stay valid since
    // the workers are joined before the test ends.
    workers.emplace_back([&cms, &finished, k] {
      Browser browser(cms, k == 0 ? "" : "/s" + std::to_string(k));
      browser.login(cms.account(k), cms.password(k));
      const std::string flag = cms.site(k).addSource("站" + std::to_string(k), cms.stationUrl(k));
      // Keeps only the last page's reply, the one that must carry the completion text.
      for (int page = 1; page <= 3; ++page) finished[k] = browser.collect(flag, page);
    });
  }
  // Joining first means the checks below run on the main thread after all writes to finished are
  // done.
  for (auto& worker : workers) worker.join();
  for (int k = 0; k < options.siteCount; ++k) {
    EXPECT_TRUE(contains(finished[k], "数据采集完成。")) << k;
    // One sign-in and three collection pages. addSource() acts on the fake directly and makes no
    // request, so a fifth entry would be another site's traffic.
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
  // The query is kept exactly as sent, while param() decodes it: %E4%B8%AD becomes 中 and "+"
  // becomes a space.
  EXPECT_EQ(records[0].query, "date=2026-03-05&x=%E4%B8%AD+1");
  EXPECT_EQ(records[0].param("x"), "中 1");
  // Sent as "Cookie" and looked up as "cookie": header names match whatever their case.
  EXPECT_EQ(records[0].header("cookie"), "PHPSESSID=" + browser.session);
  const auto login = cms.site().requests("/admin/index/login.html");
  ASSERT_EQ(login.size(), 1u);
  // The same param() reads fields of a posted form, here decoded from the sign-in.
  EXPECT_EQ(login[0].param("admin_name"), cms.account());
}

// A station of 30 videos updated 2 hours apart, the newest an hour and a half
// ago, two to a page, asked for the last h hours.
TEST(FakeCms, TimelineCollectsTheVideosUpdatedWithinTheHoursAsked) {
  struct Case {
    std::string hours;
    std::vector<int> videos;  // newest first
    // Two videos to a page, rounded up, and at least 1: an empty result is still one page, which
    // is also the last.
    int pages;
  };
  // Video v was updated 1.5 + 2 * (30 - v) hours ago. Within 5 hours are 30 (1.5) and 29 (3.5); at
  // 6 hours, 28 (5.5) joins them and needs a second page; 24 hours reach back to video 19 at 23.5.
  // The oldest is 59.5 hours old, so 72 takes them all, as do an empty, zero or non-numeric value.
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
      // The page number and count are read with the program's own reader, so the fake's task line
      // has to be in the form that reader understands.
      EXPECT_EQ(told.page, page) << c.hours;
      EXPECT_EQ(told.pageCount, c.pages) << c.hours;
      EXPECT_EQ(contains(reply, "数据采集完成。"), page == c.pages) << c.hours << " page " << page;
      const std::vector<int> listed = listedVideos(reply);
      EXPECT_LE(listed.size(), 2u) << c.hours;
      videos.insert(videos.end(), listed.begin(), listed.end());
    }
    std::vector<int> expected = c.videos;
    // Fifteen pages mark the cases that return everything, whose lists are left empty in the table
    // and filled here from 30 down to 1. The case for 1 hour keeps its empty list.
    if (c.pages == 15)
      for (int video = 30; video >= 1; --video) expected.push_back(video);
    EXPECT_EQ(videos, expected) << c.hours;
  }
  // The hours are logged as the client sent them, "abc" included, and are not replaced by what
  // they were taken to mean.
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
  // Updates fall at t0 - 58 h, t0 - 56 h and so on up to t0 itself, which makes 30 videos. With
  // three to a page, page 3 skips 30 to 25 and lists 24, 23 and 22.
  cms.site().setStationTimeline(url, {.start = t0 - 29 * 2 * hour, .updatesPerDay = 12, .pageSize = 3});
  EXPECT_EQ(listedVideos(browser.collect(flag, 3, "")), (std::vector<int>{24, 23, 22}));
  // Video 31 arrives exactly now, so page 3 starts one higher, at 25. The 31 videos need 11 pages,
  // the last with a single row.
  cms.setNow(t0 + 2 * hour);
  const std::string reply = browser.collect(flag, 3, "");
  EXPECT_EQ(listedVideos(reply), (std::vector<int>{25, 24, 23}));
  EXPECT_EQ(readPage(reply).pageCount, 11);
  // A page past the last lists nothing and is still logged as asked.
  EXPECT_TRUE(listedVideos(browser.collect(flag, 12, "")).empty());
  EXPECT_EQ(cms.site().collectionPagesAsked(url), (std::vector<int>{3, 3, 12}));
}

// Three videos updated in turn, 2 hours apart: what the site already holds
// decides each video's words, and an unbound category collects nothing.
TEST(FakeCms, TimelineReportsAddedUpdatedAndUnchangedByWhatTheSiteHolds) {
  TimelineSite site;
  auto& [cms, browser, url, flag] = site;
  cms.setNow(t0);
  // Six updates up to t0 go to videos 1, 2, 3, 1, 2, 3. A video is listed once, at its latest
  // update, so the page shows 3, 2, 1 and not six rows.
  cms.site().setStationTimeline(url, {.start = t0 - 10 * hour, .updatesPerDay = 12, .videos = 3});

  const std::string first = browser.collect(flag, 1, "");
  EXPECT_EQ(listedVideos(first), (std::vector<int>{3, 2, 1}));
  EXPECT_TRUE(contains(first, "1、示例影片3 <font color='green'>新加入库，成功ok。</font><br>"));
  EXPECT_EQ(readPage(first).counts, (vexor::CollectionCounts{3, 0, 0, 0, 0}));
  // Reading the same page again adds nothing: the site holds each video as of its latest update,
  // so all three are unchanged. The next line is a third collection and adds three more to the
  // tally.
  EXPECT_EQ(readPage(browser.collect(flag, 1, "")).counts, (vexor::CollectionCounts{0, 0, 3, 0, 0}));
  EXPECT_TRUE(contains(browser.collect(flag, 1, ""), "1、示例影片3 <font color='green'>无需更新。</font><br>"));

  cms.setNow(t0 + 2 * hour);  // video 1 updated again
  const std::string later = browser.collect(flag, 1, "");
  EXPECT_EQ(listedVideos(later), (std::vector<int>{1, 3, 2}));
  // Only video 1 has an update newer than what the site holds; 3 and 2 count as unchanged.
  EXPECT_EQ(readPage(later).counts, (vexor::CollectionCounts{0, 1, 2, 0, 0}));
  // The totals of four collections: 3 added, 1 updated, and 3 + 3 + 2 = 8 unchanged.
  EXPECT_EQ(cms.site().collectionTally(url), (CollectionTally{3, 1, 8, 0, 0}));
  EXPECT_EQ(cms.site().videosAdded(), (std::vector<std::string>{"示例影片3", "示例影片2", "示例影片1"}));
  // Updates that a newer one replaced before the first collection do not count as missed, because
  // taking the video later covers them.
  EXPECT_TRUE(cms.site().missedUpdates(url, 0, cms.now()).empty());

  // Video k takes the station's categories in turn: with only 电影 bound,
  // video 2 (综艺) is skipped and every update of it stays missed.
  cms.setStationCategories(0, {{5, "电影"}, {7, "综艺"}});
  const std::string station = cms.stationUrl(0);
  const std::string stationFlag = cms.site().addSource("站S", station);
  browser.post("/admin.php/admin/collect/bind.html", "col=" + stationFlag + "_5&ids=1&val=1");
  cms.site().setStationTimeline(station, {.start = t0 - 10 * hour, .updatesPerDay = 12, .videos = 3});
  const std::string bound = browser.collect(stationFlag, 1, "");
  // Videos 3 and 1 are 电影 and are added. Video 2 counts as skipped and again in the last field as
  // unbound, so the fields do not add up to the number of rows.
  EXPECT_EQ(readPage(bound).counts, (vexor::CollectionCounts{2, 0, 0, 1, 1}));
  EXPECT_TRUE(contains(bound, "示例影片2 <font color='red'>分类未绑定，跳过err</font>"));
  // Video 2 was updated at t0 - 8 h and t0 - 2 h. Its next turn at t0 + 4 h lies after the clock's
  // t0 + 2 h and is not due yet.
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
  // The page count is unknown until page 1 has been read, so the loop starts with 1 and takes the
  // new limit from each reply.
  auto collectAll = [&](const std::string& hours) {
    int pages = 1;
    for (int page = 1; page <= pages; ++page) pages = readPage(browser.collect(flag, page, hours)).pageCount;
    return pages;
  };
  cms.setNow(t0);
  // Updates 3000 (at t0 - 24 h exactly) to 3500 (at t0), 20 a page.
  EXPECT_EQ(collectAll("24"), 26);
  EXPECT_TRUE(cms.site().missedUpdates(url, t0 - day, t0).empty());
  // The hour before the collected window holds 3600 / 172.8 = 20.8 intervals, so 20 updates fall
  // within it.
  EXPECT_EQ(cms.site().missedUpdates(url, t0 - day - hour, t0).size(), 20u);

  cms.setNow(t0 + 3 * day);
  // Now covers t0 + 48 h to t0 + 72 h, leaving a gap after the first collection, which ended at
  // t0.
  collectAll("24");
  // Update j is at start + j * 172.8 s, of video j % 2000 + 1: those strictly
  // between t0 and t0 + 48 h are updates 3501 to 4499.
  const std::vector<TimelineUpdate> missed = cms.site().missedUpdates(url, t0 - day, cms.now());
  ASSERT_EQ(missed.size(), 999u);
  // Update 3501 is of video 3501 % 2000 + 1 = 1502, and its 172.8 seconds after t0 are cut to
  // whole seconds: 172.
  EXPECT_EQ(missed.front(), (TimelineUpdate{1502, t0 + 172}));
  EXPECT_LT(missed.back().time, t0 + 2 * day);

  // Reaches back to t0 - 1 h, over the whole gap. The updates found then are no longer counted as
  // missed, although they were collected late.
  collectAll("73");
  EXPECT_TRUE(cms.site().missedUpdates(url, t0 - day, cms.now()).empty());
}

// The guard's sign-in: the page's session and its latest token, used up by
// one try whatever its outcome; a refusal is 403, as JSON to an ajax caller.
TEST(FakeCms, CsrfGuardSignsInOnlyWithTheSignInPagesToken) {
  FakeCms cms;
  // With the guard off the sign-in page starts no session and holds no token; this is the state
  // the rest of the test departs from.
  Browser off(cms);
  const Browser::Answer unguarded = off.fetch(loginPath);
  EXPECT_FALSE(unguarded.cookieSet);
  EXPECT_EQ(valueAfter(unguarded.body, tokenMark), "<none>");

  cms.site().setCsrfGuard(true);
  Browser browser(cms), other(cms);
  const Browser::Answer page = browser.fetch(loginPath);
  ASSERT_TRUE(page.cookieSet);
  const std::string session = browser.session;
  // Each case below loads the sign-in page again, which makes this first token outdated. The other
  // browser loads it once, so its token stays the latest of its own session until the end of the
  // test.
  const std::string stale = valueAfter(page.body, tokenMark);
  EXPECT_EQ(stale.size(), 32u);
  const std::string othersToken = other.token(loginPath);

  struct Case {
    const char* what;
    std::string form;  // after a fresh GET of the sign-in page; "T" stands for its token
    httplib::Headers headers;
    int status;
    std::string body;
  };
  const std::string right = signInForm(cms);
  // Order matters: the cases share one session, and only the last signs it in, which the checks
  // after the loop depend on. The ajax header appears in two spellings, since its value is matched
  // without regard to case.
  const std::vector<Case> cases = {
      {"no token", right, {}, 403, refusedText},
      {"no token, ajax in lower case", right, {{"X-Requested-With", "xmlhttprequest"}}, 403, refusedJson},
      {"the page's token before the last", right + "&__token__=" + stale, {}, 403, refusedText},
      {"another session's token", right + "&__token__=" + othersToken, {}, 403, refusedText},
      {"a wrong password uses the token up", signInForm(cms) + "x&__token__=T", {}, 200,
       R"({"code":0,"msg":"账号或密码错误"})"},
      {"the token", right + "&__token__=T", {{"X-Requested-With", "XMLHttpRequest"}}, 200,
       R"({"code":1,"msg":"登录成功"})"},
  };
  for (const Case& c : cases) {
    const std::string token = browser.token(loginPath);
    std::string form = c.form;
    // Only a form ending in "=T" gets the fresh token, put in place of its last character. The
    // other cases still load the page but send something else.
    if (form.ends_with("=T")) form.replace(form.size() - 1, 1, token);
    const Browser::Answer answer = browser.fetch(loginPath, form, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.body, c.body) << c.what;
    EXPECT_FALSE(answer.cookieSet) << c.what;  // the page's session is the one signed in
    // Picks out the wrong-password case alone. The same token sent again with the right password
    // must be refused, which shows that the failed try used it up.
    if (c.form.ends_with("=T") && c.status == 200 && c.body != R"({"code":1,"msg":"登录成功"})") {
      EXPECT_EQ(browser.fetch(loginPath, right + "&__token__=" + token).body, refusedText) << c.what;
    }
  }
  EXPECT_EQ(browser.session, session);
  EXPECT_TRUE(contains(browser.get("/admin.php/admin/index/clear.html"), "缓存清理成功"));
  // Offered by another session, a token stays its own session's.
  EXPECT_EQ(other.post(loginPath, right + "&__token__=" + othersToken), R"({"code":1,"msg":"登录成功"})");
}

// Signed in behind the guard, every admin post needs the session's meta
// token (header) or a form token of its own; refused posts change nothing.
TEST(FakeCms, CsrfGuardAsksEveryAdminPostForTheSessionsToken) {
  FakeCms cms;
  cms.site().setCsrfGuard(true);
  // The page has to be loaded before the post: that GET starts the session and hands out the token
  // which the post must bring back.
  auto signIn = [&cms](Browser& browser) {
    const std::string token = browser.token(loginPath);
    return browser.post(loginPath, signInForm(cms) + "&__token__=" + token);
  };
  Browser browser(cms), other(cms);
  ASSERT_TRUE(contains(signIn(browser), "登录成功"));
  ASSERT_TRUE(contains(signIn(other), "登录成功"));

  const std::string meta = valueAfter(browser.get("/admin.php/admin/collect/index.html"), metaMark);
  EXPECT_EQ(meta.size(), 32u);
  const std::string form = "/admin.php/admin/collect/info.html";
  const std::string formPage = browser.get(form);
  EXPECT_EQ(valueAfter(formPage, metaMark), meta);  // one per sign-in
  // The meta tag comes directly after the charset line, and a form page carries both the meta
  // token and a form token.
  EXPECT_TRUE(contains(formPage, "<meta charset=\"utf-8\">\n" + metaMark));
  const std::string formToken = valueAfter(formPage, tokenMark);
  const std::string othersMeta = valueAfter(other.get("/admin.php/admin/index/clear.html"), metaMark);
  const std::string othersFormToken = other.token(form);
  // Were the two equal, the case with another session's token would prove nothing.
  ASSERT_NE(othersMeta, meta);

  struct Case {
    const char* what;
    std::string path, form;
    httplib::Headers headers;
    int status;
    std::string body;
  };
  const std::string bind = "/admin.php/admin/collect/bind.html";
  const std::string binding = "col=abc_106&ids=1&val=6";
  // Ends with the token field's name, so a case only has to append the value. The address is
  // already encoded.
  const std::string source = "collect_id=&collect_name=A&collect_url=https%3A%2F%2Fa.example%2F&__token__=";
  // The form's token is posted twice, in this order: accepted once, then refused as used up. The
  // altered meta token drops its first digit and gains a 0 at the end, so its length stays 32 and
  // only its content is wrong.
  const std::vector<Case> cases = {
      {"no token", bind, binding, {}, 403, refusedText},
      {"no token, ajax", bind, binding, {{"X-Requested-With", "XMLHttpRequest"}}, 403, refusedJson},
      {"another session's meta token", bind, binding, {{"X-CSRF-Token", othersMeta}}, 403, refusedText},
      {"another session's form token", bind, binding + "&__token__=" + othersFormToken, {}, 403, refusedText},
      {"a meta token one digit off", bind, binding, {{"X-CSRF-Token", meta.substr(1) + "0"}}, 403, refusedText},
      {"the meta token", bind, binding, {{"X-CSRF-Token", meta}, {"X-Requested-With", "XMLHttpRequest"}}, 200,
       R"({"code":1,"msg":"操作成功"})"},
      {"the form's token", form, source + formToken, {}, 200, R"({"code":1,"msg":"保存成功"})"},
      {"the form's token once more", form, source + formToken, {}, 403, refusedText},
  };
  for (const Case& c : cases) {
    const Browser::Answer answer = browser.fetch(c.path, c.form, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.body, c.body) << c.what;
  }
  // One binding and one source match the two accepted posts, so none of the six refused ones left
  // anything behind.
  EXPECT_EQ(cms.site().binds().size(), 1u);
  EXPECT_EQ(cms.site().sources().size(), 1u);

  // Signed out, a post meets the sign-in page (the real CMS's redirect to
  // it), which starts a session ready for the next sign-in.
  cms.site().signOutAll();
  // Being signed out comes before the token check: the post gets status 200 and the sign-in page
  // where a signed-in session would get 403. A client must therefore look at the body.
  const Browser::Answer signedOut = browser.fetch(bind, binding, {{"X-CSRF-Token", meta}});
  EXPECT_EQ(signedOut.status, 200);
  EXPECT_TRUE(contains(signedOut.body, "admin_pwd"));
  EXPECT_EQ(valueAfter(signedOut.body, tokenMark).size(), 32u);
  EXPECT_TRUE(signedOut.cookieSet);
}

// A broken CMS's meta token: empty, or new on every page with only the
// latest taken.
TEST(FakeCms, CsrfMetaModesForABrokenCms) {
  struct Case {
    CsrfMetaMode mode;
    bool samePerPage;
    int firstStatus, latestStatus;  // a post with the first page's token, with the latest's
  };
  const std::vector<Case> cases = {
      {CsrfMetaMode::Normal, true, 200, 200},
      {CsrfMetaMode::Empty, true, 403, 403},
      {CsrfMetaMode::Changing, false, 403, 200},
  };
  // Each mode gets a new fake with a new sign-in, so no token carries over from one case to the
  // next.
  for (const Case& c : cases) {
    FakeCms cms;
    cms.site().setCsrfGuard(true);
    cms.site().setCsrfMetaMode(c.mode);
    Browser browser(cms);
    const std::string token = browser.token(loginPath);
    ASSERT_TRUE(contains(browser.post(loginPath, signInForm(cms) + "&__token__=" + token), "登录成功"));
    const std::string first = valueAfter(browser.get("/admin.php/admin/collect/index.html"), metaMark);
    const std::string latest = valueAfter(browser.get("/admin.php/admin/vodplayer/index.html"), metaMark);
    EXPECT_EQ(first.size(), c.mode == CsrfMetaMode::Empty ? 0u : 32u);
    // In the Empty mode both values are "", so they are equal too.
    EXPECT_EQ(first == latest, c.samePerPage);
    auto post = [&](const std::string& meta) {
      return browser.fetch("/admin.php/admin/collect/bind.html", "col=a_1&ids=1&val=1", {{"X-CSRF-Token", meta}})
          .status;
    };
    // The older token goes first. In the Normal mode both posts send the same token and both pass,
    // so a meta token is not used up as a form token is; in the Changing mode the refusal of the
    // first leaves the latest usable.
    EXPECT_EQ(post(first), c.firstStatus) << static_cast<int>(c.mode);
    EXPECT_EQ(post(latest), c.latestStatus) << static_cast<int>(c.mode);
  }
}

// Checks a PNG as a decoder would: the signature, the header, each chunk's
// CRC, the end; the rows' size where the build has zlib.
void expectValidPng(const std::string& png) {
  ASSERT_GE(png.size(), 8u);
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // PNG numbers are big-endian, so bytes 00 00 01 02 make 258. The cast to unsigned char keeps a
  // byte of 0x80 or more from being sign-extended.
  auto number = [&png](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  std::uint32_t width = 0, height = 0;
  std::string data, last;
  // A chunk is a length, a type, the data and a CRC, which makes 12 bytes besides the data; the
  // loop needs that many left before it reads on.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = number(at);
    // Must come before the CRC loop, which would run past the end of the string on a length larger
    // than the file.
    ASSERT_LE(at + 12 + length, png.size());
    const std::string type = png.substr(at + 4, 4);
    std::uint32_t crc = 0xFFFFFFFFu;
    // The CRC covers the type and the data but not the length field, hence the start at at + 4. It
    // is the usual reflected CRC-32, worked bit by bit, with its final inversion done in the
    // comparison below.
    for (std::size_t i = at + 4; i < at + 8 + length; ++i) {
      crc ^= static_cast<unsigned char>(png[i]);
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    EXPECT_EQ(~crc, number(at + 8 + length)) << type;
    if (type == "IHDR") {
      width = number(at + 8);
      height = number(at + 12);
      // In the header's data, width takes bytes 0 to 3, height 4 to 7, depth byte 8 and colour
      // type byte 9, so these two are at at + 16. The explicit length 2 is needed because the
      // second byte is zero and would end a plain literal.
      EXPECT_EQ(png.substr(at + 16, 2), std::string("\x08\x00", 2));  // 8-bit grey
    }
    // Image data may be spread over several IDAT chunks that form one compressed stream, so they
    // are joined before being unpacked.
    if (type == "IDAT") data += png.substr(at + 8, length);
    last = type;
    at += 12 + length;
  }
  EXPECT_GT(width, 0u);
  EXPECT_GT(height, 0u);
  // Also fails when the file is cut off or has less than a chunk's length after its last complete
  // chunk, unless that chunk is the end marker.
  EXPECT_EQ(last, "IEND");
#ifdef CPPHTTPLIB_ZLIB_SUPPORT
  std::string rows;
  // httplib's gzip decompressor detects the header type itself, so it also reads the zlib stream
  // that PNG uses.
  httplib::detail::gzip_decompressor inflater;
  EXPECT_TRUE(inflater.decompress(data.data(), data.size(), [&rows](const char* bytes, std::size_t n) {
    rows.append(bytes, n);
    return true;
  }));
  // Each row has one filter byte in front of its grey bytes: an image 100 wide and 40 high unpacks
  // to 40 * 101 = 4040 bytes.
  EXPECT_EQ(rows.size(), height * (width + 1));
#endif
}

// The verification code: a picture per request keeps four digits in the
// asking session, and a sign-in try uses them up.
TEST(FakeCms, VerificationCodeIsPerSessionAndUsedUpByATry) {
  FakeCmsOptions options;
  options.siteCount = 2;
  FakeCms cms(options);
  cms.site(1).setVerificationCode(true);
  const std::string picturePath = "/index.php/verify/index.html";
  Browser browser(cms, "/s1"), other(cms, "/s1");
  const std::string page = browser.get(loginPath);
  EXPECT_TRUE(contains(page, "<input name=\"verify\" type=\"text\""));
  EXPECT_TRUE(contains(page, "<img src=\"/s1/index.php/verify/index.html\""));
  EXPECT_EQ(valueAfter(page, tokenMark), "<none>");  // the guard is off

  const Browser::Answer picture = other.fetch(picturePath);
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.contentType, "image/png");
  expectValidPng(picture.body);
  // verificationCode() takes no session, so it is read straight after the picture was served,
  // before another request can replace the code.
  const std::string othersCode = cms.site(1).verificationCode();
  ASSERT_EQ(othersCode.size(), 4u);
  EXPECT_EQ(othersCode.find_first_not_of("0123456789"), std::string::npos);

  // Each try first takes a new picture in `browser`'s session; "C" stands for its code.
  struct Case {
    const char* what;
    std::string verify;
    std::string password;
    std::string body;
  };
  const std::string right = cms.password(1);
  const std::string wrongCode = R"({"code":0,"msg":"验证码错误"})";
  // Again only the last case signs in, so the earlier ones run without a signed-in session. The
  // wrong-password case shows that the code is accepted before the password is judged.
  const std::vector<Case> cases = {
      {"no code", "", right, wrongCode},
      {"another session's code", othersCode, right, wrongCode},
      {"a wrong code", "C+1", right, wrongCode},
      {"the code with a wrong password", "C", right + "x", R"({"code":0,"msg":"账号或密码错误"})"},
      {"the code", "C", right, R"({"code":1,"msg":"登录成功"})"},
  };
  for (const Case& c : cases) {
    std::string code;
    do {  // a code of its own, not the other session's by chance
      ASSERT_EQ(browser.fetch(picturePath).contentType, "image/png");
      code = cms.site(1).verificationCode();
    } while (code == othersCode);
    // Taken after the picture, which may have started the session; the sign-in try itself must not
    // move it.
    const std::string session = browser.session;
    std::string verify = c.verify;
    if (verify == "C") verify = code;
    // Raises the last digit by one and wraps 9 to 0, so 1239 becomes 1230: still four digits and
    // certain to differ from the right code.
    if (verify == "C+1") verify = code.substr(0, 3) + static_cast<char>('0' + (code[3] - '0' + 1) % 10);
    // For the case without a code the field is left out altogether, not sent empty.
    const std::string form = "admin_name=" + formEncode(cms.account(1)) + "&admin_pwd=" + formEncode(c.password) +
                             (c.verify.empty() ? "" : "&verify=" + verify);
    const Browser::Answer answer = browser.fetch(loginPath, form, {{"X-Requested-With", "XMLHttpRequest"}});
    EXPECT_EQ(answer.status, 200) << c.what;
    EXPECT_EQ(answer.body, c.body) << c.what;
    EXPECT_EQ(browser.session, session) << c.what;
    // True for the wrong-password case alone. Its code was right, so trying it again with the
    // right password shows that the first try spent it.
    if (c.body != wrongCode && c.body != R"({"code":1,"msg":"登录成功"})") {  // used up by the try
      EXPECT_EQ(browser.post(loginPath, "admin_name=" + formEncode(cms.account(1)) + "&admin_pwd=" +
                                            formEncode(right) + "&verify=" + code),
                wrongCode)
          << c.what;
    }
  }
  EXPECT_TRUE(contains(browser.get("/admin.php/admin/index/clear.html"), "缓存清理成功"));
  const int served = cms.site(1).verificationImagesServed();
  // One picture for the other browser and at least one for each of the five cases. It can be more,
  // since a picture is taken again when its code equals the other session's.
  EXPECT_GE(served, 6);

  // A post naming no session has no code to match.
  Browser stranger(cms, "/s1");
  // The code is still unused in the session it was made for, but this browser sends no cookie that
  // would lead to it.
  EXPECT_EQ(stranger.post(loginPath, signInForm(cms, 1) + "&verify=" + othersCode), wrongCode);

  cms.site(1).setVerificationImageBroken(true);
  const Browser::Answer broken = browser.fetch(picturePath);
  // The broken picture still has status 200, so only the content type and the body show that it is
  // none. It is not counted as served either.
  EXPECT_EQ(broken.status, 200);
  EXPECT_EQ(broken.contentType, "text/html; charset=utf-8");
  EXPECT_TRUE(contains(broken.body, "<html>"));
  EXPECT_EQ(cms.site(1).verificationImagesServed(), served);
  EXPECT_EQ(browser.fetch(picturePath).body.substr(0, 4), broken.body.substr(0, 4));
  EXPECT_EQ(cms.site(0).verificationImagesServed(), 0);
}

// An idle session is gone after the set time by the server's clock; every
// use starts the time again. Behind the guard, the page a gone session gets
// starts a new one ready for a sign-in.
TEST(FakeCms, IdleSessionsExpireByTheServersClock) {
  FakeCms cms;
  // The clock is set before the sign-in, so the session's last use is at t0 and not at the real
  // time.
  cms.setNow(t0);
  Browser browser(cms);
  ASSERT_TRUE(contains(browser.login(cms.account(), cms.password()), "登录成功"));
  const std::string page = "/admin.php/admin/index/clear.html";
  cms.setNow(t0 + 3650 * day);  // no idle limit by default
  EXPECT_TRUE(contains(browser.get(page), "缓存清理成功"));

  // Set after the sign-in, yet it applies to the session already open, whose last use was the page
  // just loaded.
  cms.site().setSessionIdleSeconds(600);
  struct Case {
    std::int64_t idle;
    bool signedIn;
  };
  // Each number is the idle time since the previous request. Twice 599 adds up to 1198 and the
  // session lives on, because each use restarts the time; exactly 600 ends it, and with no further
  // wait it stays gone.
  for (const Case c : {Case{599, true}, Case{599, true}, Case{1, true}, Case{600, false}, Case{0, false}}) {
    cms.setNow(cms.now() + c.idle);
    EXPECT_EQ(contains(browser.get(page), "缓存清理成功"), c.signedIn) << c.idle;
  }

  cms.site().setCsrfGuard(true);
  const std::string token = browser.token(loginPath);
  ASSERT_TRUE(contains(browser.post(loginPath, signInForm(cms) + "&__token__=" + token), "登录成功"));
  const std::string session = browser.session;
  cms.setNow(cms.now() + 600);
  // An ordinary admin page, not the sign-in address: its reply brings the sign-in form, a new
  // session and that session's token, so the sign-in below works without loading the sign-in page
  // first.
  const Browser::Answer gone = browser.fetch(page);
  EXPECT_TRUE(gone.cookieSet);
  EXPECT_NE(browser.session, session);
  const std::string fresh = valueAfter(gone.body, tokenMark);
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_TRUE(contains(browser.post(loginPath, signInForm(cms) + "&__token__=" + fresh), "登录成功"));
  EXPECT_TRUE(contains(browser.get(page), "缓存清理成功"));
}

// A session, with its tokens, is only its own site's, though every site of
// the server shares the cookie's host and path.
TEST(FakeCms, GuardedSessionsBelongToTheirSite) {
  FakeCmsOptions options;
  options.siteCount = 3;
  FakeCms cms(options);
  // Site 0 stays unguarded; the two sites compared here both have the guard on.
  for (int k = 1; k <= 2; ++k) cms.site(k).setCsrfGuard(true);
  Browser first(cms, "/s1");
  const std::string token = first.token(loginPath);
  ASSERT_TRUE(contains(first.post(loginPath, signInForm(cms, 1) + "&__token__=" + token), "登录成功"));
  const std::string meta = valueAfter(first.get("/admin.php/admin/index/clear.html"), metaMark);

  Browser second(cms, "/s2");
  second.session = first.session;
  // The account and password are right for site 2; only the cookie, the form token and the header
  // token come from site 1. So the 403 is about the session and not about the credentials.
  const Browser::Answer signIn =
      second.fetch(loginPath, signInForm(cms, 2) + "&__token__=" + token, {{"X-CSRF-Token", meta}});
  EXPECT_EQ(signIn.status, 403);
  const Browser::Answer page = second.fetch("/admin.php/admin/index/clear.html");
  EXPECT_TRUE(contains(page.body, "admin_pwd"));
  EXPECT_TRUE(page.cookieSet);
  // Site 2 does not take over the unknown id it was sent but gives out one of its own.
  EXPECT_NE(second.session, first.session);
}

// The web server's password in front of the admin script, through the
// program's own request engine: public routes pass without it.
TEST(FakeCms, BasicAuthGuardsOnlyTheAdminScript) {
  FakeCmsOptions options;
  options.siteCount = 2;
  FakeCms cms(options);
  // The password holds a colon and a percent sign, so it works only if the pair is split at the
  // first colon and nothing is decoded as a URL.
  cms.site().setBasicAuth("guard", "p@ss:w%rd");
  cms.site().setVerificationCode(true);
  struct Case {
    std::string path, user, password;
    std::string status;
  };
  // The wrong pairs are near misses: one character too many, the password cut at its colon, and a
  // user differing only in case. The public routes and the other site answer without a password.
  const std::vector<Case> cases = {
      {"/admin.php/admin/index/login.html", "", "", "401"},
      {"/admin.php", "", "", "401"},
      {"/admin.php/admin/index/login.html", "guard", "p@ss:w%rd0", "401"},
      {"/admin.php/admin/index/login.html", "guard", "p@ss", "401"},
      {"/admin.php/admin/index/login.html", "Guard", "p@ss:w%rd", "401"},
      {"/admin.php/admin/index/login.html", "guard", "p@ss:w%rd", "200"},
      {"/api.php/provide/vod/?ac=list", "", "", "200"},
      {"/index.php/verify/index.html", "", "", "200"},
      {"/s1/admin.php/admin/index/login.html", "", "", "200"},  // another site, not guarded
  };
  for (const Case& c : cases) {
    // User and password travel in their own fields and not inside the address, so their special
    // characters need no escaping here.
    vexor::HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(cms.port()) + c.path;
    request.serverUser = c.user;
    request.serverPassword = c.password;
    vexor::HttpReply reply;
    const vexor::Text body = vexor::httpRequest(request, &reply);
    EXPECT_EQ(reply.status.substr(0, 3), c.status) << c.path << " " << c.user << ":" << c.password;
    const bool challenged = contains(reply.responseHeaders, "WWW-Authenticate: Basic realm=\"admin\"");
    // The challenge header must come with each 401 and must be absent from each 200.
    EXPECT_EQ(challenged, c.status == "401") << c.path;
    if (c.status == "401") {
      EXPECT_TRUE(contains(body, "401 Authorization Required"));
    }
  }
  // Only the last case was addressed to site 1.
  EXPECT_TRUE(cms.site(1).requests().size() == 1u);

  // The pair splits at its first colon: a user holding one never matches.
  cms.site().setBasicAuth("gu:ard", "x");
  httplib::Client client("127.0.0.1", cms.port());
  auto status = [&client](const std::string& user, const std::string& password) {
    auto result = client.Get("/admin.php/admin/index/login.html",
                             httplib::Headers{httplib::make_basic_authentication_header(user, password)});
    return result ? result->status : 0;
  };
  // The header carries "gu:ard:x", which is read as user "gu" with password "ard:x", so even the
  // exact pair that was set is refused.
  EXPECT_EQ(status("gu:ard", "x"), 401);
  // An empty user and password take the guard away, after which credentials sent anyway do no
  // harm.
  cms.site().setBasicAuth("", "");
  EXPECT_EQ(status("anything", "at all"), 200);
}

}  // namespace
