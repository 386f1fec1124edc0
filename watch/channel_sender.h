// Delivers messages to the notice channels in order on a thread of its own,
// each channel within its time limit, so a service that is down or hangs never
// holds up a run. A delivery that failed is tried once more, before the next
// message to that channel; then it is given up. A channel still down then
// keeps the new message for its one retry, so it costs one time limit per
// message at most. At exit everything still to send (the delivery under
// way, the queue, the retries due) shares one deadline of a few seconds;
// what misses it is dropped and each drop is reported.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "watch/notice_channels.h"

namespace vexor {

class ChannelSender {
 public:
  // One line per failed delivery, naming the channel and the service's reason.
  using Report = std::function<void(const std::string& line)>;
  ChannelSender(std::vector<NoticeChannel> channels, std::chrono::milliseconds limit, Report report);
  // Delivers what is still to send within exitWait (or the time limit when
  // shorter), cutting a delivery under way short at that deadline.
  ~ChannelSender();
  static constexpr std::chrono::seconds exitWait{3};
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;

  // Dropped while no channel takes the event.
  void send(ChannelMessage message, NoticeEvent event);
  // For the messages sent from now on; a retry still due to a channel that
  // stays (by its label) is kept.
  void setChannels(std::vector<NoticeChannel> channels);
  bool any() const;

 private:
  struct Queued {
    ChannelMessage message;
    NoticeEvent event;
  };
  void deliverAll();
  // Delivers to one channel, its retry first.
  void deliverTo(const NoticeChannel& channel, const Queued& queued);
  // The time limit of the next delivery; nothing once the exit deadline has
  // (nearly) passed.
  std::optional<std::chrono::milliseconds> nextLimit();
  // At exit: the retries still due, each within the deadline or reported dropped.
  void sendRetriesAtExit(const std::vector<NoticeChannel>& channels);

  std::vector<NoticeChannel> channels_;  // guarded by mutex_
  const std::chrono::milliseconds limit_;
  const Report report_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> queue_;
  std::map<std::string, ChannelMessage> retries_;  // by label; used by the worker only
  bool closing_ = false;
  std::optional<std::chrono::steady_clock::time_point> exitDeadline_;  // set with closing_
  bool workerDone_ = false;
  std::condition_variable done_;
  std::atomic<bool> deadlinePassed_{false};  // stops the worker's transfers in flight
  std::thread worker_;
};

}  // namespace vexor
