#include "app/gui/site_timers.h"

#include <QTimer>
#include <algorithm>
#include <set>

#include "app/gui/gui_run_host.h"
#include "app/gui/qt_text.h"
#include "app/gui/site_glance.h"
#include "app/gui/site_list.h"
#include "sites/address_credentials.h"
#include "sites/site_schedules.h"

namespace vexor {

namespace {

constexpr int nextRunColumn = 11;

// Two rows of one address may differ in their account; a wait is theirs alone.
Text waitKey(const SiteRecord& site) { return siteKey(site); }

}  // namespace

SiteTimers::SiteTimers(std::shared_ptr<SiteStore> store, std::shared_ptr<GuiRunHost> host,
                       std::shared_ptr<RunControl> control, SiteList& list,
                       std::function<void(int run, int siteIndex)> startRun,
                       QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      host_(std::move(host)),
      control_(std::move(control)),
      list_(list),
      startRun_(std::move(startRun)),
      now_([] { return std::chrono::system_clock::now(); }),
      local_(systemLocalTime()) {}

void SiteTimers::setClock(std::function<std::chrono::system_clock::time_point()> now, LocalTimeFunctions local) {
  now_ = std::move(now);
  local_ = std::move(local);
}

void SiteTimers::rebuild(const SiteTable& table, const std::vector<bool>& hasRow,
                         const std::vector<int>& siteIndexOfRow) {
  // A site waiting for its time, or in the queue for a slot, is known by its
  // place when the table kept its size (an edit that gave it a new address),
  // and by its address and account when entries came or went.
  struct Waiting {
    int row;
    std::size_t place;
    Text key;
    bool operator<(const Waiting& other) const { return row < other.row; }
  };
  std::vector<Waiting> armed, queued;
  for (std::size_t k = 1; k <= timers_.size(); ++k) {
    const SiteTimer& entry = timers_[k - 1];
    if (queue_.isWaiting(int(k))) {
      queued.push_back({entry.row, k, entry.siteKey});
    } else if (entry.plan && entry.timer->isActive()) {
      armed.push_back({entry.row, k, entry.siteKey});
    }
  }
  std::sort(queued.begin(), queued.end());
  const bool sameEntries = table.size() == timers_.size();
  // The new place of a site that waited, 0 when it is gone; each place once.
  std::set<std::size_t> placesTaken;
  const auto placeNow = [&](const Waiting& waiting) -> std::size_t {
    if (sameEntries) return placesTaken.insert(waiting.place).second ? waiting.place : 0;
    for (std::size_t k = 1; k <= table.size(); ++k)
      if (waitKey(table[k - 1]) == waiting.key && placesTaken.insert(k).second) return k;
    return 0;
  };
  for (SiteTimer& entry : timers_) delete entry.timer;
  timers_.clear();
  queue_.clearWaiting();
  siteIndexOfRow_ = siteIndexOfRow;
  // Runs go on through the reload, each on its own site's row now.
  std::vector<Text> keyOfRow;
  for (int index : siteIndexOfRow)
    keyOfRow.push_back(index >= 1 && index <= int(table.size()) ? waitKey(table[std::size_t(index - 1)]) : Text());
  routes_.relocate(keyOfRow, siteIndexOfRow);
  for (int row : routes_.rows()) list_.setRunState(row, SiteList::RunState::Running);
  std::set<Text> once;
  once.swap(onceWaiting_);
  std::vector<std::size_t> rearm, requeue;
  for (const Waiting& waiting : armed)
    if (const std::size_t k = placeNow(waiting)) rearm.push_back(k);
  for (const Waiting& waiting : queued)
    if (const std::size_t k = placeNow(waiting)) requeue.push_back(k);

  SiteSchedules schedules(SiteSchedules::pathBeside(store_->path()));
  schedules.load();
  int nextRow = 0;
  for (std::size_t k = 1; k <= table.size(); ++k) {
    const bool shown = k - 1 < hasRow.size() && hasRow[k - 1];
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, k] { onTimer(int(k)); });
    const SiteRecord& site = table[k - 1];
    Text problem;
    std::optional<PlannedSite> plan = plannedSite(schedules, site, !placesTaken.count(k), now_(), problem);
    if (!problem.empty()) host_->appendLog(problem);
    const int row = shown ? nextRow++ : -1;
    if (QTreeWidgetItem* item = list_.rowItem(row); item && plan) {
      const Text said = scheduleSummary(plan->schedule, repeatIntervalMs(site) / 60000);
      item->setToolTip(nextRunColumn, QStringLiteral("运行计划：") + toQString(said));
    }
    timers_.push_back({timer, row, waitKey(site), std::move(plan), std::nullopt});
  }
  if (control_->runningFlag.load() != 1) return;
  for (std::size_t k : rearm) {
    if (timers_[k - 1].plan) {
      armFromPlan(int(k));
    } else if (const std::optional<SiteRecord> site = store_->site(int(k))) {
      setSiteTimer(int(k), repeatIntervalMs(*site));  // its schedule gave way to the interval
    }
  }
  // Sites due and waiting for a slot keep their turn: the operator asked for
  // their runs.
  for (std::size_t k : requeue)
    if (timers_[k - 1].row >= 0) startOrQueue(int(k), once.count(timers_[k - 1].siteKey) > 0);
}

