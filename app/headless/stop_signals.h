// Ctrl-C and SIGTERM (on Windows: Ctrl-C, Ctrl-Break and closing the
// console) as the stop button, handled on a thread of their own so the
// handler may take locks and log. One file per platform:
// stop_signals_posix.cpp, stop_signals_windows.cpp.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace vexor::headless {

class StopSignals {
 public:
  // Takes the signals over for the whole process; construct before starting
  // any thread (POSIX blocks SIGINT and SIGTERM for this thread and every
  // thread started after). `onSignal` gets 1 for the first signal, 2 for the
  // second and so on.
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
