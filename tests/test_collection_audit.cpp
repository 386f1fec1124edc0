// The audit of a site against what its station published, and its repair,
// against the fake CMS: each fault the CMS hides from its collection pages is
// shown first without the audit, then found (and mended) by it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "cms/vod_list.h"
#include "fake_cms.h"
#include "memory/run_memory.h"
#include "pipeline/collection_audit.h"
#include "pipeline/site_run.h"
#include "recording_host.h"
#include "temp_directory.h"

namespace vexor {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RecordingHost;

constexpr std::int64_t t0 = 1'750'000'000;
// Station 0's categories are the defaults plus 100: 电影 101, 连续剧 102.
constexpr int film = 101, series = 102;

std::string name(int k) { return "影片" + std::to_string(k); }

// `count` videos of the last hours, newest first; every fifth a series,
// which the site does not bind.
std::vector<fake::StationVideo> publishedVideos(int count) {
  std::vector<fake::StationVideo> videos;
  for (int k = 1; k <= count; ++k)
    videos.push_back({k, name(k), k % 5 == 0 ? series : film, t0 - k * 60});
  return videos;
}

class AuditTest : public ::testing::Test {
 protected:
  AuditTest() {
    control.runningFlag = 1;
    cms.setNow(t0);
    presets.resourceStations = {{utf8ToText("站A"), cms.stationUrl(0)}, {utf8ToText("站B"), cms.stationUrl(1)}};
    presets.bindingPresets = {{utf8ToText("电影"), utf8ToText("电影=电影")}};
  }

  SiteRecord site(int k = 0, const std::string& sources = "0#0") {
    SiteRecord record;
    record.remark = utf8ToText(k == 0 ? "主站" : "站" + std::to_string(k));
    record.address = cms.adminUrl(k);
    record.account = cms.account(k);
    record.password = cms.password(k);
    record.sources = sources;
    return record;
  }

  void publish(int count, int pageSize = 20) {
    fake::StationCatalog catalog;
    catalog.videos = publishedVideos(count);
    catalog.pageSize = pageSize;
    cms.setStationCatalog(0, catalog);
  }

  // Registers and binds 电影 and collects today's window, as a run does.
  RunOutcome collect(int k = 0) {
    StageOptions options;
    options.bindCategories = true;
    options.bindingPreset = 1;
    RecordingHost host({site(k)}, options);
    return runSite(0, host, control, presets);
  }

  RunOutcome audit(RecordingHost& host) {
    host.auditOnlyRuns = true;
    return runSite(0, host, control, presets);
  }

  std::vector<std::string> libraryNames(int k = 0) {
    std::vector<std::string> names;
    for (const fake::LibraryVideo& video : cms.site(k).library()) names.push_back(video.name);
    return names;
  }

  std::vector<fake::RecordedRequest> selectedCollections(int k = 0) {
    std::vector<fake::RecordedRequest> picked;
    for (const auto& request : cms.site(k).requests("/admin/collect/api.html"))
      if (request.param("ac") == "cjsel") picked.push_back(request);
    return picked;
  }