std::vector<int> SiteTimers::start(const std::vector<int>& markedRows) {
  // Read again as a start reads them: a time missed since runs once now.
  SiteSchedules schedules(SiteSchedules::pathBeside(store_->path()));
  schedules.load();
  std::vector<int> unscheduledRows;
  for (int row : markedRows) {
    const int siteIndex = row < int(siteIndexOfRow_.size()) ? siteIndexOfRow_[std::size_t(row)] : 0;
    const std::optional<SiteRecord> site = store_->site(siteIndex);
    if (!site || siteIndex > int(timers_.size())) continue;
    SiteTimer& entry = timers_[std::size_t(siteIndex - 1)];
    Text problem;
    entry.plan = plannedSite(schedules, *site, true, now_(), problem);
    if (!problem.empty()) host_->appendLog(problem);
    if (!entry.plan) {
      if (const Text once = runsOnceLine(schedules, *site); !once.empty()) host_->appendLog(once);
      unscheduledRows.push_back(row);
      continue;
    }
    armFromPlan(siteIndex);
    host_->appendLog(nextRunLine(*site, *entry.plan, entry.due, now_(), local_));
  }
  return unscheduledRows;
}

std::size_t SiteTimers::stopAll() {
  for (std::size_t k = 1; k <= timers_.size(); ++k) setSiteTimer(int(k), 0);
  const std::size_t waited = queue_.waitingCount();
  queue_.clearWaiting();
  onceWaiting_.clear();
  for (int row = 0; row < list_.rowCount(); ++row)
    if (list_.runState(row) == SiteList::RunState::Queued) list_.setRunState(row, SiteList::RunState::Idle);
  return waited;
}

void SiteTimers::intervalAsked(int siteIndex, int intervalMs) {
  // A scheduled site is armed from its plan when its run has ended.
  const bool scheduled = siteIndex >= 1 && siteIndex <= int(timers_.size()) && timers_[std::size_t(siteIndex - 1)].plan;
  // A re-arm queued just before the operator's stop must not outlive it.
  if (intervalMs <= 0 || (control_->runningFlag.load() == 1 && !scheduled)) setSiteTimer(siteIndex, intervalMs);
}

void SiteTimers::setSiteTimer(int siteIndex, int intervalMs) {
  if (siteIndex < 1 || siteIndex > int(timers_.size())) return;
  SiteTimer& entry = timers_[std::size_t(siteIndex - 1)];
  entry.due.reset();
  if (intervalMs > 0) {
    entry.timer->start(intervalMs);
    entry.due = now_() + std::chrono::milliseconds(intervalMs);
  } else {
    entry.timer->stop();
  }
  showNextRun(siteIndex);
}

