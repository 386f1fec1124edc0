// Windows: Ctrl-C, Ctrl-Break and closing the console window (or logging off,
// shutting down) arrive through SetConsoleCtrlHandler on a thread the system
// starts; they are counted there and handed to the waiter thread, so
// `onSignal` runs on one thread, in order, as on POSIX.
#include <windows.h>

#include <chrono>

#include "stop_signals.h"

namespace vexor::headless {
namespace {

std::atomic<int> raised{0};
std::atomic<bool> finished{false};

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ++raised;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns (or when the system's patience
      // runs out): give the runs the time to finish their stages.
      ++raised;
      while (!finished) Sleep(100);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  raised = 0;
  finished = false;
  // A program started with Ctrl-C disabled (a new process group) gets it back.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  waiter_ = std::thread([this] {
    int count = 0;
    while (!quit_) {
      while (count < raised) onSignal_(++count);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

StopSignals::~StopSignals() {
  quit_ = true;
  waiter_.join();
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  finished = true;
}

}  // namespace vexor::headless
