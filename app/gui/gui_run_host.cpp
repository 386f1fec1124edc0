#include "app/gui/gui_run_host.h"

#include <cstdio>
#include <ctime>

#include "app/gui/qt_text.h"
#include "sites/address_credentials.h"
#include "text/text_convert.h"
#include "watch/site_log.h"

namespace vexor {

// memory_ and keptSignIns_ take their paths from store_, not from the parameter, which has been
// moved from by then. This relies on store_ being declared before them.
GuiRunHost::GuiRunHost(std::shared_ptr<SiteStore> store)
    : store_(std::move(store)),
      memory_(RunMemory::pathBeside(store_->path())),
      keptSignIns_(keptSignInFolder(store_->path())) {}

void GuiRunHost::push(UiEvent event) {
  if (detached_) return;
  queue_.push_back(std::move(event));
  // One wake covers a burst: later events only join the queue until takeEvents clears wakeSent_.
  // Before attach there is no wake_, and events simply wait.
  if (!wakeSent_ && wake_) {
    wakeSent_ = true;
    wake_();
  }
}

void GuiRunHost::appendLog(const Text& message) { logLine(nullptr, message); }

void GuiRunHost::appendSiteLog(const Text& site, const Text& message) { logLine(&site, message); }

void GuiRunHost::logLine(const Text* site, const Text& message) {
  // Outside the lock: conversion is the slow part.
  const QString text = toQString(message);
  const std::string utf8 = keptLog_ ? textToUtf8(message) : std::string();
  UiEvent event{UiEvent::LogLine, 0, 0, {}};
  if (site) event.site = toQString(*site);
  const std::string tag = site ? siteLogTag(*site) : std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  if (detached_) return;
  // The clock is read under the lock, so the pane's lines are in time order.
  event.text = QLatin1String(logTimestamp().c_str()) + text;
  // Written first, so the event knows where the line went; a failure's
  // report lands just before the line.
  DailyLog::Place place;
  if (keptLog_) keptLog_->appendOfSite(utf8, tag, &place);
  if (place.line > 0) {
    if (keptLogFile_ != QLatin1String(place.file.c_str())) keptLogFile_ = QString::fromStdString(place.file);
    event.logFile = keptLogFile_;
    event.logLine = int(place.line);
  }
  push(std::move(event));
}

void GuiRunHost::keepLog(const std::string& folder) {
  // The report comes from inside append, under mutex_: it queues its line
  // directly, past the file that just failed.
  auto log = std::make_unique<DailyLog>(folder, keptLogDays, [this](const std::string& reason) {
    push({UiEvent::LogLine, 0, 0,
          QLatin1String(logTimestamp().c_str()) + QStringLiteral("日志文件无法写入：") +
              QString::fromUtf8(reason)});
  });
  std::lock_guard<std::mutex> lock(mutex_);
  keptLog_ = std::move(log);
}

void GuiRunHost::setNotices(std::shared_ptr<SiteNotices> notices) {
  std::lock_guard<std::mutex> lock(mutex_);
  notices_ = std::move(notices);
}

std::shared_ptr<SiteNotices> GuiRunHost::notices() {
  std::lock_guard<std::mutex> lock(mutex_);
  return notices_;
}

void GuiRunHost::setSiteStatus(int row, int column, const Text& text) {
  const QString cell = toQString(text);
  std::lock_guard<std::mutex> lock(mutex_);
  push({UiEvent::StatusCell, row, column, cell});
}

void GuiRunHost::setRowStatus(int row, int column, const Text& text) {
  const QString cell = toQString(text);
  std::lock_guard<std::mutex> lock(mutex_);
  push({UiEvent::RowStatusCell, row, column, cell});
}

int GuiRunHost::siteIndexOfRow(int row) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A row the window has not listed gives 0, the value runFinished also takes as no site.
  if (detached_ || row < 0 || row >= int(rowIndexes_.size())) return 0;
  return rowIndexes_[std::size_t(row)];
}

