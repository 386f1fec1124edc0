// A RunHost for tests: records every log line, status cell and timer change,
// and lets a test act when a collection page is about to be asked.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "text/text_convert.h"
#include "pipeline/run_host.h"

namespace vexor::testing {

struct StatusWrite {
  int row;
  int column;
  std::string text;  // UTF-8
  bool operator==(const StatusWrite&) const = default;
};

class RecordingHost : public RunHost {
 public:
  explicit RecordingHost(SiteTable table, StageOptions options = {})
      : table_(std::move(table)), options_(options) {}

  void appendLog(const Text& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    logs_.push_back(message);
    logSites_.emplace_back();
  }
  void appendSiteLog(const Text& site, const Text& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    logs_.push_back(message);
    logSites_.push_back(site);
  }
  void setSiteStatus(int row, int column, const Text& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.push_back({row, column, textToUtf8(text)});
  }
  int siteIndexOfRow(int row) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return row >= 0 && row < static_cast<int>(table_.size()) ? row + 1 : 0;
  }
  std::optional<SiteRecord> siteRecord(int siteIndex) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (siteIndex < 1 || siteIndex > static_cast<int>(table_.size())) return std::nullopt;
    return table_[siteIndex - 1];
  }
  StageOptions stageOptions() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_;
  }
  void setTimerInterval(int siteIndex, int intervalMs) override {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.push_back({siteIndex, intervalMs});
  }
  RunMemory* runMemory() override { return memory; }
  KeptSignIns* keptSignIns() override { return kept; }
  StationListings* stationListings() override { return listings; }
  bool auditOnly(int) override { return auditOnlyRuns; }
  bool canAskVerificationCode() override { return static_cast<bool>(answerCode); }
  CodeAnswer askVerificationCode(int /*row*/, int /*siteIndex*/, const Text& /*remark*/,
                                 const Bytes& image, const Text& reason) override {
    return answerCode(image, reason);
  }
  void collectionProgress(int row, int page) override {
    if (onPage) onPage(row, page);
  }
  void collectionProgressOf(int row, int page, int pageCount) override {
    if (onPageOf) onPageOf(row, page, pageCount);
  }

  // Handed to the runs as their memory; none by default.
  RunMemory* memory = nullptr;
  // Sign-ins kept between runs; none by default.
  KeptSignIns* kept = nullptr;
  // The round's shared station lists; none by default.
  StationListings* listings = nullptr;
  // Every run only audits.
  bool auditOnlyRuns = false;
  // Answers verification codes on the run's thread; unset: nobody to ask.
  std::function<CodeAnswer(const Bytes& image, const Text& reason)> answerCode;
  // Called before each collection page request, on the run's thread.
  std::function<void(int row, int page)> onPage;
  // The same once the CMS has told the page total.
  std::function<void(int row, int page, int pageCount)> onPageOf;

  void changeOptions(const std::function<void(StageOptions&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(options_);
  }
  void changeSite(int siteIndex, const std::function<void(SiteRecord&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(table_[siteIndex - 1]);
  }

  // Log lines as UTF-8, so a failing comparison reads as text.
  std::vector<std::string> logLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    for (const Text& line : logs_) lines.push_back(textToUtf8(line));
    return lines;
  }
  // Each line's site as the run gave it (empty for a line of no site's run), and the line.
  std::vector<std::pair<std::string, std::string>> siteLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::string, std::string>> lines;
    for (std::size_t k = 0; k < logs_.size(); ++k)
      lines.emplace_back(textToUtf8(logSites_[k]), textToUtf8(logs_[k]));
    return lines;
  }
  std::vector<Text> rawLogs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logs_;
  }
  std::vector<StatusWrite> statuses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  // Interval of every timer change of one site, in order.
  std::vector<int> timerChanges(int siteIndex) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> changes;
    for (const auto& [site, ms] : timers_)
      if (site == siteIndex) changes.push_back(ms);
    return changes;
  }
  bool timerTouched() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !timers_.empty();
  }

 private:
  mutable std::mutex mutex_;
  SiteTable table_;
  StageOptions options_;
  std::vector<Text> logs_;
  std::vector<Text> logSites_;  // beside logs_
  std::vector<StatusWrite> statuses_;
  std::vector<std::pair<int, int>> timers_;
};

}  // namespace vexor::testing
