#include "pipeline/run_queue.h"

#include <algorithm>

namespace vexor {

int clampRunSlots(int requested, int siteCount, bool& clamped) {
  const int kept = siteCount > 0 ? std::clamp(requested, 1, siteCount) : std::max(requested, 1);
  clamped = kept != requested;
  return kept;
}

bool RunQueue::admit(int order, int siteIndex) {
  if (isWaiting(siteIndex)) return false;
  if (limit_ == 0 || running_ < limit_) {
    ++running_;
    return true;
  }
  waiting_.insert({order, siteIndex});
  return false;
}

std::optional<int> RunQueue::release() {
  if (running_ > 0) --running_;
  return takeWaiting();
}

std::optional<int> RunQueue::takeWaiting() {
  if (waiting_.empty() || (limit_ != 0 && running_ >= limit_)) return std::nullopt;
  const int next = waiting_.begin()->second;
  waiting_.erase(waiting_.begin());
  ++running_;
  return next;
}

bool RunQueue::drop(int siteIndex) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->second != siteIndex) continue;
    waiting_.erase(it);
    return true;
  }
  return false;
}

bool RunQueue::isWaiting(int siteIndex) const {
  return std::any_of(waiting_.begin(), waiting_.end(),
                     [siteIndex](const auto& entry) { return entry.second == siteIndex; });
}

}  // namespace vexor
