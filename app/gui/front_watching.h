// The window's door to watch/front_watch: after each run the site's front
// end is looked at as its visitors get it, and every notify.ini's `watch`
// minutes (default 60, 0 off) all the sites are; the 前台 column says 正常
// or the problem, and 接受前台变化 takes a site's changes as its baseline.
// Checks run on a thread of their own (a round) or on the run's thread
// (after a run), through a part shared with those threads that outlives the
// window; the column is written on the GUI thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pipeline/site_run.h"
#include "watch/front_watch.h"

class QTimer;

namespace vexor {

class GuiRunHost;
class SiteList;
class SiteNotices;

class FrontWatching : public QObject {
  Q_OBJECT
 public:
  // What a run's thread holds: checks a site after its run and hands the
  // result to the window while there is one.
  class AfterRuns {
   public:
    AfterRuns(std::shared_ptr<GuiRunHost> host, std::string settingsPath) : host_(std::move(host)), settingsPath_(std::move(settingsPath)) {}
    // `site` as the run took it: the result finds the site's row by its key,
    // wherever the row is by the time the check ends.
    void check(const SiteRecord& site, const RunOutcome& outcome);
    FrontWatch watch(SiteNotices* notices) const;

   private:
    friend class FrontWatching;
    std::shared_ptr<GuiRunHost> host_;
    const std::string settingsPath_;
    std::mutex lock_;
    FrontWatching* window_ = nullptr;  // cleared when the window's part goes
  };

  FrontWatching(std::shared_ptr<GuiRunHost> host, SiteList& list, std::string settingsPath, QObject* parent);
  // Waits for a round under way.
  ~FrontWatching() override;

  // For the run's thread: the part it may call when the run ends.
  std::shared_ptr<AfterRuns> afterRuns() const { return afterRuns_; }
  // The 前台 cells from each site's kept state (after the list is filled).
  void showKept();
  // 接受前台变化 for the selected site.
  void acceptSelected();
  // A round of every site now, unless one is under way.
  void startRound();
  void setIntervalMinutes(int minutes);

 private:
  // Queued to the GUI thread; called with the part's lock held. Lands on
  // the rows that hold the site then, none when it went.
  void post(const SiteRecord& site, const SiteFrontResult& result);

  std::shared_ptr<GuiRunHost> host_;
  SiteList& list_;
  std::shared_ptr<AfterRuns> afterRuns_;
  QTimer* rounds_;
  std::thread round_;
  bool roundRunning_ = false;  // GUI thread
};

}  // namespace vexor
