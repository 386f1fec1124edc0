/*
 * Starts commands through /bin/sh, hands them their input over a pipe and polls until they exit or
 * their time is up. Both public functions go through one helper whose empty string means exit
 * status 0, so the lookup only tests for emptiness. The write end must be closed before the wait
 * begins, or a command reading to end of file would not finish.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/child_command.h"

extern char** environ;

namespace vexor {
namespace {

// In a process group of its own, so an overdue command goes with its children.
std::string runCommand(const std::vector<std::string>& argv, const std::string& input,
                       std::chrono::milliseconds limit) {
  int toChild[2];
  // Close-on-exec keeps the write end out of the child, which would otherwise hold its own input
  // open; the copy made on descriptor 0 below survives the exec.
  if (pipe2(toChild, O_CLOEXEC) != 0) return "no pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The runner keeps its stop signals blocked for its own waiter thread.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int number : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Group 0 makes the child's pid its group id, which the kill of -child below relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(toChild[0]);
  if (spawned != 0) {
    close(toChild[1]);
    return std::string("cannot start: ") + std::strerror(spawned);
  }
  // A command that does not read its input must neither block us nor end
  // the program with SIGPIPE: its exit status tells what went wrong.
  fcntl(toChild[1], F_SETFL, O_NONBLOCK);
  sigset_t pipeSignal, before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  if (!input.empty() && write(toChild[1], input.data(), input.size()) < 0 && errno == EPIPE) {
    // The zero timeout takes the pending SIGPIPE without waiting, before the old mask is restored
    // and could deliver it.
    const timespec now{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(toChild[1]);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-child, SIGKILL);
      // Reaps the killed shell so that no zombie stays behind.
      waitpid(child, &status, 0);
      // Rounds up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2.
      return "did not finish within " + std::to_string((limit.count() + 999) / 1000) + " s; stopped";
    }
    usleep(20'000);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended by signal " + std::to_string(WTERMSIG(status));
}

}  // namespace

std::string runShellCommand(const std::string& commandLine, const std::string& input,
                            std::chrono::milliseconds limit) {
  return runCommand({"/bin/sh", "-c", commandLine}, input, limit);
}

bool shellFindsProgram(const std::string& program) {
  // The name travels as $1 ("sh" fills $0), so spaces or quotes in it are not parsed as shell
  // text.
  return runCommand({"/bin/sh", "-c", "command -v \"$1\" >/dev/null", "sh", program}, "",
                    std::chrono::seconds(5))
      .empty();
}

}  // namespace vexor
