// A keeper's clock that moves only when the test moves it, and tells when
// the keeper has nothing left to do until then: rounds come in the test's
// order, never by a sleep. One clock per keeper.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "pipeline/keeper_clock.h"

namespace vexor::testing {

class ManualKeeperClock final : public KeeperClock {
 public:
  explicit ManualKeeperClock(TimePoint start) : now_(start) {}

  TimePoint now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }

  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, TimePoint deadline,
                 const std::function<bool()>& woken) override {
    {
      std::lock_guard<std::mutex> own(mutex_);
      keeperMutex_ = lock.mutex();
      keeperWake_ = &wake;
      woken_ = &woken;
      deadline_ = deadline;
      asleep_ = true;
    }
    asleepNow_.notify_all();
    wake.wait(lock, [&] { return woken() || now() >= deadline; });
    std::lock_guard<std::mutex> own(mutex_);
    asleep_ = false;
    woken_ = nullptr;
  }

  // Moves the clock on and wakes the keeper if its time has come.
  void advance(std::chrono::system_clock::duration by) {
    std::mutex* keeperMutex = nullptr;
    std::condition_variable* keeperWake = nullptr;
    {
      std::lock_guard<std::mutex> own(mutex_);
      keeperMutex = keeperMutex_;
      keeperWake = keeperWake_;
    }
    if (!keeperMutex) {
      std::lock_guard<std::mutex> own(mutex_);
      now_ += by;
      return;
    }
    std::lock_guard<std::mutex> keeper(*keeperMutex);
    {
      std::lock_guard<std::mutex> own(mutex_);
      now_ += by;
    }
    keeperWake->notify_all();
  }

  // True once the keeper waits with nothing to wake it before the clock
  // moves; false when that does not come within `patience` (a keeper stuck
  // in a round).
  bool awaitSettled(std::chrono::seconds patience = std::chrono::seconds(60)) {
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < giveUp) {
      std::mutex* keeperMutex = nullptr;
      {
        std::unique_lock<std::mutex> own(mutex_);
        asleepNow_.wait_for(own, std::chrono::milliseconds(10), [&] { return asleep_; });
        keeperMutex = keeperMutex_;
      }
      if (!keeperMutex) continue;
      // Under the keeper's lock a change it was told of shows in woken().
      std::lock_guard<std::mutex> keeper(*keeperMutex);
      std::lock_guard<std::mutex> own(mutex_);
      if (asleep_ && woken_ && !(*woken_)() && now_ < deadline_) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable asleepNow_;
  TimePoint now_;
  std::mutex* keeperMutex_ = nullptr;
  std::condition_variable* keeperWake_ = nullptr;
  const std::function<bool()>* woken_ = nullptr;
  TimePoint deadline_{};
  bool asleep_ = false;
};

}  // namespace vexor::testing
