// Notices for the operator when a site run fails, and once more when a site
// that had failed succeeds again: a JSON document POSTed to a URL, or given
// to a command on its standard input. Delivery runs on a thread of its own
// with a time limit, so a slow or broken receiver never holds up a run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "memory/run_memory.h"
#include "pipeline/site_run.h"
#include "watch/channel_sender.h"
#include "watch/front_notices.h"
#include "watch/notice_channels.h"

namespace vexor {

struct NoticeTargets {
  std::string url;
  std::string command;
  bool any() const { return !url.empty() || !command.empty(); }
};

// The targets of notify.ini in the settings directory ("url = …" and
// "command = …" lines, UTF-8), each replaced by the command line's when given.
NoticeTargets noticeTargets(const std::string& settingsDirectory, const NoticeTargets& fromCommandLine = {});
// Writes the targets into notify.ini, keeping its other lines; an empty
// target's line goes. False with the reason when the file cannot be written.
bool saveNoticeTargets(const std::string& settingsDirectory, const NoticeTargets& targets,
                       std::string& reason);

struct SiteNotice {
  bool recovered = false;  // else a failure
  bool sessionLost = false;  // a kept sign-in the CMS let expire: a code is needed
  Text remark;
  Text address;       // only its host goes out
  std::string stage;  // failures: RunOutcome::failedStage
  Text error;         // failures: the log line that said so, then the CMS's reason
  std::string time;   // "YYYY-MM-DD hh:mm:ss", local
};

// {"event":"failure"|"recovery"|"session-lost","site":…,"host":…,"stage":…,"error":…,"time":…}, UTF-8.
std::string noticeJson(const SiteNotice& notice);
// The plain-text rendering the notice channels send: the site's name, host,
// stage, error and time, UTF-8.
ChannelMessage noticeMessage(const SiteNotice& notice);
// The same with "event":"test" and every other field empty but the time: what
// the desktop program's 测试 button sends.
std::string testNoticeJson();

// The host (and port, when given) of an address, without any user, password,
// path or query.
std::string addressHost(const std::string& address);

// Decides from each finished run whether a notice is due: the first failure
// of a site that was fine, the first success after that. A run the operator
// stopped, or of a site that is gone, changes nothing.
class NoticeTracker {
 public:
  std::optional<SiteNotice> afterRun(int siteIndex, const SiteRecord& site, const RunOutcome& outcome);
  // Remembers each site's result in the run memory too (by its masked
  // address) and starts from the last one kept there: a runner started once
  // per run then knows whether a failure is new. The memory outlives the tracker.
  void rememberIn(RunMemory* memory, std::function<void(const std::string& problem)> report);

 private:
  std::mutex mutex_;
  std::set<int> failing_;
  std::set<int> seen_;  // sites whose earlier state was asked of the memory
  RunMemory* memory_ = nullptr;
  std::function<void(const std::string&)> reportMemory_;
};

// Delivers one notice to each target on the calling thread, each within
// `limit`; what went wrong, one line each (naming the host or the program,
// never a token of the address or the command line).
std::vector<std::string> deliverNotice(const NoticeTargets& targets, const std::string& json,
                                       std::chrono::milliseconds limit);

// Delivers notices in order on its own thread, each within `timeLimit`; a
// failed or overdue delivery is reported and the next one goes on.
class NoticeSender {
 public:
  using Report = std::function<void(const std::string& line)>;
  NoticeSender(NoticeTargets targets, std::chrono::seconds timeLimit, Report report);
  // Delivers what is still queued, giving up after one more time limit.
  // The delivery thread starts with the first notice.
  ~NoticeSender();
  NoticeSender(const NoticeSender&) = delete;
  NoticeSender& operator=(const NoticeSender&) = delete;

  // Dropped while there is no target.
  void send(std::string json);
  // For the notices sent from now on.
  void setTargets(NoticeTargets targets);

 private:
  void deliverAll();

  NoticeTargets targets_;  // guarded by mutex_
  const std::chrono::seconds timeLimit_;
  const Report report_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool closing_ = false;
  std::thread worker_;
};

// Problems with the targets found before any run (a URL that is not http(s),
// a command whose program is not found), one line each; such a target is
// dropped from `targets`, the runs go on.
std::vector<std::string> dropUnusableTargets(NoticeTargets& targets);

// Channels that cannot be sent to as they stand, one line each (see
// channelProblem); they are dropped from `channels`, the runs go on.
std::vector<std::string> dropUnusableChannels(std::vector<NoticeChannel>& channels);

// Everything a program needs: tracker and senders. Null when no target and
// no channel is left.
class SiteNotices {
 public:
  // The targets of notify.ini and the command line, and notify.ini's channels.
  static std::unique_ptr<SiteNotices> start(const std::string& settingsDirectory,
                                            const NoticeTargets& fromCommandLine,
                                            const NoticeSender::Report& report);
  SiteNotices(NoticeTargets targets, const NoticeSender::Report& report,
              std::vector<NoticeChannel> channels = {});
  // The notice the run gave, if any, already on its way to the targets.
  std::optional<SiteNotice> runFinished(int siteIndex, const SiteRecord& site, const RunOutcome& outcome);
  void setTargets(NoticeTargets targets) { sender_.setTargets(std::move(targets)); }
  void setChannels(std::vector<NoticeChannel> channels) { channels_.setChannels(std::move(channels)); }
  // See NoticeTracker::rememberIn; a problem of the memory goes to the report.
  void rememberIn(RunMemory* memory);
  // A refresh found the site's kept sign-in gone and its sign-in asking for
  // a code: "【站】保存的登录状态已失效，需要重新输入验证码" to every target.
  SiteNotice sessionLost(const SiteRecord& site);
  // A notice of the front-end watch, to every target and to the channels
  // that take failures (recoveries: that take recoveries).
  void frontNotice(const FrontNotice& notice);

 private:
  NoticeTracker tracker_;
  NoticeSender::Report report_;
  NoticeSender sender_;
  ChannelSender channels_;
};

inline constexpr std::chrono::seconds noticeTimeLimit{10};

}  // namespace vexor
