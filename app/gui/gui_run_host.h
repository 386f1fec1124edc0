// The desktop window as the host of site runs. Workers never touch a widget:
// every change they ask for is queued here and applied on the GUI thread, in
// the order it was made. The host outlives the window (workers share it);
// once detached, every call returns at once.
#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/gui/audit_marks.h"
#include "cms/kept_sign_in.h"
#include "memory/run_memory.h"
#include "pipeline/run_host.h"
#include "pipeline/site_run.h"
#include "sites/site_store.h"
#include "watch/daily_log.h"
#include "watch/site_notices.h"

namespace vexor {

struct UiEvent {
  // CodeAsks: a verification code ask came or was released; see waitingCodeAsk().
  // RunTimerInterval: a run's own timer call, by the run. RowStatusCell: a
  // cell written by the list's row, not by a run (the refreshes of kept sign-ins).
  enum Kind {
    LogLine, StatusCell, TimerInterval, PageProgress, RunTotals, RunEnded, Notice, CodeAsks, RunTimerInterval,
    RowStatusCell
  };
  Kind kind = LogLine;
  // The run's number (runSite's row) for a run's events; the site index for TimerInterval.
  int row = 0;
  // Column, interval in ms, page, 1 for a run that failed, or 1 for a recovery notice.
  int value = 0;
  QString text;
  // LogLine of a site's run: the site's key (siteKey), and where the
  // daily file holds the line (its name and first line; 0 when not written).
  QString site = {};
  QString logFile = {};
  int logLine = 0;
};

// A verification code ask waiting for the operator, as the window shows it.
struct CodeAsk {
  int id = 0;
  int row = 0;
  QString remark;
  QByteArray image;
  QString reason;
};

class GuiRunHost : public RunHost {
 public:
  explicit GuiRunHost(std::shared_ptr<SiteStore> store);

  void appendLog(const Text& message) override;
  void appendSiteLog(const Text& site, const Text& message) override;
  void setSiteStatus(int row, int column, const Text& text) override;
  // The same for the list's row itself, from outside a run.
  void setRowStatus(int row, int column, const Text& text);
  int siteIndexOfRow(int row) override;
  std::optional<SiteRecord> siteRecord(int siteIndex) override;
  StageOptions stageOptions() override;
  void setTimerInterval(int siteIndex, int intervalMs) override;
  void setRunTimerInterval(int row, int siteIndex, int intervalMs) override;
  void collectionProgress(int row, int page) override;
  // The collection status cell reads "采集中 P/N" once the page total is known.
  void collectionProgressOf(int row, int page, int pageCount) override;
  // vexor.db beside the settings file, shared with runners on the same folder.
  RunMemory* runMemory() override { return &memory_; }
  // In the signins folder beside the settings file, shared with runners.
  KeptSignIns* keptSignIns() override { return &keptSignIns_; }
  StationListings* stationListings() override { return &audits_.listings(); }
  bool auditOnly(int siteIndex) override { return audits_.takeMark(siteIndex); }
  AuditMarks& audits() { return audits_; }
  bool canAskVerificationCode() override { return true; }
  // Queues the ask for the window and blocks the worker until the window
  // answers it; answered 跳过 at once when no window is attached, and when
  // the asks are stopped or the host is detached while it waits, so no worker
  // is left hanging on a dialog nobody will answer.
  CodeAnswer askVerificationCode(int row, int siteIndex, const Text& remark, const Bytes& image,
                                 const Text& reason) override;

  // What a finished run of the row's site brought in, for the collection
  // status cell's tooltip until the site's next run, and whether it failed;
  // and the failure or recovery notice it gives, if any.
  // The site's result (not a run the operator stopped) is kept in the run
  // memory with its reason, so the list shows it after a restart.
  void runFinished(int row, int siteIndex, const RunOutcome& outcome);
  // The same with the site's record as the run took it, where the site
  // index may since have gone to another site.
  void runFinished(int row, int siteIndex, const std::optional<SiteRecord>& site, const RunOutcome& outcome);
  // The code ask of the run, if one waits, is answered 跳过.
  void skipCodeAskOf(int row);

  // Every log line also goes to a daily file in `folder`; a file that cannot
  // be written is said once in the log.
  void keepLog(const std::string& folder);
  void setNotices(std::shared_ptr<SiteNotices> notices);
  // The notices set last; null when none.
  std::shared_ptr<SiteNotices> notices();

  // GUI side. `wake` is called (under the host's lock, so keep it to a post)
  // when the queue turns non-empty; it must get takeEvents() called soon.
  void attach(std::function<void()> wake);
  void detach();
  // Everything queued so far, oldest first; the next event wakes again.
  std::deque<UiEvent> takeEvents();

  // The oldest ask not yet answered, if any.
  std::optional<CodeAsk> waitingCodeAsk() const;
  bool codeAskWaiting(int id) const;
  // Releases the ask's worker with `answer`; nothing once it was released.
  void answerCodeAsk(int id, const CodeAnswer& answer);
  // The operator's 停止: every waiting ask, and every ask made until
  // allowCodeAsks(), is answered 跳过.
  void stopCodeAsks();
  void allowCodeAsks();

  void setRowIndexes(std::vector<int> siteIndexOfEachRow);
  void setStageOptions(const StageOptions& options);

 private:
  struct PendingCodeAsk {
    CodeAsk ask;
    std::optional<CodeAnswer> answer;
  };

  void push(UiEvent event);  // caller holds mutex_
  void logLine(const Text* site, const Text& message);
  void skipWaitingCodeAsks();  // caller holds mutex_

  std::shared_ptr<SiteStore> store_;
  RunMemory memory_;
  mutable std::mutex mutex_;
  bool detached_ = false;
  std::function<void()> wake_;
  bool wakeSent_ = false;
  std::deque<UiEvent> queue_;
  std::vector<int> rowIndexes_;
  StageOptions options_;
  std::unique_ptr<DailyLog> keptLog_;  // written under mutex_, so in the pane's order
  QString keptLogFile_;                // the day's file name, shared by its lines' events
  std::shared_ptr<SiteNotices> notices_;
  KeptSignIns keptSignIns_;
  AuditMarks audits_;
  std::deque<std::shared_ptr<PendingCodeAsk>> codeAsks_;  // oldest first
  std::condition_variable codeAnswered_;
  int lastCodeAskId_ = 0;
  bool codeAsksStopped_ = false;
};

}  // namespace vexor
