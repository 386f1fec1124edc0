// The run memory on its own: what it keeps and answers, the window and first
// page it plans, and what a damaged, newer, locked or unreachable file does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>
#include <tuple>

#include "forked_child.h"
#include "memory/collection_history.h"
#include "memory/memory_sql.h"
#include "memory/run_memory.h"
#include "tests/first_format_memory.h"
#include "temp_directory.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::TempDirectory;

const Clock::time_point noon = Clock::from_time_t(1'800'000'000);

TEST(CollectionPlan, WindowAndFirstPageFollowTheMemory) {
  const Text station = utf8ToText("测试资源站");
  struct Case {
    const char* what;
    int range;
    std::optional<Clock::duration> sinceCovered;  // now minus coveredUntil
    bool catchUp;
    int hours;
    const char* notice;
  };
  const Case cases[] = {
      {"today, nothing known", 0, {}, true, 24, ""},
      {"today within its day", 0, 23h, true, 24, ""},
      {"today after a weekend", 0, 72h, true, 73,
       "【测试资源站】距上次完整采集已72小时，本次采集最近73小时"},
      {"today, a part hour rounds up", 0, 30h + 20min, true, 31,
       "【测试资源站】距上次完整采集已30小时，本次采集最近31小时"},
      {"today at exactly its 24 hours reaches one more", 0, 24h, true, 25,
       "【测试资源站】距上次完整采集已24小时，本次采集最近25小时"},
      {"today after a weekend, catch-up off", 0, 72h, false, 24, ""},
      {"week within its week", 1, 100h, true, 168, ""},
      {"week after ten days", 1, 240h, true, 241,
       "【测试资源站】距上次完整采集已240小时，本次采集最近241小时"},
      {"today, clock set back", 0, -5h, true, 24, ""},
      {"all never narrows", 2, 1h, true, 0, ""},
      {"incremental right after", 3, 2s, true, 1,
       "【测试资源站】距上次完整采集不到1小时，本次采集最近1小时"},
      {"incremental after half an hour", 3, 30min, true, 1,
       "【测试资源站】距上次完整采集不到1小时，本次采集最近1小时"},
      {"incremental after a whole hour", 3, 1h, true, 2,
       "【测试资源站】距上次完整采集已1小时，本次采集最近2小时"},
      {"incremental after 72 hours, catch-up off too", 3, 72h, false, 73,
       "【测试资源站】距上次完整采集已72小时，本次采集最近73小时"},
      {"incremental, clock set back", 3, -3h, true, 1,
       "【测试资源站】距上次完整采集不到1小时，本次采集最近1小时"},
      {"incremental, nothing known", 3, {}, true, 168,
       "【测试资源站】尚无完整采集记录，本次采集最近168小时"},
  };
  for (const Case& c : cases) {
    StationMemory memory;
    if (c.sinceCovered) memory.coveredUntil = noon - *c.sinceCovered;
    const CollectionPlan plan = planCollection(station, c.range, memory, noon, c.catchUp);
    EXPECT_EQ(plan.hours, c.hours) << c.what;
    EXPECT_EQ(textToUtf8(plan.notice), c.notice) << c.what;
    EXPECT_EQ(plan.firstPage, 1) << c.what;
    EXPECT_EQ(plan.coveredUntil, noon) << c.what;
  }
}

TEST(CollectionPlan, AnUnfinishedFullCollectionGoesOnWhereItEnded) {
  StationMemory memory;
  memory.resume = FullCollectionResume{431, 800, noon - 30h};
  const CollectionPlan plan = planCollection(utf8ToText("测试资源站"), 2, memory, noon, true);
  EXPECT_EQ(plan.firstPage, 431);
  EXPECT_EQ(plan.hours, 0);
  EXPECT_EQ(textToUtf8(plan.notice), "【测试资源站】从第431/800页继续上次未完成的全部采集");
  // Completed, it vouches only for what the first attempt reached back to.
  EXPECT_EQ(plan.coveredUntil, noon - 30h);

  memory.resume->pageCount = 0;
  EXPECT_EQ(textToUtf8(planCollection(utf8ToText("站"), 2, memory, noon, true).notice),
            "【站】从第431页继续上次未完成的全部采集");
  // Other ranges are not resumed.
  EXPECT_EQ(planCollection(utf8ToText("站"), 0, memory, noon, true).firstPage, 1);
}

class RunMemoryTest : public ::testing::Test {
 protected:
  // A finished row as the pipeline writes it.
  std::int64_t record(RunMemory& memory, const std::string& station, int range,
                      CollectionOutcome outcome, Clock::time_point started, int lastPage = 3,
                      int pageCount = 3) {
    CollectionRecord r;
    r.site = "http://a.example/admin.php";
    r.station = station;
    r.stationName = utf8ToText("站A");
    r.range = range;
    r.startedAt = r.endedAt = r.coveredUntil = started;
    Text problem;
    r.id = memory.beginCollection(r, problem);
    EXPECT_EQ(textToUtf8(problem), "");
    r.lastPage = lastPage;
    r.pageCount = pageCount;
    r.outcome = outcome;
    r.counts.added = 2;
    r.endedAt = started + 10min;
    EXPECT_TRUE(memory.updateCollection(r, problem));
    return r.id;
  }
  StationMemory known(const std::string& station = "http://s/a") {
    Text problem;
    StationMemory m = memory_.stationMemory("http://a.example/admin.php", station, problem);
    EXPECT_EQ(textToUtf8(problem), "");
    return m;
  }

  TempDirectory dir_;
  std::string path_ = dir_.file("vexor.db");
  Clock::time_point now_ = noon;
  RunMemory memory_{path_, [this] { return now_; }};
};

TEST_F(RunMemoryTest, LatestCompleteCollectionIsTheOneThatCounts) {
  EXPECT_FALSE(known().coveredUntil);
  record(memory_, "http://s/a", 0, CollectionOutcome::complete, noon - 5h);
  record(memory_, "http://s/a", 0, CollectionOutcome::failed, noon - 1h);
  record(memory_, "http://s/b", 0, CollectionOutcome::complete, noon - 2h);
  EXPECT_EQ(known().coveredUntil, noon - 5h);
  EXPECT_EQ(known("http://s/b").coveredUntil, noon - 2h);
  // Another site with the same station knows nothing of it.
  Text problem;
  EXPECT_FALSE(memory_.stationMemory("http://b.example/admin.php", "http://s/a", problem).coveredUntil);
}

TEST_F(RunMemoryTest, FullCollectionResumeFollowsItsRules) {
  struct Case {
    const char* what;
    CollectionOutcome outcome;
    Clock::duration ago;
    int lastPage;
    std::optional<int> resumeAt;
  };
  const Case cases[] = {
      {"stopped yesterday", CollectionOutcome::stopped, 24h, 431, 431},
      {"failed an hour ago", CollectionOutcome::failed, 1h, 5, 5},
      {"killed while running", CollectionOutcome::running, 2h, 12, 12},
      {"stopped eight days ago", CollectionOutcome::stopped, 24h * 8, 431, {}},
      {"complete", CollectionOutcome::complete, 1h, 800, {}},
      {"stopped on its first page", CollectionOutcome::stopped, 1h, 1, {}},
  };
  for (const Case& c : cases) {
    TempDirectory dir;
    RunMemory memory(dir.file("vexor.db"), [] { return noon; });
    record(memory, "http://s/a", 2, c.outcome, noon - c.ago, c.lastPage, 800);
    Text problem;
    const auto resume = memory.stationMemory("http://a.example/admin.php", "http://s/a", problem).resume;
    ASSERT_EQ(resume.has_value(), c.resumeAt.has_value()) << c.what;
    if (resume) {
      EXPECT_EQ(resume->page, *c.resumeAt) << c.what;
      EXPECT_EQ(resume->pageCount, 800) << c.what;
    }
  }
}

TEST_F(RunMemoryTest, CompleteFullCollectionClearsTheResumeAndRestartForgetsIt) {
  record(memory_, "http://s/a", 2, CollectionOutcome::stopped, noon - 3h, 40, 100);
  EXPECT_EQ(known().resume->page, 40);
  record(memory_, "http://s/a", 2, CollectionOutcome::complete, noon - 2h, 100, 100);
  EXPECT_FALSE(known().resume);

  record(memory_, "http://s/a", 2, CollectionOutcome::stopped, noon - 1h, 7, 100);
  memory_.restartFullCollections();
  EXPECT_FALSE(known().resume);
  // What the restarted collection leaves unfinished is resumed again.
  record(memory_, "http://s/a", 2, CollectionOutcome::stopped, noon, 9, 100);
  EXPECT_EQ(known().resume->page, 9);
}

// Shown as 中断 once a later collection of its station began, a killed 全部
// collection is still resumed as before.
TEST_F(RunMemoryTest, AKilledFullCollectionShownInterruptedIsStillResumed) {
  record(memory_, "http://s/a", 2, CollectionOutcome::running, noon - 5h, 12, 800);
  record(memory_, "http://s/a", 0, CollectionOutcome::complete, noon - 1h);
  Text problem;
  auto rows = memory_.collectionsSince({}, "", problem);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].outcome, CollectionOutcome::running);  // as kept
  int interrupted = 0;
  const std::vector<StationHistory> stations = historyByStation(rows);
  for (const DayTotals& day : stations[0].days) interrupted += day.interrupted;
  EXPECT_EQ(interrupted, 1);
  markInterrupted(rows);
  EXPECT_EQ(rows[0].outcome, CollectionOutcome::interrupted);

  const StationMemory m = known();
  ASSERT_TRUE(m.resume);
  EXPECT_EQ(m.resume->page, 12);
  EXPECT_EQ(m.resume->pageCount, 800);
  EXPECT_EQ(m.coveredUntil, noon - 1h);
}

