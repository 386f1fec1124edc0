/*
 * Blocks SIGINT and SIGTERM and collects them on a waiter thread, which calls onSignal_ with a
 * running count until the destructor sets quit_ and joins.
 */
#include "stop_signals.h"

#include <csignal>
#include <ctime>

namespace vexor::headless {
namespace {

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  const sigset_t set = stopSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  waiter_ = std::thread([this, set] {
    int count = 0;
    // Wakes up now and then to notice the program is ending.
    const timespec poll{0, 200'000'000};
    while (!quit_) {
      if (sigtimedwait(&set, nullptr, &poll) > 0) onSignal_(++count);
    }
  });
}

StopSignals::~StopSignals() {
  // The waiter may need up to 200 ms to see this, longer while onSignal_ is running.
  quit_ = true;
  waiter_.join();
}

}  // namespace vexor::headless
