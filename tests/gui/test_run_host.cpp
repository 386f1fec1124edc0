// The window's run host on its own: the queue the workers write into.
#include <QRegularExpression>
#include <thread>

#include "app/gui/gui_run_host.h"
#include "gui_test_support.h"

namespace vexor::testing {
namespace {

// Checks the queue GuiRunHost keeps between worker threads and the GUI, with no window. SetUp
// stores and loads two sites, then attaches a wake callback that only counts. The tests call the
// host as a run would and drain it with takeEvents, checking order under concurrent writers, the
// timestamp before a message, and the row mapping before and after detach.
class RunHostTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    writeSites({site("甲站"), site("乙站")});
    store_->loadSites();
    host_.attach([this] { ++wakes_; });
    // Entry i is the one-based site index of row i: row 0 is site 2 (乙站), row 1 is site 1 (甲站).
    host_.setRowIndexes({2, 1});
  }
  // Must stay above host_, whose initializer takes this pointer.
  std::shared_ptr<SiteStore> store_ = std::make_shared<SiteStore>(settingsPath());
  GuiRunHost host_{store_};
  std::atomic<int> wakes_{0};
};

TEST_F(RunHostTest, LinesFromFourThreadsArriveWholeAndInTheirOrder) {
  constexpr int perThread = 3000;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        host_.appendLog(toText(QStringLiteral("线程%1 第%2行").arg(t).arg(i)));
        if (i % 100 == 0) host_.setSiteStatus(t, 8, std::to_string(i));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();

  // Taken after the joins, so the batch holds all 12,000 lines and 120 status cells.
  const std::deque<UiEvent> events = host_.takeEvents();
  const QRegularExpression line("^\\d\\d/\\d\\d \\d\\d:\\d\\d 线程(\\d) 第(\\d+)行$");
  int nextLine[4] = {}, lastStatus[4] = {-1, -1, -1, -1};
  for (const UiEvent& event : events) {
    if (event.kind == UiEvent::StatusCell) {
      // A status cell follows the line logged just before it.
      const int value = event.text.toInt();
      EXPECT_EQ(nextLine[event.row], value + 1);
      EXPECT_GT(value, lastStatus[event.row]);
      lastStatus[event.row] = value;
      continue;
    }
    const auto match = line.match(event.text);
    ASSERT_TRUE(match.hasMatch()) << event.text.toStdString();
    const int t = match.captured(1).toInt();
    EXPECT_EQ(match.captured(2).toInt(), nextLine[t]);
    nextLine[t] = match.captured(2).toInt() + 1;
  }
  for (int t = 0; t < 4; ++t) EXPECT_EQ(nextLine[t], perThread);
  // One wake for the whole burst: the GUI is not flooded with posts.
  EXPECT_EQ(wakes_.load(), 1);
}

TEST_F(RunHostTest, EmptyMessageStillGetsItsTimestamp) {
  host_.appendLog("");
  const std::deque<UiEvent> events = host_.takeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(QRegularExpression("^\\d\\d/\\d\\d \\d\\d:\\d\\d $").match(events[0].text).hasMatch());
}

TEST_F(RunHostTest, RowsMapToSitesUntilDetachedThenEveryCallIsANoOp) {
  EXPECT_EQ(host_.siteIndexOfRow(0), 2);
  EXPECT_EQ(host_.siteIndexOfRow(1), 1);
  // Row 2 has no entry in the row indexes and gives 0, as does any row asked for after detach
  // below.
  EXPECT_EQ(host_.siteIndexOfRow(2), 0);
  ASSERT_TRUE(host_.siteRecord(2));
  EXPECT_EQ(host_.siteRecord(2)->remark, toText("乙站"));

  host_.detach();
  host_.appendLog("late");
  host_.setSiteStatus(0, 8, "late");
  host_.setTimerInterval(1, 50);
  EXPECT_TRUE(host_.takeEvents().empty());
  EXPECT_EQ(host_.siteIndexOfRow(0), 0);
  EXPECT_FALSE(host_.siteRecord(2));
}

}  // namespace
}  // namespace vexor::testing
