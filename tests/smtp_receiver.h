// A mail server of a few lines on 127.0.0.1 for the tests of the mail
// channel and of what mail gets: it keeps every command and message.
#pragma once

#include <sodium.h>

#include <mutex>
#include <string>
#include <vector>

#include "raw_tcp_listener.h"

namespace vexor::testing {

inline std::string fromBase64(const std::string& text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.c_str(), text.size(),
                        "\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return "(not Base64)";
  bytes.resize(length);
  return bytes;
}

// A mail server of a few lines on 127.0.0.1: PLAIN sign-in for one account,
// STARTTLS offered or not (and refused either way: it has no TLS), and every
// command and message kept.
class SmtpReceiver {
 public:
  SmtpReceiver(std::string account, std::string password, bool offerStartTls = false)
      : listener_([this, account, password, offerStartTls](test_http::Connection& connection) {
          const auto readLine = [&connection](std::string& line) {
            line.clear();
            for (std::string c; !line.ends_with("\r\n");) {
              if (!connection.readExactly(1, c)) return false;
              line += c;
            }
            line.resize(line.size() - 2);
            return true;
          };
          connection.send("220 receiver ESMTP\r\n");
          for (std::string line; readLine(line);) {
            keep(line);
            if (line.starts_with("EHLO")) {
              connection.send(std::string("250-receiver\r\n") + (offerStartTls ? "250-STARTTLS\r\n" : "") +
                              "250-AUTH PLAIN\r\n250 8BITMIME\r\n");
            } else if (line.starts_with("STARTTLS")) {
              connection.send("454 4.7.0 TLS not available\r\n");
            } else if (line.starts_with("AUTH PLAIN")) {
              std::string credentials = line.size() > 11 ? line.substr(11) : "";
              if (credentials.empty()) {
                connection.send("334 \r\n");
                if (!readLine(credentials)) return;
              }
              const bool good = fromBase64(credentials) == std::string(1, '\0') + account + '\0' + password;
              connection.send(good ? "235 2.7.0 Authentication successful\r\n"
                                   : "535 5.7.8 Authentication credentials invalid\r\n");
            } else if (line.starts_with("MAIL FROM:") || line.starts_with("RCPT TO:")) {
              connection.send("250 2.1.0 Ok\r\n");
            } else if (line == "DATA") {
              connection.send("354 End data with <CR><LF>.<CR><LF>\r\n");
              std::string data;
              for (std::string dataLine; readLine(dataLine) && dataLine != ".";) data += dataLine + "\r\n";
              {
                std::lock_guard lock(mutex_);
                messages_.push_back(data);
              }
              connection.send("250 2.0.0 Ok: queued\r\n");
            } else if (line == "QUIT") {
              connection.send("221 2.0.0 Bye\r\n");
              return;
            } else {
              connection.send("502 5.5.2 Error: command not recognized\r\n");
            }
          }
        }) {}

  int port() const { return listener_.port(); }
  std::vector<std::string> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  void keep(const std::string& line) {
    std::lock_guard lock(mutex_);
    commands_.push_back(line);
  }
  std::mutex mutex_;
  std::vector<std::string> commands_, messages_;
  test_http::RawTcpListener listener_;  // last: its threads stop before the rest goes
};

}  // namespace vexor::testing
