// Keeps kept sign-ins alive between runs. PHP drops a session idle for
// session.gc_maxlifetime (24 minutes by default), so a site with the sign-in
// code on a 30- or 60-minute timer would find its session gone at every run.
// One admin page asked with the session's cookies a fixed time after its last
// use keeps it. A refresh never signs in: it costs the CMS no password check
// and never asks for a code. The desktop program, `vexor-run --repeat` and
// `vexor-run keepalive` share it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pipeline/keeper_clock.h"
#include "pipeline/run_host.h"

namespace vexor {

inline constexpr int defaultKeepAliveMinutes = 10;
// The bound of 保活分钟, --keepalive-minutes and keepalive = N (0 is off).
inline constexpr int maxKeepAliveMinutes = 24 * 60;

enum class Refresh {
  alive,        // the CMS still holds the session
  gone,         // it answered with its sign-in page: the kept sign-in is forgotten
  unanswered,   // it could not be asked (outage, 5xx, a gate): kept for the next try
  nothingKept,  // no kept sign-in made with the site's own password
};

struct RefreshResult {
  Refresh state = Refresh::nothingKept;
  Text reason;             // unanswered: why, in the log's words
  bool asksCode = false;   // gone: its sign-in page asks for a code
};

// One refresh of the site's kept sign-in, now.
RefreshResult refreshKeptSignIn(const SiteRecord& site, KeptSignIns& kept);

// What the keeper needs to know of a site's timer.
struct SiteTimerLook {
  enum class Kind { waits, runs, idle } kind = Kind::idle;  // idle: no next run of its own
  std::chrono::system_clock::time_point nextRun{};        // waits only
};

// Whether the site's session is refreshed now: `interval` after its last use,
// and only when its next run is further away than that (the run uses it).
// A running site is left to its run; an idle one is refreshed when `keepIdle`.
bool refreshDue(std::chrono::system_clock::time_point lastUse, const SiteTimerLook& timer,
                std::chrono::system_clock::time_point now, std::chrono::seconds interval,
                bool keepIdle);

// The refreshes of a program's sites on a thread of its own (and a few
// lanes beside it while a round is under way). Log lines go to
// the host; a successful refresh writes none (500 sites every 10 minutes must
// not flood the log), a failed one is said once until the session is alive again.
class SessionKeeper {
 public:
  struct Events {
    std::function<SiteTimerLook(int siteIndex)> timerOf;
    // The session answered signed in at that time (the desktop's 登录状态 cell).
    std::function<void(int siteIndex, std::chrono::system_clock::time_point)> confirmed;
    // Gone, asking for a code at the next sign-in: one notice per site, until a
    // sign-in succeeds and a new session is kept.
    std::function<void(int siteIndex, const SiteRecord& site)> lost;
    // A failed refresh, said once: the 登录状态 cell.
    std::function<void(int siteIndex, const Text& state)> failed;
    // Where the operator sets the interval, as a session shorter than it says.
    Text intervalSetting = GBK("保活分钟");
  };
  // `keepIdle`: refresh sites without a next run too (the desktop program,
  // where 执行任务 may come at any time). `clock` outlives the keeper.
  SessionKeeper(RunHost& host, KeptSignIns& kept, Events events, bool keepIdle,
                KeeperClock& clock = systemKeeperClock());
  ~SessionKeeper();
  SessionKeeper(const SessionKeeper&) = delete;
  SessionKeeper& operator=(const SessionKeeper&) = delete;

  // 0 switches the refreshes off; clamped to maxKeepAliveMinutes. Settings
  // give minutes; tests use seconds.
  void setInterval(std::chrono::seconds interval);
  // The sites to keep, by site index; the others are dropped.
  void setSites(std::vector<int> siteIndexes);
  // Looks again now (a run ended, the list changed).
  void wake();

 private:
  void loop();
  void refreshAll(const std::vector<int>& siteIndexes);
  void refreshOne(int siteIndex, std::chrono::system_clock::time_point now);

  RunHost& host_;
  KeptSignIns& kept_;
  const Events events_;
  const bool keepIdle_;
  KeeperClock& clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool closing_ = false;
  // Set as the keeper ends: the refreshes under way (a site that does not
  // answer holds one for its time-out) are cut, so no program's end waits on them.
  std::atomic<bool> cutTransfers_{false};
  // Set under mutex_ by setSites, setInterval and wake, and cleared by the
  // loop as it takes them: a change made while a round is under way is seen
  // by the next wait instead of lost.
  bool changed_ = false;
  std::chrono::seconds interval_{std::chrono::minutes(defaultKeepAliveMinutes)};
  std::vector<int> sites_;
  std::map<int, Text> saidFailing_;  // site index -> the state last said
  std::thread worker_;
};

}  // namespace vexor
