// Windows: Ctrl-C, Ctrl-Break and closing the console window (or logging off,
// shutting down) arrive through SetConsoleCtrlHandler on a thread the system
// starts; they are counted there and handed to the waiter thread, so
// `onSignal` runs on one thread, in order, as on POSIX.
#include <windows.h>

#include "stop_signals.h"

namespace vexor::headless {
namespace {

std::atomic<int> raised{0};
std::atomic<bool> finished{false};
// Set by each event and by the destructor: the waiter sleeps on it, so it
// neither polls nor holds up the program's end. One for the process, never
// closed, so a handler still running at the end never sets a closed handle.
HANDLE wakeWaiter() {
  static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

void countEvent() {
  ++raised;
  SetEvent(wakeWaiter());
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      countEvent();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns (or when the system's patience
      // runs out): give the runs the time to finish their stages.
      countEvent();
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
  ResetEvent(wakeWaiter());
  // A program started with Ctrl-C disabled (a new process group) gets it back.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  waiter_ = std::thread([this] {
    int count = 0;
    while (!quit_) {
      while (count < raised) onSignal_(++count);
      WaitForSingleObject(wakeWaiter(), INFINITE);
    }
  });
}

StopSignals::~StopSignals() {
  quit_ = true;
  SetEvent(wakeWaiter());
  waiter_.join();
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  finished = true;
}

}  // namespace vexor::headless
