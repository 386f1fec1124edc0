// The window's per-site repeat timers: armed by a site's interval or, for a
// site with a schedule beside the settings, from its plan (consulting
// pipeline/schedule_plan), and the queue that holds sites due beyond
// 同时运行 until a run ends. Lives on the GUI thread; a due site is handed
// to `startRun` with its run's number (pipeline/run_identity), which gives it
// a worker; every event of the run finds the run's row through that number.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "pipeline/run_identity.h"
#include "pipeline/run_queue.h"
#include "pipeline/schedule_plan.h"
#include "pipeline/session_keeper.h"
#include "pipeline/site_run.h"

class QTimer;

namespace vexor {

class GuiRunHost;
class SiteList;
class SiteStore;

class SiteTimers : public QObject {
  Q_OBJECT
 public:
  SiteTimers(std::shared_ptr<SiteStore> store, std::shared_ptr<GuiRunHost> host, std::shared_ptr<RunControl> control,
             SiteList& list, std::function<void(int run, int siteIndex)> startRun, QObject* parent);

  void setClock(std::function<std::chrono::system_clock::time_point()> now, LocalTimeFunctions local);
  // 0: every due site at once. A higher limit starts waiting sites now.
  void setLimit(int limit);

  // After a reload: one timer per entry. Scheduled sites waiting for their
  // time stay armed by their plan, as it is now: their address may have
  // changed, or their schedule given way to the interval.
  void rebuild(const SiteTable& table, const std::vector<bool>& hasRow, const std::vector<int>& siteIndexOfRow);
  // The start button: scheduled sites armed from their plans; the rows of
  // the others, to start at once.
  std::vector<int> start(const std::vector<int>& markedRows);
  // The stop: every timer stopped, nothing waits in the queue. How many
  // sites were waiting in it.
  std::size_t stopAll();
  // The host's timer call, applied on the GUI thread.
  void intervalAsked(int siteIndex, int intervalMs);
  // A run's own timer call: for its site wherever it is now, nothing when
  // its row went or the operator ran or stopped it by hand.
  void runTimerAsked(int run, int intervalMs);
  // The run ended: its slot goes to the first waiting site, and a scheduled
  // site (still in the list) notes the end and is armed by its plan.
  void runEnded(int run);
  // The row a run's events land on now, -1 when it went.
  int rowOfRun(int run) const;

  // What the operator's actions on one site found.
  enum class SiteStop { Running, Queued, Armed, Idle };
  // 停止此站: its run is asked to stop, or it leaves the queue; its timer stops.
  SiteStop stopSite(int row);
  // 立即运行: the site runs once, through the queue, arming no timer. False
  // when it runs or waits already.
  bool runNow(int row);
  // Rows about to be deleted: their runs stop and their ends land nowhere;
  // they leave the queue. How many of them were running.
  int forgetRows(const std::vector<int>& rows);
  bool anyActive() const;
  // Runs started and not yet ended (the queue's waiting sites not among them).
  int runsInProgress() const { return queue_.running(); }
  // Each shown site's row and what its timer holds, by site index, for the
  // refreshes of kept sign-ins: a site running or queued, waiting for its
  // time, or without a run of its own.
  std::map<int, std::pair<int, SiteTimerLook>> looks() const;
  std::size_t count() const { return timers_.size(); }

 private:
  struct SiteTimer {
    QTimer* timer;
    int row;  // -1 for an entry without one
    Text siteKey;  // the masked address and the account, which follow a wait through a reload
    std::optional<PlannedSite> plan;
    std::optional<std::chrono::system_clock::time_point> due;  // when armed
  };

  void setSiteTimer(int siteIndex, int intervalMs);
  void armFromPlan(int siteIndex);
  void scheduledRunEnded(int siteIndex, bool arm);
  void showNextRun(int siteIndex);
  void onTimer(int siteIndex);
  void startOrQueue(int siteIndex, bool once = false);
  void beginRun(int siteIndex, bool once);
  int siteIndexOf(int row) const;
  void startWaitingSites(std::optional<int> next);

  std::shared_ptr<SiteStore> store_;
  std::shared_ptr<GuiRunHost> host_;
  std::shared_ptr<RunControl> control_;
  SiteList& list_;
  std::function<void(int run, int siteIndex)> startRun_;
  RunRoutes routes_;
  std::set<Text> onceWaiting_;  // keys of sites queued by 立即运行
  std::vector<SiteTimer> timers_;  // entry k of the table is element k-1
  std::vector<int> siteIndexOfRow_;
  RunQueue queue_;
  std::function<std::chrono::system_clock::time_point()> now_;
  LocalTimeFunctions local_;
};

}  // namespace vexor