  static fake::FakeCmsOptions threeSites() {
    fake::FakeCmsOptions options;
    options.siteCount = 3;
    return options;
  }
  fake::FakeCms cms{threeSites()};
  Presets presets;
  RunControl control;
};

std::vector<std::string> linesWith(const RecordingHost& host, const std::string& part) {
  std::vector<std::string> lines;
  for (const std::string& line : host.logLines())
    if (line.find(part) != std::string::npos) lines.push_back(line);
  return lines;
}

TEST_F(AuditTest, AVideoTheCmsDroppedIsNamedAndCollectedAgain) {
  publish(10);
  cms.site().dropFromCollection(3);
  const RunOutcome collected = collect();
  // The fault: the collection says every video was added, yet one is not there.
  ASSERT_TRUE(collected.collectedEverything());
  EXPECT_EQ(collected.totalCounts().added, 8);
  EXPECT_THAT(libraryNames(), Not(Contains(name(3))));

  RecordingHost host({site()});
  const RunOutcome audited = audit(host);

  EXPECT_THAT(host.logLines(),
              Contains("【主站】核对【站A】24小时：发布10条，已绑定分类8条，站内已有7条，漏采1条，补采新增1条"));
  EXPECT_THAT(host.logLines(), Contains("【主站】【站A】漏采：影片3"));
  EXPECT_THAT(libraryNames(), Contains(name(3)));
  ASSERT_EQ(selectedCollections().size(), 1u);
  EXPECT_EQ(selectedCollections()[0].param("ids"), "3");
  EXPECT_TRUE(audited.collectedEverything());
  ASSERT_EQ(audited.audits.size(), 1u);
  EXPECT_EQ(audited.audits[0].missingNames, std::vector<Text>{utf8ToText(name(3))});

  RecordingHost again({site()});
  audit(again);
  EXPECT_THAT(again.logLines(),
              Contains("【主站】核对【站A】24小时：发布10条，已绑定分类8条，站内已有8条，漏采0条"));
  EXPECT_EQ(selectedCollections().size(), 1u);
}

TEST_F(AuditTest, AVideoTheCmsKeepsLosingFailsTheAuditWithTheReason) {
  publish(4);
  cms.site().dropFromCollection(2, -1);
  collect();

  RecordingHost host({site()});
  const RunOutcome audited = audit(host);

  EXPECT_THAT(host.logLines(), Contains("【主站】【站A】补采失败1条：影片2（补采后站内仍未找到）"));
  EXPECT_FALSE(audited.collectedEverything());
  EXPECT_EQ(audited.failedStage, "audit");
  EXPECT_EQ(audited.audits[0].repaired, 0);
}

TEST_F(AuditTest, AVideoHeldButNotUpdatedIsHeldNotMissing) {
  publish(4);
  collect();
  // The site holds an old copy: its own list of the day does not show it.
  cms.site().removeLibraryVideo(name(2));
  cms.site().addLibraryVideo({name(2), 1, t0 - 40 * 86400});
  VodListReader reader(cms.site().rootUrl() + "/api.php/provide/vod/", true);
  VodListing listing;
  Text error;
  ASSERT_TRUE(reader.readWindow(24, listing, error));
  EXPECT_EQ(listing.videos.size(), 3u) << "the fault: its own list misses the video the site holds";

  RecordingHost host({site()});
  const RunOutcome audited = audit(host);

  EXPECT_THAT(host.logLines(),
              Contains("【主站】核对【站A】24小时：发布4条，已绑定分类4条，站内已有4条，漏采0条"));
  EXPECT_EQ(audited.audits[0].stale, 1);
  EXPECT_TRUE(selectedCollections().empty());
}

TEST_F(AuditTest, AListThatShiftsWhileItIsReadCallsNothingMissing) {
  publish(250);
  collect();
  ASSERT_EQ(libraryNames().size(), 200u);
  cms.site().setListShifting(true);
  VodListReader reader(cms.site().rootUrl() + "/api.php/provide/vod/", true);
  VodListing listing;
  Text error;
  ASSERT_TRUE(reader.readWindow(24, listing, error));
  EXPECT_LT(listing.videos.size(), 200u) << "the fault: a video moved to a page already read";

  RecordingHost host({site()});
  audit(host);

  EXPECT_THAT(host.logLines(),
              Contains("【主站】核对【站A】24小时：发布250条，已绑定分类200条，站内已有200条，漏采0条"));
  EXPECT_TRUE(selectedCollections().empty());
}

TEST_F(AuditTest, TheSitesApiSwitchedOffFailsTheAuditNamingTheSetting) {
  publish(4);
  collect();
  cms.site().setApiMode(fake::ApiMode::Closed);

  RecordingHost host({site()});
  const RunOutcome audited = audit(host);

  EXPECT_THAT(host.logLines(),
              Contains("【主站】核对【站A】失败，错误：API未开启！请在后台 内容接入-开放api配置 开启视频接口"));
  EXPECT_FALSE(audited.collectedEverything());
  EXPECT_EQ(audited.failedStage, "audit");
  EXPECT_TRUE(selectedCollections().empty());
}

TEST_F(AuditTest, AStationDownOrUnreadableIsSkippedWithItsReasonAndTheOthersGoOn) {
  publish(4);
  cms.setStationDown(1);
  cms.site().addSource("站B", cms.stationUrl(1));
  cms.setStationReply(2, "{\"list\":[{\"vod_id\":1,\"vod_name\":\"\\ud800\"}");
  presets.resourceStations.push_back({utf8ToText("站C"), cms.stationUrl(2)});
  cms.site().addSource("站C", cms.stationUrl(2));
  collect();

  RecordingHost host({site(0, "0#0$1#0$2#0")});
  const RunOutcome audited = audit(host);

  EXPECT_THAT(linesWith(host, "核对【站B】"),
              ::testing::ElementsAre(HasSubstr("【主站】核对【站B】跳过：资源站列表读取失败：无响应（502")));
  EXPECT_THAT(linesWith(host, "核对【站C】"),
              ::testing::ElementsAre("【主站】核对【站C】跳过：资源站列表读取失败：JSON文本错误！"));
  EXPECT_THAT(host.logLines(), Contains(HasSubstr("【主站】核对【站A】24小时：发布4条")));
  ASSERT_EQ(audited.audits.size(), 3u);
  EXPECT_TRUE(audited.audits[1].skipped);
  EXPECT_TRUE(audited.collectedEverything());
}

TEST_F(AuditTest, OneStationListServesEverySiteOfTheRound) {
  publish(150);
  for (int k = 0; k < 3; ++k) collect(k);
  cms.site(2).removeLibraryVideo(name(7));
  const std::size_t before = cms.stationRequests().size();

  StationListings listings;
  for (int k = 0; k < 3; ++k) {
    RecordingHost host({site(k)});
    host.listings = &listings;
    audit(host);
    EXPECT_THAT(host.logLines(), Contains(HasSubstr("发布150条，已绑定分类120条"))) << k;
  }

  // For all three sites: two pages of 100, and one that asks the station's
  // own page size, which the repair's batches keep to.
  EXPECT_EQ(listings.stationReads(), 1);
  EXPECT_EQ(cms.stationRequests().size() - before, 3u);
  EXPECT_THAT(libraryNames(2), Contains(name(7)));
}

// Runs at once: the first reads the station, the others wait for its list.
TEST_F(AuditTest, SitesAuditedAtOnceShareTheStationsOneRead) {
  publish(30);
  for (int k = 0; k < 3; ++k) collect(k);
  const std::size_t before = cms.stationRequests().size();
  StationListings listings;
  std::vector<std::unique_ptr<RecordingHost>> hosts;
  std::vector<std::thread> runs;
  for (int k = 0; k < 3; ++k) {
    hosts.push_back(std::make_unique<RecordingHost>(SiteTable{site(k)}));
    hosts.back()->listings = &listings;
    hosts.back()->auditOnlyRuns = true;
  }
  for (int k = 0; k < 3; ++k)
    runs.emplace_back([&, k] { runSite(0, *hosts[k], control, presets); });
  for (std::thread& run : runs) run.join();

  EXPECT_EQ(listings.stationReads(), 1);
  EXPECT_EQ(cms.stationRequests().size() - before, 2u);  // one page, and the page size asked
  for (const auto& host : hosts) EXPECT_THAT(host->logLines(), Contains(HasSubstr("站内已有24条，漏采0条")));
}

TEST_F(AuditTest, TheRepairGoesInBatchesOfOneStationPage) {
  publish(12, 2);  // a station of two videos a page, as the test peer's
  collect();
  for (int k : {1, 2, 3, 4, 6}) cms.site().removeLibraryVideo(name(k));

  RecordingHost host({site()});
  audit(host);

  const auto batches = selectedCollections();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].param("ids"), "1,2");
  EXPECT_EQ(batches[2].param("ids"), "6");
  EXPECT_THAT(host.logLines(), Contains(HasSubstr("漏采5条，补采新增5条")));
}

