// `vexor-run digest [--day YYYY-MM-DD] [--print [--channel NAME]] [--due]`,
// and the digest's timer under --repeat.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "command_line.h"
#include "memory/run_memory.h"

namespace vexor::headless {

// Prints the digest and sends it to the channels that take it. Without --day
// it is yesterday's and claims the day as the timers do, so a systemd timer
// and a desktop program on one folder send it once (a day already sent is
// printed, not sent again, and is no failure; a day no channel took gives
// its claim back); --day sends that day's whatever was sent before, as a
// person asked for it. Exit 0 when every channel took it, 1 otherwise (no
// channel for it included). --print only prints, cut as --channel's kind
// cuts it; --due runs one round of the timers (watch/digest_sending.h):
// exit 1 only when it tried and no channel took it.
int sendDigestNow(const CommandLine& line, const std::string& settingsPath);

// Under --repeat: a thread that sends each day's digest when it is due, as
// the desktop program does while it is open, until destroyed.
class RepeatedDigest {
 public:
  // `report` gets each delivery's and each problem's line (UTF-8), from the digest's thread.
  using Report = std::function<void(const std::string& line)>;
  RepeatedDigest(const std::string& settingsPath, RunMemory& memory, Report report);
  ~RepeatedDigest();
  RepeatedDigest(const RepeatedDigest&) = delete;
  RepeatedDigest& operator=(const RepeatedDigest&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vexor::headless
