#include "pipeline/session_keeper.h"

#include <algorithm>
#include <atomic>

#include "cms/cms_admin_client.h"
#include "cms/kept_sign_in.h"
#include "http/http_request.h"

namespace vexor {
namespace {

using SystemClock = std::chrono::system_clock;

// The keeper looks again at least this often, so a site whose run came too
// close for a refresh is seen once that run is over even without a wake.
constexpr std::chrono::seconds longestWait{30};

// Refreshes under way at once.
constexpr std::size_t refreshLanes = 8;

Text bracketed(const Text& remark) { return GBK("【") + remark + GBK("】"); }

}  // namespace

RefreshResult refreshKeptSignIn(const SiteRecord& site, KeptSignIns& kept) {
  RefreshResult result;
  Text cookies;
  if (kept.find(site.address, site.account, site.password, cookies) != KeptSignIns::Lookup::found)
    return result;
  CmsAdminClient client;
  switch (client.resumeSession(site.address, cookies, result.reason)) {
    case CmsAdminClient::Resumed::alive:
      result.state = Refresh::alive;
      // A CMS that hands out a new session id on the way keeps only that one;
      // a run that signed in meanwhile kept a newer session, which stays.
      if (client.cookies != cookies) {
        kept.replaceIfHolds(site.address, site.account, site.password, cookies, client.cookies);
      } else {
        kept.noteUse(site.address, site.account);
      }
      break;
    case CmsAdminClient::Resumed::gone:
      result.state = Refresh::gone;
      result.asksCode = client.askedForCode;
      // A run that signed in while the refresh was under way kept a new
      // session: only the one found gone is forgotten.
      kept.forgetIfHolds(site.address, site.account, site.password, cookies);
      break;
    case CmsAdminClient::Resumed::unanswered:
      result.state = Refresh::unanswered;
      break;
  }
  return result;
}

bool refreshDue(SystemClock::time_point lastUse, const SiteTimerLook& timer,
                SystemClock::time_point now, std::chrono::seconds interval, bool keepIdle) {
  if (interval.count() <= 0 || now < lastUse + interval) return false;
  switch (timer.kind) {
    case SiteTimerLook::Kind::runs: return false;
    case SiteTimerLook::Kind::idle: return keepIdle;
    case SiteTimerLook::Kind::waits: return timer.nextRun - now > interval;
  }
  return false;
}

SessionKeeper::SessionKeeper(RunHost& host, KeptSignIns& kept, Events events, bool keepIdle,
                             KeeperClock& clock)
    : host_(host), kept_(kept), events_(std::move(events)), keepIdle_(keepIdle), clock_(clock) {
  worker_ = std::thread([this] { loop(); });
}

SessionKeeper::~SessionKeeper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  cutTransfers_ = true;
  wake_.notify_all();
  worker_.join();
}

void SessionKeeper::setInterval(std::chrono::seconds interval) {
  std::lock_guard<std::mutex> lock(mutex_);
  interval_ = std::clamp<std::chrono::seconds>(interval, std::chrono::seconds(0),
                                               std::chrono::minutes(maxKeepAliveMinutes));
  changed_ = true;
  wake_.notify_all();
}

void SessionKeeper::setSites(std::vector<int> siteIndexes) {
  std::lock_guard<std::mutex> lock(mutex_);
  sites_ = std::move(siteIndexes);
  changed_ = true;
  wake_.notify_all();
}

void SessionKeeper::wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  changed_ = true;
  wake_.notify_all();
}

