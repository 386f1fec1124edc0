#include "watch/site_notices.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/child_command.h"
#include "sites/address_credentials.h"
#include "http/http_request.h"
#include "text/text_convert.h"
#include "watch/json_text.h"
#include "watch/log_file.h"
#include "watch/notify_file.h"
#include "platform/platform.h"

namespace vexor {
namespace {

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Rounds up, so a short limit never becomes 0: 100 ms gives 1099 / 1000 = 1 second, and 1100 ms
// gives 2. A request may therefore run up to nearly a second past the exact limit.
long long wholeSeconds(std::chrono::milliseconds time) { return (time.count() + 999) / 1000; }

struct UrlParts {
  std::string scheme, host, port;
};

// Gives nullopt when libcurl cannot parse the URL. With flags 0 it does not guess a missing
// scheme, so a bare host name is rejected too.
std::optional<UrlParts> splitUrl(const std::string& url) {
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<UrlParts> parts;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    parts.emplace();
    const auto part = [handle](CURLUPart which) {
      char* value = nullptr;
      std::string text;
      if (curl_url_get(handle, which, &value, 0) == CURLUE_OK && value) text = value;
      // The string belongs to libcurl and is released here once copied. A part the URL lacks, such
      // as a port that was not written out, stays an empty text.
      curl_free(value);
      return text;
    };
    parts->scheme = part(CURLUPART_SCHEME);
    parts->host = part(CURLUPART_HOST);
    parts->port = part(CURLUPART_PORT);
  }
  curl_url_cleanup(handle);
  return parts;
}

// Returns an empty string on success, otherwise a short reason. Success means a status beginning
// with 2; redirects are not followed, so a 302 is a failure. The reply's status decides, not
// httpRequest's return value.
std::string postJson(const std::string& url, const std::string& json, std::chrono::milliseconds limit) {
  HttpRequest request;
  request.url = url;
  request.method = HttpMethod::post;
  request.addDefaultHeaders = false;
  request.headers = "Content-Type: application/json; charset=utf-8\r\nUser-Agent: vexor-run";
  request.bodyBytes = json;
  request.timeoutSeconds = request.totalSeconds = static_cast<int>(wholeSeconds(limit));
  request.noRedirect = true;
  request.mergeReplyCookies = false;
  HttpReply reply;
  httpRequest(request, &reply);
  if (!reply.status.empty() && reply.status[0] == '2') return {};
  return reply.status.empty() ? "no reply" : textToUtf8(reply.status);
}

// Splits at the first blank without understanding quotes: "/opt/my tool" -x gives the word
// "/opt/my with its opening quote. dropUnusableTargets allows for that.
std::string firstWord(const std::string& command) {
  const std::string trimmed = trim(command);
  return trimmed.substr(0, trimmed.find_first_of(" \t"));
}

}  // namespace

NoticeTargets noticeTargets(const std::string& settingsDirectory, const NoticeTargets& fromCommandLine) {
  NoticeTargets targets;
  // A missing file needs no special case: the first getline fails and the targets stay empty.
  std::ifstream file(fsPath(settingsDirectory + "/notify.ini"));
  bool inChannel = false;  // a channel's own url is not a target
  for (std::string line; std::getline(file, line);) {
    if (trim(line).starts_with("[")) inChannel = isChannelSectionLine(line);
    const auto equals = line.find('=');
    if (equals == std::string::npos || inChannel) continue;
    const std::string key = trim(line.substr(0, equals));
    // The value is everything after the first '=', so one that contains '=' itself survives whole.
    // If a key is repeated, the last line wins.
    if (key == "url") targets.url = trim(line.substr(equals + 1));
    if (key == "command") targets.command = trim(line.substr(equals + 1));
  }
  // Only a non-empty value overrides, so the command line can replace a target of the file but
  // cannot switch it off.
  if (!fromCommandLine.url.empty()) targets.url = fromCommandLine.url;
  if (!fromCommandLine.command.empty()) targets.command = fromCommandLine.command;
  return targets;
}

