// The time the session keeper reads and waits on. In use it is the system
// clock; a test hands in one it moves itself, so a refresh round comes when
// the test says and never by a sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vexor {

class KeeperClock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~KeeperClock() = default;
  virtual TimePoint now() = 0;
  // Called with `lock` held; returns with it held once `woken()` is true or
  // the clock has reached `deadline`. `wake` is notified under the lock's
  // mutex whenever `woken()` may have become true.
  virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                         TimePoint deadline, const std::function<bool()>& woken) = 0;
};

// The system clock, shared by every keeper that is given none.
KeeperClock& systemKeeperClock();

}  // namespace vexor
