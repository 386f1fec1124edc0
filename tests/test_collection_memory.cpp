// Site runs with a run memory against the fake CMS: the hours and first page
// each station's collection asks for, the lines that say why, and a memory
// that fails costing one line per run and nothing of the collection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_cms.h"
#include "memory/collection_history.h"
#include "memory/run_memory.h"
#include "pipeline/site_run.h"
#include "recording_host.h"
#include "temp_directory.h"

namespace vexor {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RecordingHost;
using testing::TempDirectory;

// Each test runs one site of the fake CMS through runWith and then reads what was asked of the CMS
// through windowsAsked. The CMS, the control and the memory file live as long as the test, so a
// later run meets what earlier ones left behind.
class CollectionMemoryTest : public ::testing::Test {
 protected:
  CollectionMemoryTest() {
    // Runs go on while this is 1. A test that stops a run by setting it to 0 has to set it back
    // before the next.
    control.runningFlag = 1;
    presets.resourceStations = {{utf8ToText("站A"), cms.stationUrl(0)},
                                {utf8ToText("站B"), cms.stationUrl(1)}};
  }

  // In `sources`, `$` separates stations and each is a station's index in the presets, `#`, and a
  // range. As the tests below show, range 0 asks for 24 hours, 1 for 168, 2 for everything (an
  // empty `h`) and 3 is incremental.
  SiteRecord site(const std::string& sources) {
    SiteRecord record;
    record.remark = utf8ToText("演示站");
    record.address = cms.adminUrl();
    record.account = cms.account();
    record.password = cms.password();
    record.sources = sources;
    return record;
  }

  // Runs the site once with `memory`; the log lines of the run.
  std::vector<std::string> runWith(RunMemory* memory, const std::string& sources,
                                   RunOutcome* outcome = nullptr,
                                   std::function<void(int, int)> onPage = {}) {
    // A new host for every run, so the returned lines are that run's alone. Only the memory
    // carries over.
    RecordingHost host({site(sources)});
    host.memory = memory;
    host.onPage = std::move(onPage);
    const RunOutcome result = runSite(0, host, control, presets);
    if (outcome) *outcome = result;
    return host.logLines();
  }

  // The "h" and "page" of every collection request since the last call.
  std::vector<std::string> windowsAsked() {
    std::vector<std::string> windows;
    const auto requests = cms.site().requests("/admin/collect/api.html");
    // The CMS keeps every request of the test, so reading starts where the last call ended. Calls
    // that ignore the result are there to discard the requests of a preparatory run.
    for (std::size_t i = seen_; i < requests.size(); ++i)
      if (requests[i].param("ac") == "cj")
        windows.push_back("h=" + requests[i].param("h") + " page=" + requests[i].param("page"));
    // Moves past all requests seen, including those the `ac` filter left out.
    seen_ = requests.size();
    return windows;
  }

  fake::FakeCms cms;
  Presets presets;
  RunControl control;
  TempDirectory dir;
  // Members are initialised in the order declared: the directory must come before the path, and
  // the path before the memory that opens it.
  std::string path = dir.file("vexor.db");
  RunMemory memory{path};

