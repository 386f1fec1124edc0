/*
 * One worker thread sleeps out the interval, fetches the sites, has the watch check them and hands
 * both lists to the callback. The other methods only change state under the mutex and wake it;
 * loop() works out what the wake means.
 */
#include "watch/front_watch_rounds.h"

namespace vexor {

FrontWatchRounds::FrontWatchRounds(FrontWatch& watch, Sites sites, std::chrono::milliseconds interval, Done done)
    : watch_(watch), sites_(std::move(sites)), done_(std::move(done)), interval_(interval) {
  worker_ = std::thread([this] { loop(); });
}

FrontWatchRounds::~FrontWatchRounds() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void FrontWatchRounds::setInterval(std::chrono::milliseconds interval) {
  {
    std::lock_guard lock(mutex_);
    interval_ = interval;
    changed_ = true;
  }
  wake_.notify_all();
}

void FrontWatchRounds::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Cleared under the lock right before interval_ is read, so a change made during a round still
    // counts: the wait below takes the new value.
    changed_ = false;
    if (interval_.count() <= 0) {
      wake_.wait(lock, [this] { return stopping_ || changed_; });
    } else {
      wake_.wait_for(lock, interval_, [this] { return stopping_ || changed_; });
    }
    if (stopping_) return;
    if (changed_ || interval_.count() <= 0) continue;
    lock.unlock();
    const std::vector<SiteRecord> sites = sites_();
    const std::vector<SiteFrontResult> results = watch_.round(sites);
    if (done_) done_(sites, results);
    lock.lock();
  }
}

}  // namespace vexor
