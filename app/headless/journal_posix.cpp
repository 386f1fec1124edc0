// The journal on Linux: a datagram a line to systemd's socket.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "journal.h"
#include "platform/platform.h"

namespace vexor::headless {

std::unique_ptr<Journal> Journal::ifStandardOutputIsJournal() {
  // "device:inode" of the stream systemd connected standard output to; a
  // redirected output no longer matches.
  const std::string stream = environmentVariable("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  if (stream.empty() || std::sscanf(stream.c_str(), "%llu:%llu", &device, &inode) != 2) return nullptr;
  struct stat out {};
  if (fstat(STDOUT_FILENO, &out) != 0 || out.st_dev != device || out.st_ino != inode) return nullptr;
  return at(socketPath);
}

std::unique_ptr<Journal> Journal::at(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return nullptr;
  const int sending = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sending < 0) return nullptr;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (connect(sending, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(sending);
    return nullptr;
  }
  return std::unique_ptr<Journal>(new Journal(sending));
}

Journal::~Journal() {
  if (socket_ >= 0) close(socket_);
}

bool Journal::send(const std::string& message, const std::vector<std::pair<std::string, std::string>>& fields) {
  const std::string entry = journalEntry(message, fields);
  // An entry too large for a datagram goes to standard output as before.
  return ::send(socket_, entry.data(), entry.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(entry.size());
}

}  // namespace vexor::headless
