/*
 * Keeps each site's last run in memory and rewrites the whole status file from it. The constructor
 * writes a first snapshot; runFinished then updates one entry and writes again. Both hold the
 * mutex across write and document, which take no lock themselves.
 */
#include "watch/status_file.h"

#include "platform/platform.h"
#include "text/text_convert.h"
#include "watch/json_text.h"
#include "watch/log_file.h"
#include "watch/site_notices.h"

namespace vexor {
namespace {

std::string dateOrNull(const std::optional<StatusFile::Clock::time_point>& at) {
  return at ? jsonString(fullDate(StatusFile::Clock::to_time_t(*at))) : "null";
}

}  // namespace

StatusFile::StatusFile(std::string path, SiteTable table, FailureReport report)
    : path_(std::move(path)), table_(std::move(table)), report_(std::move(report)) {
  std::lock_guard lock(mutex_);
  write();
}

void StatusFile::runFinished(int siteIndex, const RunOutcome& outcome,
                             std::optional<Clock::time_point> nextRun) {
  if (!outcome.siteFound) return;
  // Starts as a success with an empty stage; only a failure fills the stage in.
  LastRun run{Clock::now(), "ok", "", nextRun};
  if (outcome.stoppedByOperator) {
    run.result = "stopped";
  } else if (!outcome.collectedEverything()) {
    run.result = "failed";
    run.stage = outcome.failedStage;
  }
  std::lock_guard lock(mutex_);
  runs_[siteIndex] = run;
  write();
}

std::string StatusFile::document() const {
  std::string text = "{\"updated\":" + jsonString(fullDate(std::time(nullptr))) + ",\"sites\":[";
  // Counts from 1 to match the site numbers that key runs_. A site without an entry gets null for
  // its times and result.
  for (std::size_t k = 1; k <= table_.size(); ++k) {
    const SiteRecord& site = table_[k - 1];
    const auto run = runs_.find(static_cast<int>(k));
    const bool ran = run != runs_.end();
    if (k > 1) text += ",";
    text += "{\"number\":" + std::to_string(k) + ",\"site\":" + jsonString(textToUtf8(site.remark)) +
            ",\"host\":" + jsonString(addressHost(textToUtf8(site.address))) +
            ",\"lastRun\":" + (ran ? dateOrNull(run->second.at) : "null") +
            ",\"result\":" + (ran ? jsonString(run->second.result) : "null") +
            ",\"stage\":" + jsonString(ran ? run->second.stage : "") +
            ",\"nextRun\":" + (ran ? dateOrNull(run->second.nextRun) : "null") + "}";
  }
  return text + "]}\n";
}

// Written beside the file and renamed over it: a reader sees the old
// snapshot or the new one, never part of one.
void StatusFile::write() {
  std::string reason;
  if (replaceFile(path_, path_ + ".tmp", document(), reason)) {
    failing_ = false;
    return;
  }
  // Only the first of a series of failures is reported: fail, fail, success, fail gives two
  // reports. The mutex is held here, so the callback must not call runFinished.
  if (!failing_ && report_) report_(path_ + ": " + reason);
  failing_ = true;
}

}  // namespace vexor
