#include "watch/daily_log.h"

#include <filesystem>
#include <regex>

#include "platform/platform.h"
#include "watch/site_log.h"

namespace vexor {
namespace {

// A day's file never rotates in practice; the bound only keeps a runaway
// day from filling the disk.
constexpr std::uint64_t dayFileMaxBytes = 256ull << 20;

// The local day `days` before the day of `time`, as YYYYMMDD; noon keeps a
// change of summer time from landing on the wrong day.
std::string dayStamp(std::time_t time, int days = 0) {
  std::tm local = localTimeOf(time);
  local.tm_mday -= days;
  local.tm_hour = 12;
  local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  std::tm day = localTimeOf(std::mktime(&local));
  char stamp[16];
  return std::string(stamp, std::strftime(stamp, sizeof stamp, "%Y%m%d", &day));
}

}  // namespace

DailyLog::DailyLog(std::string folder, int keptDays, FailureReport report, Clock clock)
    : folder_(std::move(folder)),
      keptDays_(keptDays < 1 ? 1 : keptDays),
      report_(std::move(report)),
      clock_(clock ? std::move(clock) : Clock([] { return std::time(nullptr); })) {}

DailyLog::~DailyLog() = default;

std::string DailyLog::fileName(std::time_t time) { return "vexor-" + dayStamp(time) + ".log"; }

bool DailyLog::append(const std::string& line) { return appendOfSite(line, std::string()); }

bool DailyLog::appendOfSite(const std::string& line, const std::string& siteTag, Place* place) {
  const std::time_t now = clock_();
  const std::string name = fileName(now);
  std::lock_guard lock(mutex_);
  if (name != today_ || !file_) startDay(name, now);
  if (!file_) return false;
  if (!file_->append(line)) return false;
  failing_ = false;
  const std::size_t first = lines_ + 1;
  lines_ += physicalLines(line);
  if (place) *place = {today_, first};
  if (siteTag.empty()) return true;
  if (!index_)
    index_ = std::make_unique<LogFile>(utf8Path(fsPath(folder_) / fsPath(siteIndexFileName(today_))),
                                       dayFileMaxBytes, 1, [this](const std::string& why) { reportOnce(why); },
                                       false);
  index_->append(siteIndexEntry(first, line, siteTag));
  return true;
}

void DailyLog::startDay(const std::string& name, std::time_t now) {
  file_.reset();
  index_.reset();
  lines_ = 0;
  std::string reason;
  if (!makeDirectories(folder_, &reason)) return reportOnce(folder_ + ": " + reason);
  today_ = name;
  deleteOldFiles(now);
  const std::string path = utf8Path(fsPath(folder_) / fsPath(name));
  // A restart on the same day goes on numbering after the lines already there.
  std::string existing;
  if (readWholeFile(path, existing))
    for (const char c : existing) lines_ += c == '\n';
  file_ = std::make_unique<LogFile>(path, dayFileMaxBytes, 1, [this](const std::string& why) { reportOnce(why); });
}

void DailyLog::deleteOldFiles(std::time_t now) {
  const std::string oldest = "vexor-" + dayStamp(now, keptDays_ - 1) + ".log";
  static const std::regex dayFile(R"(vexor-\d{8}\.(log(\.\d+)?|sites(\.\d+)?))");
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fsPath(folder_), error)) {
    const std::string name = utf8Path(entry.path().filename());
    // The names sort by date: what sorts before the oldest kept day goes.
    if (std::regex_match(name, dayFile) && name.compare(0, oldest.size(), oldest) < 0)
      std::filesystem::remove(entry.path(), error);
  }
}

void DailyLog::reportOnce(const std::string& reason) {
  if (!failing_ && report_) report_(reason);
  failing_ = true;
}

}  // namespace vexor
