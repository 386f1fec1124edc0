/*
 * Sends one test message to the notice channels of the notify.ini beside the settings file, or to
 * the one channel asked for, and prints the answers. Problems found in that file go to standard
 * error first and do not stop the sending. The exit status comes from the channel filter when
 * nothing matches, otherwise from the deliveries.
 */
#include "notify_test_command.h"

#include <iostream>

#include "platform/platform.h"
#include "watch/notify_file.h"

namespace vexor::headless {

int sendTestNotices(const CommandLine& line, const std::string& settingsPath) {
  const std::string settingsDirectory = utf8Path(fsPath(settingsPath).parent_path());
  const NotifyFile file = readNotifyFile(settingsDirectory);
  for (const std::string& problem : file.problems) std::cerr << "vexor-run: " << problem << "\n";
  std::vector<NoticeChannel> channels;
  for (const NoticeChannel& channel : file.everyChannel()) {
    if (line.notifyChannel.empty() || channel.label() == line.notifyChannel) channels.push_back(channel);
  }
  if (channels.empty()) {
    if (!line.notifyChannel.empty()) {
      std::cerr << "vexor-run: notify.ini has no channel " << line.notifyChannel << "\n";
      return exitUsage;
    }
    std::cerr << "vexor-run: no notice channel in " << settingsDirectory << "/notify.ini\n";
    return exitFailed;
  }
  bool allDelivered = true;
  // One at a time, each answer shown as it comes: a channel that hangs is seen waiting.
  const ChannelMessage message = testChannelMessage();
  for (const NoticeChannel& channel : channels) {
    const ChannelResult result = deliverToChannel(channel, message, noticeTimeLimit);
    std::cout << result.channel << ": " << result.answer << std::endl;
    // The delivery comes before this test, so when the first of three channels refuses, the other
    // two are still tried.
    allDelivered = allDelivered && result.delivered;
  }
  return allDelivered ? exitOk : exitFailed;
}

}  // namespace vexor::headless
