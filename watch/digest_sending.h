// Sending the daily digest to the notice channels that take it: what
// `vexor-run digest` does at once, and the round both programs' timers run
// (the desktop program's while it is open, the runner's under --repeat).
// Everything here blocks (the memory, the deliveries): call it off the GUI thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "memory/run_memory.h"
#include "sites/site_record.h"
#include "watch/daily_digest.h"
#include "watch/notice_channels.h"
#include "watch/notify_file.h"

namespace vexor {

struct DigestSending {
  std::string day;
  std::string digest;  // the whole text, UTF-8, as printed
  std::vector<ChannelResult> results;  // one per channel that takes the digest
  std::string problem;  // what went wrong with the memory, a log line
  // The memory could not be read (busy past its timeout, unopenable): no
  // digest was made or sent, and the day is tried again as a refused one.
  bool memoryUnread = false;
  bool delivered() const;  // at least one channel, and every one took it
  // Some channel took it: the day counts as sent. When none did, the day's
  // claim is given back and the digest tried again at the retry pace.
  bool takenByAny() const;
};

// The most one channel of this kind shows; the digest is cut to it at a line
// boundary, with the count of sites left out, before the channel's own cut
// (an ellipsis anywhere) would have to act.
std::size_t digestLimit(ChannelKind kind, DigestLimitUnit& unit);

// The channel kind named `name`: a kind ("wecom") or a channel of `notify`
// by its label ("dingtalk.ops"); nullopt for neither.
std::optional<ChannelKind> digestChannelKind(const NotifyFile& notify, const std::string& name);

// The digest of `day` from `memory` (null: nothing remembered yet) and the
// list; nothing when the memory could not be read, since a digest without
// the day's rows would be taken for the day. `problem` says what went wrong;
// a damaged file set aside gives a digest that says so.
std::optional<DigestText> digestOfDay(RunMemory* memory, const SiteTable& sites, const std::string& day,
                                      std::string& problem);

// The digest's text as a channel of `kind` gets it: cut to its limit.
std::string digestAsSent(const DigestText& digest, ChannelKind kind);

// The channels the digest may go to: notify.ini's sections. The top-level
// url and command lines were set up for failure notices, and their receivers
// may know no other event; a [url] or [command] section takes the digest.
const std::vector<NoticeChannel>& digestChannels(const NotifyFile& notify);

// The digest of `day` from `memory` (null: nothing remembered yet) and the
// list, sent to every channel of `channels` that takes the digest; to none
// when the memory could not be read.
DigestSending sendDigest(const std::vector<NoticeChannel>& channels, RunMemory* memory,
                         const SiteTable& sites, const std::string& day);

// The timer's side of it: each round looks whether a digest is due by
// notify.ini's time and the claims beside the settings file, and when it is,
// claims the day and sends it. A digest no channel took gives its claim back
// and is tried again at the pace DigestClaims::retryAt keeps, by whichever
// program looks first, until a channel takes it or the next day's is due.
// Used from one thread at a time.
class DigestRounds {
 public:
  using Report = std::function<void(const std::string& line)>;  // UTF-8, a log line's worth
  using Sites = std::function<SiteTable()>;
  DigestRounds(std::string settingsDirectory, RunMemory* memory, Sites sites, Report report);

  // Sends the due digest, if any; returns when to look again: at the next
  // digest time, or sooner, since notify.ini may change and a sleeping
  // computer's timers wake late.
  Clock::time_point round(Clock::time_point now);

  static constexpr std::chrono::minutes longestWait{10};

  // The last round tried the digest and no channel took it.
  bool lastRoundRefused() const { return refused_; }

 private:
  void say(const std::string& line);
  void sayOnce(const std::string& problem);

  const std::string settingsDirectory_;
  RunMemory* const memory_;
  const Sites sites_;
  const Report report_;
  std::set<std::string> said_;
  bool refused_ = false;
};

}  // namespace vexor
