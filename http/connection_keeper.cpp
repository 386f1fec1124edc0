#include "http/connection_keeper.h"

#include <curl/curl.h>

#include <atomic>

#include "platform/platform.h"

namespace vexor {

namespace {
std::atomic<bool> switchedOff{false};

// Servers close idle connections after seconds (5 s is the common default,
// 1 s the least seen); a request following its reply within half a second
// cannot meet that close on its way.
constexpr std::chrono::milliseconds lately{500};
}  // namespace

bool connectionReuseOn() {
  if (switchedOff.load()) return false;
  return environmentVariable("VEXOR_CONNECTION_REUSE") != "0";
}

void switchOffConnectionReuse() { switchedOff.store(true); }

ConnectionKeeper::ConnectionKeeper() : ConnectionKeeper(connectionReuseOn()) {}
ConnectionKeeper::ConnectionKeeper(bool keep) : keep_(keep) {}
ConnectionKeeper::~ConnectionKeeper() = default;
ConnectionKeeper::ConnectionKeeper(ConnectionKeeper&&) noexcept = default;
ConnectionKeeper& ConnectionKeeper::operator=(ConnectionKeeper&&) noexcept = default;

void* ConnectionKeeper::transferHandle() {
  if (keep_ && !handle_) handle_.reset(curl_easy_init());
  return handle_.get();
}

void ConnectionKeeper::noteHop(bool answered, bool onNewConnection) {
  if (!answered) {
    answersOnConnection_ = 0;
    return;
  }
  answersOnConnection_ = onNewConnection ? 1 : answersOnConnection_ + 1;
  lastAnswer_ = std::chrono::steady_clock::now();
}

bool ConnectionKeeper::answeredLately() const {
  return handle_ && answersOnConnection_ >= 2 && std::chrono::steady_clock::now() - lastAnswer_ < lately;
}

void ConnectionKeeper::HandleCleanup::operator()(void* handle) const { curl_easy_cleanup(handle); }

}  // namespace vexor