// The site's API hides a category (开放api配置's 分类过滤), so neither its list
// nor a lookup shows those videos: the repair asks, and the CMS's 无需更新
// counts them as held, not repaired.
TEST_F(AuditTest, AVideoTheCmsSaysItNeedsNotUpdateIsHeldNotRepaired) {
  publish(3);
  collect();
  cms.site().setApiTypeFilter({2});

  RecordingHost host({site()});
  const RunOutcome audited = audit(host);

  EXPECT_EQ(selectedCollections().size(), 1u);
  EXPECT_THAT(host.logLines(),
              Contains("【主站】核对【站A】24小时：发布3条，已绑定分类3条，站内已有3条，漏采0条"));
  EXPECT_TRUE(linesWith(host, "漏采：").empty());
  ASSERT_EQ(audited.audits[0].repairAnswers.size(), 3u);
  EXPECT_EQ(textToUtf8(audited.audits[0].repairAnswers[0].second), "无需更新。");
  EXPECT_EQ(audited.audits[0].repaired, 0);
  EXPECT_TRUE(audited.collectedEverything());
}

TEST_F(AuditTest, NoRepairOnlyReports) {
  publish(4);
  collect();
  cms.site().removeLibraryVideo(name(1));

  StageOptions options;
  options.auditRepair = false;
  options.auditHours = 6;
  RecordingHost host({site()}, options);
  cms.site().clearRequests();
  const RunOutcome audited = audit(host);

  EXPECT_THAT(host.logLines(), Contains("【主站】核对【站A】6小时：发布4条，已绑定分类4条，站内已有3条，漏采1条，未补采"));
  EXPECT_TRUE(selectedCollections().empty());
  EXPECT_EQ(cms.site().requests("/api.php/provide/vod/")[0].param("h"), "6");
  EXPECT_TRUE(audited.collectedEverything());
}