// The timer fires at the due time or, when that is far, after a look's time
// to work it out again from the wall clock, so a clock set forward or a
// machine woken from sleep runs what is due, once.
void SiteTimers::armFromPlan(int siteIndex) {
  SiteTimer& entry = timers_[std::size_t(siteIndex - 1)];
  const std::optional<SiteRecord> site = store_->site(siteIndex);
  const auto now = now_();
  entry.due = site && entry.plan ? plannedRun(*entry.plan, *site, now, local_) : std::nullopt;
  if (!entry.due) {
    entry.timer->stop();
  } else {
    using std::chrono::milliseconds;
    const auto wait = std::chrono::duration_cast<milliseconds>(*entry.due - now);
    entry.timer->start(int(std::clamp<milliseconds>(wait, milliseconds(50), wallClockLook).count()));
  }
  showNextRun(siteIndex);
}

void SiteTimers::setLimit(int limit) {
  queue_.setLimit(limit);
  if (control_->runningFlag.load() == 1) startWaitingSites(queue_.takeWaiting());
}

void SiteTimers::runTimerAsked(int run, int intervalMs) {
  const std::optional<RunPlace> place = routes_.placeOf(run);
  if (!place || (intervalMs > 0 && !routes_.rearms(run))) return;
  intervalAsked(place->siteIndex, intervalMs);
}

void SiteTimers::runEnded(int run) {
  const bool rearms = routes_.rearms(run);
  if (const std::optional<RunPlace> place = routes_.end(run)) {
    list_.setRunState(place->row, SiteList::RunState::Idle);
    scheduledRunEnded(place->siteIndex, rearms);
  }
  if (control_->runningFlag.load() != 1) queue_.clearWaiting();
  startWaitingSites(queue_.release());
}

int SiteTimers::rowOfRun(int run) const {
  const std::optional<RunPlace> place = routes_.placeOf(run);
  return place ? place->row : -1;
}

int SiteTimers::siteIndexOf(int row) const {
  return row >= 0 && row < int(siteIndexOfRow_.size()) ? siteIndexOfRow_[std::size_t(row)] : 0;
}

SiteTimers::SiteStop SiteTimers::stopSite(int row) {
  const int siteIndex = siteIndexOf(row);
  if (siteIndex < 1 || siteIndex > int(timers_.size())) return SiteStop::Idle;
  const bool armed = timers_[std::size_t(siteIndex - 1)].timer->isActive();
  setSiteTimer(siteIndex, 0);
  if (const int run = routes_.runOnRow(row)) {
    routes_.markStopped(run);
    control_->stopRun(run);
    host_->skipCodeAskOf(run);
    return SiteStop::Running;
  }
  if (queue_.drop(siteIndex)) {
    onceWaiting_.erase(timers_[std::size_t(siteIndex - 1)].siteKey);
    list_.setRunState(row, SiteList::RunState::Idle);
    return SiteStop::Queued;
  }
  return armed ? SiteStop::Armed : SiteStop::Idle;
}

bool SiteTimers::runNow(int row) {
  const int siteIndex = siteIndexOf(row);
  if (siteIndex < 1 || siteIndex > int(timers_.size()) || routes_.runOnRow(row) || queue_.isWaiting(siteIndex))
    return false;
  startOrQueue(siteIndex, true);
  return true;
}

int SiteTimers::forgetRows(const std::vector<int>& rows) {
  int running = 0;
  for (int row : rows) {
    const int siteIndex = siteIndexOf(row);
    if (const int run = routes_.runOnRow(row)) {
      routes_.markStopped(run);
      control_->stopRun(run);
      host_->skipCodeAskOf(run);
      ++running;
    }
    if (siteIndex >= 1 && queue_.drop(siteIndex)) list_.setRunState(row, SiteList::RunState::Idle);
  }
  routes_.dropRows(std::set<int>(rows.begin(), rows.end()));
  return running;
}

// `next` took a slot; so does each waiting site after it while slots are free.
void SiteTimers::startWaitingSites(std::optional<int> next) {
  while (next) {
    const int nextRow = *next <= int(timers_.size()) ? timers_[std::size_t(*next - 1)].row : -1;
    if (nextRow < 0) {
      next = queue_.release();  // its row is gone: the slot goes on to the next
      continue;
    }
    beginRun(*next, onceWaiting_.erase(timers_[std::size_t(*next - 1)].siteKey) > 0);
    next = queue_.takeWaiting();
  }
}

