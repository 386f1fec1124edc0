#include "digest_command.h"

#include <filesystem>
#include <iostream>
#include <optional>

#include "memory/collection_history.h"
#include "platform/platform.h"
#include "site_commands.h"
#include "sites/site_store.h"
#include "text/text_convert.h"
#include "watch/digest_schedule.h"
#include "watch/digest_sending.h"
#include "watch/notify_file.h"

namespace vexor::headless {
namespace {

SiteTable listedSites(const std::string& settingsPath) {
  SiteStore store(settingsPath);
  store.loadSites();
  return store.listedSites();
}

std::string settingsDirectoryOf(const std::string& settingsPath) {
  return utf8Path(fsPath(settingsPath).parent_path());
}

// A digest without the day's rows would be taken for the day: none is printed or sent.
int memoryUnread(const std::string& day, const std::string& problem) {
  std::cerr << "vexor-run: " << problem << "\n"
            << "vexor-run: the run memory could not be read, so there is no digest of " << day << "\n";
  return exitFailed;
}

}  // namespace

int sendDigestNow(const CommandLine& line, const std::string& settingsPath) {
  const std::string settingsDirectory = settingsDirectoryOf(settingsPath);
  const std::string memoryPath = RunMemory::pathBeside(settingsPath);
  // Before the first run there is nothing to read, and a look leaves no empty file behind.
  std::optional<RunMemory> memory;
  if (std::filesystem::exists(fsPath(memoryPath))) memory.emplace(memoryPath);
  RunMemory* const rows = memory ? &*memory : nullptr;
  const std::string today = localDate(Clock::now());
  const std::string day = line.digestDay.empty() ? dayBefore(today) : line.digestDay;

  const NotifyFile notify = readNotifyFile(settingsDirectory);
  for (const std::string& problem : notify.problems) std::cerr << "vexor-run: " << problem << "\n";
  if (line.digestPrint) {
    std::optional<ChannelKind> kind;
    if (!line.digestChannel.empty() && !(kind = digestChannelKind(notify, line.digestChannel))) {
      std::cerr << "vexor-run: no channel " << line.digestChannel
                << ": name a kind (wecom, dingtalk, feishu, telegram, bark, mail, url, command) or a section of notify.ini\n";
      return exitUsage;
    }
    std::string problem;
    const std::optional<DigestText> digest = digestOfDay(rows, listedSites(settingsPath), day, problem);
    if (!digest) return memoryUnread(day, problem);
    if (!problem.empty()) std::cerr << "vexor-run: " << problem << "\n";
    std::cout << (kind ? digestAsSent(*digest, *kind) : digest->whole()) << std::flush;
    return exitOk;
  }
  if (line.digestDue) {
    // One round of the timers' own: it sends only what they would send now.
    DigestRounds rounds(
        settingsDirectory, rows, [&settingsPath] { return listedSites(settingsPath); },
        [](const std::string& said) { std::cerr << "vexor-run: " << said << "\n"; });
    rounds.round(Clock::now());
    return rounds.lastRoundRefused() ? exitFailed : exitOk;
  }
  std::vector<NoticeChannel> channels = digestChannels(notify);
  std::erase_if(channels, [](const NoticeChannel& c) { return !c.takes(NoticeEvent::digest); });
  // False when the memory could not be read, which is said.
  const auto printOnly = [&] {
    const DigestSending shown = sendDigest({}, rows, listedSites(settingsPath), day);
    if (shown.memoryUnread) return memoryUnread(day, shown.problem), false;
    std::cout << shown.digest << std::flush;
    return true;
  };
  if (channels.empty()) {
    printOnly();
    std::cerr << "vexor-run: no notice channel takes the digest (a section of notify.ini whose events include digest)\n";
    return exitFailed;
  }
  DigestClaims claims(settingsDirectory);
  std::string problem;
  if (line.digestDay.empty()) claims.forgetClaimsFrom(today);
  if (line.digestDay.empty() && !claims.claim(day, problem)) {
    if (!printOnly()) return exitFailed;
    if (!problem.empty()) {
      std::cerr << "vexor-run: " << problem << "\n";
      return exitFailed;
    }
    std::cerr << "vexor-run: the digest of " << day << " was sent already; --day " << day
              << " sends it again\n";
    return exitOk;
  }
  const DigestSending sending = sendDigest(channels, rows, listedSites(settingsPath), day);
  if (sending.memoryUnread) {
    // Given back, so the timers try it again at their refusal pace.
    if (line.digestDay.empty()) claims.release(day, Clock::now());
    memoryUnread(day, sending.problem);
    std::cerr << "vexor-run: the digest of " << day << " stays unsent and is tried again\n";
    return exitFailed;
  }
  std::cout << sending.digest << std::flush;
  if (!sending.problem.empty()) std::cerr << "vexor-run: " << sending.problem << "\n";
  for (const ChannelResult& result : sending.results) {
    std::cerr << "vexor-run: digest to " << result.channel << ": "
              << (result.delivered ? "ok" : result.answer) << "\n";
  }
  if (line.digestDay.empty() && !sending.takenByAny()) {
    // Not taken as sent: the timers and the next vexor-run digest try it again.
    claims.release(day, Clock::now());
    std::cerr << "vexor-run: no channel took the digest of " << day << "; it stays unsent and is tried again\n";
  }
  return sending.delivered() ? exitOk : exitFailed;
}

// The thread copies the path, as it outlives this call, but holds memory by reference, so the
// caller's RunMemory must outlive this object.
RepeatedDigest::RepeatedDigest(const std::string& settingsPath, RunMemory& memory, Report report) {
  thread_ = std::thread([this, settingsPath, &memory, report = std::move(report)] {
    // The list as it is when the digest goes: sites may be added meanwhile.
    DigestRounds rounds(
        settingsDirectoryOf(settingsPath), &memory, [&settingsPath] { return listedSites(settingsPath); },
        report);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      // Unlocked during the round, so the destructor can set stopping_ while a digest is being
      // sent.
      lock.unlock();
      const Clock::time_point next = rounds.round(Clock::now());
      lock.lock();
      // The system clock: a digest time is a time of day, whatever the clock did meanwhile.
      wake_.wait_until(lock, next, [this] { return stopping_; });
    }
  });
}

RepeatedDigest::~RepeatedDigest() {
  {
    // Set under the mutex, or the thread could test the flag, miss the notify and sleep on until
    // the next digest time. The join below still waits for a round in progress.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

}  // namespace vexor::headless
