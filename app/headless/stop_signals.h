// Ctrl-C and SIGTERM as the stop button, handled on a thread of their own so
// the handler may take locks and log.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace vexor::headless {

class StopSignals {
 public:
  // Blocks SIGINT and SIGTERM for this thread and every thread started after;
  // construct before starting any. `onSignal` gets 1 for the first signal, 2
  // for the second and so on.
  explicit StopSignals(std::function<void(int count)> onSignal);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::function<void(int)> onSignal_;
  std::atomic<bool> quit_{false};
  std::thread waiter_;
};

}  // namespace vexor::headless