// Notes the end beside the settings, so a time missed while the program is
// closed is found at the next start, and arms the next run from the plan.
void SiteTimers::scheduledRunEnded(int siteIndex, bool arm) {
  if (siteIndex < 1 || siteIndex > int(timers_.size()) || !timers_[std::size_t(siteIndex - 1)].plan) return;
  const std::optional<SiteRecord> site = store_->site(siteIndex);
  if (!site) return;
  SiteTimer& entry = timers_[std::size_t(siteIndex - 1)];
  Text problem;
  entry.plan = noteScheduledRunEnded(SiteSchedules::pathBeside(store_->path()), *site, now_(), problem);
  if (!problem.empty()) host_->appendLog(problem);
  if (control_->runningFlag.load() != 1 || !arm) return;
  if (!entry.plan) {
    setSiteTimer(siteIndex, repeatIntervalMs(*site));  // the schedule was dropped meanwhile
    return;
  }
  armFromPlan(siteIndex);
  host_->appendLog(nextRunLine(*site, *entry.plan, entry.due, now_(), local_));
}

void SiteTimers::showNextRun(int siteIndex) {
  const SiteTimer& entry = timers_[std::size_t(siteIndex - 1)];
  QTreeWidgetItem* row = list_.rowItem(entry.row);
  if (!row) return;
  const bool waiting = entry.timer->isActive() && entry.due;
  row->setText(nextRunColumn, waiting ? toQString(shortLocalTime(*entry.due, local_)) : QString());
  row->setData(nextRunColumn, SiteRow::sortRole,
               waiting ? QVariant(qlonglong(std::chrono::system_clock::to_time_t(*entry.due))) : QVariant());
}

void SiteTimers::onTimer(int siteIndex) {
  SiteTimer& entry = timers_[std::size_t(siteIndex - 1)];
  // A scheduled site's tick may be only a look at the wall clock: armed
  // again, it runs when the due time worked out anew has come.
  if (entry.plan && entry.due) {
    armFromPlan(siteIndex);
    if (!entry.due || *entry.due > now_()) return;
  }
  // Stopped before the worker exists, so a second tick cannot start the same
  // site again while the first run has not yet stopped it.
  entry.timer->stop();
  showNextRun(siteIndex);
  if (entry.row < 0) return;
  startOrQueue(siteIndex);
}

// Beyond 同时运行 a due site waits in list order, its status cell saying so.
void SiteTimers::startOrQueue(int siteIndex, bool once) {
  const SiteTimer& entry = timers_[std::size_t(siteIndex - 1)];
  if (!queue_.admit(entry.row, siteIndex)) {
    if (once) onceWaiting_.insert(entry.siteKey);
    list_.setRunState(entry.row, SiteList::RunState::Queued);
    return;
  }
  beginRun(siteIndex, once);
}

void SiteTimers::beginRun(int siteIndex, bool once) {
  const SiteTimer& entry = timers_[std::size_t(siteIndex - 1)];
  list_.setRunState(entry.row, SiteList::RunState::Running);
  startRun_(routes_.begin({entry.row, siteIndex}, entry.siteKey, once), siteIndex);
}

bool SiteTimers::anyActive() const {
  return std::any_of(timers_.begin(), timers_.end(), [](const SiteTimer& entry) { return entry.timer->isActive(); });
}

std::map<int, std::pair<int, SiteTimerLook>> SiteTimers::looks() const {
  std::map<int, std::pair<int, SiteTimerLook>> looks;
  for (std::size_t k = 1; k <= timers_.size(); ++k) {
    const SiteTimer& entry = timers_[k - 1];
    if (entry.row < 0) continue;
    SiteTimerLook look;
    if (list_.runState(entry.row) != SiteList::RunState::Idle) {
      look.kind = SiteTimerLook::Kind::runs;
    } else if (entry.timer->isActive() && entry.due) {
      look = {SiteTimerLook::Kind::waits, *entry.due};
    }
    looks[int(k)] = {entry.row, look};
  }
  return looks;
}

}  // namespace vexor
