#include "memory/collection_plan.h"

#include <algorithm>
#include <string>

#include "cms/cms_admin_client.h"

namespace vexor {
namespace {

constexpr int rangeToday = 0, rangeWeek = 1, rangeAll = 2, rangeIncremental = 3;

Text bracketed(const Text& name) { return GBK("【") + name + GBK("】"); }

// Whole hours since `then`, rounded down; negative after the clock went back.
long long hoursSince(Clock::time_point then, Clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
  return seconds >= 0 ? seconds / 3600 : -((-seconds + 3599) / 3600);
}

// One hour more than the whole hours elapsed reaches strictly past `then`;
// the station takes any whole number, so only int's own limit caps it.
int hoursReachingBack(long long elapsed) {
  return static_cast<int>(std::clamp<long long>(elapsed + 1, 1, 2'000'000'000));
}

}  // namespace

CollectionPlan planCollection(const Text& stationName, int range, const StationMemory& memory,
                              Clock::time_point now, bool catchUp) {
  CollectionPlan plan;
  plan.hours = rangeHours(range);
  plan.coveredUntil = now;
  const Text name = bracketed(stationName);

  if (range == rangeAll) {
    if (memory.resume && memory.resume->page > 1) {
      const FullCollectionResume& resume = *memory.resume;
      plan.firstPage = resume.page;
      plan.coveredUntil = resume.coveredFrom;
      plan.notice = name + GBK("从第") + std::to_string(resume.page);
      if (resume.pageCount > 0) plan.notice.append("/").append(std::to_string(resume.pageCount));
      plan.notice += GBK("页继续上次未完成的全部采集");
    }
    return plan;
  }

  if (range == rangeIncremental) {
    if (!memory.coveredUntil) {
      plan.notice = name + GBK("尚无完整采集记录，本次采集最近") + std::to_string(plan.hours) +
                    GBK("小时");
      return plan;
    }
    const long long elapsed = hoursSince(*memory.coveredUntil, now);
    plan.hours = hoursReachingBack(elapsed);
    // "已0小时" reads as a fault to an operator; under an hour is said as such.
    plan.notice = name + (elapsed > 0 ? GBK("距上次完整采集已") + std::to_string(elapsed)
                                      : GBK("距上次完整采集不到1")) +
                  GBK("小时，本次采集最近") + std::to_string(plan.hours) + GBK("小时");
    return plan;
  }

  if (!catchUp || !memory.coveredUntil || (range != rangeToday && range != rangeWeek)) return plan;
  const long long elapsed = hoursSince(*memory.coveredUntil, now);
  const int reaching = hoursReachingBack(elapsed);
  if (reaching <= plan.hours) return plan;
  plan.hours = reaching;
  plan.notice = name + GBK("距上次完整采集已") + std::to_string(elapsed) +
                GBK("小时，本次采集最近") + std::to_string(plan.hours) + GBK("小时");
  return plan;
}

}  // namespace vexor
