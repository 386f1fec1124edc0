#include "watch/heartbeat.h"

#include <algorithm>

#include "http/http_request.h"
#include "http/request_url.h"
#include "text/text_convert.h"
#include "watch/notify_file.h"
#include "watch/site_notices.h"

namespace vexor {
namespace {

// Less than this left is no time to send in.
constexpr std::chrono::milliseconds leastLimit{100};

// "" when it went through, else what went wrong, for the log.
std::string ping(const std::string& url, std::chrono::milliseconds limit) {
  HttpRequest request;
  request.url = url;
  request.addDefaultHeaders = false;
  request.headers = "User-Agent: vexor heartbeat";
  request.timeoutSeconds = request.totalSeconds = static_cast<int>((limit.count() + 999) / 1000);
  // A redirect would carry the token on to wherever it points.
  request.noRedirect = true;
  request.mergeReplyCookies = false;
  HttpReply reply;
  httpRequest(request, &reply);
  if (!reply.status.empty() && reply.status[0] == '2') return {};
  if (reply.status.empty()) return "no reply";
  // "404 Not Found" from the receiver, or the engine's own numbered error.
  const bool answered = reply.status[0] >= '1' && reply.status[0] <= '5';
  return (answered ? "HTTP " : "") + textToUtf8(reply.status);
}

}  // namespace

std::string maskedHeartbeatUrl(const std::string& url) {
  const std::string rebuilt = requestUrl(url);
  const std::string host = addressHost(url);
  if (rebuilt.empty() || host.empty()) return {};
  const std::string scheme = rebuilt.substr(0, rebuilt.find("://"));
  const auto path = rebuilt.find('/', scheme.size() + 3);
  const bool bare = path == std::string::npos || rebuilt.substr(path) == "/";
  return scheme + "://" + host + (bare ? "/" : "/****");
}

std::string heartbeatPingUrl(const std::string& url, int failures) {
  const std::string base = url.substr(0, url.find('#'));
  const char* joint = base.find('?') == std::string::npos              ? "?"
                      : base.ends_with('?') || base.ends_with('&') ? ""
                                                                     : "&";
  return base + joint + "fails=" + std::to_string(failures);
}

std::unique_ptr<Heartbeat> Heartbeat::start(const std::string& settingsDirectory, const Report& report) {
  const std::string url = readNotifyFile(settingsDirectory).heartbeatUrl;
  if (url.empty()) return nullptr;
  if (maskedHeartbeatUrl(url).empty()) {
    // The value itself may be a token with a typing error: not shown.
    if (report) report(textToUtf8(GBK("notify.ini 的 heartbeat 不是 http(s) 地址，不发送心跳")));
    return nullptr;
  }
  return std::make_unique<Heartbeat>(url, report);
}

Heartbeat::Heartbeat(std::string url, Report report, std::chrono::milliseconds limit,
                     std::function<Clock::time_point()> now)
    : url_(std::move(url)), report_(std::move(report)), limit_(limit), now_(std::move(now)), lastPing_(now_()) {}

Heartbeat::~Heartbeat() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  exitDeadline_ = Clock::now() + std::min<std::chrono::milliseconds>(limit_, exitWait);
  wake_.notify_all();
  // A ping under way at the deadline is cut short (within a second).
  if (worker_.joinable() && !done_.wait_until(lock, *exitDeadline_, [this] { return workerDone_; }))
    deadlinePassed_ = true;
  lock.unlock();
  if (worker_.joinable()) worker_.join();
}

void Heartbeat::runEnded(bool failed) {
  std::lock_guard lock(mutex_);
  ++runs_;
  if (failed) ++failures_;
  if (now_() - lastPing_ >= longestRound) queuePing();
}

void Heartbeat::roundEnded() {
  std::lock_guard lock(mutex_);
  if (runs_ > 0) queuePing();
}

void Heartbeat::queuePing() {
  pending_ = pending_.value_or(0) + failures_;
  runs_ = failures_ = 0;
  lastPing_ = now_();
  // Started by the first ping, from a run's thread in the runner: it then
  // shares the runs' blocked stop signals, which only the runner's waiter takes.
  if (!worker_.joinable()) worker_ = std::thread([this] { sendAll(); });
  wake_.notify_all();
}

std::optional<std::chrono::milliseconds> Heartbeat::nextLimit() {
  std::lock_guard lock(mutex_);
  if (!exitDeadline_) return limit_;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*exitDeadline_ - Clock::now());
  if (deadlinePassed_ || left < leastLimit) return std::nullopt;
  return std::min(limit_, left);
}

void Heartbeat::sendAll() {
  stopThisThreadsTransfersWhen(&deadlinePassed_);
  const std::string shown = maskedHeartbeatUrl(url_);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || pending_; });
    if (!pending_) break;
    const int failures = *pending_;
    pending_.reset();
    lock.unlock();
    const auto limit = nextLimit();
    const std::string problem = limit ? ping(heartbeatPingUrl(url_, failures), *limit) : std::string();
    std::string line;
    if (!limit || (!problem.empty() && deadlinePassed_)) {
      line = textToUtf8(GBK("心跳在退出前未能发出：")) + shown;
    } else if (!problem.empty()) {
      // Said once: a receiver that stays down must not fill the log round after round.
      if (!failing_)
        line = textToUtf8(GBK("心跳未能送达 ")) + shown + textToUtf8(GBK("：")) + problem +
               textToUtf8(GBK("（恢复前不再提示）"));
      failing_ = true;
    } else if (failing_) {
      line = textToUtf8(GBK("心跳已恢复送达 ")) + shown;
      failing_ = false;
    }
    if (!line.empty() && report_) report_(line);
    lock.lock();
  }
  stopThisThreadsTransfersWhen(nullptr);
  workerDone_ = true;
  done_.notify_all();
}

}  // namespace vexor
