// Site runs against the fake CMS: sign-in, every stage's log lines and status
// cells, what ends a run, collection paging, stops, timers and run counting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "fake_cms.h"
#include "pipeline/site_run.h"
#include "pipeline/site_run_host.h"
#include "recording_host.h"

namespace vexor {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testing::RecordingHost;
using testing::StatusWrite;

// Each test sets up a FakeCms, puts site records and stage options into a RecordingHost, calls
// runSite, then checks the run from three sides: the log lines, status cells and timer changes the
// host recorded, the returned RunOutcome, and what the fake says it received. Presets take their
// station addresses from the fake, so they have to be built from the same one the run talks to.
// RunControl holds the running flag, set to 1 before a run and dropped to 0 by a test that plays
// the stop button, and the count of runs in progress. Text enters the program through utf8ToText
// and outcome fields come back through textToUtf8, while recorded log lines compare directly as
// UTF-8.
const char* const remarkUtf8 = "演示站";
// The full run expects the CMS to receive this exact text, so {pre} must pass through the program
// unreplaced.
const char* const sqlScript = "INSERT INTO `{pre}type` (type_id, type_name) VALUES (1, '电影');";

// Two stations served by the fake, a good player line and a broken one.
Presets testPresets(const fake::FakeCms& cms) {
  Presets presets;
  // A source entry names a station by its position here, counted from 0: "0#0" is 站A, "1#2" is 站B,
  // and "7#0" falls outside the table.
  presets.resourceStations = {{utf8ToText("站A"), cms.stationUrl(0)},
                              {utf8ToText("站B"), cms.stationUrl(1)}};
  // Preset choices count from 1, and 0 means nothing chosen. Choice 1 splits at the bars into code
  // wjm3u8, name 无尽资源 and the player code; choice 2 has only two fields and is rejected as a
  // broken rule.
  presets.playerPresets = {utf8ToText("wjm3u8|无尽资源|MacPlayer.Show();"),
                           utf8ToText("broken|两段")};
  presets.categorySqlPresets = {{utf8ToText("影视配置分类"), utf8ToText(sqlScript)}};
  // One rule per line. The second set names a category that matches nothing, which makes binding
  // end without a single bound category.
  presets.bindingPresets = {{utf8ToText("影视通用绑定"), utf8ToText("电影=电影\r\n动作片=动作片")},
                            {utf8ToText("无匹配绑定"), utf8ToText("不存在=不存在")}};
  return presets;
}

// Choosing 1 everywhere picks the working preset of each table, so a test can break one thing and
// leave the rest able to succeed. Collection has no switch here: it follows from the site's
// sources.
StageOptions allStages() {
  StageOptions options;
  options.addPlayer = true;
  options.playerPreset = 1;
  options.createCategories = true;
  options.categoryPreset = 1;
  options.bindCategories = true;
  options.bindingPreset = 1;
  options.syncImages = true;
  options.clearCache = true;
  return options;
}

// Address, account and password come from site k of the same fake, so sign-in works unless a test
// changes one side afterwards. The timer fields keep their defaults. In sources, entries are
// separated by $, each written as station number, #, then the collection range.
SiteRecord siteOn(const fake::FakeCms& cms, int k, const std::string& sources,
                  const std::string& remark = remarkUtf8) {
  SiteRecord site;
  site.remark = utf8ToText(remark);
  site.address = cms.adminUrl(k);
  site.account = cms.account(k);
  site.password = cms.password(k);
  site.sources = sources;
  return site;
}

class PipelineTest : public ::testing::Test {
 protected:
  // The flag has to be up before runSite is called; page callbacks in the stop tests set it to 0
  // while the run is under way.
  PipelineTest() { control.runningFlag = 1; }

  SiteRecord siteFor(int k, const std::string& sources) { return siteOn(cms, k, sources); }

  // Every run, whatever its path, leaves runningCount where it found it.
  RunOutcome run(RecordingHost& host, int row = 0) {
    // A change of 0 reads the count without altering it.
    const int before = control.changeRunningCount(0);
    const RunOutcome outcome = runSite(row, host, control, presets);
    EXPECT_EQ(control.changeRunningCount(0), before);
    return outcome;
  }

