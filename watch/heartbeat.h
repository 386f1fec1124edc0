// The watcher's own sign of life: notify.ini's "heartbeat = URL" gets a GET
// after every round of runs (the runner's --repeat rounds and one-shot run,
// the desktop program's timer rounds), so a push monitor (Uptime Kuma) or a
// check (healthchecks.io) raises its alarm when the pings stop: the program
// stopped, hung, or lost its network, when none of its own notices can go.
// The round's failed runs go along as "fails=N" in the query; both services
// answer such a ping as any other and ignore the parameter, and a receiver
// of one's own can read it.
//
// A round is a stretch of runs with no pause between them: it ends when no
// run is left in progress. A stretch that never pauses (more sites than run
// slots can serve) still pings at least every longestRound.
//
// Pings go out on a thread of their own, each within its time limit, so a
// receiver that hangs never holds up a run; one that is still waiting when
// the next round ends is sent once with both rounds' failures. A failing
// ping is logged once, and once more when pings arrive again. The URL's
// path and query usually are the token: logs show only its scheme and host.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vexor {

// "https://kuma.example:3001/api/push/TOKEN?status=up" -> "https://kuma.example:3001/****";
// "" for what is not an http(s) address.
std::string maskedHeartbeatUrl(const std::string& url);
// The address a ping asks for: the URL with "fails=N" ending its query
// ("?fails=N", or "&fails=N" after the operator's own parameters); a
// fragment is dropped, as it would not be sent.
std::string heartbeatPingUrl(const std::string& url, int failures);

class Heartbeat {
 public:
  using Clock = std::chrono::steady_clock;
  using Report = std::function<void(const std::string& line)>;  // a log line, UTF-8

  static constexpr std::chrono::seconds timeLimit{10};
  static constexpr std::chrono::minutes longestRound{10};
  // What a ping still due at exit may take.
  static constexpr std::chrono::seconds exitWait{5};

  // From notify.ini in the settings directory: null when it names no
  // heartbeat, and when the address is not http(s), which is reported.
  static std::unique_ptr<Heartbeat> start(const std::string& settingsDirectory, const Report& report);

  Heartbeat(std::string url, Report report, std::chrono::milliseconds limit = timeLimit,
            std::function<Clock::time_point()> now = Clock::now);
  // Sends the ping still due within exitWait (or the time limit when shorter).
  ~Heartbeat();
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

  // A run of the round ended. Any thread.
  void runEnded(bool failed);
  // No run is in progress: the round's ping goes, when the round had a run.
  // Returns at once (the ping goes on the heartbeat's thread), so it may be
  // called under its caller's locks.
  void roundEnded();

 private:
  void queuePing();  // caller holds mutex_
  void sendAll();
  std::optional<std::chrono::milliseconds> nextLimit();

  const std::string url_;
  const Report report_;
  const std::chrono::milliseconds limit_;
  const std::function<Clock::time_point()> now_;

  std::mutex mutex_;
  std::condition_variable wake_;
  int runs_ = 0;      // ended since the last ping
  int failures_ = 0;  // of those
  Clock::time_point lastPing_;
  std::optional<int> pending_;  // the failures of the ping waiting to go
  bool closing_ = false;
  std::optional<Clock::time_point> exitDeadline_;
  bool workerDone_ = false;
  std::condition_variable done_;
  std::atomic<bool> deadlinePassed_{false};
  bool failing_ = false;  // the worker's alone: the last ping failed and was said
  std::thread worker_;
};

}  // namespace vexor
