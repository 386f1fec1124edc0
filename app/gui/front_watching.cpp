#include "app/gui/front_watching.h"

#include <QMetaObject>
#include <QTimer>

#include "app/gui/gui_run_host.h"
#include "app/gui/qt_text.h"
#include "app/gui/site_list.h"
#include "frontend/baseline_store.h"
#include "pipeline/run_identity.h"
#include "platform/platform.h"
#include "watch/notify_file.h"
#include "watch/site_notices.h"

namespace vexor {

FrontWatch FrontWatching::AfterRuns::watch(SiteNotices* notices) const {
  return FrontWatch(frontend::BaselineStore(frontend::BaselineStore::folderBeside(settingsPath_)), host_->runMemory(),
                    notices, [host = host_](const Text& site, const Text& line) {
                      site.empty() ? host->appendLog(line) : host->appendSiteLog(site, line);
                    });
}

void FrontWatching::AfterRuns::check(const SiteRecord& site, const RunOutcome& outcome) {
  if (!outcome.siteFound || outcome.stoppedByOperator) return;
  const std::shared_ptr<SiteNotices> notices = host_->notices();  // held while the check sends
  const SiteFrontResult result = watch(notices.get()).checkSite(site, outcome.signedIn ? std::optional(true) : std::nullopt);
  std::lock_guard lock(lock_);
  if (window_) window_->post(site, result);
}

FrontWatching::FrontWatching(std::shared_ptr<GuiRunHost> host, SiteList& list, std::string settingsPath,
                             QObject* parent)
    : QObject(parent), host_(host), list_(list), afterRuns_(std::make_shared<AfterRuns>(host, settingsPath)) {
  afterRuns_->window_ = this;
  rounds_ = new QTimer(this);
  connect(rounds_, &QTimer::timeout, this, &FrontWatching::startRound);
  const std::string directory = utf8Path(fsPath(settingsPath).parent_path());
  setIntervalMinutes(readNotifyFile(directory).watchMinutes.value_or(defaultWatchMinutes));
}

FrontWatching::~FrontWatching() {
  rounds_->stop();
  {
    std::lock_guard lock(afterRuns_->lock_);
    afterRuns_->window_ = nullptr;
  }
  if (round_.joinable()) round_.join();
}

void FrontWatching::setIntervalMinutes(int minutes) {
  if (minutes <= 0) {
    rounds_->stop();
    return;
  }
  rounds_->start(std::chrono::minutes(minutes));
}

// Queued calls to an object that is gone by then are dropped by Qt.
void FrontWatching::post(const SiteRecord& site, const SiteFrontResult& result) {
  QMetaObject::invokeMethod(
      this,
      [this, key = siteKey(site), problem = toQString(result.problem), details = toQString(result.details)] {
        for (int row = 0; row < list_.rowCount(); ++row) {
          const int siteIndex = host_->siteIndexOfRow(row);
          const auto now = siteIndex > 0 ? host_->siteRecord(siteIndex) : std::nullopt;
          if (now && siteKey(*now) == key) list_.setFrontState(row, problem, details);
        }
      },
      Qt::QueuedConnection);
}

void FrontWatching::showKept() {
  FrontWatch kept = afterRuns_->watch(nullptr);
  for (int row = 0; row < list_.rowCount(); ++row) {
    const int siteIndex = host_->siteIndexOfRow(row);
    const auto site = siteIndex > 0 ? host_->siteRecord(siteIndex) : std::nullopt;
    if (const auto state = site ? kept.state(*site) : std::nullopt)
      list_.setFrontState(row, toQString(state->problem), toQString(state->details));
  }
}

void FrontWatching::acceptSelected() {
  const int siteIndex = list_.selectedSiteIndex();
  const auto site = siteIndex > 0 ? host_->siteRecord(siteIndex) : std::nullopt;
  if (!site) return;
  FrontWatch accepting = afterRuns_->watch(nullptr);
  if (!accepting.accept(*site)) return;
  const auto state = accepting.state(*site);
  for (int row = 0; row < list_.rowCount(); ++row)
    if (state && host_->siteIndexOfRow(row) == siteIndex)
      list_.setFrontState(row, toQString(state->problem), toQString(state->details));
}

void FrontWatching::startRound() {
  if (roundRunning_) return;
  if (round_.joinable()) round_.join();
  std::vector<SiteRecord> sites;
  for (int row = 0; row < list_.rowCount(); ++row) {
    const int siteIndex = host_->siteIndexOfRow(row);
    if (const auto site = siteIndex > 0 ? host_->siteRecord(siteIndex) : std::nullopt) sites.push_back(*site);
  }
  roundRunning_ = true;
  round_ = std::thread([this, sites = std::move(sites), part = afterRuns_] {
    const std::shared_ptr<SiteNotices> notices = part->host_->notices();
    const std::vector<SiteFrontResult> results = part->watch(notices.get()).round(sites);
    std::lock_guard lock(part->lock_);
    if (!part->window_) return;
    for (std::size_t i = 0; i < results.size(); ++i) post(sites[i], results[i]);
    QMetaObject::invokeMethod(this, [this] { roundRunning_ = false; }, Qt::QueuedConnection);
  });
}

}  // namespace vexor
