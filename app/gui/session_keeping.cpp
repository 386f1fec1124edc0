#include "app/gui/session_keeping.h"

#include <QTimer>
#include <cstdio>
#include <ctime>

#include "app/gui/gui_run_host.h"
#include "pipeline/site_schedule.h"
#include "watch/site_notices.h"

namespace vexor {
namespace {

// The timers change on the GUI thread at any moment; the keeper only needs to
// know roughly, since it refreshes minutes after a session's last use.
constexpr int publishMs = 5000;

Text confirmedAt(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const std::tm local = systemLocalTime().toLocal(seconds);
  char clock[8];
  std::snprintf(clock, sizeof clock, "%02d:%02d", local.tm_hour, local.tm_min);
  return GBK("已登录 ") + clock;
}

}  // namespace

SessionKeeping::SessionKeeping(std::shared_ptr<GuiRunHost> host, const std::shared_ptr<SiteNotices>* notices,
                               std::function<std::map<int, SiteLook>()> looks, QObject* parent)
    : QObject(parent), host_(std::move(host)), notices_(notices), looks_(std::move(looks)) {
  SessionKeeper::Events events;
  events.timerOf = [board = board_](int siteIndex) {
    std::lock_guard<std::mutex> lock(board->lock);
    const auto look = board->looks.find(siteIndex);
    // A site the window no longer shows is not kept.
    return look == board->looks.end() ? SiteTimerLook{SiteTimerLook::Kind::runs, {}} : look->second.second;
  };
  events.confirmed = [this](int siteIndex, std::chrono::system_clock::time_point when) {
    if (const int row = rowOf(siteIndex); row >= 0) host_->setRowStatus(row, loginStatusColumn, confirmedAt(when));
  };
  events.failed = [this](int siteIndex, const Text& state) {
    if (const int row = rowOf(siteIndex); row >= 0) host_->setRowStatus(row, loginStatusColumn, state);
  };
  events.lost = [this](int, const SiteRecord& site) {
    // Notices are the GUI thread's: the channels may be replaced there.
    QMetaObject::invokeMethod(
        this,
        [this, site] {
          if (*notices_) (*notices_)->sessionLost(site);
        },
        Qt::QueuedConnection);
  };
  keeper_ = std::make_unique<SessionKeeper>(*host_, *host_->keptSignIns(), std::move(events), true);
  publishTimer_ = new QTimer(this);
  connect(publishTimer_, &QTimer::timeout, this, &SessionKeeping::publish);
  publishTimer_->start(publishMs);
  publish();
}

SessionKeeping::~SessionKeeping() { keeper_.reset(); }

void SessionKeeping::setIntervalMinutes(int minutes) { keeper_->setInterval(std::chrono::minutes(minutes)); }

void SessionKeeping::publish() {
  std::map<int, SiteLook> looks = looks_();
  std::vector<int> sites;
  for (const auto& [siteIndex, look] : looks) sites.push_back(siteIndex);
  {
    std::lock_guard<std::mutex> lock(board_->lock);
    board_->looks = std::move(looks);
  }
  keeper_->setSites(std::move(sites));
}

int SessionKeeping::rowOf(int siteIndex) const {
  std::lock_guard<std::mutex> lock(board_->lock);
  const auto look = board_->looks.find(siteIndex);
  return look == board_->looks.end() ? -1 : look->second.first;
}

}  // namespace vexor