TEST_F(RunMemoryTest, RowsOlderThanTheKeptDaysArePrunedWhenOpened) {
  record(memory_, "http://s/a", 0, CollectionOutcome::complete, noon - 24h * 401);
  record(memory_, "http://s/a", 0, CollectionOutcome::complete, noon - 24h * 399);
  RunMemory reopened(path_, [] { return noon; });
  Text problem;
  const auto rows = reopened.collectionsSince(Clock::time_point{}, "", problem);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].startedAt, noon - 24h * 399);
}

TEST_F(RunMemoryTest, HistoryAddsUpPerStationAndDay) {
  const Clock::time_point day = Clock::from_time_t(1'800'000'000 - 1'800'000'000 % 86400) + 36h;
  for (auto offset : {0h, 1h, 25h})
    record(memory_, "http://s/a", 0, CollectionOutcome::complete, day + offset);
  record(memory_, "http://s/b", 0, CollectionOutcome::failed, day);
  Text problem;
  const auto history = historyByStation(memory_.collectionsSince(Clock::time_point{}, "", problem));
  ASSERT_EQ(history.size(), 2u);
  ASSERT_EQ(history[0].days.size(), 2u);
  EXPECT_EQ(history[0].days[0].runs, 2);
  EXPECT_EQ(history[0].days[0].complete, 2);
  EXPECT_EQ(history[0].days[0].counts.added, 4);
  EXPECT_EQ(history[0].days[1].runs, 1);
  EXPECT_EQ(textToUtf8(history[1].stationName), "站A");
  EXPECT_EQ(history[1].days[0].complete, 0);
  EXPECT_LT(history[0].days[0].date, history[0].days[1].date);
}

