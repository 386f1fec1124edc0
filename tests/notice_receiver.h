// HTTP servers on 127.0.0.1 for the tests of notices: one that keeps what is
// POSTed to /notice, one that stands in for a chat service, keeping every
// request and answering as the service would, and one that takes heartbeat
// pings (GETs) as a push monitor does.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexor::testing {

class NoticeReceiver {
 public:
  struct Received {
    std::string body;
    std::string contentType;
  };

  // `replyStatus` is what every POST gets; `delay` holds each reply back.
  explicit NoticeReceiver(int replyStatus = 200, std::chrono::milliseconds delay = {}) {
    server_.Post("/notice", [this, replyStatus, delay](const httplib::Request& request,
                                                       httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        received_.push_back({request.body, request.get_header_value("Content-Type")});
      }
      std::this_thread::sleep_for(delay);
      response.status = replyStatus;
    });
    // Listening from here on: requests wait in the backlog until the loop runs.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~NoticeReceiver() {
    server_.stop();
    thread_.join();
  }
  NoticeReceiver(const NoticeReceiver&) = delete;
  NoticeReceiver& operator=(const NoticeReceiver&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/notice"; }

  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // True once `count` notices have come, false when the time is up first.
  bool waitFor(std::size_t count, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (received().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Received> received_;
};

// Any POST is kept; the answer (status, JSON body) comes from `answer`, which
// sees the request as it came.
class ServiceReceiver {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };
  struct Received {
    std::string path, target, body, contentType;
    httplib::Params params;
  };
  using Answerer = std::function<Answer(const httplib::Request&)>;

  explicit ServiceReceiver(Answerer answer, std::chrono::milliseconds delay = {}) {
    server_.Post(".*", [this, answer = std::move(answer), delay](const httplib::Request& request,
                                                              httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        received_.push_back({request.path, request.target, request.body,
                             request.get_header_value("Content-Type"), request.params});
      }
      std::this_thread::sleep_for(delay);
      const Answer reply = answer(request);
      response.status = reply.status;
      response.set_content(reply.body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop runs would be lost, and the destructor would
    // wait for ever on a server that was never asked anything.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ServiceReceiver() {
    server_.stop();
    thread_.join();
  }
  ServiceReceiver(const ServiceReceiver&) = delete;
  ServiceReceiver& operator=(const ServiceReceiver&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Received> received_;
};

// Keeps every GET: its path and its "fails" parameter. The n-th ping (from 1)
// gets `status(n)`; while held, pings wait unanswered until release().
class PingReceiver {
 public:
  struct Ping {
    std::string path, target, fails;
  };
  explicit PingReceiver(std::function<int(std::size_t n)> status = [](std::size_t) { return 200; })
      : status_(std::move(status)) {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      pings_.push_back({request.path, request.target, request.get_param_value("fails")});
      const std::size_t n = pings_.size();
      arrived_.notify_all();
      released_.wait(lock, [this] { return !held_; });
      response.status = status_(n);
      response.set_content("OK", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PingReceiver() {
    release();
    server_.stop();
    thread_.join();
  }
  PingReceiver(const PingReceiver&) = delete;
  PingReceiver& operator=(const PingReceiver&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Ping> pings() {
    std::lock_guard lock(mutex_);
    return pings_;
  }
  // True once `count` pings have come, false when the time is up first.
  bool waitFor(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [this, count] { return pings_.size() >= count; });
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    released_.notify_all();
  }

 private:
  const std::function<int(std::size_t)> status_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_, released_;
  std::vector<Ping> pings_;
  bool held_ = false;
};

}  // namespace vexor::testing
