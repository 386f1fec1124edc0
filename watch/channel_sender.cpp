#include "watch/channel_sender.h"

#include <algorithm>

#include "http/http_request.h"

namespace vexor {

namespace {

using Clock = std::chrono::steady_clock;
// Less than this left is no time to deliver in.
constexpr std::chrono::milliseconds leastLimit{100};

std::string droppedAtExit(const std::string& label) { return "notice to " + label + " not sent at exit"; }

}  // namespace

ChannelSender::ChannelSender(std::vector<NoticeChannel> channels, std::chrono::milliseconds limit, Report report)
    : channels_(std::move(channels)), limit_(limit), report_(std::move(report)) {}

ChannelSender::~ChannelSender() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  exitDeadline_ = Clock::now() + std::min<std::chrono::milliseconds>(limit_, exitWait);
  wake_.notify_all();
  if (worker_.joinable() && !done_.wait_until(lock, *exitDeadline_, [this] { return workerDone_; })) {
    // A delivery under way is cut short (within a second), and the worker
    // reports it dropped.
    deadlinePassed_ = true;
  }
  lock.unlock();
  if (worker_.joinable()) worker_.join();
}

bool ChannelSender::any() const {
  std::lock_guard lock(mutex_);
  return !channels_.empty();
}

void ChannelSender::setChannels(std::vector<NoticeChannel> channels) {
  std::lock_guard lock(mutex_);
  channels_ = std::move(channels);
}

void ChannelSender::send(ChannelMessage message, NoticeEvent event) {
  {
    std::lock_guard lock(mutex_);
    bool taken = false;
    for (const NoticeChannel& channel : channels_) taken = taken || channel.takes(event);
    if (!taken) return;
    queue_.push_back({std::move(message), event});
    // Started by the first message, from a run: the thread then shares the
    // runs' blocked stop signals, which only the runner's waiter takes.
    if (!worker_.joinable()) worker_ = std::thread([this] { deliverAll(); });
  }
  wake_.notify_all();
}

std::optional<std::chrono::milliseconds> ChannelSender::nextLimit() {
  std::lock_guard lock(mutex_);
  if (!exitDeadline_) return limit_;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*exitDeadline_ - Clock::now());
  if (deadlinePassed_ || left < leastLimit) return std::nullopt;
  return std::min(limit_, left);
}

void ChannelSender::deliverTo(const NoticeChannel& channel, const Queued& queued) {
  const std::string label = channel.label();
  if (const auto retry = retries_.find(label); retry != retries_.end()) {
    const auto limit = nextLimit();
    if (!limit) {
      report_(droppedAtExit(label));  // the retry; the new notice below
    } else {
      const ChannelResult again = deliverToChannel(channel, retry->second, *limit);
      if (!again.delivered && deadlinePassed_) {
        report_(droppedAtExit(label));
      } else if (!again.delivered) {
        // Still down: this notice waits for the next one rather than costing
        // a second time limit now.
        retries_.erase(retry);
        report_("notice to " + label + " given up after a retry: " + again.answer);
        retries_[label] = queued.message;
        return;
      }
    }
    retries_.erase(label);
  }
  const auto limit = nextLimit();
  if (!limit) {
    report_(droppedAtExit(label));
    return;
  }
  const ChannelResult result = deliverToChannel(channel, queued.message, *limit);
  if (result.delivered) return;
  if (deadlinePassed_) {
    report_(droppedAtExit(label));
    return;
  }
  report_("notice to " + label + " not delivered: " + result.answer + "; tried again with the next notice");
  retries_[label] = queued.message;
}

void ChannelSender::sendRetriesAtExit(const std::vector<NoticeChannel>& channels) {
  for (const NoticeChannel& channel : channels) {
    const auto retry = retries_.find(channel.label());
    if (retry == retries_.end()) continue;
    const auto limit = nextLimit();
    if (!limit || !deliverToChannel(channel, retry->second, *limit).delivered)
      report_(droppedAtExit(channel.label()) + " (a retry was due)");
    retries_.erase(retry);
  }
}

void ChannelSender::deliverAll() {
  // Transfers on this thread end when the exit deadline passes.
  stopThisThreadsTransfersWhen(&deadlinePassed_);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    const std::vector<NoticeChannel> channels = channels_;
    if (queue_.empty()) {
      lock.unlock();
      sendRetriesAtExit(channels);
      lock.lock();
      break;
    }
    const Queued queued = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    for (const NoticeChannel& channel : channels) {
      if (channel.takes(queued.event)) deliverTo(channel, queued);
    }
    lock.lock();
  }
  stopThisThreadsTransfersWhen(nullptr);
  workerDone_ = true;
  done_.notify_all();
}

}  // namespace vexor