TEST_F(RunMemoryTest, ADamagedFileIsSetAsideAndAFreshOneStarted) {
  {
    // Closed again before the garbage, as Windows renames no file held open.
    RunMemory first(path_, [] { return noon; });
    record(first, "http://s/a", 0, CollectionOutcome::complete, noon - 1h);
  }
  RunMemory other(path_, [] { return noon; });  // opened on a later call only
  const std::string garbage(4096, '\x5a');
  testing::writeFileBytes(path_, garbage);
  std::filesystem::remove(testing::pathFromUtf8(path_ + "-wal"));

  Text problem;
  EXPECT_FALSE(other.stationMemory("http://a.example/admin.php", "http://s/a", problem).coveredUntil);
  EXPECT_THAT(textToUtf8(problem), HasSubstr("运行记录文件vexor.db已损坏，已改名为vexor.db.damaged-"));
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(testing::pathFromUtf8(dir_.path())))
    if (entry.path().filename().string().starts_with("vexor.db.damaged-"))
      aside.push_back(entry.path().string());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testing::readFileBytes(aside[0]), garbage);

  // The next call starts afresh and keeps rows again.
  problem.clear();
  record(other, "http://s/a", 0, CollectionOutcome::complete, noon);
  EXPECT_EQ(other.stationMemory("http://a.example/admin.php", "http://s/a", problem).coveredUntil, noon);
  EXPECT_EQ(problem, "");
}

