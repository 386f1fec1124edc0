// notify.ini beside the settings file, shared by both programs and the
// digest: the top-level "url = …", "command = …", "digest = HH:MM",
// "keepalive = N", "heartbeat = URL", "watch = N" and "audit = HH:MM" lines,
// then one section per channel named by its kind, with an optional name after
// a dot for a second one of the same kind ("[dingtalk.ops]").
//
// Bounds: the file is read up to 1 MiB, each value up to 4096 bytes, at most
// 64 channels; lines it does not understand are reported and skipped.
// Secrets (signing secrets, tokens, the mail password) may stand in the clear
// when written by hand; what the program writes is protected like site
// passwords and marked "vexor-sealed:" so both forms read back. A sealed one
// that does not open here (another user or machine) is reported, never used,
// and written back unchanged. The mail password is kept exact: one written
// in double quotes is read without them, as one with spaces at its ends is
// written in the clear.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "watch/notice_channels.h"
#include "watch/site_notices.h"

namespace vexor {

struct NotifyFile {
  NoticeTargets targets;                 // the top-level url and command
  std::vector<NoticeChannel> channels;   // the sections, in file order, secrets in the clear
  std::string digestTime = "09:00";      // top-level "digest = HH:MM"
  // Top-level "keepalive = N": minutes between refreshes of a kept sign-in
  // (0 off); unset leaves the program's own default.
  std::optional<int> keepAliveMinutes;
  // Top-level "heartbeat = URL": pinged after every round of runs (watch/heartbeat.h).
  std::string heartbeatUrl;
  // Top-level "watch = N": minutes between the front-end watch's rounds (0
  // off); unset leaves the default (FrontWatch's defaultWatchMinutes).
  std::optional<int> watchMinutes;
  // Top-level "audit = HH:MM": vexor-run --repeat audits each collecting site
  // at the first collection from that time of day on; unset, after the day's
  // first collection.
  std::optional<std::string> auditTime;
  std::vector<std::string> problems;     // one line each, naming the line, never a value

  // The sections' channels after a url and a command channel for the
  // top-level targets: every place a message can go.
  std::vector<NoticeChannel> everyChannel() const;
};

inline constexpr std::size_t maxNotifyChannels = 64;
inline constexpr int maxWatchMinutes = 7 * 24 * 60;

NotifyFile readNotifyFile(const std::string& settingsDirectory);
// Whether a line opens a channel's section ("[wecom]", "[dingtalk.ops]").
// Other sections ("[notify]") hold top-level keys, as they always did.
bool isChannelSectionLine(const std::string& line);
// Parses the text of a notify.ini.
NotifyFile parseNotifyFile(const std::string& text);

// Writes the channels as the file's sections, replacing the sections there
// were and keeping the top-level lines; secrets are written protected. False
// with the reason when the file cannot be written.
bool saveNotifyChannels(const std::string& settingsDirectory, const std::vector<NoticeChannel>& channels,
                        std::string& reason);
// The sections' text as saveNotifyChannels writes it.
std::string notifySectionsText(const std::vector<NoticeChannel>& channels);

}  // namespace vexor
