// An HTTPS server on 127.0.0.1 for the request-engine tests, run by the
// openssl command-line tool with a self-signed certificate for 127.0.0.1
// made on the spot. Trust it by pointing CURL_CA_BUNDLE at certificateFile().
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace test_http {

class TlsTestServer {
 public:
  // Without a canned reply it answers every request with openssl's status
  // page; with one, it sends those bytes to the first connection it accepts.
  explicit TlsTestServer(const std::string& cannedReply = {}) {
    char pattern[] = "/tmp/vexor_tls_XXXXXX";
    if (!mkdtemp(pattern)) return;
    directory_ = pattern;
    certificate_ = directory_ + "/cert.pem";
    const std::string key = directory_ + "/key.pem";
    const std::string makeCertificate =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + certificate_ + " >/dev/null 2>&1";
    if (std::system(makeCertificate.c_str()) != 0) return;
    start(key, cannedReply);
  }
  ~TlsTestServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (drain_.joinable()) drain_.join();
    if (input_ >= 0) ::close(input_);
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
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
  void start(const std::string& key, const std::string& cannedReply) {
    int toServer[2], fromServer[2];
    if (::pipe(toServer) != 0 || ::pipe(fromServer) != 0) return;
    const char* arguments[] = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", certificate_.c_str(),
                               "-key",    key.c_str(), cannedReply.empty() ? "-www" : nullptr, nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toServer[0], 0);
      ::dup2(fromServer[1], 1);
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 2);
      ::execvp("openssl", const_cast<char* const*>(arguments));
      ::_exit(127);
    }
    ::close(toServer[0]);
    ::close(fromServer[1]);
    input_ = toServer[1];
    // openssl forwards its standard input to the connection once one is up.
    if (!cannedReply.empty() && ::write(input_, cannedReply.data(), cannedReply.size()) < 0) return;
    port_ = readAcceptedPort(fromServer[0]);
    // Keep reading so openssl never blocks on a full pipe.
    drain_ = std::thread([fd = fromServer[0]] {
      char sink[4096];
      while (::read(fd, sink, sizeof sink) > 0) {
      }
      ::close(fd);
    });
  }

  // openssl prints "ACCEPT 127.0.0.1:<port>" once it listens.
  static int readAcceptedPort(int fd) {
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      char chunk[256];
      const ssize_t count = ::read(fd, chunk, sizeof chunk);
      if (count <= 0) return 0;
      output.append(chunk, static_cast<size_t>(count));
      const size_t accept = output.find("ACCEPT 127.0.0.1:");
      if (accept != std::string::npos && output.find('\n', accept) != std::string::npos) {
        return std::stoi(output.substr(accept + 17));
      }
    }
    return 0;
  }

  std::string directory_, certificate_;
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
  std::thread drain_;
};

// Makes the engines trust one extra certificate file for the scope's lifetime.
class TrustedCertificates {
 public:
  explicit TrustedCertificates(const std::string& file) { ::setenv("CURL_CA_BUNDLE", file.c_str(), 1); }
  ~TrustedCertificates() { ::unsetenv("CURL_CA_BUNDLE"); }
};

}  // namespace test_http
