// Tests that kill a process in the middle of its work, or race several
// processes, fork the test itself. Windows has no fork: there `canFork` is
// false and such a test skips itself first (GTEST_SKIP), so the calls below
// are never reached; this header is their one platform-dependent place.
#pragma once

#include <functional>

#ifdef _WIN32
#include <cstdlib>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vexor::testing {

#ifdef _WIN32
inline constexpr bool canFork = false;
inline constexpr const char* noForkReason = "needs fork and kill -9, which Windows does not have";

class ForkedChild {
 public:
  explicit ForkedChild(const std::function<void()>&) { std::abort(); }
  bool started() const { std::abort(); }
  void killHard() { std::abort(); }
  void waitForEnd() { std::abort(); }
};
inline long endedProcessId() { std::abort(); }
inline void limitFileSize(unsigned long long) { std::abort(); }
inline long parentProcessId() { std::abort(); }
#else
inline constexpr bool canFork = true;
inline constexpr const char* noForkReason = "";

// Runs `body` in a forked copy of this process, which then exits.
class ForkedChild {
 public:
  explicit ForkedChild(const std::function<void()>& body) : pid_(::fork()) {
    if (pid_ == 0) {
      body();
      ::_exit(0);
    }
  }
  ~ForkedChild() {
    if (pid_ > 0) killHard();
  }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  bool started() const { return pid_ > 0; }
  // kill -9, then reaps the child.
  void killHard() {
    ::kill(pid_, SIGKILL);
    waitForEnd();
  }
  void waitForEnd() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// The id of a process that has exited: it names nobody now.
inline long endedProcessId() {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  return gone;
}
inline long parentProcessId() { return ::getppid(); }
// For a forked child: past `bytes` a write fails the way it does on a full
// disk, without a mount.
inline void limitFileSize(unsigned long long bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}
#endif

}  // namespace vexor::testing
