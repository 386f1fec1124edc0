// The front-end watch's rounds of a program that stays up (`vexor-run
// --repeat`, the desktop program): every `interval` a round over the sites
// the program has then, on a thread of its own, the first one interval after
// the start. The sites are asked anew each round; an interval of 0 makes no
// rounds. Stopping waits for a round under way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sites/site_record.h"
#include "watch/front_watch.h"

namespace vexor {

class FrontWatchRounds {
 public:
  using Sites = std::function<std::vector<SiteRecord>()>;
  using Done = std::function<void(const std::vector<SiteRecord>&, const std::vector<SiteFrontResult>&)>;
  // `watch` outlives the rounds; `done` (may be empty) is called on the
  // rounds' thread after each round.
  FrontWatchRounds(FrontWatch& watch, Sites sites, std::chrono::milliseconds interval, Done done = {});
  ~FrontWatchRounds();
  FrontWatchRounds(const FrontWatchRounds&) = delete;
  FrontWatchRounds& operator=(const FrontWatchRounds&) = delete;

  // For the rounds from now on; the wait under way starts again.
  void setInterval(std::chrono::milliseconds interval);

 private:
  void loop();

  FrontWatch& watch_;
  Sites sites_;
  Done done_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::chrono::milliseconds interval_;
  bool changed_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace vexor
