// The runner's stop signals on POSIX: SIGTERM and SIGINT are counted in
// order on the waiter thread, and the waiter ends with its owner instead of
// at its next look, so a run's exit waits for nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "app/headless/stop_signals.h"

namespace vexor {
namespace {

class Counted {
 public:
  void note(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.push_back(count);
    changed_.notify_all();
  }
  // Bounded: a signal that never arrives fails the test instead of hanging it.
  bool awaitCount(std::size_t wanted) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return counts_.size() >= wanted; });
  }
  std::vector<int> counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> counts_;
};

TEST(StopSignalsPosix, EachSignalIsCountedInOrder) {
  Counted counted;
  {
    headless::StopSignals signals([&](int count) { counted.note(count); });
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    ASSERT_TRUE(counted.awaitCount(1));
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    ASSERT_TRUE(counted.awaitCount(2));
  }
  EXPECT_EQ(counted.counts(), (std::vector<int>{1, 2}));
}

// Each owner ends while its waiter waits for the next signal: a waiter that
// looked every 200 ms held each end for about that long.
TEST(StopSignalsPosix, TheWaiterEndsWithItsOwnerAtOnce) {
  constexpr int owners = 5;
  std::chrono::steady_clock::duration ending{};
  for (int k = 0; k < owners; ++k) {
    Counted counted;
    std::optional<headless::StopSignals> signals;
    signals.emplace([&](int count) { counted.note(count); });
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    ASSERT_TRUE(counted.awaitCount(1));  // the waiter is in its loop, waiting again
    const auto start = std::chrono::steady_clock::now();
    signals.reset();
    ending += std::chrono::steady_clock::now() - start;
  }
  EXPECT_LT(ending, std::chrono::milliseconds(100 * owners / 2))
      << std::chrono::duration_cast<std::chrono::milliseconds>(ending).count() << " ms for " << owners
      << " ends";
}

}  // namespace
}  // namespace vexor
