// The connection a site run keeps open between its requests, so that
// consecutive requests to one server share one TCP connection and one TLS
// session instead of shaking hands each time. Both request engines use it
// when a request names one; a request that names none opens and closes its
// own connection. Each keeper belongs to one run (one thread), never to two.
#pragma once

#include <chrono>
#include <memory>

namespace vexor {

// False when VEXOR_CONNECTION_REUSE is "0" or connection reuse was switched
// off for this process (the runner's --no-connection-reuse): every request
// then gets a connection of its own, for a site behind a proxy that mishandles
// kept connections.
bool connectionReuseOn();
void switchOffConnectionReuse();

class ConnectionKeeper {
 public:
  // Keeps connections when connectionReuseOn() says so at construction.
  ConnectionKeeper();
  explicit ConnectionKeeper(bool keep);
  // Closes the kept connection.
  ~ConnectionKeeper();
  ConnectionKeeper(ConnectionKeeper&&) noexcept;
  ConnectionKeeper& operator=(ConnectionKeeper&&) noexcept;

  // Internal to the engines: the transfer handle that holds the connection,
  // made on first use; null when not keeping (or out of memory).
  void* transferHandle();
  // Internal to the engines: each hop over the handle tells how it ended.
  void noteHop(bool answered, bool onNewConnection);
  // Whether the kept connection has outlived a reply before (the server keeps
  // connections open) and carried one so lately that no idle time-out can be
  // closing it yet.
  bool answeredLately() const;

 private:
  struct HandleCleanup {
    void operator()(void* handle) const;
  };
  bool keep_ = false;
  std::unique_ptr<void, HandleCleanup> handle_;
  int answersOnConnection_ = 0;
  std::chrono::steady_clock::time_point lastAnswer_{};
};

}  // namespace vexor