  // Has to stay above presets: members are initialized in declaration order, and the initializer
  // of presets reads the station addresses from this one.
  fake::FakeCms cms;
  Presets presets = testPresets(cms);
  RunControl control;
};

TEST_F(PipelineTest, FullRunLogsEveryStageAndSetsStatusCells) {
  cms.site().addSource("站B", cms.stationUrl(1));  // already registered: bound, not added
  RecordingHost host({siteFor(0, "0#0$1#2")}, allStages());
  // The stations list the 60 default categories; the rules bind 电影 and 动作片.
  auto unboundLine = [](const std::string& station) {
    std::string names;
    for (const fake::Category& category : fake::FakeCms::defaultCategories())
      if (category.name != "电影" && category.name != "动作片")
        names += (names.empty() ? "" : "、") + category.name;
    return "【演示站】" + station + "有58个分类未绑定：" + names;
  };

  const RunOutcome outcome = run(host);

  EXPECT_THAT(
      host.logLines(),
      ElementsAre(
          "【演示站】，正在登录...", "【演示站】，登录成功。", "正在获取【演示站】资源接口列表...",
          "获取【演示站】资源接口列表，成功。", "正在添加【无尽资源】播放器...",
          "添加【无尽资源】播放器成功。", "正在执行【演示站】一键创建分类...",
          "执行【演示站】一键创建分类，成功。", "正在添加【站A】自定义接口...",
          "添加【站A】自定义接口成功。", "正在绑定【演示站】分类...", "绑定【演示站】分类，成功。",
          unboundLine("站A"), "正在绑定【演示站】分类...", "绑定【演示站】分类，成功。",
          unboundLine("站B"), "正在采集【站A】资源站...",
          // Registered by the binding stage of this run: not added again.
          "采集【站A】资源站成功。", "【站A】新增1条，更新0条，无需更新0条，跳过8条（分类未绑定8条）",
          "正在采集【站B】资源站...", "采集【站B】资源站成功。",
          "【站B】新增1条，更新0条，无需更新0条，跳过8条（分类未绑定8条）",
          "正在同步【演示站】图片...", "同步【演示站】图片，成功。", "正在清理【演示站】缓存...",
          "清理【演示站】缓存，成功。"));
  EXPECT_THAT(host.statuses(), ElementsAre(StatusWrite{0, 4, "成功"}, StatusWrite{0, 6, "站A"},
                                           StatusWrite{0, 7, "当天"}, StatusWrite{0, 8, "采集中"},
                                           StatusWrite{0, 8, "完成"}, StatusWrite{0, 6, "站B"},
                                           StatusWrite{0, 7, "全部"}, StatusWrite{0, 8, "采集中"},
                                           StatusWrite{0, 8, "完成"}));
  EXPECT_TRUE(outcome.collectedEverything());
  EXPECT_EQ(outcome.stationsCollected, 2);

  // What the stages handed the CMS.
  const auto players = cms.site().players();
  ASSERT_FALSE(players.empty());
  EXPECT_EQ(players.back().code, "wjm3u8");
  EXPECT_EQ(players.back().show, "无尽资源");
  EXPECT_THAT(cms.site().sqlReceived(), ElementsAre(sqlScript));
  EXPECT_EQ(cms.site().binds().size(), 4u);  // two rules for each of two stations
  EXPECT_THAT(cms.site().collectionPagesAsked(cms.stationUrl(0)), ElementsAre(1, 2, 3));
}

TEST_F(PipelineTest, FailedSignInEndsTheRunWithItsLineAndStatus) {
  SiteRecord site = siteFor(0, "0#0");
  site.password = "wrong";
  RecordingHost host({site}, allStages());

  const RunOutcome outcome = run(host);

  // The exact list also shows that no later stage logged anything. The first of the two failure
  // lines becomes outcome.failure, and the words after 错误： in the second become failureReason.
  EXPECT_THAT(host.logLines(), ElementsAre("【演示站】，正在登录...", "演示站，登录失败！",
                                           "【演示站】登录失败，错误：账号或密码错误"));
  EXPECT_THAT(host.statuses(), ElementsAre(StatusWrite{0, 4, "失败"}));
  EXPECT_FALSE(outcome.signedIn);
  EXPECT_FALSE(outcome.collectedEverything());
  EXPECT_EQ(outcome.failedStage, "login");
  EXPECT_EQ(textToUtf8(outcome.failure), "演示站，登录失败！");
  EXPECT_EQ(textToUtf8(outcome.failureReason), "账号或密码错误");
}

// One failure or refusal per row: its log line, and whether the run still
// reaches its last stage (clearing the cache is switched on in every row).
struct FailureCase {
  const char* name;
  // Runs on a working setup before the host receives the record and options, so a change to any of
  // the three arguments reaches the run.
  std::function<void(fake::FakeCms&, StageOptions&, SiteRecord&)> arrange;
  const char* line;
  // When true, line must be the last one logged and the cache stage must not start.
  bool endsRun;
  // A logged error does not by itself fill this in: a refused player or a failed image sync still
  // lets every station be collected.
  const char* failedStage;  // what the outcome names; "" when everything was collected
  const char* absentLine = nullptr;  // a line the failure must prevent
  const char* reason = "";  // the words the line lacks, for the failure notice
};

TEST_F(PipelineTest, FailuresEndTheRunOrNotAsTheirStageSays) {
  // The run ends early when the sources cannot be listed, when the player choice is absent or
  // malformed, when no category preset is chosen, and when binding is on without sources. The
  // other rows log their line and carry on to the cache stage.
  const FailureCase cases[] = {
      {"listing sources fails",
       [](auto& fake, auto&, auto&) { fake.site().setEmptyReply("/admin/collect/index.html"); },
       "获取【演示站】资源接口列表失败，跳过！", true, "sources", nullptr, "获取资源接口，返回数据为空！"},
      {"no player chosen", [](auto&, auto& options, auto&) { options.playerPreset = 0; },
       "未选中播放器！", true, "player"},
      {"player line without three fields",
       [](auto&, auto& options, auto&) { options.playerPreset = 2; },
       "配置规则错误，如：编码|名称|代码", true, "player"},
      {"no category preset chosen", [](auto&, auto& options, auto&) { options.categoryPreset = 0; },
       "未选中一键资源站接口分类绑定！", true, "categories"},
      {"binding on and no sources", [](auto&, auto&, auto& site) { site.sources.clear(); },
       "【演示站】采集接口数量为0（在编辑站点->添加采集），跳过！", true, "binding"},
      {"player refused", [](auto& fake, auto&, auto&) { fake.site().addPlayer("wjm3u8"); },
       "添加【无尽资源】播放器失败，错误：播放器已存在！", false, ""},
      {"SQL console without token",
       [](auto& fake, auto&, auto&) { fake.site().setNoToken("/admin/database/sql.html"); },
       "执行【演示站】一键创建分类，错误：sql_token返回无效！", false, ""},
      {"registration refused in the binding stage",
       [](auto& fake, auto&, auto&) { fake.site().setNoToken("/admin/collect/info.html"); },
       "添加【站A】自定义接口失败，错误：提交数据token无效（空）！", false, "collection",
       "正在绑定【演示站】分类..."},
      {"registration refused in the collect stage",
       [](auto& fake, auto& options, auto&) {
         // With binding off, the collect stage is the first to register the station, so the same
         // refusal is met there instead of in the binding stage.
         options.bindCategories = false;
         fake.site().setNoToken("/admin/collect/info.html");
       },
       "添加【站A】自定义接口失败，错误：提交数据token无效（空）！", false, "collection"},
      {"binding fails", [](auto& fake, auto&, auto&) { fake.setStationReply(0, ""); },
       "绑定【演示站】分类，错误：远程资源站返回数据为空！", false, ""},
      {"binding matches no category", [](auto&, auto& options, auto&) { options.bindingPreset = 2; },
       "绑定【演示站】分类，错误：没有匹配的分类，未绑定任何分类", false, "", "绑定【演示站】分类，成功。"},
      {"collection fails five times",
       [](auto& fake, auto&, auto&) { fake.site().setCollectionScript(fake.stationUrl(0), {}); },
       "采集【站A】资源站失败，错误：采集返回数据无效！", false, "collection"},
      {"image sync fails",
       [](auto& fake, auto&, auto&) { fake.site().setEmptyReply("/admin/images/sync.html"); },
       "同步【演示站】图片，失败，错误：重试【5】次，已退出。", false, ""},
      {"cache clear fails",
       [](auto& fake, auto&, auto&) { fake.site().setNoConfirmation("/admin/index/clear.html"); },
       "清理【演示站】缓存，失败！", false, ""},
      {"station outside the table", [](auto&, auto&, auto& site) { site.sources = "7#0"; },
       "【演示站】采集接口编号7不存在，跳过！", false, "collection"},
      {"no binding rules chosen", [](auto&, auto& options, auto&) { options.bindingPreset = 0; },
       "【演示站】未选中资源分类绑定规则，跳过绑定！", false, "", "正在绑定【演示站】分类..."},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each row keeps registered sources, saved players and scripted replies from
    // leaking into the next.
    fake::FakeCms fresh;
    // run() passes the fixture's presets, which still hold the station addresses of the previous
    // fake until they are rebuilt here.
    presets = testPresets(fresh);
    StageOptions options = allStages();
    SiteRecord site = siteOn(fresh, 0, "0#0");
    c.arrange(fresh, options, site);
    RecordingHost host({site}, options);

    const RunOutcome outcome = run(host);

    const auto lines = host.logLines();
    EXPECT_THAT(lines, Contains(c.line));
    EXPECT_EQ(outcome.reachedEnd, !c.endsRun);
    EXPECT_EQ(outcome.failedStage, c.failedStage);
    // The failure is the line of the stage that ended the run, or one of the run's lines.
    if (c.endsRun) {
      EXPECT_EQ(textToUtf8(outcome.failure), c.line);
    }
    // Tests the first character, so "" counts as no failed stage. The outcome's failure may differ
    // from the row's line here, and it only has to be one of the lines logged.
    if (*c.failedStage) {
      EXPECT_THAT(lines, Contains(textToUtf8(outcome.failure)));
    } else {
      EXPECT_EQ(outcome.failure, "");
    }
    // Rows that give no reason expect an empty one, because their line already says why.
    EXPECT_EQ(textToUtf8(outcome.failureReason), c.reason);
    EXPECT_EQ(outcome.collectedEverything(), !*c.failedStage);
    if (c.endsRun) {
      EXPECT_EQ(lines.back(), c.line);
      // Clearing the cache is the last stage and is on in every row, so its opening line shows
      // whether the run got that far.
      EXPECT_THAT(lines, Not(Contains("正在清理【演示站】缓存...")));
    } else {
      EXPECT_THAT(lines, Contains("正在清理【演示站】缓存..."));
    }
    if (c.absentLine) {
      EXPECT_THAT(lines, Not(Contains(c.absentLine)));
    }
  }
}

// Many station and site APIs write every non-ASCII character as an escape
// (PHP's json_encode does by default). They must bind the same categories as
// plain ones, so that collection adds the same videos.
TEST(PipelineBinding, EscapedCategoryNamesBindAndCollectAsPlainOnes) {
  struct Result {
    std::vector<std::string> bindings;  // "_<station type_id>=<site type_id>"
    std::vector<std::string> videos;
    std::vector<std::string> lines;
  };
  // Each call builds its own fake and control, so the plain and escaped runs share no state and
  // differ only in how category names are spelled.
  auto runWith = [](bool escaped, int bindingPreset) {
    fake::FakeCms cms;
    const Presets presets = testPresets(cms);
    cms.site().setCategories(fake::FakeCms::defaultCategories(), escaped);
    // The same flag goes to the site and the station, so both sides of the match are escaped or
    // both are plain. 107 is there to stay unbound.
    cms.setStationCategories(0, {{101, "电影"}, {106, "动作片"}, {107, "喜剧片"}}, escaped);
    StageOptions stages;
    stages.bindCategories = true;
    stages.bindingPreset = bindingPreset;
    RecordingHost host({siteOn(cms, 0, "0#0")}, stages);
    RunControl control;
    control.runningFlag = 1;
    runSite(0, host, control, presets);
    Result result;
    // The run itself registers the source during binding, so its flag exists only after runSite
    // returns; at() throws if nothing was registered.
    const std::string flag = cms.site().sources().at(0).flag;
    for (const auto& bind : cms.site().binds())
      result.bindings.push_back(bind.col.substr(flag.size()) + "=" + bind.val);
    result.videos = cms.site().videosAdded();
    result.lines = host.logLines();
    return result;
  };

  const Result plain = runWith(false, 1);
  const Result escaped = runWith(true, 1);
  // 电影 is 101 at the station and 1 on the site, 动作片 is 106 and 6. With the source's flag cut off
  // the front of the column, only these ids are compared.
  EXPECT_THAT(plain.bindings, ElementsAre("_101=1", "_106=6"));
  EXPECT_EQ(escaped.bindings, plain.bindings);
  EXPECT_THAT(escaped.lines, Contains("绑定【演示站】分类，成功。"));
  // Every third video is a 喜剧片, which no rule binds: the CMS skips it.
  EXPECT_THAT(escaped.videos, ElementsAre("示例影片11", "示例影片12", "示例影片21", "示例影片22",
                                          "示例影片31", "示例影片32"));
  // The gaps at 13, 23 and 33 are the third video of each of the three pages.
  EXPECT_EQ(escaped.videos, plain.videos);

  // The second rule set matches nothing, yet collection still runs and reports success; the videos
  // are skipped because no category is bound.
  const Result unmatched = runWith(true, 2);
  EXPECT_TRUE(unmatched.bindings.empty());
  EXPECT_THAT(unmatched.lines, Contains("绑定【演示站】分类，错误：没有匹配的分类，未绑定任何分类"));
  EXPECT_THAT(unmatched.lines, Contains("采集【站A】资源站成功。"));
  EXPECT_TRUE(unmatched.videos.empty());
}

// Where an operation has no error text of its own, its line says what the CMS
// answered. Each site runs twice: some refusals only come the second time.
TEST_F(PipelineTest, FailuresSayWhyInTheCmsOwnWords) {
  const struct {
    const char* name;
    std::function<void(fake::FakeSite&)> arrange;
    const char* line;  // in the second run's log
  } cases[] = {
      {"category script run again", [](auto& site) { site.rejectRepeatedSql(); },
       "执行【演示站】一键创建分类，错误：后台未返回内容"},
      {"category script refused in JSON",
       [](auto& site) { site.refusePosts("/admin/database/sql.html", "非法请求", true); },
       "执行【演示站】一键创建分类，错误：非法请求"},
      {"player save refused by the redirect page",
       [](auto& site) { site.refusePosts("/admin/vodplayer/info.html", "请不要重复提交表单"); },
       "添加【无尽资源】播放器失败，错误：请不要重复提交表单"},
      {"registration refused",
       [](auto& site) { site.refusePosts("/admin/collect/info.html", "资源名称或地址已存在", true); },
       "添加【站A】自定义接口失败，错误：资源名称或地址已存在"},
      {"sign-in refused", [](auto& site) { site.setCredentials("admin", "other"); },
       "【演示站】登录失败，错误：账号或密码错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeCms fresh;
    presets = testPresets(fresh);
    // The record takes its password before arrange runs. In the sign-in row the site's password
    // then changes and the record's does not, which is what gets it refused.
    const SiteRecord site = siteOn(fresh, 0, "0#0");
    c.arrange(fresh.site());
    RecordingHost first({site}, allStages());
    // Only prepares the site: its log is not checked, but a script the CMS has already run once
    // makes the second run fail in the repeated-script row.
    run(first);
    RecordingHost second({site}, allStages());
    run(second);
    EXPECT_THAT(second.logLines(), Contains(c.line));
  }
}

// A site in debug mode echoes each post with its cookie line: the reason shows
// the page, but never the password, the session or the form token.
TEST_F(PipelineTest, ReasonsNeverShowThePasswordTheSessionOrTheToken) {
  using ::testing::HasSubstr;
  // The & and = are separators in a form body and 密 is not ASCII, so the password looks different
  // raw and encoded, and a mask that stopped at the first & would leave its tail visible.
  const std::string password = "p&ss 密=1";
  // The fake keeps UTF-8 while the record holds the program's own Text, so the same password is
  // given in both forms.
  cms.site().setCredentials(cms.account(), password);
  SiteRecord site = siteFor(0, "0#0");
  site.password = utf8ToText(password);
  cms.site().echoPosts("/admin/index/login.html");
  RecordingHost refused({site}, allStages());
  run(refused);
  EXPECT_THAT(refused.logLines(),
              Contains(HasSubstr("登录失败，错误：系统发生错误 Cookie: admin_name=admin&admin_pwd=*** "
                                 "admin_name admin admin_pwd ***")));

  // Sign-in has to work in the second run, or the three stages whose echoes are checked next would
  // not be reached.
  cms.site().echoPosts("/admin/index/login.html", false);
  for (const char* route :
       {"/admin/database/sql.html", "/admin/vodplayer/info.html", "/admin/collect/info.html"})
    cms.site().echoPosts(route);
  // The console hands out a new session with each page: the one echoed is
  // no longer the client's by the time the reason is written.
  cms.site().rotateSessionOn("/admin/database/sql.html");
  RecordingHost host({site}, allStages());
  run(host);
  const auto lines = host.logLines();
  EXPECT_THAT(lines, Contains(HasSubstr(
                         "一键创建分类，错误：系统发生错误 Cookie: PHPSESSID=*** __token__=***&sql=")));
  EXPECT_THAT(lines, Contains(HasSubstr(
                         "播放器失败，错误：系统发生错误 Cookie: PHPSESSID=*** __token__=***&status=1")));
  EXPECT_THAT(lines, Contains(HasSubstr("自定义接口失败，错误：系统发生错误 Cookie: PHPSESSID=*** "
                                        "collect_id=&__token__=***&collect_name=")));

  // The password whole, its start as a form encodes it, and the tail after the &.
  std::vector<std::string> secrets = {password, "p%26ss", "ss 密"};
  for (const auto& record : cms.site().requests()) {
    if (record.method != "POST") continue;
    // An empty string is a substring of every line, so adding an empty token would make the final
    // check fail everywhere.
    if (!record.param("__token__").empty()) secrets.push_back(record.param("__token__"));
    const std::string cookie = record.header("Cookie");
    // 10 is the length of "PHPSESSID=", which leaves the session value alone.
    if (cookie.starts_with("PHPSESSID=")) secrets.push_back(cookie.substr(10));
  }
  // Without this floor the loop below could pass simply because no token or session had been
  // recorded.
  EXPECT_GE(secrets.size(), 6u);  // three tokens and their sessions at least
  for (const auto& log : {refused.logLines(), lines})
    for (const std::string& line : log)
      for (const std::string& secret : secrets) EXPECT_THAT(line, Not(HasSubstr(secret)));
}

// What the CMS's pages said they did, summed per station, against what the
// fake CMS recorded doing; the station category no rule binds is named.
TEST_F(PipelineTest, StationSummaryAndUnboundCategoriesMatchWhatTheCmsDid) {
  cms.setStationCategories(0, {{101, "电影"}, {106, "动作片"}, {120, "港台剧"}});
  const std::string url = cms.stationUrl(0);
  // Ten pages of three videos make 30, and every third one falls in the unbound category.
  cms.site().setCollectionPages(url, 10);
  // A mix of results keeps every total above zero, so a count that was dropped from the summary
  // would show.
  cms.site().setVideoOutcomes(url, {fake::VideoOutcome::Added, fake::VideoOutcome::Updated,
                                    fake::VideoOutcome::Unchanged, fake::VideoOutcome::Skipped,
                                    fake::VideoOutcome::Added});
  StageOptions stages;
  stages.bindCategories = true;
  stages.bindingPreset = 1;
  RecordingHost host({siteFor(0, "0#2")}, stages);
  std::vector<std::string> progress;
  // Called only when the page total is known. The first request goes out before that, which leaves
  // nine calls for ten pages.
  host.onPageOf = [&progress](int, int page, int pageCount) {
    progress.push_back(std::to_string(page) + "/" + std::to_string(pageCount));
  };

  const RunOutcome outcome = run(host);

  const fake::CollectionTally tally = cms.site().collectionTally(url);
  EXPECT_EQ(tally.unbound, 10);  // every third of 30 videos is 港台剧
  EXPECT_GT(tally.added, 0);
  EXPECT_GT(tally.updated, 0);
  EXPECT_GT(tally.unchanged, 0);
  // The skipped total includes the unbound videos; being larger, it shows that some were skipped
  // for another reason too.
  EXPECT_GT(tally.skipped, tally.unbound);
  const std::string summary =
      "【站A】新增" + std::to_string(tally.added) + "条，更新" + std::to_string(tally.updated) +
      "条，无需更新" + std::to_string(tally.unchanged) + "条，跳过" + std::to_string(tally.skipped) +
      "条（分类未绑定" + std::to_string(tally.unbound) + "条）";
  const auto lines = host.logLines();
  EXPECT_THAT(lines, Contains("【演示站】站A有1个分类未绑定：港台剧"));
  // The summary must follow the success line directly. Both assertions come first because end()
  // may not be dereferenced.
  const auto collected = std::find(lines.begin(), lines.end(), "采集【站A】资源站成功。");
  ASSERT_NE(collected, lines.end());
  ASSERT_NE(collected + 1, lines.end());
  EXPECT_EQ(*(collected + 1), summary);
  // The page total shows from the second page on, once the CMS has told it.
  EXPECT_EQ(progress.size(), 9u);
  EXPECT_EQ(progress.front(), "2/10");
  EXPECT_EQ(progress.back(), "10/10");

  ASSERT_EQ(outcome.stations.size(), 1u);
  const StationReport& report = outcome.stations[0];
  EXPECT_TRUE(report.collected);
  EXPECT_EQ(report.pagesRead, 10);
  EXPECT_EQ(report.lastPage, 10);
  EXPECT_EQ(report.pageCount, 10);
  // The report carries the same five totals as the log line, so a caller need not parse the text.
  EXPECT_EQ(report.counts, (CollectionCounts{tally.added, tally.updated, tally.unchanged,
                                             tally.skipped, tally.unbound}));
  // Report fields hold Text, so the expected name is converted here, unlike the log lines above.
  EXPECT_THAT(report.unboundCategories, ElementsAre(utf8ToText("港台剧")));
}

TEST_F(PipelineTest, StationsCutShortByStopSayHowFarTheyGot) {
  // Both stations are registered but never bound, so every video read counts as unbound: three
  // pages of three give the 9 in the first summary.
  cms.site().addSource("站A", cms.stationUrl(0));
  cms.site().addSource("站B", cms.stationUrl(1));
  cms.site().setCollectionPages(cms.stationUrl(0), 10);
  // One failed request and nothing more. A failure is normally retried, but by then the stop flag
  // is down, so 站B ends without a finished page.
  cms.site().setCollectionScript(cms.stationUrl(1), {-1});
  // Station 0 appears twice with different ranges, and each source gets its own summary and
  // report.
  RecordingHost host({siteFor(0, "0#0$1#1$0#2")});
  host.onPage = [this](int, int page) {
    // Page 3 is still counted. The flag stays down from here on, so each later source makes just
    // one request.
    if (page == 3) control.runningFlag = 0;
  };

  const RunOutcome outcome = run(host);

  const auto lines = host.logLines();
  // 站A stops after page 3 of 10; 站B's one request fails; the second 站A
  // source gets its one page.
  EXPECT_THAT(lines, Contains("【站A】新增0条，更新0条，无需更新0条，跳过9条（分类未绑定9条），停止于第3/10页"));
  EXPECT_THAT(lines, Contains("【站B】新增0条，更新0条，无需更新0条，跳过0条，停止时尚未采集完任何一页"));
  EXPECT_THAT(lines, Contains("【站A】新增0条，更新0条，无需更新0条，跳过3条（分类未绑定3条），停止于第1/10页"));
  ASSERT_EQ(outcome.stations.size(), 3u);
  EXPECT_TRUE(outcome.stations[0].stoppedByOperator);
  EXPECT_EQ(outcome.stations[0].lastPage, 3);
}

// The operator stops one site (停止此站): its run ends as a stop button's
// would, arming nothing, while the stop button itself was never pressed.
TEST_F(PipelineTest, OneRunStoppedOnItsOwnEndsLikeAStopAndArmsNothing) {
  cms.site().addSource("站A", cms.stationUrl(0));
  cms.site().setCollectionPages(cms.stationUrl(0), 10);
  SiteRecord site = siteFor(0, "0#0");
  site.timerEnabled = 1;
  site.timerMinutes = 10;
  RecordingHost host({site});
  static constexpr int runNumber = 41;  // the number a host whose rows move gives the run
  host.onPage = [this](int row, int page) {
    EXPECT_EQ(row, runNumber);
    if (page == 3) control.stopRun(runNumber);
  };

  const RunOutcome outcome = runSite(runNumber, 1, site, host, control, presets);

  EXPECT_TRUE(outcome.stoppedByOperator);
  ASSERT_EQ(outcome.stations.size(), 1u);
  EXPECT_EQ(outcome.stations[0].lastPage, 3);
  EXPECT_EQ(host.timerChanges(1), (std::vector<int>{0, 0}));
  EXPECT_EQ(control.runningFlag.load(), 1);
  EXPECT_FALSE(control.stopAsked(runNumber));  // forgotten with its run
  // The next run of the site is not stopped, and is re-armed at its end.
  host.onPage = {};
  EXPECT_FALSE(runSite(runNumber + 1, 1, site, host, control, presets).stoppedByOperator);
  EXPECT_EQ(host.timerChanges(1).back(), 600000);
}

TEST_F(PipelineTest, CollectionPagesFollowTheOutcomesOfEachRequest) {
  struct Sequence {
    // 1 is a page with more to follow, 0 the last page, and -1 a failed request, which asks for
    // the same page again.
    std::vector<int> outcomes;
    std::vector<int> pagesAsked;
    const char* status;
    const char* lastLine;
  };
  // In the third row page 2 fails once and then succeeds, and page 3 fails four times. Those five
  // failures reach the limit, so page 3 is not asked for a fifth time.
  const Sequence sequences[] = {
      {{1, 1, 0}, {1, 2, 3}, "完成", "采集【站A】资源站成功。"},
      {{-1, -1, -1, -1, -1},
       {1, 1, 1, 1, 1},
       "失败",
       "采集【站A】资源站失败，错误：采集返回数据无效！"},
      // Failures count over the station; the successes between do not reset them.
      {{1, -1, 1, -1, -1, -1, -1},
       {1, 2, 2, 3, 3, 3, 3},
       "失败",
       "采集【站A】资源站失败，错误：采集返回数据无效！"},
  };
  for (const Sequence& s : sequences) {
    SCOPED_TRACE(::testing::PrintToString(s.outcomes));
    fake::FakeCms fresh;
    presets = testPresets(fresh);
    fresh.site().addSource("站A", fresh.stationUrl(0));
    // A further outcome is offered; a loop that asks for too many would take it.
    std::vector<int> script = s.outcomes;
    script.push_back(1);
    fresh.site().setCollectionScript(fresh.stationUrl(0), script);
    RecordingHost host({siteOn(fresh, 0, "0#0")});
    std::vector<int> progress;
    host.onPage = [&progress](int, int page) { progress.push_back(page); };

    run(host);

    EXPECT_EQ(fresh.site().collectionPagesAsked(fresh.stationUrl(0)), s.pagesAsked);
    // The host hears of every request, failed ones and repeats included, so its list equals the
    // fake's.
    EXPECT_EQ(progress, s.pagesAsked);
    EXPECT_EQ(host.statuses().back(), (StatusWrite{0, 8, s.status}));
    const auto lines = host.logLines();
    // size() is unsigned, so with fewer than two lines the index below would wrap around.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], s.lastLine);  // the station's summary follows
  }
}

TEST_F(PipelineTest, StopDuringPagingFinishesEveryStationAndStageWithTheTimerIdle) {
  cms.site().addSource("站A", cms.stationUrl(0));
  cms.site().addSource("站B", cms.stationUrl(1));
  cms.site().setCollectionPages(cms.stationUrl(0), 10);
  SiteRecord site = siteFor(0, "0#0$1#1");
  // With the timer on at 10 minutes, an unstopped run would end by setting it to 600000 ms; the
  // final 0 therefore comes from the stop.
  site.timerEnabled = 1;
  site.timerMinutes = 10;
  StageOptions options;
  options.syncImages = true;
  options.clearCache = true;
  RecordingHost host({site}, options);
  host.onPage = [this](int, int page) {
    if (page == 2) control.runningFlag = 0;  // the operator presses stop
  };

  const RunOutcome outcome = run(host);

  // The page in progress is finished and page 3 is not requested. 站B, reached after the stop,
  // still gets one page.
  EXPECT_THAT(cms.site().collectionPagesAsked(cms.stationUrl(0)), ElementsAre(1, 2));
  EXPECT_THAT(cms.site().collectionPagesAsked(cms.stationUrl(1)), ElementsAre(1));
  const auto lines = host.logLines();
  EXPECT_THAT(lines, Contains("采集【站A】资源站成功。"));
  EXPECT_THAT(lines, Contains("采集【站B】资源站成功。"));
  // Image sync asks for one page after the stop, then says it was cut short.
  EXPECT_THAT(lines, Contains("同步【演示站】图片，失败，错误：任务已停止，同步图片中断。"));
  EXPECT_EQ(cms.site().requests("/admin/images/sync.html").size(), 1u);
  EXPECT_EQ(lines.back(), "清理【演示站】缓存，成功。");
  EXPECT_TRUE(outcome.stoppedByOperator);
  // Both stations logged success, but a stopped run does not count as having collected everything.
  EXPECT_FALSE(outcome.collectedEverything());
  // The host numbers sites from 1, while runSite takes a row counted from 0, so site 1 is row 0.
  EXPECT_EQ(host.timerChanges(1).back(), 0);
}

TEST_F(PipelineTest, RunKeepsItsRecordCopyAndReadsOptionsWhenEachStageStarts) {
  RecordingHost host({siteFor(0, "0#0")});
  host.onPage = [&host](int, int page) {
    if (page != 1) return;
    // Renames the site in the host's table in the middle of the run. The old remark must stay in
    // later lines, because the run works from the copy it took at the start.
    host.changeSite(1, [](SiteRecord& site) { site.remark = utf8ToText("改名"); });
    // The cache stage has not started yet, so switching it on now still takes effect.
    host.changeOptions([](StageOptions& options) { options.clearCache = true; });
  };

  run(host);

  const auto lines = host.logLines();
  EXPECT_EQ(lines.back(), "清理【演示站】缓存，成功。");
  EXPECT_THAT(lines, Not(Contains(::testing::HasSubstr("改名"))));
}

TEST_F(PipelineTest, TimerAfterRunFollowsTheSiteAndTheRunSwitch) {
  struct TimerCase {
    int enabled;
    int minutes;
    bool signsIn;
    // 0 means the timer is left off.
    int expectedMs;
  };
  // Minutes become milliseconds in an int: 35791 × 60000 = 2147460000 still fits below 2147483647,
  // while 35792 would not, so 40000 leaves the timer off, as do zero and negative values. A failed
  // sign-in does not cancel the next timed run.
  const TimerCase cases[] = {
      {1, 10, true, 600000},
      {1, 10, false, 600000},
      {0, 10, true, 0},
      {1, 0, true, 0},
      {1, 40000, true, 0},
      {1, -5, true, 0},
      {1, 35791, true, 35791 * 60000},
  };
  for (const TimerCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.enabled << " " << c.minutes << " " << c.signsIn);
    // With no sources and binding off, the run does nothing after sign-in that could affect the
    // timer.
    SiteRecord site = siteFor(0, "");
    site.timerEnabled = c.enabled;
    site.timerMinutes = c.minutes;
    if (!c.signsIn) site.password = "wrong";
    RecordingHost host({site});

    run(host);

    // Stopped when the run starts, decided when it ends.
    EXPECT_THAT(host.timerChanges(1), ElementsAre(0, c.expectedMs));
  }
}

TEST_F(PipelineTest, RowWithoutSiteEndsSilentlyAndBalanced) {
  RecordingHost host({siteFor(0, "0#0")});

  // The table has one site, so row 5 finds none. The run must return before its usual first step
  // of stopping the timer, and run() still checks that the count balances.
  const RunOutcome outcome = run(host, 5);

  EXPECT_FALSE(outcome.siteFound);
  EXPECT_TRUE(host.logLines().empty());
  EXPECT_FALSE(host.timerTouched());
}

TEST(PipelineConcurrency, ThreeSitesRunAtOnceOnTheirOwnThreads) {
  fake::FakeCmsOptions options;
  options.siteCount = 3;
  fake::FakeCms cms(options);
  const Presets presets = testPresets(cms);
  SiteTable table;
  for (int k = 0; k < 3; ++k)
    table.push_back(siteOn(cms, k, "0#0$1#1", "站点" + std::to_string(k + 1)));
  StageOptions stages;
  stages.bindCategories = true;
  stages.bindingPreset = 1;
  RecordingHost host(table, stages);
  RunControl control;
  control.runningFlag = 1;

  std::vector<std::thread> workers;
  for (int row = 0; row < 3; ++row)
    workers.emplace_back([&, row] { runSite(row, host, control, presets); });
  for (auto& worker : workers) worker.join();

  EXPECT_EQ(control.changeRunningCount(0), 0);
  const auto lines = host.logLines();
  for (int k = 0; k < 3; ++k) {
    const std::string remark = "站点" + std::to_string(k + 1);
    EXPECT_THAT(lines, Contains("【" + remark + "】，登录成功。"));
    EXPECT_THAT(lines, Contains("绑定【" + remark + "】分类，成功。"));
    EXPECT_THAT(cms.site(k).collectionPagesAsked(cms.stationUrl(0)), ElementsAre(1, 2, 3));
    EXPECT_THAT(cms.site(k).collectionPagesAsked(cms.stationUrl(1)), ElementsAre(1, 2, 3));
    EXPECT_EQ(cms.site(k).sources().size(), 2u);
  }
  int finished = 0;
  for (const StatusWrite& write : host.statuses())
    if (write.column == 8 && write.text == "完成") ++finished;
  EXPECT_EQ(finished, 6);

  // Interleaved as they are, every line keeps the site of its run, the
  // lines that name only a station included; the text is as it was.
  std::map<std::string, std::vector<std::string>> bySite;
  for (const auto& [site, line] : host.siteLines()) bySite[site].push_back(line);
  ASSERT_EQ(bySite.size(), 3u) << "no line without its site";
  for (int k = 0; k < 3; ++k) {
    const std::string remark = "站点" + std::to_string(k + 1);
    const std::vector<std::string>& lines = bySite[textToUtf8(siteKey(table[std::size_t(k)]))];
    EXPECT_THAT(lines, Contains("【" + remark + "】，正在登录..."));
    EXPECT_THAT(lines, Contains("正在采集【站A】资源站..."));
    EXPECT_THAT(lines, Contains("采集【站B】资源站成功。"));
    for (int other = 1; other <= 3; ++other)
      if (other != k + 1) {
        EXPECT_THAT(lines, Not(Contains("【站点" + std::to_string(other) + "】，登录成功。")));
      }
  }
}

TEST(SiteLogKey, IsTheMaskedAddressAndTheAccount) {
  SiteRecord site;
  site.address = "https://gate:secret@example.com/admin.php";
  site.account = "admin";
  EXPECT_EQ(siteKey(site), "https://****@example.com/admin.php\nadmin");
}

}  // namespace
}  // namespace vexor
