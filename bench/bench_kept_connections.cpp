// One site run against an HTTPS CMS over a slow network, with a kept
// connection and with one connection per request, side by side: wall time per
// run, connections opened per run, and CPU time per request against a bare
// libcurl loop that sends the same requests over one reused handle (and the
// first engine sending them alone, which parts the transport's CPU time from
// the run's reading of the pages).
//
//   bench_kept_connections [--runs 3] [--pages 20] [--delay-ms 25] [--kept-only 1]
//
// --kept-only 1 makes only the runs with a kept connection, for a profiler.
// --delay-ms is the one-way delay (25 ms: a 50 ms round trip). The fake CMS
// serves HTTPS with a certificate this program makes with the openssl
// command, trusted through CURL_CA_BUNDLE. A relay in front of it holds every
// chunk for the one-way delay in each direction, and a new connection's first
// bytes for one round trip more, as a TCP handshake costs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_cms.h"
#include "http/http_request.h"
#include "pipeline/site_run.h"

namespace {

using namespace vexor;
using Clock = std::chrono::steady_clock;

struct Settings {
  int runs = 3;
  int pages = 20;
  int delayMs = 25;
  bool keptOnly = false;
};
constexpr int stationsPerSite = 2;

Settings parseArguments(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const int value = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--runs"))
      s.runs = value;
    else if (!std::strcmp(argv[i], "--pages"))
      s.pages = value;
    else if (!std::strcmp(argv[i], "--delay-ms"))
      s.delayMs = value;
    else if (!std::strcmp(argv[i], "--kept-only"))
      s.keptOnly = value != 0;
  }
  return s;
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// The calling thread's CPU time in the kernel.
double threadSystemSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A TCP relay on 127.0.0.1 that delays everything passing through it.
class DelayRelay {
 public:
  DelayRelay(int upstreamPort, int oneWayMs) : upstreamPort_(upstreamPort), delay_(oneWayMs) {
    listening_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listening_, 64) != 0 ||
        getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("relay");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~DelayRelay() {
    shutdown(listening_, SHUT_RDWR);
    acceptor_.join();
    close(listening_);
    // Connections end once both their ends have closed.
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, std::chrono::seconds(15), [this] { return active_ == 0; });
  }

  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  struct Chunk {
    Clock::time_point due;
    std::string bytes;  // empty: the sender's end
  };

  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
  }

  void acceptLoop() {
    for (;;) {
      const int client = accept(listening_, nullptr, nullptr);
      if (client < 0) return;
      const Clock::time_point acceptedAt = Clock::now();
      ++accepted_;
      {
        std::lock_guard lock(mutex_);
        ++active_;
      }
      std::thread([this, client, acceptedAt] {
        relay(client, acceptedAt);
        std::lock_guard lock(mutex_);
        --active_;
        idle_.notify_all();
      }).detach();
    }
  }

  static void sendAtOnce(int socket) {
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  void relay(int client, Clock::time_point acceptedAt) {
    const int upstream = socket(AF_INET, SOCK_STREAM, 0);
    sendAtOnce(client);
    sendAtOnce(upstream);
    const sockaddr_in address = loopback(upstreamPort_);
    if (connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      // The client's first bytes wait out the round trip of the handshake.
      std::thread towardsServer([&] { pump(client, upstream, acceptedAt + 2 * delay_); });
      pump(upstream, client, acceptedAt);
      towardsServer.join();
    }
    close(upstream);
    close(client);
  }

  // Reads from `from` as bytes arrive; a second thread writes each chunk to
  // `to` once its delay has passed, in order.
  void pump(int from, int to, Clock::time_point openFrom) {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Chunk> queue;
    std::thread writer([&] {
      for (;;) {
        Chunk chunk;
        {
          std::unique_lock lock(mutex);
          ready.wait(lock, [&] { return !queue.empty(); });
          chunk = std::move(queue.front());
          queue.pop_front();
        }
        std::this_thread::sleep_until(chunk.due);
        bool sent = !chunk.bytes.empty();
        for (std::string_view rest = chunk.bytes; sent && !rest.empty();) {
          const ssize_t count = send(to, rest.data(), rest.size(), MSG_NOSIGNAL);
          sent = count > 0;
          if (sent) rest.remove_prefix(static_cast<size_t>(count));
        }
        if (!sent) {
          shutdown(to, SHUT_WR);
          if (!chunk.bytes.empty()) shutdown(from, SHUT_RD);  // the reader stops too
          return;
        }
      }
    });
    char buffer[65536];
    for (;;) {
      const ssize_t count = recv(from, buffer, sizeof buffer, 0);
      Chunk chunk{std::max(Clock::now(), openFrom) + delay_, count > 0 ? std::string(buffer, count) : ""};
      {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(chunk));
      }
      ready.notify_one();
      if (count <= 0) break;
    }
    writer.join();
  }

  const int upstreamPort_;
  const std::chrono::milliseconds delay_;
  int listening_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_ = 0;
  std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;
  std::thread acceptor_;
};