TEST_F(AuditTest, NamesCompareAsTheCmsComparesThem) {
  fake::StationCatalog catalog;
  catalog.escapeNonAscii = true;  // \u escapes, as PHP writes them
  catalog.videos = {{1, " 影片&amp;一 ", film, t0 - 60}, {2, "影片<b>二</b>", film, t0 - 120}};
  cms.setStationCatalog(0, catalog);
  collect();
  cms.site().addLibraryVideo({"影片二", 1, t0 - 60});

  RecordingHost host({site()});
  audit(host);

  EXPECT_THAT(host.logLines(), Contains(HasSubstr("站内已有2条，漏采0条")));
}

// The site renames what it collects by its own rules (第2季 as 第二季): a
// video kept under its new name is held, and the repair's page names it so.
TEST_F(AuditTest, NamesTheSiteRenamesAreComparedAsItRenamesThem) {
  fake::StationCatalog catalog;
  catalog.videos = {{1, "剧 第2季", film, t0 - 60}, {2, "剧 第3季", film, t0 - 120}};
  cms.setStationCatalog(0, catalog);
  cms.site().setNameWords("第2季=第二季#第3季=第三季");
  collect();
  ASSERT_THAT(libraryNames(), Contains("剧 第二季"));
  cms.site().removeLibraryVideo("剧 第三季");

  RecordingHost host({site()});
  const RunOutcome audited = audit(host);

  EXPECT_THAT(host.logLines(), Contains(HasSubstr("站内已有1条，漏采1条，补采新增1条")));
  EXPECT_EQ(audited.audits[0].missingNames, std::vector<Text>{utf8ToText("剧 第3季")});
  EXPECT_TRUE(audited.collectedEverything());
}

// A name hundreds of newer others hold cannot be looked up: no failure, the
// repair asks the CMS, whose own matching decides (here it updates the old
// copy; 无需更新 would count it as held).
TEST_F(AuditTest, ANameTooCommonToLookUpIsLeftToTheCmsToTell) {
  fake::StationCatalog catalog;
  for (int k = 1; k <= 600; ++k) catalog.videos.push_back({k, "剧" + std::to_string(k), film, t0 - 60});
  catalog.videos.push_back({601, "剧", film, t0 - 600});
  cms.setStationCatalog(0, catalog);
  collect();
  // An old copy: outside the window, behind 600 newer names holding "剧".
  cms.site().removeLibraryVideo("剧");
  cms.site().addLibraryVideo({"剧", 1, t0 - 40 * 86400});

  RecordingHost host({site()});
  const RunOutcome audited = audit(host);

  EXPECT_THAT(host.logLines(), Contains(HasSubstr("站内已有600条，漏采1条，补采新增1条")));
  ASSERT_EQ(selectedCollections().size(), 1u);
  EXPECT_EQ(selectedCollections()[0].param("ids"), "601");
  EXPECT_TRUE(audited.collectedEverything());
  EXPECT_EQ(libraryNames().size(), 601u);
}

TEST_F(AuditTest, TheApiCacheDoesNotHideAFreshlyCollectedVideo) {
  publish(4);
  cms.site().setApiCacheSeconds(600);
  VodListReader cached(cms.site().rootUrl() + "/api.php/provide/vod/", false);
  VodListing before;
  Text error;
  ASSERT_TRUE(cached.readWindow(24, before, error));
  collect();
  VodListing stale;
  ASSERT_TRUE(cached.readWindow(24, stale, error));
  EXPECT_TRUE(stale.videos.empty()) << "the fault: the cache answers as before the collection";

  RecordingHost host({site()});
  audit(host);

  EXPECT_THAT(host.logLines(), Contains(HasSubstr("站内已有4条，漏采0条")));
}

TEST_F(AuditTest, StopEndsTheAuditAtTheNextPage) {
  publish(250);
  collect();
  control.runningFlag = 0;
  cms.site().clearRequests();

  RecordingHost host({site()});
  const RunOutcome audited = audit(host);

  EXPECT_EQ(cms.site().requests("/api.php/provide/vod/").size(), 1u);
  EXPECT_TRUE(audited.stoppedByOperator);
  EXPECT_TRUE(selectedCollections().empty());
  EXPECT_THAT(host.logLines(), Contains("核对【主站】已停止。"));
  EXPECT_EQ(audited.failedStage, "") << "a stop is no failure";
}

