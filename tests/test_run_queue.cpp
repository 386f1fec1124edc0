// How many site runs go at once: a due site takes a free place or waits in
// list order; each run's end hands its place to the first waiting site.
#include "pipeline/run_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexor {
namespace {

TEST(RunQueueTest, BeyondTheLimitSitesWaitAndStartInListOrderAsRunsEnd) {
  RunQueue queue(2);
  // Due in this order; the list order is their site index.
  EXPECT_TRUE(queue.admit(4, 4));
  EXPECT_TRUE(queue.admit(1, 1));
  EXPECT_FALSE(queue.admit(5, 5));
  EXPECT_FALSE(queue.admit(2, 2));
  EXPECT_FALSE(queue.admit(3, 3));
  EXPECT_FALSE(queue.admit(2, 2));  // due again while waiting: still one place
  EXPECT_EQ(queue.waitingCount(), 3u);
  EXPECT_TRUE(queue.isWaiting(2));

  std::vector<int> started;
  while (queue.running() > 0) {
    if (const auto next = queue.release()) started.push_back(*next);
    EXPECT_LE(queue.running(), 2);
  }
  EXPECT_EQ(started, (std::vector<int>{2, 3, 5}));
  EXPECT_FALSE(queue.release());
  EXPECT_EQ(queue.running(), 0);
}

TEST(RunQueueTest, NoLimitStartsEverySiteAndAStopLeavesNothingWaiting) {
  RunQueue all;
  for (int site = 1; site <= 500; ++site) EXPECT_TRUE(all.admit(site, site));
  EXPECT_EQ(all.running(), 500);

  RunQueue one(1);
  EXPECT_TRUE(one.admit(1, 1));
  EXPECT_FALSE(one.admit(2, 2));
  EXPECT_FALSE(one.admit(3, 3));
  EXPECT_TRUE(one.drop(3));
  EXPECT_FALSE(one.drop(3));
  one.clearWaiting();
  EXPECT_FALSE(one.release());  // the stop: the run's end starts nothing
  EXPECT_TRUE(one.admit(2, 2));
}

TEST(RunQueueTest, ALowerLimitTakesEffectAsRunsEnd) {
  RunQueue queue(3);
  for (int site = 1; site <= 4; ++site) queue.admit(site, site);
  queue.setLimit(1);
  EXPECT_FALSE(queue.release());  // two still running
  EXPECT_FALSE(queue.release());
  EXPECT_EQ(queue.release(), 4);
}

TEST(RunQueueTest, AHigherLimitLetsWaitingSitesTakeTheFreedSlotsInListOrder) {
  RunQueue queue(1);
  for (int site = 1; site <= 5; ++site) queue.admit(site, site);
  queue.setLimit(3);
  EXPECT_EQ(queue.takeWaiting(), 2);
  EXPECT_EQ(queue.takeWaiting(), 3);
  EXPECT_FALSE(queue.takeWaiting());
  EXPECT_EQ(queue.running(), 3);
  queue.setLimit(0);
  EXPECT_EQ(queue.takeWaiting(), 4);
  EXPECT_EQ(queue.takeWaiting(), 5);
  EXPECT_FALSE(queue.takeWaiting());
}

TEST(RunQueueTest, ValuesOutOfRangeAreBroughtIntoOneToTheSiteCount) {
  struct Case {
    int requested, siteCount, kept;
    bool clamped;
  } const cases[] = {
      {3, 500, 3, false}, {1, 500, 1, false},   {500, 500, 500, false}, {0, 500, 1, true},
      {-7, 500, 1, true}, {501, 500, 500, true}, {9, 0, 9, false},      {0, 0, 1, true},
  };
  for (const Case& c : cases) {
    bool clamped = !c.clamped;
    EXPECT_EQ(clampRunSlots(c.requested, c.siteCount, clamped), c.kept) << c.requested << " of " << c.siteCount;
    EXPECT_EQ(clamped, c.clamped) << c.requested << " of " << c.siteCount;
  }
}

}  // namespace
}  // namespace vexor