class QuietHost : public RunHost {
 public:
  explicit QuietHost(SiteTable table) : table_(std::move(table)) {}
  void appendLog(const Text&) override {}
  void setSiteStatus(int, int, const Text&) override {}
  int siteIndexOfRow(int row) override { return row + 1; }
  std::optional<SiteRecord> siteRecord(int siteIndex) override { return table_[siteIndex - 1]; }
  StageOptions stageOptions() override { return {}; }
  void setTimerInterval(int, int) override {}

 private:
  const SiteTable table_;
};

struct Figures {
  double wall = 0;
  double cpu = 0;
  double system = 0;  // of cpu, in the kernel
  long requests = 0;
  long replyBytes = 0;  // bodies received, to show the loops do the same work
  int connections = 0;
  int complete = 0;
  void add(const Figures& other) {
    wall += other.wall;
    cpu += other.cpu;
    system += other.system;
    requests += other.requests;
    replyBytes += other.replyBytes;
    connections += other.connections;
    complete += other.complete;
  }
};

// The calling thread's wall, CPU and kernel time from construction to stop.
class Stopwatch {
 public:
  void stopInto(Figures& figures) const {
    figures.wall = secondsSince(start_);
    figures.cpu = threadCpuSeconds() - cpu_;
    figures.system = threadSystemSeconds() - system_;
  }

 private:
  const double cpu_ = threadCpuSeconds();
  const double system_ = threadSystemSeconds();
  const Clock::time_point start_ = Clock::now();
};

// The same address with the relay's port in place of the CMS's.
std::string throughRelay(std::string url, int cmsPort, int relayPort) {
  const std::string port = std::to_string(cmsPort);
  const std::size_t at = url.find(":" + port + "/");
  if (at != std::string::npos) url.replace(at + 1, port.size(), std::to_string(relayPort));
  return url;
}

Figures siteRun(fake::FakeCms& cms, int site, const DelayRelay& relay, const Presets& presets, bool reuse) {
  setenv("VEXOR_CONNECTION_REUSE", reuse ? "1" : "0", 1);
  QuietHost host({{"site" + std::to_string(site), throughRelay(cms.adminUrl(site), cms.port(), relay.port()),
                   cms.account(site), cms.password(site), 0, 0, "0#2$1#2"}});
  RunControl control;
  control.runningFlag = 1;
  Figures figures;
  const int connectionsBefore = relay.accepted();
  const Stopwatch stopwatch;
  figures.complete = runSite(0, host, control, presets).collectedEverything() ? 1 : 0;
  stopwatch.stopInto(figures);
  figures.connections = relay.accepted() - connectionsBefore;
  figures.requests = static_cast<long>(cms.site(site).requests().size());
  return figures;
}

size_t countBytes(char*, size_t size, size_t count, void* total) {
  *static_cast<long*>(total) += static_cast<long>(size * count);
  return size * count;
}