std::optional<SiteRecord> GuiRunHost::siteRecord(int siteIndex) {
  {
    // The lock covers only the flag, so reading the store does not hold up other workers or the
    // GUI.
    std::lock_guard<std::mutex> lock(mutex_);
    if (detached_) return std::nullopt;
  }
  return store_->site(siteIndex);
}

StageOptions GuiRunHost::stageOptions() {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_;
}

void GuiRunHost::setTimerInterval(int siteIndex, int intervalMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  push({UiEvent::TimerInterval, siteIndex, intervalMs, {}});
}

void GuiRunHost::setRunTimerInterval(int row, int /*siteIndex*/, int intervalMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  push({UiEvent::RunTimerInterval, row, intervalMs, {}});
}

void GuiRunHost::collectionProgress(int row, int page) {
  std::lock_guard<std::mutex> lock(mutex_);
  push({UiEvent::PageProgress, row, page, {}});
}

void GuiRunHost::collectionProgressOf(int row, int page, int pageCount) {
  const QString cell = QStringLiteral("采集中 %1/%2").arg(page).arg(pageCount);
  std::lock_guard<std::mutex> lock(mutex_);
  push({UiEvent::StatusCell, row, collectStatusColumn, cell});
}

void GuiRunHost::runFinished(int row, int siteIndex, const RunOutcome& outcome) {
  runFinished(row, siteIndex, siteIndex > 0 ? siteRecord(siteIndex) : std::nullopt, outcome);
}

void GuiRunHost::runFinished(int row, int siteIndex, const std::optional<SiteRecord>& site,
                             const RunOutcome& outcome) {
  if (!outcome.siteFound) {
    // No run took place (the site went before its worker began): the slot
    // it held is given back, and nothing is said of the row.
    std::lock_guard<std::mutex> lock(mutex_);
    push({UiEvent::RunEnded, row, -1, QString()});
    return;
  }
  // The totals first: once the run's end is applied its events land nowhere.
  if (outcome.signedIn) {
    const CollectionCounts total = outcome.totalCounts();
    QString text = QStringLiteral("上次运行 %1：新增%2条，更新%3条，无需更新%4条，跳过%5条")
                       .arg(QLatin1String(logTimestamp().c_str()).trimmed())
                       .arg(total.added)
                       .arg(total.updated)
                       .arg(total.unchanged)
                       .arg(total.skipped);
    if (total.unbound > 0) text += QStringLiteral("（分类未绑定%1条）").arg(total.unbound);
    for (const StationReport& station : outcome.stations) {
      text += QStringLiteral("\n%1：%2").arg(toQString(station.name),
                                            !station.collected            ? QStringLiteral("失败")
                                            : station.stoppedByOperator ? QStringLiteral("已停止")
                                                                        : QStringLiteral("完成"));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    push({UiEvent::RunTotals, row, 0, text});
  }
  std::shared_ptr<SiteNotices> notices;
  {
    const bool failed = !outcome.collectedEverything() && !outcome.stoppedByOperator;
    // The failure line ends in its own mark ("，登录失败！"); the CMS's reason follows it.
    const Text reason = failed ? outcome.failure + outcome.failureReason : Text();
    if (site && !outcome.stoppedByOperator) {
      Text problem;
      memory_.noteRunResult(maskedAddress(site->address), failed, reason, problem);
      if (!problem.empty()) appendLog(GBK("运行记录：") + problem);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    push({UiEvent::RunEnded, row, failed ? 1 : 0, toQString(reason)});
    notices = notices_;
  }
  if (notices && site) {
    if (const auto notice = notices->runFinished(siteIndex, *site, outcome)) {
      const QString text = QStringLiteral("【%1】").arg(toQString(notice->remark)) +
                           (notice->recovered ? QStringLiteral("已恢复正常")
                                              : QStringLiteral("运行失败：") + toQString(notice->error));
      std::lock_guard<std::mutex> lock(mutex_);
      push({UiEvent::Notice, row, notice->recovered ? 1 : 0, text});
    }
  }
}

CodeAnswer GuiRunHost::askVerificationCode(int row, int /*siteIndex*/, const Text& remark,
                                           const Bytes& image, const Text& reason) {
  // Shared with codeAsks_, because the ask is removed from there before its worker wakes and reads
  // the answer.
  auto pending = std::make_shared<PendingCodeAsk>();
  pending->ask = {0, row, toQString(remark), QByteArray(image.data(), qsizetype(image.size())),
                  toQString(reason)};
  std::unique_lock<std::mutex> lock(mutex_);
  // Tested under the same lock that adds the ask, so stopCodeAsks or detach cannot come in between
  // and miss it.
  if (detached_ || !wake_ || codeAsksStopped_) return {};
  pending->ask.id = ++lastCodeAskId_;
  codeAsks_.push_back(pending);
  push({UiEvent::CodeAsks, row, pending->ask.id, {}});
  // wait gives up mutex_ while the worker sleeps, which lets the GUI answer. If asks 4 and 5 wait
  // and 5 is answered, worker 4 wakes too, finds no answer of its own and sleeps again.
  codeAnswered_.wait(lock, [&] { return pending->answer.has_value(); });
  return *pending->answer;
}

std::optional<CodeAsk> GuiRunHost::waitingCodeAsk() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (codeAsks_.empty()) return std::nullopt;
  return codeAsks_.front()->ask;
}

bool GuiRunHost::codeAskWaiting(int id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& pending : codeAsks_)
    if (pending->ask.id == id) return true;
  return false;
}