 private:
  std::size_t seen_ = 0;
};

TEST_F(CollectionMemoryTest, AnEmptyMemoryChangesNoLineAndNoRequest) {
  cms.site().addSource("站A", cms.stationUrl(0));
  cms.site().addSource("站B", cms.stationUrl(1));
  const auto without = runWith(nullptr, "0#0$1#1");
  // Must be read before the second run, or the comparison below would get the requests of both
  // runs.
  const auto windowsWithout = windowsAsked();
  const auto with = runWith(&memory, "0#0$1#1");
  EXPECT_EQ(with, without);
  EXPECT_EQ(windowsAsked(), windowsWithout);
  EXPECT_THAT(windowsWithout, ElementsAre("h=24 page=1", "h=24 page=2", "h=24 page=3",
                                          "h=168 page=1", "h=168 page=2", "h=168 page=3"));
}

TEST_F(CollectionMemoryTest, IncrementalAsksForAWeekFirstAndOneHourRightAfter) {
  RunOutcome outcome;
  EXPECT_THAT(runWith(&memory, "0#3", &outcome),
              Contains("【站A】尚无完整采集记录，本次采集最近168小时"));
  EXPECT_THAT(windowsAsked(), ElementsAre("h=168 page=1", "h=168 page=2", "h=168 page=3"));
  EXPECT_EQ(outcome.stations.at(0).hoursSent, 168);

  const auto lines = runWith(&memory, "0#3", &outcome);
  // The hours sent are the whole hours since the last complete collection plus one: 0 + 1 = 1
  // here, 72 + 1 = 73 in the next test.
  EXPECT_THAT(lines, Contains("【站A】距上次完整采集不到1小时，本次采集最近1小时"));
  EXPECT_THAT(windowsAsked(), ElementsAre("h=1 page=1", "h=1 page=2", "h=1 page=3"));
  EXPECT_EQ(outcome.stations.at(0).hoursSent, 1);
}

TEST_F(CollectionMemoryTest, TodayAfterSeventyTwoHoursReachesBackAndSaysSo) {
  // Leaves a complete collection in the file, which `later` then reads with a clock 72 hours
  // ahead.
  runWith(&memory, "0#0");
  windowsAsked();
  RunMemory later(path, [] { return Clock::now() + 72h; });
  const auto lines = runWith(&later, "0#0");
  // The range's own 24 hours would leave a gap of two days, so the longer 73 replaces them.
  EXPECT_THAT(windowsAsked(), ElementsAre("h=73 page=1", "h=73 page=2", "h=73 page=3"));
  const auto notice = std::find(lines.begin(), lines.end(),
                                "【站A】距上次完整采集已72小时，本次采集最近73小时");
  // Fatal on purpose, because the next check dereferences the iterator.
  ASSERT_NE(notice, lines.end());
  EXPECT_EQ(*(notice + 1), "采集【站A】资源站成功。");

  // Switched off, the range keeps its own hours.
  RunMemory evenLater(path, [] { return Clock::now() + 200h; });
  // Built by hand because runWith gives no access to the stage options. Both earlier runs are over
  // 24 hours back on this clock (200 and 128), so only the switched-off option can keep the range
  // at 24.
  RecordingHost host({site("0#0")});
  host.memory = &evenLater;
  host.changeOptions([](StageOptions& options) { options.catchUp = false; });
  runSite(0, host, control, presets);
  EXPECT_THAT(windowsAsked(), ElementsAre("h=24 page=1", "h=24 page=2", "h=24 page=3"));
  EXPECT_THAT(host.logLines(), Not(Contains(HasSubstr("距上次完整采集"))));
}

TEST_F(CollectionMemoryTest, AFullCollectionStoppedAtPageThreeOfTenResumesThere) {
  cms.site().setCollectionPages(cms.stationUrl(0), 10);
  RunOutcome outcome;
  // Clears the flag during page 3; the run then ends without asking for page 4.
  const auto stopAtThree = [this](int, int page) {
    if (page == 3) control.runningFlag = 0;
  };
  EXPECT_THAT(runWith(&memory, "0#2", &outcome, stopAtThree),
              Contains(HasSubstr("，停止于第3/10页")));
  EXPECT_THAT(windowsAsked(), ElementsAre("h= page=1", "h= page=2", "h= page=3"));

  control.runningFlag = 1;
  const auto lines = runWith(&memory, "0#2", &outcome);
  EXPECT_THAT(lines, Contains("【站A】从第3/10页继续上次未完成的全部采集"));
  // This list covers both runs. Page 3 appears twice because the second run resumes at the page
  // where the first stopped, not at the one after it.
  EXPECT_THAT(cms.site().collectionPagesAsked(cms.stationUrl(0)),
              ElementsAre(1, 2, 3, 3, 4, 5, 6, 7, 8, 9, 10));
  EXPECT_EQ(outcome.stations.at(0).firstPage, 3);
  EXPECT_TRUE(outcome.collectedEverything());
  // Drops the resumed run's requests, so that `front()` below is the first request of the third
  // run.
  windowsAsked();

  // Completed, the next one starts from the first page again.
  EXPECT_THAT(runWith(&memory, "0#2"), Not(Contains(HasSubstr("继续上次未完成"))));
  EXPECT_EQ(windowsAsked().front(), "h= page=1");
}

TEST_F(CollectionMemoryTest, AFailingMemoryCostsOneLinePerRunAndNothingElse) {
  cms.site().addSource("站A", cms.stationUrl(0));
  cms.site().addSource("站B", cms.stationUrl(1));
  // The log without a memory is the baseline: a failing memory may add exactly one line to it.
  const auto plain = runWith(nullptr, "0#0$1#0");
  windowsAsked();

  // Overwrites the database before `memory` has served any run, so the damage shows up during the
  // run below.
  testing::writeFileBytes(path, std::string(8192, '\x33'));
  auto lines = runWith(&memory, "0#0$1#0");
  ASSERT_EQ(lines.size(), plain.size() + 1);
  // Two stations are collected, so a notice per station would give two. `Contains` alone would not
  // notice that.
  const auto memoryLines = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("运行记录") != std::string::npos;
  });
  EXPECT_EQ(memoryLines, 1);
  EXPECT_THAT(lines, Contains(HasSubstr("运行记录文件vexor.db已损坏，已改名为vexor.db.damaged-")));
  EXPECT_THAT(windowsAsked(), ElementsAre("h=24 page=1", "h=24 page=2", "h=24 page=3",
                                          "h=24 page=1", "h=24 page=2", "h=24 page=3"));

  // The fresh file keeps the run that found the damage.
  Text problem;
  // The same object is asked again after the damage, which shows that it went on with the fresh
  // file and recorded both stations there.
  const auto rows = memory.collectionsSince({}, "", problem);
  EXPECT_EQ(problem, "");
  ASSERT_EQ(rows.size(), 2u);
  for (const CollectionRecord& row : rows) EXPECT_EQ(row.outcome, CollectionOutcome::complete);
  EXPECT_EQ(rows[0].station, cms.stationUrl(0));
  EXPECT_EQ(rows[1].station, cms.stationUrl(1));

  // A memory that cannot be opened at all says so in every run, once.
  RunMemory nowhere(dir.file("gone/vexor.db"));
  // Both runs share one memory object, so the notice has to come back in the second run and not
  // just the first time opening fails.
  for (int runs = 0; runs < 2; ++runs) {
    lines = runWith(&nowhere, "0#0$1#0");
    EXPECT_EQ(lines.size(), plain.size() + 1);
    EXPECT_THAT(lines, Contains(HasSubstr("运行记录无法打开（")));
  }
}

