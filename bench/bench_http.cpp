// What the first request engine costs on top of libcurl itself: sequential
// GETs of a small reply from a loopback server, once through httpRequest and
// once through a bare libcurl loop with a new handle per request and the same
// options. Two replies the admin client meets: an HTML page declaring UTF-8
// (sniffed and re-decoded) and a JSON reply (no meta tag). Prints
// client-thread CPU time and wall time per request and the ratios (target: at
// most 1.25).
//
//   bench_http [requests per round, default 2000]
#include <curl/curl.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "http/http_request.h"
#include "tests/raw_tcp_listener.h"

namespace {

using namespace vexor;

// The title holds non-ASCII UTF-8 bytes, so re-decoding has something to convert; the 1500 x
// characters pad the body with plain ASCII.
const std::string htmlPage =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
    "<title>\xE7\xAE\xA1\xE7\x90\x86\xE5\x90\x8E\xE5\x8F\xB0</title></head><body>" +
    std::string(1500, 'x') + "</body></html>";
const std::string jsonReply = "{\"code\":1,\"msg\":\"\xE6\x95\xB0\xE6\x8D\xAE\",\"list\":[" + std::string(1500, '1') + "]}";

// A name with nothing after the colon tells libcurl to leave that header out, so Expect and
// Proxy-Connection are not sent.
const char* sameHeaderLines[] = {
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)",
    "Accept: text/html, application/xhtml+xml, */*",
    "Accept-Encoding: identity",
    "Accept-Language: zh-cn",
    "Cache-Control: no-cache",
    "Cookie: PHPSESSID=abc123; admin=1",
    "Expect:",
    "Proxy-Connection:",
};

// Serves headers and body alike; target is the string set for each. Returning anything but the
// full byte count would make libcurl fail the transfer.
size_t appendTo(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Zero lets the transfer go on; any work done here would add to the bare loop's cost.
int keepGoing(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return 0; }

void bareCurlGet(const std::string& url) {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const char* line : sameHeaderLines) headers = curl_slist_append(headers, line);
  std::string headerBlock, body;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // With these two options each request opens and closes its own connection, so connection setup
  // is part of the measured cost.
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  // An empty string turns proxies off even when the environment names one, which keeps the
  // loopback requests direct.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
  // Together with the next option: give up when the transfer stays below 1 byte per second for 30
  // seconds.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, appendTo);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &headerBlock);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendTo);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  // libcurl calls the progress function only while this is 0.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, keepGoing);
  // A failed or empty reply ends the whole benchmark, because a quick failure would otherwise
  // count as a cheap request.
  if (curl_easy_perform(handle) != CURLE_OK || body.empty()) std::abort();
  // libcurl does not copy the header list, so it can be freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
}

// Sends the same cookies as the bare loop. The text is built anew for each call, so no change made
// through the pointer reaches the next request.
void engineGet(const std::string& url) {
  Text cookies = "PHPSESSID=abc123; admin=1";
  HttpRequest request;
  request.url = url;
  request.cookies = &cookies;
  if (httpRequest(request).empty()) std::abort();
}

struct Cost {
  double cpuMicros, wallMicros;
};

// Counts the calling thread alone, so work the listener does on other threads stays out.
double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Averages over the requests, in microseconds: 0.05 s of CPU time over 2000 requests gives 25. The
// count must be at least 1, which main ensures.
Cost measure(const std::function<void(const std::string&)>& get, const std::string& url, int requests) {
  const double cpuStart = threadCpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  for (int i = 0; i < requests; ++i) get(url);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  return {(threadCpuSeconds() - cpuStart) * 1e6 / requests, wall * 1e6 / requests};
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; with five
// rounds, index 2 is the true middle.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The listener's callback holds the reply by reference, so the reply must outlive the server.
void compare(const char* name, const std::string& reply, int requests) {
  constexpr int rounds = 5;
  test_http::RawTcpListener server(
      [&reply](const test_http::ReceivedRequest&) { return test_http::httpReply("200 OK", reply); });
  const std::string url = server.url("/admin/index/index.html");
  engineGet(url);  // warm-up: first-use initialisation stays out of the figures
  bareCurlGet(url);
  std::vector<double> engineCpu, engineWall, bareCpu, bareWall;
  for (int round = 0; round < rounds; ++round) {  // interleaved so load drifts hit both alike
    const Cost engine = measure(engineGet, url, requests);
    const Cost bare = measure(bareCurlGet, url, requests);
    engineCpu.push_back(engine.cpuMicros);
    engineWall.push_back(engine.wallMicros);
    bareCpu.push_back(bare.cpuMicros);
    bareWall.push_back(bare.wallMicros);
  }
  std::printf("%s, %zu bytes: %d requests x %d rounds (medians)\n", name, reply.size(), requests, rounds);
  std::printf("  %-12s %12s %12s\n", "", "cpu us/req", "wall us/req");
  std::printf("  %-12s %12.1f %12.1f\n", "httpRequest", median(engineCpu), median(engineWall));
  std::printf("  %-12s %12.1f %12.1f\n", "bare curl", median(bareCpu), median(bareWall));
  // Divides the medians rather than taking a median of per-round ratios: 50 us against 40 us
  // prints 1.25. The target is only printed and does not affect the exit status.
  std::printf("  %-12s %12.2f %12.2f   (target <= 1.25)\n", "ratio", median(engineCpu) / median(bareCpu),
              median(engineWall) / median(bareWall));
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, which becomes 1 request per round, as do 0 and
  // negative counts.
  const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  compare("HTML page declaring utf-8", htmlPage, requests);
  compare("JSON reply", jsonReply, requests);
  return 0;
}