void GuiRunHost::answerCodeAsk(int id, const CodeAnswer& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = codeAsks_.begin(); it != codeAsks_.end(); ++it) {
    if ((*it)->ask.id != id) continue;
    (*it)->answer = answer;
    codeAsks_.erase(it);
    // All workers share this condition variable, so waking just one might pick a worker whose ask
    // is still open.
    codeAnswered_.notify_all();
    return;
  }
}

void GuiRunHost::skipWaitingCodeAsks() {
  if (codeAsks_.empty()) return;
  for (const auto& pending : codeAsks_) pending->answer = CodeAnswer{};
  codeAsks_.clear();
  codeAnswered_.notify_all();
  push({UiEvent::CodeAsks, 0, 0, {}});  // the window closes the dialog it shows
}

void GuiRunHost::skipCodeAskOf(int row) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = codeAsks_.begin(); it != codeAsks_.end(); ++it) {
    if ((*it)->ask.row != row) continue;
    (*it)->answer = CodeAnswer{};
    codeAsks_.erase(it);
    codeAnswered_.notify_all();
    push({UiEvent::CodeAsks, 0, 0, {}});
    return;
  }
}

void GuiRunHost::stopCodeAsks() {
  std::lock_guard<std::mutex> lock(mutex_);
  codeAsksStopped_ = true;
  skipWaitingCodeAsks();
}

void GuiRunHost::allowCodeAsks() {
  std::lock_guard<std::mutex> lock(mutex_);
  codeAsksStopped_ = false;
}

void GuiRunHost::attach(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = std::move(wake);
  wakeSent_ = false;
  // Events queued before the window was attached had no wake_ to call, so they are announced here.
  if (!queue_.empty()) {
    wakeSent_ = true;
    wake_();
  }
}

void GuiRunHost::detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set first, so the event from skipWaitingCodeAsks is dropped and the closing window is not
  // woken. The waiting workers still get their empty answers.
  detached_ = true;
  skipWaitingCodeAsks();
  wake_ = nullptr;
  queue_.clear();
  rowIndexes_.clear();
}

std::deque<UiEvent> GuiRunHost::takeEvents() {
  std::deque<UiEvent> taken;
  std::lock_guard<std::mutex> lock(mutex_);
  taken.swap(queue_);  // constant time: writers never wait on the GUI's work
  // Cleared in the same locked step as the swap, so an event pushed right afterwards wakes the
  // window again and is not left in the queue.
  wakeSent_ = false;
  return taken;
}

void GuiRunHost::setRowIndexes(std::vector<int> siteIndexOfEachRow) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!detached_) rowIndexes_ = std::move(siteIndexOfEachRow);
}

void GuiRunHost::setStageOptions(const StageOptions& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_ = options;
}

}  // namespace vexor