// A run that ends before any collection leaves no station row: the memory
// counts it as a failed run of the site with its reason, which the station
// days (history, charts) never show. A failed collection is its station's.
TEST_F(CollectionMemoryTest, ARunThatFailsBeforeCollectingIsAFailedRunOfItsSite) {
  const struct {
    const char* name;
    std::function<void(fake::FakeCms&, SiteRecord&)> arrange;
    const char* reason;  // the start of the one failed run's reason; "" for none
  } cases[] = {
      {"sign-in refused", [](auto&, SiteRecord& s) { s.password = "wrong"; }, "登录失败：账号或密码错误"},
      {"admin unreachable", [](auto&, SiteRecord& s) { s.address = "http://127.0.0.1:9/admin.php"; },
       "登录失败：后台未返回内容"},
      {"a gate that refuses", [](fake::FakeCms& cms, auto&) { cms.site().setBasicAuth("gate", "s3cret"); },
       "登录失败：后台入口要求密码（HTTP 401）"},
      {"sources cannot be listed",
       [](fake::FakeCms& cms, auto&) { cms.site().setEmptyReply("/admin/collect/index.html", 1); },
       "获取资源接口列表失败：获取资源接口，返回数据为空！"},
      {"a collection fails",
       [](fake::FakeCms& cms, auto&) { cms.site().setCollectionScript(cms.stationUrl(0), {}); }, ""},
      {"everything collected", [](auto&, auto&) {}, ""},
  };
  const std::string today = localDate(Clock::now());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeCms own;
    presets.resourceStations = {{utf8ToText("站A"), own.stationUrl(0)}};
    TempDirectory folder;
    RunMemory fresh(folder.file("vexor.db"));
    SiteRecord record = site("0#0");
    record.address = own.adminUrl();
    record.password = own.password();
    c.arrange(own, record);
    RecordingHost host({record});
    host.memory = &fresh;
    const RunOutcome outcome = runSite(0, host, control, presets);
    Text problem;
    const std::vector<SiteFailedRuns> failed = fresh.failedRuns(today, today, problem);
    EXPECT_EQ(problem, "");
    if (*c.reason == 0) {
      EXPECT_TRUE(failed.empty());
      EXPECT_EQ(outcome.stations.size(), 1u);
      continue;
    }
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].site, record.address);
    EXPECT_EQ(failed[0].date, today);
    EXPECT_EQ(failed[0].runs, 1);
    EXPECT_THAT(textToUtf8(failed[0].lastReason), ::testing::StartsWith(c.reason));
    EXPECT_TRUE(fresh.dayTotals({}, today, today, problem).empty());
  }
}

// Failed runs add up per day and keep the latest reason; other days keep theirs.
TEST_F(CollectionMemoryTest, FailedRunsCountPerDayWithTheLatestReason) {
  Clock::time_point now = Clock::now() - 24h;
  RunMemory clocked(dir.file("clocked.db"), [&now] { return now; });
  const Text site = "http://a.example/admin.php";
  Text problem;
  ASSERT_TRUE(clocked.noteFailedRun(site, utf8ToText("昨天的原因"), problem)) << problem;
  now += 24h;
  for (const char* reason : {"第一次", "第二次"}) {
    ASSERT_TRUE(clocked.noteFailedRun(site, utf8ToText(reason), problem)) << problem;
    now += 1ms;
  }
  const std::string today = localDate(now), yesterday = localDate(now - 24h);
  const std::vector<SiteFailedRuns> failed = clocked.failedRuns(yesterday, today, problem);
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].date, yesterday);
  EXPECT_EQ(failed[0].runs, 1);
  EXPECT_EQ(textToUtf8(failed[0].lastReason), "昨天的原因");
  EXPECT_EQ(failed[1].date, today);
  EXPECT_EQ(failed[1].runs, 2);
  EXPECT_EQ(textToUtf8(failed[1].lastReason), "第二次");
  EXPECT_EQ(clocked.failedRuns(today, today, problem).size(), 1u);
}

}  // namespace
}  // namespace vexor