void SessionKeeper::loop() {
  // When each site was last tried: an outage or another row's file is tried
  // again one interval later, not on every look.
  std::map<int, SystemClock::time_point> lastTry;
  stopThisThreadsTransfersWhen(&cutTransfers_);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closing_) {
    changed_ = false;
    const std::vector<int> sites = sites_;
    const std::chrono::seconds interval = interval_;
    lock.unlock();
    auto nextLook = clock_.now() + longestWait;
    std::vector<int> due;
    for (const int siteIndex : sites) {
      if (interval.count() <= 0) break;
      const std::optional<SiteRecord> site = host_.siteRecord(siteIndex);
      if (!site) continue;
      const auto kept = kept_.lastUse(site->address, site->account);
      if (!kept) continue;
      const auto tried = lastTry.find(siteIndex);
      const auto lastUse = tried == lastTry.end() ? *kept : std::max(*kept, tried->second);
      const auto now = clock_.now();
      const SiteTimerLook timer = events_.timerOf ? events_.timerOf(siteIndex) : SiteTimerLook{};
      if (refreshDue(lastUse, timer, now, interval, keepIdle_)) {
        lastTry[siteIndex] = now;
        due.push_back(siteIndex);
      } else if (lastUse + interval > now) {
        // Not yet due; one whose run comes first is looked at again later.
        nextLook = std::min(nextLook, lastUse + interval);
      }
    }
    if (!due.empty()) {
      refreshAll(due);
      nextLook = std::min(nextLook, clock_.now() + interval);
    }
    lock.lock();
    clock_.waitUntil(lock, wake_, nextLook, [this] { return closing_ || changed_; });
  }
}

// A few at once: a site that does not answer holds one lane for its time-out
// while the others' sessions are refreshed in time.
void SessionKeeper::refreshAll(const std::vector<int>& due) {
  std::atomic<std::size_t> next{0};
  const auto lane = [&] {
    stopThisThreadsTransfersWhen(&cutTransfers_);
    for (std::size_t item; (item = next++) < due.size();) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
      }
      refreshOne(due[item], clock_.now());
    }
  };
  std::vector<std::thread> lanes;
  for (std::size_t k = 1; k < std::min(refreshLanes, due.size()); ++k) lanes.emplace_back(lane);
  lane();
  for (std::thread& other : lanes) other.join();
}

void SessionKeeper::refreshOne(int siteIndex, SystemClock::time_point now) {
  const std::optional<SiteRecord> site = host_.siteRecord(siteIndex);
  if (!site) return;
  const auto lastUse = kept_.lastUse(site->address, site->account);
  const RefreshResult result = refreshKeptSignIn(*site, kept_);
  // Cut short as the keeper ends: nothing was learnt of the session.
  if (cutTransfers_) return;
  const auto forget = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    saidFailing_.erase(siteIndex);
  };
  // Said once while it stays so; false when it was said already.
  const auto sayOnce = [&](const Text& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& said = saidFailing_[siteIndex];
    if (said == state) return false;
    said = state;
    return true;
  };
  switch (result.state) {
    case Refresh::nothingKept:
      return;
    case Refresh::alive:
      forget();
      if (events_.confirmed) events_.confirmed(siteIndex, clock_.now());
      return;
    case Refresh::unanswered:
      if (sayOnce(GBK("保活失败"))) {
        host_.appendLog(bracketed(site->remark) + GBK("保持登录状态失败：") + result.reason +
                        GBK("，保存的登录状态保留，稍后再试"));
        if (events_.failed) events_.failed(siteIndex, GBK("保活失败"));
      }
      return;
    case Refresh::gone:
      break;
  }
  forget();
  const std::chrono::seconds interval = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return interval_;
  }();
  Text line = bracketed(site->remark) +
              (result.asksCode ? GBK("保存的登录状态已失效，需要重新输入验证码")
                               : GBK("保存的登录状态已失效，下次运行将重新登录"));
  // Gone within one interval of its last use: the CMS's session life is the
  // shorter, and only a shorter interval can keep it.
  if (lastUse && now - *lastUse <= interval + longestWait + std::chrono::minutes(1)) {
    const auto minutes = std::chrono::ceil<std::chrono::minutes>(interval).count();
    line += GBK("（") + std::to_string(minutes) +
            GBK("分钟未用即失效：后台的登录有效期短于保活间隔，请调小 ") + events_.intervalSetting +
            GBK("）");
  }
  host_.appendLog(line);
  if (events_.failed) events_.failed(siteIndex, GBK("登录已失效"));
  if (result.asksCode && events_.lost) events_.lost(siteIndex, *site);
}

}  // namespace vexor
