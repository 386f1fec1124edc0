// An HTTP front on 127.0.0.1 that hands each request on to another server
// (the fake CMS) and its answer back. Before handing on a request that
// `races` picks, it calls `meanwhile` with the front's own admin address:
// what another program does while that request is under way, such as a twin
// row keeping a session of its own. Both run on the front's threads and may
// only read what was set before the front was made.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <thread>

namespace vexor::testing {

class ForwardingFront {
 public:
  ForwardingFront(int behindPort, std::function<bool(const httplib::Request&)> races,
                  std::function<void(const std::string& adminUrl)> meanwhile)
      : behindPort_(behindPort), races_(std::move(races)), meanwhile_(std::move(meanwhile)) {
    const auto forward = [this](const httplib::Request& request, httplib::Response& response) {
      if (races_ && races_(request) && meanwhile_) meanwhile_(adminUrl());
      httplib::Client behind("127.0.0.1", behindPort_);
      httplib::Headers headers;
      for (const char* name : {"Cookie", "X-Requested-With", "X-CSRF-Token", "Authorization"})
        if (request.has_header(name)) headers.emplace(name, request.get_header_value(name));
      const std::string target = request.target.empty() ? request.path : request.target;
      const httplib::Result answer =
          request.method == "POST"
              ? behind.Post(target, headers, request.body, request.get_header_value("Content-Type"))
              : behind.Get(target, headers);
      if (!answer) {
        response.status = 502;
        return;
      }
      response.status = answer->status;
      response.body = answer->body;
      for (const auto& [name, value] : answer->headers)
        if (name == "Set-Cookie" || name == "Location" || name == "Content-Type") response.headers.emplace(name, value);
    };
    server_.Get(".*", forward);
    server_.Post(".*", forward);
    port_ = server_.bind_to_any_port("127.0.0.1");
    listening_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ForwardingFront() {
    server_.stop();
    listening_.join();
  }
  ForwardingFront(const ForwardingFront&) = delete;
  ForwardingFront& operator=(const ForwardingFront&) = delete;

  std::string adminUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/admin.php"; }

 private:
  int behindPort_;
  std::function<bool(const httplib::Request&)> races_;
  std::function<void(const std::string&)> meanwhile_;
  httplib::Server server_;
  int port_ = 0;
  std::thread listening_;
};

}  // namespace vexor::testing
