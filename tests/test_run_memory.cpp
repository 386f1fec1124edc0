// The run memory on its own: what it keeps and answers, the window and first
// page it plans, and what a damaged, newer, locked or unreachable file does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "forked_child.h"
#include "memory/collection_history.h"
#include "memory/run_memory.h"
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

}  // namespace
}  // namespace vexor