TEST_F(AuditTest, TheAuditAfterCollectionFollowsTheCollection) {
  publish(6);
  cms.site().dropFromCollection(4);
  StageOptions options;
  options.bindCategories = true;
  options.bindingPreset = 1;
  options.auditAfterCollection = true;
  RecordingHost host({site()}, options);

  runSite(0, host, control, presets);

  const auto lines = host.logLines();
  const auto collected = std::find(lines.begin(), lines.end(), "采集【站A】资源站成功。");
  const auto audited = std::find(lines.begin(), lines.end(),
                                 "【主站】核对【站A】24小时：发布6条，已绑定分类5条，站内已有4条，漏采1条，补采新增1条");
  ASSERT_NE(audited, lines.end());
  EXPECT_LT(collected, audited);
}

// The runner's --repeat: the day's first collection of a site is audited,
// the later ones of that day are not.
TEST_F(AuditTest, TheDailyAuditFollowsTheDaysFirstCollectionOnly) {
  publish(4);
  testing::TempDirectory temp;
  RunMemory memory(temp.file("vexor.db"));
  StageOptions options;
  options.bindCategories = true;
  options.bindingPreset = 1;
  options.dailyAudit = true;
  for (int run = 0; run < 2; ++run) {
    RecordingHost host({site()}, options);
    host.memory = &memory;
    runSite(0, host, control, presets);
    EXPECT_EQ(linesWith(host, "核对【站A】").size(), run == 0 ? 1u : 0u) << run;
  }
  Text problem;
  const auto days = memory.dayTotals("", "2000-01-01", "2100-01-01", problem);
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].totals.audit.audits, 1);
  EXPECT_EQ(days[0].totals.audit.bound, 4);
}

TEST(NameKey, ReadsNamesAsTheCmsMatchesThem) {
  const struct {
    const char* written;
    const char* key;
  } cases[] = {
      {"  影片  ", "影片"},          {"\t影片\r\n", "影片"},   {"　影片　", "影片"},
      {"A&amp;B", "A&B"},            {"A&amp;amp;B", "A&B"},   {"&#24433;&#x7247;", "影片"},
      {"<b>影片</b>", "影片"},       {"A&B", "A&B"},           {"A&unknown;", "A&unknown;"},
      {"&#0;", "&#0;"},              {"&#99999999;", "&#99999999;"},
  };
  for (const auto& c : cases) EXPECT_EQ(textToUtf8(nameKey(utf8ToText(c.written))), c.key) << c.written;
}

TEST(VodListPage, RefusesWhatIsNoListWithAClearError) {
  const struct {
    std::string reply;
    const char* error;
  } cases[] = {
      {"closed", "API未开启！请在后台 内容接入-开放api配置 开启视频接口"},
      {"<h1>站点暂时关闭，请稍后访问</h1>", "站点暂时关闭！"},
      {"", "返回数据为空"},
      {"{\"code\":1,\"list\":\"x\"}", "JSON文本错误！"},
      {"{\"code\":1}", "JSON文本错误！"},
      {"[1,2,3]", "JSON文本错误！"},
      {"{\"list\":[]} trailing", "JSON文本错误！"},
      {std::string(maxListReplyBytes + 1, ' '), "列表返回数据过大（8MB）"},
  };
  for (const auto& c : cases) {
    VodListPage page;
    Text error;
    EXPECT_FALSE(readVodListPage(utf8ToText(c.reply), page, error)) << c.reply.substr(0, 40);
    EXPECT_EQ(textToUtf8(error), c.error) << c.reply.substr(0, 40);
  }
  std::string many = "{\"list\":[";
  for (int i = 0; i <= maxItemsPerPage; ++i) many += (i ? "," : "") + std::string("{\"vod_id\":1,\"vod_name\":\"a\"}");
  VodListPage page;
  Text error;
  EXPECT_FALSE(readVodListPage(many + "]}", page, error));
  EXPECT_EQ(textToUtf8(error), "列表一页超过1000条");
}

TEST_F(AuditTest, AStationThatClaimsEndlessPagesIsRefused) {
  cms.setStationReply(0, "{\"page\":1,\"pagecount\":999999,\"limit\":\"1\",\"list\":[{\"vod_id\":1,\"vod_name\":\"a\"}]}");
  VodListReader reader(cms.stationUrl(0), false);
  VodListing listing;
  Text error;
  EXPECT_FALSE(reader.readWindow(24, listing, error));
  EXPECT_EQ(textToUtf8(error), "列表有999999页，超过上限5000页");
  EXPECT_EQ(reader.requestsSent(), 1);
}

}  // namespace
}  // namespace vexor
