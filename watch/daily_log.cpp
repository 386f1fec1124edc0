#include "watch/daily_log.h"

#include <filesystem>
#include <regex>

#include "platform/platform.h"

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

bool DailyLog::append(const std::string& line) {
  const std::time_t now = clock_();
  const std::string name = fileName(now);
  std::lock_guard lock(mutex_);
  if (name != today_ || !file_) startDay(name, now);
  if (!file_) return false;
  if (!file_->append(line)) return false;
  failing_ = false;
  return true;
}

void DailyLog::startDay(const std::string& name, std::time_t now) {
  file_.reset();
  std::string reason;
  if (!makeDirectories(folder_, &reason)) return reportOnce(folder_ + ": " + reason);
  today_ = name;
  deleteOldFiles(now);
  file_ = std::make_unique<LogFile>(utf8Path(fsPath(folder_) / fsPath(name)), dayFileMaxBytes, 1,
                                    [this](const std::string& why) { reportOnce(why); });
}

void DailyLog::deleteOldFiles(std::time_t now) {
  const std::string oldest = "vexor-" + dayStamp(now, keptDays_ - 1) + ".log";
  static const std::regex dayFile(R"(vexor-\d{8}\.log(\.\d+)?)");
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
