// An HTTPS server on 127.0.0.1 for the request-engine tests, run by the
// openssl command-line tool with a self-signed certificate for 127.0.0.1
// made on the spot. Trust it by pointing CURL_CA_BUNDLE at certificateFile().
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "child_process.h"
#include "temp_directory.h"
#include "test_platform.h"

namespace test_http {

class TlsTestServer {
 public:
  // Without a canned reply it answers every request with openssl's status
  // page; with one, it sends those bytes to the first connection it accepts.
  explicit TlsTestServer(const std::string& cannedReply = {}) {
    const std::string openssl = vexor::testing::ChildProcess::find("openssl");
    if (openssl.empty() || directory_.path().empty()) return;
    certificate_ = directory_.file("cert.pem");
    const std::string key = directory_.file("key.pem");
    vexor::testing::ChildProcess makeCertificate(
        openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                  "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                  "-out", certificate_});
    if (makeCertificate.wait(std::chrono::seconds(60)) != 0) return;

    std::vector<std::string> arguments{"s_server", "-accept", "127.0.0.1:0", "-cert", certificate_, "-key", key};
    if (cannedReply.empty()) arguments.push_back("-www");
    server_ = std::make_unique<vexor::testing::ChildProcess>(openssl, arguments);
    // openssl forwards its standard input to the connection once one is up.
    if (!cannedReply.empty()) server_->writeInput(cannedReply, false);
    port_ = acceptedPort();
  }
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  const std::string& certificateFile() const { return certificate_; }

 private:
  // openssl prints "ACCEPT 127.0.0.1:<port>" once it listens.
  int acceptedPort() {
    constexpr std::string_view prefix = "ACCEPT 127.0.0.1:";
    const bool listening = server_->waitUntil(
        [&](const std::string& out) {
          const std::size_t at = out.find(prefix);
          return at != std::string::npos && out.find('\n', at) != std::string::npos;
        },
        std::chrono::seconds(20));
    if (!listening) return 0;
    return std::stoi(server_->out().substr(server_->out().find(prefix) + prefix.size()));
  }

  vexor::testing::TempDirectory directory_;
  std::string certificate_;
  std::unique_ptr<vexor::testing::ChildProcess> server_;
  int port_ = 0;
};

// Makes the engines trust one extra certificate file for the scope's lifetime.
class TrustedCertificates {
 public:
  explicit TrustedCertificates(const std::string& file) {
    vexor::testing::setEnvironment("CURL_CA_BUNDLE", file);
  }
  ~TrustedCertificates() { vexor::testing::unsetEnvironment("CURL_CA_BUNDLE"); }
};

}  // namespace test_http
