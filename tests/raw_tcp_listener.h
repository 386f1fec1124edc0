// Loopback HTTP servers for the request-engine tests.
//
// RawTcpListener records every request exactly as its bytes arrived (header
// order and letter case intact, which a full HTTP server library does not
// keep) and answers from a handler that may also stall, trickle or misbehave.
// Every wait is bounded, and the destructor stops all connection threads.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_http {

// The socket calls that differ between POSIX and Winsock, in one place.
namespace sockets {
#ifdef _WIN32
using Handle = SOCKET;
inline const Handle invalid = INVALID_SOCKET;
inline constexpr int sendFlags = 0;
inline Handle open() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started ? ::socket(AF_INET, SOCK_STREAM, 0) : invalid;
}
inline void close(Handle handle) { ::closesocket(handle); }
inline int waitReadable(Handle handle, int milliseconds) {
  WSAPOLLFD waiting{handle, POLLIN, 0};
  return ::WSAPoll(&waiting, 1, milliseconds);
}
// An abortive close sends the reset; the handle is gone afterwards.
inline void reset(Handle& handle) {
  const linger abortive{1, 0};
  ::setsockopt(handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
  ::closesocket(handle);
  handle = invalid;
}
#else
using Handle = int;
inline constexpr Handle invalid = -1;
inline constexpr int sendFlags = MSG_NOSIGNAL;
inline Handle open() { return ::socket(AF_INET, SOCK_STREAM, 0); }
inline void close(Handle handle) { ::close(handle); }
inline int waitReadable(Handle handle, int milliseconds) {
  pollfd waiting{handle, POLLIN, 0};
  return ::poll(&waiting, 1, milliseconds);
}
// Dissolving the association sends the reset; the socket stays open.
inline void reset(Handle& handle) {
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  ::connect(handle, &unspecified, sizeof unspecified);
}
#endif
}  // namespace sockets

struct ReceivedRequest {
  std::string head;  // request line and header lines, each ending in CR LF
  std::string body;

  std::string requestLine() const { return head.substr(0, head.find("\r\n")); }
  // The request target: "/x?y" (or an absolute URL when sent to a proxy).
  std::string target() const {
    const std::string line = requestLine();
    const size_t first = line.find(' ');
    return line.substr(first + 1, line.rfind(' ') - first - 1);
  }
  std::vector<std::string> headerLines() const {
    std::vector<std::string> lines;
    size_t at = head.find("\r\n") + 2;
    for (size_t end; (end = head.find("\r\n", at)) != std::string::npos && end > at; at = end + 2) {
      lines.push_back(head.substr(at, end - at));
    }
    return lines;
  }
  // Header names in the order sent, without Host and Content-Length.
  std::vector<std::string> headerNames() const {
    std::vector<std::string> names;
    for (const std::string& line : headerLines()) {
      std::string name = line.substr(0, line.find(':'));
      if (name != "Host" && name != "Content-Length") names.push_back(name);
    }
    return names;
  }
  bool hasHeader(std::string_view name) const {
    for (const std::string& line : headerLines()) {
      if (line.size() > name.size() && line[name.size()] == ':' &&
          std::equal(name.begin(), name.end(), line.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return true;
      }
    }
    return false;
  }
};

// "HTTP/1.1 <status>" reply with Content-Length and Connection: close.
inline std::string httpReply(std::string_view status, std::string_view body, std::string_view extraHeaderLines = "") {
  std::string reply = "HTTP/1.1 " + std::string(status) + "\r\n";
  reply += extraHeaderLines;
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  reply += body;
  return reply;
}

class RawTcpListener;

class Connection {
 public:
  Connection(sockets::Handle fd, RawTcpListener& owner) : fd_(fd), owner_(owner) {}

  // Reads one request (head and Content-Length body) and records it.
  inline bool readRequest(ReceivedRequest& request);
  bool readExactly(size_t count, std::string& out) {
    while (buffer_.size() < count) {
      if (!receiveMore()) return false;
    }
    out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return true;
  }
  // False when the peer went away before everything was sent.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto sent = ::send(fd_, bytes.data(), static_cast<int>(bytes.size()), sockets::sendFlags);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }
  // Sleeps up to `seconds`, returning early when the listener shuts down.
  inline void pause(double seconds);
  // Aborts the connection with a reset, as a crashed peer or a middlebox does.
  void reset() {
    if (fd_ != sockets::invalid) sockets::reset(fd_);
  }
  // Ends the connection unless a reset already did.
  void close() {
    if (fd_ == sockets::invalid) return;
    ::shutdown(fd_, 2);  // both directions: SHUT_RDWR, SD_BOTH
    sockets::close(fd_);
    fd_ = sockets::invalid;
  }