// The run that found the damage is the fresh file's first row, not the next run.
TEST_F(RunMemoryTest, TheCallThatFindsADamagedFileWritesToTheFreshOne) {
  testing::writeFileBytes(path_, std::string(4096, '\x5a'));
  CollectionRecord r{.site = "http://a.example/admin.php", .station = "http://s/a", .range = 2};
  r.startedAt = r.endedAt = r.coveredUntil = noon;
  Text problem;
  r.id = memory_.beginCollection(r, problem);
  EXPECT_THAT(textToUtf8(problem), HasSubstr("已损坏，已改名为vexor.db.damaged-"));
  EXPECT_TRUE(textToUtf8(problem).ends_with("，重新开始记录。")) << textToUtf8(problem);
  EXPECT_TRUE(memory_.isOpen());
  ASSERT_NE(r.id, 0);

  problem.clear();
  r.lastPage = 4;
  r.outcome = CollectionOutcome::stopped;
  EXPECT_TRUE(memory_.updateCollection(r, problem));
  RunMemory reopened(path_, [] { return noon; });
  const auto rows = reopened.collectionsSince({}, "", problem);
  EXPECT_EQ(problem, "");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].lastPage, 4);
  EXPECT_EQ(rows[0].outcome, CollectionOutcome::stopped);
}

TEST_F(RunMemoryTest, AFileFromANewerProgramIsLeftAlone) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE future (x); PRAGMA user_version = 9;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::string before = testing::readFileBytes(path_);
  Text problem;
  EXPECT_EQ(memory_.beginCollection(CollectionRecord{}, problem), 0);
  EXPECT_EQ(textToUtf8(problem),
            "运行记录文件vexor.db来自更新版本的程序（格式9），未作改动，本次运行不使用记录。");
  EXPECT_EQ(testing::readFileBytes(path_), before);
}

TEST_F(RunMemoryTest, AFileThatCannotBeOpenedSaysWhy) {
  RunMemory nowhere(dir_.file("missing-folder/vexor.db"));
  Text problem;
  EXPECT_FALSE(nowhere.stationMemory("a", "b", problem).coveredUntil);
  EXPECT_THAT(textToUtf8(problem), HasSubstr("运行记录无法打开（"));
  EXPECT_THAT(textToUtf8(problem), HasSubstr("missing-folder/vexor.db"));
  EXPECT_FALSE(nowhere.isOpen());
}

TEST_F(RunMemoryTest, ALockHeldPastTheBusyTimeoutCostsTheRowNotTheCall) {
  record(memory_, "http://s/a", 0, CollectionOutcome::complete, noon - 1h);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  Text problem;
  CollectionRecord r;
  EXPECT_EQ(memory_.beginCollection(r, problem), 0);
  EXPECT_EQ(textToUtf8(problem), "运行记录被其他程序占用超过5秒，本次运行不使用记录。");
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  problem.clear();
  EXPECT_NE(memory_.beginCollection(r, problem), 0);
}

// Two connections, as the desktop program and a runner have, writing at once.
// A collection's rows are written a page apart at most; a millisecond between
// them is still far faster, without one writer starving the other.
TEST_F(RunMemoryTest, TwoWritersAtOnceKeepEveryRow) {
  RunMemory second(path_);
  constexpr int rowsEach = 150;
  auto write = [&](RunMemory& memory, const std::string& station) {
    for (int i = 0; i < rowsEach; ++i) {
      record(memory, station, 0, CollectionOutcome::complete, noon);
      std::this_thread::sleep_for(1ms);
    }
  };
  std::thread a(write, std::ref(memory_), "http://s/a");
  std::thread b(write, std::ref(second), "http://s/b");
  a.join();
  b.join();
  Text problem;
  const auto rows = memory_.collectionsSince(Clock::time_point{}, "", problem);
  EXPECT_EQ(rows.size(), 2u * rowsEach);
  EXPECT_EQ(problem, "");
}

// Writes rows as a run does (begin, a few pages, the outcome) until stopped.
void keepWriting(const std::string& path, Text& problem, int rows = 1 << 30) {
  RunMemory memory(path);
  for (int i = 0; i < rows && problem.empty(); ++i) {
    CollectionRecord r{.site = "http://a.example/admin.php", .station = "http://s/a", .hours = 24};
    r.error = std::string(200, 'e');
    r.startedAt = r.endedAt = r.coveredUntil = Clock::now();
    r.id = memory.beginCollection(r, problem);
    for (int page = 1; page <= 3 && problem.empty(); ++page) {
      r.lastPage = page;
      r.outcome = page == 3 ? CollectionOutcome::complete : CollectionOutcome::running;
      memory.updateCollection(r, problem);
    }
  }
}

