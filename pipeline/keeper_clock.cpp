#include "pipeline/keeper_clock.h"

namespace vexor {
namespace {

class SystemKeeperClock final : public KeeperClock {
 public:
  TimePoint now() override { return std::chrono::system_clock::now(); }
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, TimePoint deadline,
                 const std::function<bool()>& woken) override {
    wake.wait_until(lock, deadline, woken);
  }
};

}  // namespace

KeeperClock& systemKeeperClock() {
  static SystemKeeperClock clock;
  return clock;
}

}  // namespace vexor
