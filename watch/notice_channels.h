// Notice channels: the places operators read alerts (a WeCom, DingTalk or
// Feishu group bot, Telegram, Bark, mail), beside the JSON URL and the
// command of site_notices.h. Each channel has the request form its service
// expects and is judged by the service's own reply: a refusal is a failed
// delivery with the service's reason, never a silent success.
//
// Called by the notices of both programs (failures, recoveries), by the daily
// digest and by the test of 通知设置 and `vexor-run notify-test`; deliveries
// run on the caller's thread, each channel within its time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vexor {

enum class ChannelKind { url, command, wecom, dingtalk, feishu, telegram, bark, mail };

// "wecom", "dingtalk", ...: the section names of notify.ini.
const char* channelKindName(ChannelKind kind);

enum class NoticeEvent { failure, recovery, digest, test };
const char* noticeEventName(NoticeEvent event);

enum class MailSecurity { tls, starttls, none };

struct NoticeChannel {
  ChannelKind kind = ChannelKind::url;
  std::string name;  // after the dot of "[dingtalk.ops]"; empty for "[dingtalk]"
  // The events it takes; a test message goes to every channel.
  bool onFailure = true, onRecovery = true, onDigest = true;

  std::string url;      // url, wecom, dingtalk, feishu, bark: as the operator copies it
  std::string command;  // command
  std::string secret;   // dingtalk, feishu: the signing secret (may be empty); telegram: the bot token
  std::string chat;     // telegram: the chat id
  std::string api;      // telegram: the API base; empty means Telegram's own

  // mail
  std::string server;
  int port = 0;  // 0: the usual port of `security` (465, 587, 25)
  MailSecurity security = MailSecurity::tls;
  std::string account, password, from;
  std::vector<std::string> to;

  // The stored (sealed) secret or mail password when it does not open for
  // this user on this machine: never sent, and written back as it was while
  // no new one is typed in its place.
  std::string unopenedSecret;

  // "wecom" or "dingtalk.ops": how logs and test results name it.
  std::string label() const;
  bool takes(NoticeEvent event) const;
};

// One plain-text rendering of what is said, UTF-8, the same for every
// channel; channels that have a title (Bark, mail's subject) use `title`.
// The `url` channel sends `json` when given, else a small document with the
// event, the title and the text. Mail sends `html` beside the text when given,
// for mail programs that show it.
struct ChannelMessage {
  std::string title;
  std::string text;
  std::string json;
  std::string html;
};

// What one channel's delivery came to.
struct ChannelResult {
  std::string channel;  // NoticeChannel::label()
  bool delivered = false;
  // The service's answer as the operator should read it: "ok", or what went
  // wrong ("errcode 310000: sign not match", "no reply within 10 s", "the URL
  // is not a WeCom group bot webhook"). Never holds a secret.
  std::string answer;
};

// Sends `message` to each channel that takes `event`, one after the other on
// the calling thread, each within `limit`. The digest calls this with
// NoticeEvent::digest; channels that do not take the event get no result.
std::vector<ChannelResult> deliverToChannels(const std::vector<NoticeChannel>& channels,
                                             const ChannelMessage& message, NoticeEvent event,
                                             std::chrono::milliseconds limit);
ChannelResult deliverToChannel(const NoticeChannel& channel, const ChannelMessage& message,
                               std::chrono::milliseconds limit);

// A channel that cannot be sent to as it stands (a webhook URL that is not the
// service's form, a missing token, chat or mail field): the reason, else "".
std::string channelProblem(const NoticeChannel& channel);

// A name for a channel of `kind` whose label no other channel of `channels`
// has (the one at `self`, when it is among them, aside): `wanted` when free,
// else `wanted` with the first number from 2 that makes it so. Retries and
// the log tell channels apart by label.
std::string freeChannelName(const std::vector<NoticeChannel>& channels, ChannelKind kind, const std::string& wanted,
                            std::size_t self = static_cast<std::size_t>(-1));

// The test message of 测试 and notify-test.
ChannelMessage testChannelMessage();

}  // namespace vexor
