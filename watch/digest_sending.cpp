#include "watch/digest_sending.h"

#include <algorithm>
#include <limits>

#include "text/text_convert.h"
#include "watch/json_text.h"
#include "memory/collection_history.h"
#include "watch/digest_schedule.h"
#include "watch/notify_file.h"
#include "watch/site_notices.h"

namespace vexor {

bool DigestSending::delivered() const {
  return !results.empty() &&
         std::all_of(results.begin(), results.end(), [](const ChannelResult& r) { return r.delivered; });
}

bool DigestSending::takenByAny() const {
  return std::any_of(results.begin(), results.end(), [](const ChannelResult& r) { return r.delivered; });
}

// The services' limits for one text message, as the channels cut them.
std::size_t digestLimit(ChannelKind kind, DigestLimitUnit& unit) {
  unit = DigestLimitUnit::bytes;
  switch (kind) {
    case ChannelKind::wecom: return 2048;
    case ChannelKind::dingtalk: return 20000;
    case ChannelKind::feishu: return 18000;
    case ChannelKind::bark: return 3500;
    case ChannelKind::telegram:
      unit = DigestLimitUnit::characters;
      return 4096;
    case ChannelKind::url:
    case ChannelKind::command:
    case ChannelKind::mail: break;
  }
  return std::numeric_limits<std::size_t>::max();
}

const std::vector<NoticeChannel>& digestChannels(const NotifyFile& notify) { return notify.channels; }

std::optional<ChannelKind> digestChannelKind(const NotifyFile& notify, const std::string& name) {
  for (const NoticeChannel& channel : notify.channels)
    if (channel.label() == name) return channel.kind;
  for (const ChannelKind kind : {ChannelKind::url, ChannelKind::command, ChannelKind::wecom, ChannelKind::dingtalk,
                                 ChannelKind::feishu, ChannelKind::telegram, ChannelKind::bark, ChannelKind::mail})
    if (name == channelKindName(kind)) return kind;
  return std::nullopt;
}

std::optional<DigestText> digestOfDay(RunMemory* memory, const SiteTable& sites, const std::string& day,
                                      std::string& problem) {
  std::vector<StationDay> days;
  std::vector<SiteFailedRuns> failedRuns;
  std::vector<FrontDay> front;
  Text said;
  if (memory) {
    days = memory->dayTotals({}, day, day, said);
    if (said.empty()) failedRuns = memory->failedRuns(day, day, said);
    if (said.empty()) front = memory->frontDays({}, day, day, said);
    problem = textToUtf8(said);
    // Closed after a problem: busy, unopenable, from a newer program.
    if (!said.empty() && !memory->isOpen()) return std::nullopt;
  }
  DigestText digest = digestText(days, sites, day, failedRuns, front);
  // Open after a problem: the damaged file was set aside and a fresh one
  // started, which knows nothing of the day; a retry would not know more.
  if (!said.empty()) digest.memoryNote = textToUtf8(GBK("运行记录出错，本日报可能不全：") + said);
  return digest;
}

std::string digestAsSent(const DigestText& digest, ChannelKind kind) {
  DigestLimitUnit unit;
  const std::size_t limit = digestLimit(kind, unit);
  return digest.cut(limit, unit);
}

DigestSending sendDigest(const std::vector<NoticeChannel>& channels, RunMemory* memory,
                         const SiteTable& sites, const std::string& day) {
  DigestSending sending;
  sending.day = day;
  const std::optional<DigestText> made = digestOfDay(memory, sites, day, sending.problem);
  if (!made) {
    sending.memoryUnread = true;
    return sending;
  }
  const DigestText& digest = *made;
  sending.digest = digest.whole();
  for (const NoticeChannel& channel : channels) {
    if (!channel.takes(NoticeEvent::digest)) continue;
    // The title line is the message's title; channels without one show both as one text.
    const std::string cut = digestAsSent(digest, channel.kind);
    const std::size_t titleEnd = cut.find('\n');
    ChannelMessage message;
    message.title = cut.substr(0, titleEnd);
    if (titleEnd != std::string::npos) message.text = cut.substr(titleEnd + 1);
    while (!message.text.empty() && message.text.back() == '\n') message.text.pop_back();
    if (channel.kind == ChannelKind::mail) message.html = digest.html();
    // The JSON URL and the command get a document of their own kind, the whole text in it.
    message.json = "{\"event\":\"digest\",\"day\":\"" + day + "\",\"title\":" + jsonString(message.title) +
                   ",\"text\":" + jsonString(sending.digest) + "}";
    sending.results.push_back(deliverToChannel(channel, message, noticeTimeLimit));
  }
  return sending;
}

DigestRounds::DigestRounds(std::string settingsDirectory, RunMemory* memory, Sites sites, Report report)
    : settingsDirectory_(std::move(settingsDirectory)),
      memory_(memory),
      sites_(std::move(sites)),
      report_(std::move(report)) {}

void DigestRounds::say(const std::string& line) {
  if (report_) report_(line);
}

// A problem that stays (a bad time, a folder that refuses claims) is said once.
void DigestRounds::sayOnce(const std::string& problem) {
  if (said_.insert(problem).second) say(problem);
}

Clock::time_point DigestRounds::round(Clock::time_point now) {
  refused_ = false;
  const NotifyFile notify = readNotifyFile(settingsDirectory_);
  DigestClaims claims(settingsDirectory_);
  const std::string today = localDate(now);
  claims.forgetClaimsFrom(today);
  const DigestDue due = nextDigestTime(now, notify.digestTime, claims.lastSentDay(today));
  if (!due.problem.empty()) sayOnce(due.problem);
  // The reader keeps 09:00 for a time it refuses; the operator hears which time counts.
  for (const std::string& problem : notify.problems)
    if (problem.find("digest") != std::string::npos) sayOnce(problem + "; the digest goes at 09:00");
  const Clock::time_point later = due.at > now ? std::min(due.at, now + longestWait) : now + longestWait;
  const std::vector<NoticeChannel>& channels = digestChannels(notify);
  const bool anyTaker = std::any_of(channels.begin(), channels.end(),
                                    [](const NoticeChannel& c) { return c.takes(NoticeEvent::digest); });
  // Without a channel for it nothing is claimed: one added later gets the next digest.
  if (due.at > now || !anyTaker) return later;
  // Refused before, by this program or another: not again before its time.
  if (const auto retry = claims.retryAt(due.day, now); retry && *retry > now) return std::min(*retry, later);
  std::string problem;
  if (!claims.claim(due.day, problem)) {
    // Another program sent it (look again at once: the next is tomorrow's);
    // or the folder refuses claims, and sending without one could repeat the
    // digest every round.
    if (problem.empty()) return now;
    sayOnce(problem);
    return later;
  }
  const DigestSending sending = sendDigest(channels, memory_, sites_ ? sites_() : SiteTable{}, due.day);
  if (!sending.problem.empty()) say(sending.problem);
  for (const ChannelResult& result : sending.results) {
    say(result.delivered ? textToUtf8(GBK("日报（")) + due.day + textToUtf8(GBK("）已发送到 ")) + result.channel
                         : textToUtf8(GBK("日报（")) + due.day + textToUtf8(GBK("）未能发送到 ")) +
                               result.channel + textToUtf8(GBK("：")) + result.answer);
  }
  if (sending.takenByAny()) return now;
  // Not sent: the next round of any program may try it when its time comes,
  // at the same pace whether the channels refused it or the memory could not
  // be read (a migration, another program's long write).
  refused_ = true;
  claims.release(due.day, now);
  const Clock::time_point retry = claims.retryAt(due.day, now).value_or(now + DigestClaims::firstRetryWait);
  const auto minutes = std::chrono::ceil<std::chrono::minutes>(retry - now).count();
  say(textToUtf8(GBK("日报（")) + due.day +
      textToUtf8(sending.memoryUnread ? GBK("）未发送：运行记录无法读取，") : GBK("）没有渠道收下，")) +
      std::to_string(minutes) + textToUtf8(GBK("分钟后再试")));
  return std::min(retry, later);
}

}  // namespace vexor