bool saveNoticeTargets(const std::string& settingsDirectory, const NoticeTargets& targets,
                       std::string& reason) {
  const std::string path = settingsDirectory + "/notify.ini";
  std::string before;
  readWholeFile(path, before);  // none yet: a new file
  // The targets' lines go where the lines before the first channel end; the
  // channels' sections stay as they are.
  std::string after, rest;
  bool inChannel = false;
  std::istringstream lines(before);
  for (std::string line; std::getline(lines, line);) {
    if (trim(line).starts_with("[")) inChannel = isChannelSectionLine(line);
    const auto equals = line.find('=');
    const std::string key = equals == std::string::npos ? "" : trim(line.substr(0, equals));
    // Drops the same lines that noticeTargets would read, even those in an ordinary section after
    // a channel. If one stayed there, it would come after the new line and win at the next
    // reading.
    if (!inChannel && (key == "url" || key == "command")) continue;
    (inChannel || !rest.empty() ? rest : after) += line + "\n";
  }
  // One line each: a line break typed into a value must not start a key of its own.
  const auto oneLine = [](const std::string& value) { return trim(value.substr(0, value.find_first_of("\r\n"))); };
  // Trailing blank lines are cut to put the targets right below the kept lines, and one blank line
  // is added again before the channels. Without the cut, each save would add another.
  if (!rest.empty()) {
    while (after.ends_with("\n\n")) after.pop_back();
  }
  // oneLine keeps what comes before the first line break, so "a\ncommand = b" is saved as just
  // "a".
  if (const std::string url = oneLine(targets.url); !url.empty()) after += "url = " + url + "\n";
  if (const std::string command = oneLine(targets.command); !command.empty())
    after += "command = " + command + "\n";
  if (!rest.empty() && !after.empty()) after += "\n";
  return replaceFile(path, path + ".tmp", after + rest, reason);
}

std::string addressHost(const std::string& address) {
  const auto parts = splitUrl(address);
  if (!parts || parts->host.empty()) return {};
  return parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
}

namespace {

// Takes the event apart from the notice because "test" is neither of the two states a SiteNotice
// can express.
std::string noticeJsonOf(const std::string& event, const SiteNotice& notice) {
  return "{\"event\":" + jsonString(event) +
         ",\"site\":" + jsonString(textToUtf8(notice.remark)) +
         ",\"host\":" + jsonString(addressHost(textToUtf8(notice.address))) +
         ",\"stage\":" + jsonString(notice.stage) + ",\"error\":" + jsonString(textToUtf8(notice.error)) +
         ",\"time\":" + jsonString(notice.time) + "}";
}

}  // namespace

std::string noticeJson(const SiteNotice& notice) {
  return noticeJsonOf(notice.recovered     ? "recovery"
                      : notice.sessionLost ? "session-lost"
                                           : "failure",
                      notice);
}

ChannelMessage noticeMessage(const SiteNotice& notice) {
  const std::string site = textToUtf8(notice.remark);
  const std::string host = addressHost(textToUtf8(notice.address));
  ChannelMessage message;
  message.title = (notice.recovered     ? "站点已恢复："
                   : notice.sessionLost ? "登录状态已失效："
                                        : "站点运行失败：") +
                  site;
  message.text = "站点：" + site + "\n地址：" + host + "\n";
  if (notice.sessionLost) {
    message.text += "状态：" + textToUtf8(notice.error) + "\n";
  } else if (notice.recovered) {
    message.text += "状态：再次运行成功\n";
  } else {
    message.text += "阶段：" + notice.stage + "\n错误：" + textToUtf8(notice.error) + "\n";
  }
  message.text += "时间：" + notice.time;
  message.json = noticeJson(notice);
  return message;
}

std::string testNoticeJson() {
  SiteNotice notice;
  notice.time = fullDate(std::time(nullptr));
  return noticeJsonOf("test", notice);
}