// The requests a site run sent, sent again by plain libcurl over one handle
// (its own cookie engine carrying the session). Not inlined, so that a
// profiler (callgrind --toggle-collect='*bareLoop*') can single it out.
[[gnu::noinline]] Figures bareLoop(const std::vector<fake::RecordedRequest>& requests, const std::string& origin,
                 const std::string& certificate) {
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_CAINFO, certificate.c_str());
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
  Figures figures;
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, countBytes);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &figures.replyBytes);
  const Stopwatch stopwatch;
  for (const fake::RecordedRequest& request : requests) {
    const std::string url = origin + request.path + (request.query.empty() ? "" : "?" + request.query);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (request.method == "POST") {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.c_str());
    } else {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    figures.requests += curl_easy_perform(handle) == CURLE_OK;
  }
  stopwatch.stopInto(figures);
  curl_easy_cleanup(handle);
  return figures;
}

// The same requests through the first engine over a kept connection: the
// transport's share of a site run, without the run's reading of the pages.
[[gnu::noinline]] Figures engineLoop(const std::vector<fake::RecordedRequest>& requests, const std::string& origin) {
  ConnectionKeeper keeper(true);
  Text cookies;
  Figures figures;
  const Stopwatch stopwatch;
  for (const fake::RecordedRequest& recorded : requests) {
    HttpRequest request;
    request.url = origin + recorded.path + (recorded.query.empty() ? "" : "?" + recorded.query);
    request.method = recorded.method == "POST" ? HttpMethod::post : HttpMethod::get;
    request.body = recorded.body;
    request.cookies = &cookies;
    request.connections = &keeper;
    HttpReply reply;
    httpRequest(request, &reply);
    if (cookies.empty()) cookies = reply.responseCookies;
    figures.requests += reply.status == "200 OK";
    figures.replyBytes += static_cast<long>(reply.rawBody.size());
  }
  stopwatch.stopInto(figures);
  return figures;
}

bool makeCertificate(const std::string& directory) {
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                              "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                              directory + "/key.pem -out " + directory + "/cert.pem 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

void printRow(const char* name, const Figures& total, int runs) {
  const double requests = std::max(1L, total.requests);
  std::printf("  %-22s %10.2f s %14.1f %14.0f us %12.0f us", name, total.wall / runs,
              static_cast<double>(total.connections) / runs, total.cpu * 1e6 / requests,
              total.system * 1e6 / requests);
  // The site runs' replies are read by the run itself and not counted here.
  if (total.replyBytes > 0) std::printf(" %13.0f B", total.replyBytes / requests);
  std::printf("\n");
}

double cpuPerRequest(const Figures& figures) { return figures.cpu / std::max(1L, figures.requests); }

void printSpread(const char* name, std::vector<double> ratios) {
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  const std::size_t middle = ratios.size() / 2;
  const double median = ratios.size() % 2 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
  std::printf("%s: median %.2f, lowest %.2f, highest %.2f\n", name, median, ratios.front(), ratios.back());
}

}  // namespace

