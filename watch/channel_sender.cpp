/*
 * Callers and one worker thread meet at a queue guarded by mutex_. send queues a message that some
 * channel takes and starts the worker on first use; deliverAll pops one message at a time and
 * hands it to deliverTo for each channel that takes its event. Network waits happen with the mutex
 * released, so send and setChannels wait only for short list and queue work. The destructor sets
 * closing_ and joins, and the worker drains the queue before it returns.
 */
#include "watch/channel_sender.h"

namespace vexor {

ChannelSender::ChannelSender(std::vector<NoticeChannel> channels, std::chrono::milliseconds limit, Report report)
    : channels_(std::move(channels)), limit_(limit), report_(std::move(report)) {}

ChannelSender::~ChannelSender() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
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

void ChannelSender::deliverTo(const NoticeChannel& channel, const Queued& queued,
                              std::chrono::milliseconds limit) {
  const std::string label = channel.label();
  // Each label holds at most one waiting message, and it is erased whatever the second try brings.
  // If A fails, it waits; when B comes and A fails again, A is dropped and B takes its place
  // untried.
  if (const auto retry = retries_.find(label); retry != retries_.end()) {
    const ChannelResult again = deliverToChannel(channel, retry->second, limit);
    retries_.erase(retry);
    if (!again.delivered) {
      // Still down: this notice waits for the next one rather than costing
      // a second time limit now.
      report_("notice to " + label + " given up after a retry: " + again.answer);
      retries_[label] = queued.message;
      return;
    }
  }
  const ChannelResult result = deliverToChannel(channel, queued.message, limit);
  if (result.delivered) return;
  report_("notice to " + label + " not delivered: " + result.answer + "; tried again with the next notice");
  retries_[label] = queued.message;
}

void ChannelSender::deliverAll() {
  std::optional<std::chrono::steady_clock::time_point> giveUpAt;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    // Empty after the wait means closing_ is set; messages still queued at closing are handled
    // first.
    if (queue_.empty()) return;
    // Set once, so all messages left at exit share this deadline instead of getting a fresh one
    // each.
    if (closing_ && !giveUpAt) giveUpAt = std::chrono::steady_clock::now() + limit_;
    const Queued queued = std::move(queue_.front());
    queue_.pop_front();
    // The copy lets setChannels replace the list while this message is being delivered without the
    // lock.
    const std::vector<NoticeChannel> channels = channels_;
    lock.unlock();
    for (const NoticeChannel& channel : channels) {
      if (!channel.takes(queued.event)) continue;
      std::chrono::milliseconds limit = limit_;
      if (giveUpAt) {
        limit = std::chrono::duration_cast<std::chrono::milliseconds>(*giveUpAt - std::chrono::steady_clock::now());
        if (limit < std::chrono::milliseconds(100)) {
          report_("notice to " + channel.label() + " not sent at exit");
          continue;
        }
      }
      deliverTo(channel, queued, limit);
    }
    lock.lock();
  }
}

}  // namespace vexor
