#include "http/connection_keeper.h"

#include <curl/curl.h>

#include <atomic>

#include "platform/platform.h"

namespace vexor {

namespace {
std::atomic<bool> switchedOff{false};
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

void ConnectionKeeper::HandleCleanup::operator()(void* handle) const { curl_easy_cleanup(handle); }

}  // namespace vexor