std::optional<SiteNotice> NoticeTracker::afterRun(int siteIndex, const SiteRecord& site,
                                                  const RunOutcome& outcome) {
  if (!outcome.siteFound || outcome.stoppedByOperator) return std::nullopt;
  const bool failed = !outcome.collectedEverything();
  std::lock_guard lock(mutex_);
  const Text key = memory_ ? maskedAddress(site.address) : Text();
  if (memory_ && seen_.insert(siteIndex).second) {
    Text problem;
    if (memory_->lastRunFailed(key, problem).value_or(false)) failing_.insert(siteIndex);
    if (!problem.empty()) reportMemory_(textToUtf8(problem));
  }
  if (memory_) {
    Text problem;
    memory_->noteRunResult(key, failed, failed ? outcome.failure + outcome.failureReason : Text(), problem);
    if (!problem.empty()) reportMemory_(textToUtf8(problem));
  }
  const bool wasFailing = failing_.count(siteIndex) > 0;
  if (failed == wasFailing) return std::nullopt;
  if (failed)
    failing_.insert(siteIndex);
  else
    failing_.erase(siteIndex);

  SiteNotice notice;
  notice.recovered = !failed;
  notice.remark = site.remark;
  notice.address = site.address;
  if (failed) {
    notice.stage = outcome.failedStage;
    // The line ends in its own mark ("，登录失败！"), so the reason follows at once.
    notice.error = outcome.failure + outcome.failureReason;
  }
  notice.time = fullDate(std::time(nullptr));
  return notice;
}

// Meant to be called before the first run: sites already asked of a memory are not asked again.
// While a memory is set the report must be callable, as afterRun calls it without a check.
void NoticeTracker::rememberIn(RunMemory* memory, std::function<void(const std::string& problem)> report) {
  std::lock_guard lock(mutex_);
  memory_ = memory;
  reportMemory_ = std::move(report);
}

NoticeSender::NoticeSender(NoticeTargets targets, std::chrono::seconds timeLimit, Report report)
    : targets_(std::move(targets)), timeLimit_(timeLimit), report_(std::move(report)) {}

// The flag is set under the mutex so that the worker cannot miss it between testing its condition
// and going to sleep. If no notice was ever sent there is no thread, hence the joinable test.
NoticeSender::~NoticeSender() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// The worker reads the targets when it takes a notice from the queue. Notices still waiting
// therefore go to the new targets, while one already being delivered keeps the old ones.
void NoticeSender::setTargets(NoticeTargets targets) {
  std::lock_guard lock(mutex_);
  targets_ = std::move(targets);
}

void NoticeSender::send(std::string json) {
  {
    std::lock_guard lock(mutex_);
    if (!targets_.any()) return;
    queue_.push_back(std::move(json));
    // Started by the first notice, from a run: the thread then shares the
    // runs' blocked stop signals, which only the runner's waiter takes.
    if (!worker_.joinable()) worker_ = std::thread([this] { deliverAll(); });
  }
  wake_.notify_all();
}

// Runs until closing_ is set and the queue is empty, or until the time at exit is used up. The
// mutex is held except while waiting and delivering.
void NoticeSender::deliverAll() {
  std::optional<std::chrono::steady_clock::time_point> giveUpAt;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    // The wait ends with an empty queue only when closing, so this is the normal way out.
    if (queue_.empty()) return;
    // Set once, when the worker first sees closing_, which may be after a delivery in progress.
    // The notices left share this one deadline: with 10 seconds and 4 seconds per delivery, the
    // first gets 10, the second 6 and the third 2; a fourth is only counted in the report.
    if (closing_ && !giveUpAt) giveUpAt = std::chrono::steady_clock::now() + timeLimit_;
    std::chrono::milliseconds limit = timeLimit_;
    if (giveUpAt) {
      limit = std::chrono::duration_cast<std::chrono::milliseconds>(*giveUpAt -
                                                                    std::chrono::steady_clock::now());
      if (limit < std::chrono::milliseconds(100)) {
        report_("notices not sent at exit: " + std::to_string(queue_.size()));
        return;
      }
    }
    // The notice and a copy of the targets are taken before unlocking. Delivery then touches no
    // shared state, and send and setTargets need not wait for a slow receiver.
    const std::string json = std::move(queue_.front());
    queue_.pop_front();
    const NoticeTargets targets = targets_;
    lock.unlock();
    for (const std::string& problem : deliverNotice(targets, json, limit)) report_(problem);
    lock.lock();
  }
}

// Reports name the host and the program only: a hook's address or a
// command line may carry a token.
std::vector<std::string> deliverNotice(const NoticeTargets& targets, const std::string& json,
                                       std::chrono::milliseconds limit) {
  std::vector<std::string> problems;
  // The command runs even if the URL failed, and each gets the full limit, so a notice with both
  // can take about twice as long.
  if (!targets.url.empty()) {
    if (const std::string problem = postJson(targets.url, json, limit); !problem.empty())
      problems.push_back("notice to " + addressHost(targets.url) + " not delivered: " + problem);
  }
  if (!targets.command.empty()) {
    const std::string problem = runShellCommand(targets.command, json, limit);
    if (!problem.empty()) problems.push_back("notice command " + firstWord(targets.command) + ": " + problem);
  }
  return problems;
}