 private:
  inline bool receiveMore();

  sockets::Handle fd_;
  RawTcpListener& owner_;
  std::string buffer_;
};

class RawTcpListener {
 public:
  using ConnectionHandler = std::function<void(Connection&)>;
  using ReplyHandler = std::function<std::string(const ReceivedRequest&)>;

  explicit RawTcpListener(ConnectionHandler handler) : handler_(std::move(handler)) {
    listenFd_ = sockets::open();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd_ == sockets::invalid || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
  }
  // One request per connection, answered with the handler's bytes.
  explicit RawTcpListener(ReplyHandler reply)
      : RawTcpListener(ConnectionHandler([reply = std::move(reply)](Connection& connection) {
          ReceivedRequest request;
          if (connection.readRequest(request)) connection.send(reply(request));
        })) {}

  ~RawTcpListener() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    acceptThread_.join();
    std::unique_lock lock(mutex_);
    workersDone_.wait(lock, [this] { return activeWorkers_ == 0; });
    sockets::close(listenFd_);
  }
  RawTcpListener(const RawTcpListener&) = delete;
  RawTcpListener& operator=(const RawTcpListener&) = delete;

  int port() const { return port_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path = "/") const { return "http://" + hostPort() + std::string(path); }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  size_t requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  // Connections accepted so far.
  int connectionCount() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  friend class Connection;

  void acceptLoop() {
    while (!isStopping()) {
      if (sockets::waitReadable(listenFd_, 50) <= 0) continue;
      const sockets::Handle fd = ::accept(listenFd_, nullptr, nullptr);
      if (fd == sockets::invalid) continue;
      std::lock_guard lock(mutex_);
      ++activeWorkers_;
      ++accepted_;
      // Detached so a long run (a benchmark) does not pile up finished
      // threads; the destructor waits for the count to reach zero instead.
      std::thread([this, fd] {
        Connection connection(fd, *this);
        handler_(connection);
        connection.close();
        std::lock_guard done(mutex_);
        --activeWorkers_;
        workersDone_.notify_all();
      }).detach();
    }
  }
  bool isStopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  ConnectionHandler handler_;
  sockets::Handle listenFd_ = sockets::invalid;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_, workersDone_;
  bool stopping_ = false;
  int activeWorkers_ = 0;
  int accepted_ = 0;
  std::thread acceptThread_;
  std::vector<ReceivedRequest> requests_;
};

// Gives up after 10 s without data, or at shutdown.
bool Connection::receiveMore() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!owner_.isStopping() && std::chrono::steady_clock::now() < deadline) {
    if (fd_ == sockets::invalid) return false;
    if (sockets::waitReadable(fd_, 50) <= 0) continue;
    char chunk[65536];
    const auto received = ::recv(fd_, chunk, sizeof chunk, 0);
    if (received <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(received));
    return true;
  }
  return false;
}

bool Connection::readRequest(ReceivedRequest& request) {
  size_t headEnd;
  while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!receiveMore()) return false;
  }
  request.head = buffer_.substr(0, headEnd + 2);
  buffer_.erase(0, headEnd + 4);
  size_t bodyLength = 0;
  for (const std::string& line : request.headerLines()) {
    if (line.size() > 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0) {
      bodyLength = std::stoul(line.substr(15));
    }
  }
  if (!readExactly(bodyLength, request.body)) return false;
  std::lock_guard lock(owner_.mutex_);
  owner_.requests_.push_back(request);
  return true;
}

void Connection::pause(double seconds) {
  std::unique_lock lock(owner_.mutex_);
  owner_.stopped_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return owner_.stopping_; });
}

// A port on 127.0.0.1 that nothing listens on (bound, then released).
inline int closedPort() {
  const sockets::Handle fd = sockets::open();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  sockets::close(fd);
  return ntohs(address.sin_port);
}

// Header lines as sent, without the two curl must add (Host, Content-Length).
inline std::vector<std::string> sentLines(const ReceivedRequest& request) {
  std::vector<std::string> lines;
  for (const std::string& line : request.headerLines()) {
    if (!line.starts_with("Host: ") && !line.starts_with("Content-Length: ")) lines.push_back(line);
  }
  return lines;
}

// A handler that answers every request with the same bytes.
inline RawTcpListener::ReplyHandler answer(std::string reply) {
  return [reply = std::move(reply)](const ReceivedRequest&) { return reply; };
}

}  // namespace test_http