int main(int argc, char** argv) {
  const Settings s = parseArguments(argc, argv);
  char directoryTemplate[] = "/tmp/bench_kept_XXXXXX";
  const char* directory = mkdtemp(directoryTemplate);
  if (!directory || !makeCertificate(directory)) {
    std::fprintf(stderr, "cannot make a certificate with the openssl command\n");
    return 1;
  }
  const std::string certificate = std::string(directory) + "/cert.pem";
  setenv("CURL_CA_BUNDLE", certificate.c_str(), 1);

  fake::FakeCmsOptions options;
  options.siteCount = 1 + 2 * (s.runs + 1);
  options.collectionPages = s.pages;
  options.threads = 16;
  options.certificateFile = certificate;
  options.keyFile = std::string(directory) + "/key.pem";
  Figures kept, perRequest, bare, engine;
  // Kept run and engine loop against the bare loop of the same round: the
  // machine's state drifts less within a round than across the whole run.
  std::vector<double> keptRoundRatios, engineRoundRatios;
  {
    fake::FakeCms cms(options);
    DelayRelay relay(cms.port(), s.delayMs);
    Presets presets;
    for (int i = 0; i < stationsPerSite; ++i)
      presets.resourceStations.push_back({"station" + std::to_string(i), cms.stationUrl(i)});

    // Each round makes one of each in turn, so all meet the machine in the
    // same state (CPU time spent in the kernel moves with it).
    const std::string origin = "https://127.0.0.1:" + std::to_string(relay.port());
    // Round 0 only warms up what a process sets up once (libraries, TLS
    // context, converters) and is not counted.
    for (int run = 0; run <= s.runs; ++run) {
      const auto count = [&](Figures& total, const Figures& figures) {
        if (run > 0) total.add(figures);
      };
      const Figures keptRun = siteRun(cms, 1 + 2 * run, relay, presets, true);
      count(kept, keptRun);
      if (s.keptOnly) continue;
      count(perRequest, siteRun(cms, 2 + 2 * run, relay, presets, false));
      const std::vector<fake::RecordedRequest> requests = cms.site(1 + 2 * run).requests();
      const int connectionsBefore = relay.accepted();
      Figures loop = bareLoop(requests, origin, certificate);
      loop.connections = relay.accepted() - connectionsBefore;
      count(bare, loop);
      const int engineConnectionsBefore = relay.accepted();
      Figures engineRun = engineLoop(requests, origin);
      engineRun.connections = relay.accepted() - engineConnectionsBefore;
      count(engine, engineRun);
      if (run > 0) {
        keptRoundRatios.push_back(cpuPerRequest(keptRun) / cpuPerRequest(loop));
        engineRoundRatios.push_back(cpuPerRequest(engineRun) / cpuPerRequest(loop));
      }
    }
  }
  std::filesystem::remove_all(directory);

  const long perRun = kept.requests / s.runs;
  std::printf("HTTPS site run: sign-in, source list, %d stations x %d pages (%ld requests), one-way delay %d ms "
              "(round trip %d ms), %d runs each\n",
              stationsPerSite, s.pages, perRun, s.delayMs, 2 * s.delayMs, s.runs);
  std::printf("  %-22s %12s %14s %17s %15s %15s\n", "", "wall per run", "connections", "CPU per request",
              "of it, kernel", "reply body");
  printRow("kept connection", kept, s.runs);
  printRow("connection per request", perRequest, s.runs);
  printRow("bare libcurl loop", bare, s.runs);
  printRow("httpRequest loop, kept", engine, s.runs);
  std::printf("sites fully collected   %d of %d kept, %d of %d per request; requests OK: bare loop %ld, httpRequest "
              "loop %ld of %ld\n",
              kept.complete, s.runs, perRequest.complete, s.runs, bare.requests, engine.requests, kept.requests);
  const double wallRatio = kept.wall / perRequest.wall;
  const double connections = static_cast<double>(kept.connections) / s.runs;
  const double cpuRatio = (kept.cpu / kept.requests) / (bare.cpu / std::max(1L, bare.requests));
  std::printf("kept / per request, wall time     %.2f  (target <= 0.50)\n", wallRatio);
  std::printf("connections per kept run          %.1f  (target <= 3)\n", connections);
  std::printf("CPU per request, kept / bare loop %.2f  (target <= 1.25)\n", cpuRatio);
  std::printf("  of which the transport (httpRequest loop / bare loop) %.2f\n",
              (engine.cpu / std::max(1L, engine.requests)) / (bare.cpu / std::max(1L, bare.requests)));
  printSpread("CPU per request, kept / bare loop, round by round", keptRoundRatios);
  printSpread("  httpRequest loop / bare loop, round by round", engineRoundRatios);
  return kept.complete == s.runs && perRequest.complete == s.runs ? 0 : 1;
}