std::vector<std::string> dropUnusableTargets(NoticeTargets& targets) {
  std::vector<std::string> problems;
  if (!targets.url.empty()) {
    const auto parts = splitUrl(targets.url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) {
      // Its path or query may hold a token: only where it points is said.
      const std::string shown =
          parts && !parts->host.empty() ? parts->scheme + "://" + addressHost(targets.url) + "/****" : "";
      problems.push_back("notify URL is not an http(s) address" + (shown.empty() ? "" : ": " + shown));
      targets.url.clear();
    }
  }
  if (!targets.command.empty()) {
    // Asked of the shell itself, so builtins and PATH count as they will.
    const std::string program = firstWord(targets.command);
    const bool plainName = program.find_first_of("=\"'$`%") == std::string::npos;
    if (plainName && !shellFindsProgram(program)) {
      problems.push_back("notify command not found: " + program);
      targets.command.clear();
    }
  }
  return problems;
}

std::vector<std::string> dropUnusableChannels(std::vector<NoticeChannel>& channels) {
  std::vector<std::string> problems;
  std::erase_if(channels, [&problems](const NoticeChannel& channel) {
    const std::string problem = channelProblem(channel);
    if (!problem.empty()) problems.push_back("notice channel " + channel.label() + ": " + problem);
    return !problem.empty();
  });
  return problems;
}

std::unique_ptr<SiteNotices> SiteNotices::start(const std::string& settingsDirectory,
                                                const NoticeTargets& fromCommandLine,
                                                const NoticeSender::Report& report) {
  // The command line is merged in before the check, so a rejected command-line URL is not replaced
  // by the one in notify.ini.
  NoticeTargets targets = noticeTargets(settingsDirectory, fromCommandLine);
  for (const std::string& problem : dropUnusableTargets(targets)) report(problem);
  NotifyFile file = readNotifyFile(settingsDirectory);
  for (const std::string& problem : file.problems) report(problem);
  for (const std::string& problem : dropUnusableChannels(file.channels)) report(problem);
  // Callers must be ready for null, which means that nobody is left to notify.
  if (!targets.any() && file.channels.empty()) return nullptr;
  return std::make_unique<SiteNotices>(std::move(targets), report, std::move(file.channels));
}

SiteNotices::SiteNotices(NoticeTargets targets, const NoticeSender::Report& report,
                         std::vector<NoticeChannel> channels)
    : report_(report),
      sender_(std::move(targets), noticeTimeLimit, report),
      channels_(std::move(channels), noticeTimeLimit, report) {}

void SiteNotices::rememberIn(RunMemory* memory) { tracker_.rememberIn(memory, report_); }

// The notice is also returned, so the caller can use it without waiting for delivery.
std::optional<SiteNotice> SiteNotices::runFinished(int siteIndex, const SiteRecord& site,
                                                   const RunOutcome& outcome) {
  auto notice = tracker_.afterRun(siteIndex, site, outcome);
  if (notice) {
    sender_.send(noticeJson(*notice));
    channels_.send(noticeMessage(*notice), notice->recovered ? NoticeEvent::recovery : NoticeEvent::failure);
  }
  return notice;
}

SiteNotice SiteNotices::sessionLost(const SiteRecord& site) {
  SiteNotice notice;
  notice.sessionLost = true;
  notice.remark = site.remark;
  notice.address = site.address;
  notice.stage = "keepalive";
  notice.error = GBK("【") + site.remark + GBK("】保存的登录状态已失效，需要重新输入验证码");
  notice.time = fullDate(std::time(nullptr));
  sender_.send(noticeJson(notice));
  channels_.send(noticeMessage(notice), NoticeEvent::failure);
  return notice;
}

void SiteNotices::frontNotice(const FrontNotice& notice) {
  sender_.send(frontNoticeJson(notice));
  channels_.send(frontNoticeMessage(notice), notice.recovered ? NoticeEvent::recovery : NoticeEvent::failure);
}

}  // namespace vexor