TEST_F(RunMemoryTest, KillNineWhileWritingLosesAtMostTheRowInHand) {
  if (!testing::canFork) GTEST_SKIP() << testing::noForkReason;
  Text problem;
  keepWriting(path_, problem, 1);
  std::size_t seen = 0;
  {
    testing::ForkedChild child([this] {
      Text childProblem;
      keepWriting(path_, childProblem);
    });
    ASSERT_TRUE(child.started());
    for (int wait = 0; wait < 1000 && seen < 300; ++wait) {
      std::this_thread::sleep_for(10ms);
      seen = memory_.collectionsSince({}, "", problem).size();
    }
    child.killHard();
  }
  ASSERT_GE(seen, 300u);
  RunMemory after(path_);
  const auto rows = after.collectionsSince({}, "", problem);
  EXPECT_EQ(problem, "");
  EXPECT_GE(rows.size(), seen);
  const auto unfinished = std::count_if(rows.begin(), rows.end(), [](const CollectionRecord& r) {
    return r.outcome != CollectionOutcome::complete;
  });
  EXPECT_LE(unfinished, 1);
}

TEST_F(RunMemoryTest, AFullDiskCostsTheRowsWithOneLineAndKeepsTheFileGood) {
  if (!testing::canFork) GTEST_SKIP() << testing::noForkReason;
  Text problem;
  keepWriting(path_, problem, 5);
  const std::string said = dir_.file("said.txt");
  {
    testing::ForkedChild child([&] {
      // Past this size a write fails as on a full disk.
      testing::limitFileSize(std::filesystem::file_size(testing::pathFromUtf8(path_)) + 64 * 1024);
      Text childProblem;
      keepWriting(path_, childProblem, 100000);
      testing::writeFileBytes(said, textToUtf8(childProblem));
    });
    child.waitForEnd();
  }
  const std::string line = testing::readFileBytes(said);
  EXPECT_THAT(line, HasSubstr("运行记录"));
  EXPECT_THAT(line, HasSubstr("本次运行不使用记录。"));
  RunMemory after(path_);
  EXPECT_GE(after.collectionsSince({}, "", problem).size(), 5u);
  EXPECT_EQ(problem, "");
}


// ---- Day totals, rows dropped past the fine days, and the first format ----

using StationDayKey = std::pair<std::string, std::string>;  // station, date

// Every day's totals, keyed so that two histories compare whatever their order.
std::map<StationDayKey, DayTotals> totalsOf(const std::vector<StationHistory>& history) {
  std::map<StationDayKey, DayTotals> totals;
  for (const StationHistory& station : history)
    for (const DayTotals& day : station.days) totals[{station.station, day.date}] = day;
  return totals;
}

void expectSameTotals(const std::vector<StationHistory>& expected, const std::vector<StationHistory>& actual) {
  const auto want = totalsOf(expected), got = totalsOf(actual);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [key, day] : want) {
    const auto found = got.find(key);
    ASSERT_NE(found, got.end()) << key.first << " " << key.second;
    const DayTotals& g = found->second;
    EXPECT_EQ(std::tie(g.runs, g.complete, g.interrupted), std::tie(day.runs, day.complete, day.interrupted))
        << key.first << " " << key.second;
    EXPECT_EQ(g.counts, day.counts) << key.first << " " << key.second;
  }
}

std::vector<StationDay> everyDay(RunMemory& memory) {
  Text problem;
  auto days = memory.dayTotals({}, "1970-01-01", "2999-12-31", problem);
  EXPECT_EQ(textToUtf8(problem), "");
  return days;
}

void expectSameGlance(const std::map<Text, SiteGlance>& expected, const std::map<Text, SiteGlance>& actual) {
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& [site, want] : expected) {
    ASSERT_TRUE(actual.count(site)) << site;
    const SiteGlance& got = actual.at(site);
    EXPECT_EQ(got.addedToday, want.addedToday) << site;
    EXPECT_EQ(got.lastComplete, want.lastComplete) << site;
    EXPECT_EQ(got.lastAdded, want.lastAdded) << site;
    EXPECT_EQ(got.lastFailed, want.lastFailed) << site;
    EXPECT_EQ(got.lastError, want.lastError) << site;
  }
}

// The outcome of the n-th collection of a made-up history: mostly complete,
// some failed, stopped or cut off by a kill (left running).
CollectionOutcome outcomeNumber(int n) {
  switch (n % 7) {
    case 1: return CollectionOutcome::failed;
    case 3: return CollectionOutcome::running;
    case 5: return CollectionOutcome::stopped;
    default: return CollectionOutcome::complete;
  }
}

