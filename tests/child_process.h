// A built program run as a child process with its standard streams on pipes,
// for the tests that start vexor-run or a helper tool. Every wait is bounded;
// a child still running at the end is killed. The starting, reading and
// stopping differ per platform and live in one header each.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "child_process_windows.h"
#else
#include "child_process_posix.h"
#endif

namespace vexor::testing {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `program` with `args` (UTF-8) and this process's environment,
  // less the variables named in `dropped`, plus the "NAME=value" entries of
  // `added`.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& added = {},
               const std::vector<std::string>& dropped = {}) {
    std::vector<std::string> environment = added;
    for (const std::string& entry : platform::currentEnvironment()) {
      const std::string name = entry.substr(0, entry.find('='));
      bool keep = true;
      for (const std::string& other : added)
        if (other.substr(0, other.find('=')) == name) keep = false;
      for (const std::string& other : dropped)
        if (other == name) keep = false;
      if (keep) environment.push_back(entry);
    }
    process_.start(program, args, environment);
  }
  ~ChildProcess() {
    if (!status_) process_.kill();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return process_.started(); }

  // The full path of a program on PATH, or "" when there is none.
  static std::string find(const std::string& name) { return platform::findProgram(name); }

  // Writes to standard input, closing it afterwards unless told to keep it.
  void writeInput(const std::string& text, bool thenClose = true) {
    process_.writeInput(text);
    if (thenClose) process_.closeInput();
  }

  // Reads output until `text` shows on stdout or the time is up.
  bool waitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return waitUntil([&text](const std::string& out) { return out.find(text) != std::string::npos; }, limit);
  }
  // Reads output until stdout so far satisfies `done` or the time is up.
  template <typename Done>
  bool waitUntil(Done done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done(out_)) {
      if (Clock::now() > deadline || !process_.read(deadline, out_, err_)) break;
    }
    return done(out_);
  }

  // Exit status, or -1 when the program did not end in time (it is then
  // killed). Output is read to the end first.
  int wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    process_.closeInput();
    const auto deadline = Clock::now() + limit;
    while (process_.read(deadline, out_, err_)) {
    }
    while (!status_) {
      status_ = process_.exitStatus();
      if (status_) break;
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return *status_;
  }

  // Asks the program to stop the way an operator would (SIGTERM; on Windows
  // the console's Ctrl-Break).
  void requestStop() { process_.requestStop(); }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  platform::Process process_;
  std::optional<int> status_;
  std::string out_, err_;
};

}  // namespace vexor::testing
