// A run's number finds the run's row through reloads of the list: rows that
// came or went, an edit, twins of one key, rows deleted under a run.
#include <gtest/gtest.h>

#include "pipeline/run_identity.h"

namespace vexor {
namespace {

TEST(RunRoutesTest, EachRunFollowsItsSiteThroughReloads) {
  struct Case {
    const char* what;
    std::vector<Text> before, after;  // the key of each row
    std::vector<int> running;         // rows with a run, before
    std::vector<int> expected;        // their rows after, -1 for none
  } const cases[] = {
      {"the row above deleted", {"a", "b", "c"}, {"b", "c"}, {0, 1}, {-1, 0}},
      {"a row added above", {"a", "b"}, {"new", "a", "b"}, {0, 1}, {1, 2}},
      {"an edit keeps the places", {"a", "b"}, {"a", "renamed"}, {1}, {1}},
      {"twins keep their order", {"t", "x", "t"}, {"t", "t"}, {0, 2}, {0, 1}},
      {"one twin gone: the first keeps the row", {"t", "t", "x"}, {"t", "x", "y", "z"}, {0, 1}, {0, -1}},
      {"every row gone", {"a"}, {}, {0}, {-1}},
  };
  for (const Case& c : cases) {
    RunRoutes routes;
    std::vector<int> indexBefore, indexAfter;
    for (std::size_t row = 0; row < c.before.size(); ++row) indexBefore.push_back(int(row) + 1);
    for (std::size_t row = 0; row < c.after.size(); ++row) indexAfter.push_back(int(row) + 10);
    routes.relocate(c.before, indexBefore);
    std::vector<int> runs;
    for (int row : c.running) runs.push_back(routes.begin({row, row + 1}, c.before[std::size_t(row)]));
    routes.relocate(c.after, indexAfter);
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const auto place = routes.placeOf(runs[k]);
      EXPECT_EQ(place ? place->row : -1, c.expected[k]) << c.what << ", run " << k;
      if (place) {
        EXPECT_EQ(place->siteIndex, place->row + 10) << c.what;
      }
    }
  }
}

TEST(RunRoutesTest, ARunOnADeletedRowEndsNowhereAndItsNumberIsNotReused) {
  RunRoutes routes;
  routes.relocate({"a", "b"}, {1, 2});
  const int a = routes.begin({0, 1}, "a");
  const int b = routes.begin({1, 2}, "b", /*once=*/true);
  EXPECT_NE(a, b);
  EXPECT_EQ(routes.runOnRow(0), a);
  routes.dropRows({0});
  // Another site may take the dropped row's key later: the run stays placeless.
  routes.relocate({"b", "a", "c"}, {1, 2, 3});
  EXPECT_FALSE(routes.placeOf(a));
  EXPECT_EQ(routes.placeOf(b)->row, 0);
  EXPECT_EQ(routes.runOnRow(1), 0);
  EXPECT_FALSE(routes.end(a));
  EXPECT_FALSE(routes.rearms(b));  // run by hand
  EXPECT_EQ(routes.end(b)->siteIndex, 1);
  EXPECT_FALSE(routes.placeOf(b));
  EXPECT_GT(routes.begin({0, 1}, "b"), b);
}

TEST(RunRoutesTest, AStoppedRunDoesNotReArm) {
  RunRoutes routes;
  const int run = routes.begin({0, 1}, "a");
  EXPECT_TRUE(routes.rearms(run));
  routes.markStopped(run);
  EXPECT_FALSE(routes.rearms(run));
  EXPECT_EQ(routes.end(run)->row, 0);  // it still lands on its row
}

}  // namespace
}  // namespace vexor
