#include "app/gui/run_workers.h"

#include "platform/platform.h"

namespace vexor {

void RunWorkers::start(std::function<void()> job) {
  joinFinished();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({std::thread([job = std::move(job), finished] {
                        lowerThreadPriority();
                        job();
                        finished->store(true);
                      }),
                      finished});
}

void RunWorkers::joinFinished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->finished->load() || !it->thread.joinable()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = workers_.erase(it);
  }
}

bool RunWorkers::anyLive() const {
  for (const Worker& worker : workers_)
    if (!worker.finished->load()) return true;
  return false;
}

void RunWorkers::leave() {
  for (Worker& worker : workers_) {
    if (!worker.thread.joinable()) continue;
    if (worker.finished->load())
      worker.thread.join();
    else
      worker.thread.detach();
  }
}

}  // namespace vexor
