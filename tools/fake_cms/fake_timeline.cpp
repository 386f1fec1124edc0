// The arithmetic of a station's stream of updates: when update j happens,
// which video it updates, and which updates a window of time shows.
#include "fake_internal.h"

namespace vexor::fake {
namespace {

constexpr std::int64_t secondsPerDay = 86400;

// Updates at or before `t`: update j is at or before it when
// floor(j * day / rate) <= t - start, that is j < (t - start + 1) * rate / day.
std::int64_t updatesUpTo(const StationTimeline& timeline, std::int64_t t) {
  if (t < timeline.start) return 0;
  return ((t - timeline.start + 1) * timeline.updatesPerDay + secondsPerDay - 1) / secondsPerDay;
}

std::int64_t firstUpdateFrom(const StationTimeline& timeline, std::int64_t from) {
  return from <= timeline.start ? 0 : updatesUpTo(timeline, from - 1);
}

TimelineUpdate updateAt(const StationTimeline& timeline, std::int64_t j) {
  const std::int64_t video = timeline.videos > 0 ? j % timeline.videos : j;
  return {static_cast<int>(video + 1), timeline.start + j * secondsPerDay / timeline.updatesPerDay};
}

}  // namespace

std::vector<TimelineUpdate> latestUpdates(const StationTimeline& timeline, std::int64_t from,
                                          std::int64_t to) {
  const std::int64_t end = updatesUpTo(timeline, to);
  std::int64_t first = firstUpdateFrom(timeline, from);
  // Videos are updated in turn, so the last `videos` updates name each once.
  if (timeline.videos > 0) first = std::max(first, end - timeline.videos);
  std::vector<TimelineUpdate> updates;
  for (std::int64_t j = end - 1; j >= first; --j) updates.push_back(updateAt(timeline, j));
  return updates;
}

std::vector<TimelineUpdate> updatesBetween(const StationTimeline& timeline, std::int64_t from,
                                           std::int64_t to) {
  std::vector<TimelineUpdate> updates;
  const std::int64_t end = updatesUpTo(timeline, to);
  for (std::int64_t j = firstUpdateFrom(timeline, from); j < end; ++j)
    updates.push_back(updateAt(timeline, j));
  return updates;
}

}  // namespace vexor::fake
