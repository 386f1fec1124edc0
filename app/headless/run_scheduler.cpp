#include "run_scheduler.h"

#include <algorithm>

namespace vexor::headless {

RunScheduler::RunScheduler(RunHost& host, RunControl& control, const Presets& presets, bool repeat)
    : host_(host), control_(control), presets_(presets), repeat_(repeat) {}

RunScheduler::~RunScheduler() {
  for (auto& [number, thread] : runs_) thread.join();
}

void RunScheduler::setInterval(int siteIndex, int intervalMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (intervalMs <= 0)
    timers_.erase(siteIndex);
  else if (repeat_ && !stopping_)
    timers_[siteIndex] = Clock::now() + std::chrono::milliseconds(intervalMs);
  wake_.notify_all();
}

void RunScheduler::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  control_.runningFlag = 0;
  // A run that read runningFlag just before the stop may still try to re-arm;
  // stopping_ refuses that.
  stopping_ = true;
  timers_.clear();
  wake_.notify_all();
}

void RunScheduler::runUntilIdle(const std::vector<int>& siteIndexes) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return;
  control_.runningFlag = 1;
  for (int site : siteIndexes) timers_[site] = Clock::now() + std::chrono::milliseconds(50);

  for (;;) {
    joinFinishedRuns();
    if (timers_.empty() && runs_.empty()) return;
    if (timers_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto next =
        std::min_element(timers_.begin(), timers_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    // A copy: stop() may clear the timers while this waits.
    const Clock::time_point due = next->second;
    if (due > Clock::now()) {
      wake_.wait_until(lock, due);
      continue;
    }
    const int site = next->first;
    // The tick stops its own timer before the run starts, so one tick is one run.
    lock.unlock();
    control_.setSiteTimer(host_, site, 0);
    lock.lock();
    startRun(site);
  }
}

void RunScheduler::startRun(int siteIndex) {
  const int number = nextRun_++;
  runs_.emplace(number, std::thread([this, number, siteIndex] {
                  const RunOutcome outcome = runSite(siteIndex - 1, host_, control_, presets_);
                  if (runFinished_) runFinished_(siteIndex, outcome);
                  std::lock_guard<std::mutex> lock(mutex_);
                  outcomes_[siteIndex] = outcome;
                  finishedRuns_.push_back(number);
                  wake_.notify_all();
                }));
}

// Called with mutex_ held; the finished threads no longer need it.
void RunScheduler::joinFinishedRuns() {
  for (int number : finishedRuns_) {
    runs_[number].join();
    runs_.erase(number);
  }
  finishedRuns_.clear();
}

std::optional<std::chrono::system_clock::time_point> RunScheduler::nextRunAt(int siteIndex) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto timer = timers_.find(siteIndex);
  if (timer == timers_.end()) return std::nullopt;
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(timer->second - Clock::now());
}

std::map<int, RunOutcome> RunScheduler::outcomes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outcomes_;
}

}  // namespace vexor::headless
