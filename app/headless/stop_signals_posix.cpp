#include <pthread.h>

#include <csignal>

#include "stop_signals.h"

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
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      // The destructor's own signal, sent to this thread alone once quit_ is set.
      if (quit_) break;
      onSignal_(++count);
    }
  });
}

StopSignals::~StopSignals() {
  quit_ = true;
  // Blocked everywhere, so it waits for sigwait on this thread: the waiter
  // ends at once instead of at its next look.
  pthread_kill(waiter_.native_handle(), SIGTERM);
  waiter_.join();
}

}  // namespace vexor::headless
