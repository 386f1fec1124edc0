// How many site runs go at once. A due site takes a free slot or waits, in
// list order, for one; each run's end hands its slot to the first waiting
// site. The window's timers and the runner's scheduler both keep one, on one
// thread each (the GUI thread, the scheduler's lock), so it has no lock.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <utility>

namespace vexor {

// The operator's "同时运行" or --jobs, brought into 1..siteCount (only the
// lower bound with no sites); `clamped` says whether the value was changed.
int clampRunSlots(int requested, int siteCount, bool& clamped);

class RunQueue {
 public:
  // 0: every due site starts at once.
  explicit RunQueue(int limit = 0) : limit_(limit) {}

  // Runs in progress go on; a higher limit frees slots for waiting sites
  // (takeWaiting), a lower one takes effect as runs end.
  void setLimit(int limit) { limit_ = limit < 0 ? 0 : limit; }
  int limit() const { return limit_; }

  // The site is due. True: it took a slot and starts now. False: it waits
  // (`order` is its place in the list; a site already waiting stays once).
  bool admit(int order, int siteIndex);
  // A run that took a slot ended: the first waiting site takes it, if any.
  std::optional<int> release();
  // The first waiting site, when a slot is free for it (a limit raised, a
  // slot given back without a run); it takes the slot.
  std::optional<int> takeWaiting();
  // A waiting site leaves the queue (stopped, removed); true when it waited.
  bool drop(int siteIndex);
  // The stop: nothing waits any more; runs in progress keep their places
  // until they end.
  void clearWaiting() { waiting_.clear(); }

  bool isWaiting(int siteIndex) const;
  int running() const { return running_; }
  std::size_t waitingCount() const { return waiting_.size(); }

 private:
  int limit_;
  int running_ = 0;
  std::set<std::pair<int, int>> waiting_;  // (order, site index)
};

}  // namespace vexor