// Roll-up happens as rows are written: a month on a virtual clock, two
// stations, one of which stops completing after its tenth day; a cut-off row
// that finishes after its station's next one began counts as complete after all.
TEST_F(RunMemoryTest, RowsPastTheFineDaysLeaveEveryDaysTotalsAndWhatPlanningReads) {
  const Clock::time_point start = noon - 30 * 24h;
  std::vector<CollectionRecord> written;  // every row as last written, in the order begun
  Text problem;
  const auto write = [&](CollectionRecord r) {
    r.id = memory_.beginCollection(r, problem);
    EXPECT_NE(r.id, 0);
    written.push_back(r);
    return written.size() - 1;
  };
  const auto finish = [&](std::size_t index, CollectionOutcome outcome, int added) {
    CollectionRecord& r = written[index];
    r.outcome = outcome;
    r.counts = {added, added * 3, 40, added % 2, added % 3};
    r.error = outcome == CollectionOutcome::failed ? utf8ToText("连续5页失败") : Text();
    r.lastPage = 3;
    r.endedAt = r.coveredUntil + 10min;
    EXPECT_TRUE(memory_.updateCollection(r, problem));
  };
  int n = 0;
  for (int day = 0; day < 30; ++day)
    for (int k = 0; k < 4; ++k, ++n) {
      now_ = start + day * 24h + k * 6h;
      CollectionRecord r{.site = "http://a.example/admin.php", .station = k % 2 ? "http://s/b" : "http://s/a"};
      r.stationName = utf8ToText(k % 2 ? "站B" : "站A");
      r.startedAt = r.endedAt = r.coveredUntil = now_;
      const std::size_t index = write(r);
      // A page written while running, then the outcome.
      finish(index, CollectionOutcome::running, 1);
      const bool bStopsCompleting = k % 2 && day >= 10;
      CollectionOutcome outcome = outcomeNumber(n);
      if (bStopsCompleting && outcome == CollectionOutcome::complete) outcome = CollectionOutcome::failed;
      if (outcome != CollectionOutcome::running) finish(index, outcome, n % 9);
    }
  // Station A: one still running when the next begins, which then finishes.
  now_ = noon - 2h;
  CollectionRecord late{.site = "http://a.example/admin.php", .station = "http://s/a", .stationName = "A"};
  late.startedAt = late.endedAt = late.coveredUntil = now_;
  const std::size_t first = write(late), second = write(late);
  finish(first, CollectionOutcome::complete, 4);
  finish(second, CollectionOutcome::running, 1);
  // And a 全部 collection stopped at page 9, to be resumed.
  CollectionRecord full = late;
  full.range = 2;
  full.startedAt = full.endedAt = full.coveredUntil = now_ = noon - 1h;
  const std::size_t fullIndex = write(full);
  written[fullIndex].lastPage = 9;
  written[fullIndex].outcome = CollectionOutcome::stopped;
  EXPECT_TRUE(memory_.updateCollection(written[fullIndex], problem));
  now_ = noon;
  ASSERT_EQ(textToUtf8(problem), "");

  expectSameTotals(historyByStation(written), historyFromDays(everyDay(memory_)));
  const std::string from = localDate(noon - 24h * 29);
  expectSameGlance(glanceBySite(written, noon),
                   glanceFromDays(memory_.dayTotals({}, from, localDate(noon), problem), noon));

  // What is left of the rows: the recent ones, and B's last complete one.
  const auto rows = memory_.collectionsSince({}, "", problem);
  Clock::time_point bLastComplete{};
  for (const CollectionRecord& r : written)
    if (r.station == "http://s/b" && r.outcome == CollectionOutcome::complete) bLastComplete = r.coveredUntil;
  ASSERT_LT(bLastComplete, noon - 24h * RunMemory::fineDays);
  for (const CollectionRecord& r : rows)
    EXPECT_TRUE(r.startedAt >= noon - 24h * (RunMemory::fineDays + 1) || r.coveredUntil == bLastComplete)
        << textToUtf8(r.station) << " " << localDate(r.startedAt);
  EXPECT_LT(rows.size(), written.size() / 3);
  EXPECT_EQ(known("http://s/b").coveredUntil, bLastComplete);
  const StationMemory a = known("http://s/a");
  ASSERT_TRUE(a.resume);
  EXPECT_EQ(a.resume->page, 9);
  EXPECT_EQ(a.coveredUntil, noon - 2h);
}

