// The threads of the window's runs and of the jobs it hands off (a test
// notice, the start's first ticks). A thread still going at shutdown is
// left behind, holding only what it shares (the host), never a widget.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace vexor {

class RunWorkers {
 public:
  RunWorkers() = default;
  RunWorkers(const RunWorkers&) = delete;
  RunWorkers& operator=(const RunWorkers&) = delete;
  ~RunWorkers() { leave(); }

  // Starts `job` on a thread of its own, at a lower priority than the window's.
  void start(std::function<void()> job);
  bool anyLive() const;
  // Joins the threads that ended and leaves the others behind.
  void leave();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void joinFinished();

  std::list<Worker> workers_;
};

}  // namespace vexor
