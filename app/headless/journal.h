// The systemd journal's own protocol, for lines that carry fields beside
// their text (SITE=, so `journalctl SITE=…` follows one site). Used only when
// standard output is a journal stream already (systemd says so in
// JOURNAL_STREAM); elsewhere the runner prints as ever. One file per
// platform: journal_posix.cpp, journal_windows.cpp (which has no journal).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vexor::headless {

class Journal {
 public:
  // systemd's socket for native entries.
  static constexpr const char* socketPath = "/run/systemd/journal/socket";

  // A journal when standard output is one, else null.
  static std::unique_ptr<Journal> ifStandardOutputIsJournal();
  // A journal at `path` whatever standard output is; null when it cannot be opened.
  static std::unique_ptr<Journal> at(const std::string& path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // One entry: MESSAGE (UTF-8, line breaks kept), the fields given (names of
  // capitals, digits and '_'), PRIORITY 6 and SYSLOG_IDENTIFIER vexor-run.
  // False when the journal did not take it; the caller prints it instead.
  bool send(const std::string& message, const std::vector<std::pair<std::string, std::string>>& fields);

 private:
  explicit Journal(int socket) : socket_(socket) {}
  int socket_ = -1;
};

// An entry in the native protocol's form: every field as NAME, a line break,
// its length in 8 bytes little-endian, the value and a line break, so values
// may hold line breaks.
std::string journalEntry(const std::string& message, const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace vexor::headless