std::int64_t millisOf(Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// `perDay` collections a day of every station for `days` days up to `end`;
// the last station of each site stops completing after the first third, and
// the first station of the first site ends with a 全部 collection stopped on page 9.
std::vector<CollectionRecord> madeUpHistory(int sites, int stations, int days, int perDay, Clock::time_point end) {
  std::vector<CollectionRecord> rows;
  const Clock::duration step = std::chrono::minutes(24 * 60 / perDay);
  int n = 0;
  for (Clock::time_point at = end - days * 24h; at < end; at += step)
    for (int site = 0; site < sites; ++site)
      for (int station = 0; station < stations; ++station, ++n) {
        CollectionRecord r;
        r.id = std::int64_t(rows.size()) + 1;
        r.site = "http://site" + std::to_string(site) + ".example/admin.php";
        r.station = "http://station" + std::to_string(station) + ".example/api.php";
        r.stationName = utf8ToText("资源站") + std::to_string(station);
        r.hours = 24;
        r.startedAt = r.coveredUntil = at;
        r.endedAt = at + 2min;
        r.lastPage = r.pageCount = 3;
        r.outcome = outcomeNumber(n);
        if (station == stations - 1 && at > end - days * 24h * 2 / 3 && r.outcome == CollectionOutcome::complete)
          r.outcome = CollectionOutcome::failed;
        if (r.outcome == CollectionOutcome::failed) r.error = utf8ToText("连续5页失败：") + std::string(80, 'x');
        r.counts = {n % 11, n % 7 * 3, 40 + n % 5, n % 2, n % 3};
        rows.push_back(r);
      }
  CollectionRecord full = rows.front();
  full.id = std::int64_t(rows.size()) + 1;
  full.range = 2;
  full.hours = 0;
  full.startedAt = full.coveredUntil = end - 3h;
  full.endedAt = end - 2h;
  full.lastPage = 9;
  full.pageCount = 50;
  full.outcome = CollectionOutcome::stopped;
  rows.push_back(full);
  return rows;
}

void writeFirstFormat(const std::string& path, const std::vector<CollectionRecord>& rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, testing::firstFormatSchema, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO collections VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                         "?13, ?14, ?15, ?16, ?17, ?18, ?19)", -1, &insert, nullptr);
  for (const CollectionRecord& r : rows) {
    sqlite3_bind_int64(insert, 1, r.id);
    int column = 2;
    for (const Text* text : {&r.site, &r.station, &r.stationName})
      sqlite3_bind_text(insert, column++, text->data(), int(text->size()), SQLITE_TRANSIENT);
    for (int value : {r.range, r.hours, r.firstPage, r.lastPage, r.pageCount})
      sqlite3_bind_int(insert, column++, value);
    for (Clock::time_point time : {r.startedAt, r.endedAt, r.coveredUntil})
      sqlite3_bind_int64(insert, column++, millisOf(time));
    const char* outcome = r.outcome == CollectionOutcome::complete ? "complete"
                          : r.outcome == CollectionOutcome::failed ? "failed"
                          : r.outcome == CollectionOutcome::stopped ? "stopped" : "running";
    sqlite3_bind_text(insert, column++, outcome, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, column++, r.error.data(), int(r.error.size()), SQLITE_TRANSIENT);
    const CollectionCounts& c = r.counts;
    for (int count : {c.added, c.updated, c.unchanged, c.skipped, c.unbound}) sqlite3_bind_int(insert, column++, count);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// The format number and row count of a file as a program of the first format
// opens it (read and write, which recovers what a kill left); -1 when unreadable.
std::pair<int, long long> versionAndRows(const std::string& path) {
  sqlite3* db = nullptr;
  std::pair<int, long long> found{-1, -1};
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      found.first = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM collections", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      found.second = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return found;
}

std::uintmax_t sizeOf(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(testing::pathFromUtf8(path), error);
  return error ? 0 : size;
}

// What the migrated file must answer, as the rows of the first format say it.
void expectAnswersOf(RunMemory& memory, const std::vector<CollectionRecord>& rows) {
  expectSameTotals(historyByStation(rows), historyFromDays(everyDay(memory)));
  Text problem;
  const Clock::time_point now = memory.now();
  std::vector<CollectionRecord> month;
  for (const CollectionRecord& r : rows)
    if (localDate(r.startedAt) >= localDate(now - 24h * 29)) month.push_back(r);
  expectSameGlance(glanceBySite(month, now),
                   glanceFromDays(memory.dayTotals({}, localDate(now - 24h * 29), localDate(now), problem), now));
  // Planning reads what it read before: each station's latest complete row and the 全部 to resume.
  std::map<std::pair<Text, Text>, Clock::time_point> covered;
  for (const CollectionRecord& r : rows)
    if (r.outcome == CollectionOutcome::complete) covered[{r.site, r.station}] = r.coveredUntil;
  for (const auto& [station, until] : covered)
    EXPECT_EQ(memory.stationMemory(station.first, station.second, problem).coveredUntil, until) << station.second;
  const auto resume = memory.stationMemory(rows.back().site, rows.back().station, problem).resume;
  ASSERT_TRUE(resume);
  EXPECT_EQ(resume->page, 9);
  EXPECT_EQ(textToUtf8(problem), "");
}

TEST_F(RunMemoryTest, AFileOfTheFirstFormatIsMigratedOnceKeepingEveryDaysTotalsAndShrinks) {
  const auto rows = madeUpHistory(3, 2, 60, 24, noon);
  writeFirstFormat(path_, rows);
  const std::uintmax_t before = sizeOf(path_);
  expectAnswersOf(memory_, rows);
  const auto [version, kept] = versionAndRows(path_);
  EXPECT_EQ(version, memory_sql::schemaVersion);
  // A week of rows and the few planning reads out of two months.
  EXPECT_LT(kept, (long long)rows.size() / 6);
  EXPECT_GT(kept, 0);
  EXPECT_LT(sizeOf(path_) + sizeOf(path_ + "-wal"), before / 3) << before;

  // Once: opened again it reads the same, and later rows add to the same days.
  RunMemory again(path_, [] { return noon; });
  expectAnswersOf(again, rows);
  EXPECT_EQ(versionAndRows(path_).second, kept);
}

TEST_F(RunMemoryTest, AMigrationCutShortByAFullDiskLeavesTheOldFileAndRunsAgain) {
  if (!testing::canFork) GTEST_SKIP() << testing::noForkReason;
  const auto rows = madeUpHistory(3, 2, 60, 24, noon);
  writeFirstFormat(path_, rows);
  const std::string said = dir_.file("said.txt");
  {
    testing::ForkedChild child([&] {
      // The new tables cannot be written past this size, as on a full disk.
      testing::limitFileSize(64 * 1024);
      RunMemory memory(path_, [] { return noon; });
      Text problem;
      memory.stationMemory(rows.front().site, rows.front().station, problem);
      testing::writeFileBytes(said, textToUtf8(problem));
    });
    child.waitForEnd();
  }
  EXPECT_THAT(testing::readFileBytes(said), HasSubstr("本次运行不使用记录。"));
  EXPECT_EQ(versionAndRows(path_), std::make_pair(1, (long long)rows.size()));
  expectAnswersOf(memory_, rows);
  EXPECT_EQ(versionAndRows(path_).first, memory_sql::schemaVersion);
}

// Killed at moments spread over what one migration takes: the file is the
// old one, whole, or the new one, and the next open gives the same answers.
TEST_F(RunMemoryTest, AMigrationKilledAtAnyMomentLeavesTheOldFileAndRunsAgain) {
  if (!testing::canFork) GTEST_SKIP() << testing::noForkReason;
  const auto rows = madeUpHistory(8, 2, 40, 48, noon);
  const std::string original = dir_.file("first-format.db");
  writeFirstFormat(original, rows);
  const auto copyOriginal = [&] {
    std::filesystem::copy_file(testing::pathFromUtf8(original), testing::pathFromUtf8(path_),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(testing::pathFromUtf8(path_ + "-wal"));
    std::filesystem::remove(testing::pathFromUtf8(path_ + "-shm"));
  };
  const auto migrate = [&] {
    RunMemory memory(path_, [] { return noon; });
    Text problem;
    memory.stationMemory(rows.front().site, rows.front().station, problem);
  };
  copyOriginal();
  const auto started = std::chrono::steady_clock::now();
  migrate();
  const auto once = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(versionAndRows(path_).first, memory_sql::schemaVersion);

  int old = 0;
  constexpr int kills = 6;
  for (int k = 0; k < kills; ++k) {
    copyOriginal();
    {
      testing::ForkedChild child(migrate);
      ASSERT_TRUE(child.started());
      std::this_thread::sleep_for(once * (k + 1) / kills);
      child.killHard();
    }
    const auto [version, count] = versionAndRows(path_);
    ASSERT_TRUE(version == 1 || version == memory_sql::schemaVersion) << version;
    if (version == 1) {
      ++old;
      EXPECT_EQ(count, (long long)rows.size());
    }
    RunMemory after(path_, [] { return noon; });
    expectAnswersOf(after, rows);
  }
  std::printf("one migration of %zu rows %.0f ms; %d of %d kills left the old format\n", rows.size(),
              std::chrono::duration<double, std::milli>(once).count(), old, kills);
  EXPECT_GT(old, 0);
}

}  // namespace
}  // namespace vexor
