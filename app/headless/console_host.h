// RunHost for the terminal: log lines to standard output as UTF-8, the site
// table read once, fixed stage options. Status cells are kept quiet: the log
// lines already say everything they would.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "pipeline/run_host.h"

namespace vexor::headless {

class Journal;

class ConsoleHost : public RunHost {
 public:
  using TimerSink = std::function<void(int siteIndex, int intervalMs)>;
  // Gets every log line too (UTF-8, without the terminal's stamp), in order.
  using LogCopy = std::function<void(const std::string& message)>;

  ConsoleHost(SiteTable table, StageOptions options);
  ~ConsoleHost() override;

  void appendLog(const Text& message) override;
  // A site's line: to the journal with SITE= and SITE_ACCOUNT= when one is
  // set, else printed, after "[address account] " with the site prefix on.
  void appendSiteLog(const Text& site, const Text& message) override;
  void setSiteStatus(int row, int column, const Text& text) override {}
  int siteIndexOfRow(int row) override;
  std::optional<SiteRecord> siteRecord(int siteIndex) override;
  StageOptions stageOptions() override { return options_; }
  void setTimerInterval(int siteIndex, int intervalMs) override;
  RunMemory* runMemory() override { return memory_; }
  KeptSignIns* keptSignIns() override { return keptSignIns_; }
  StationListings* stationListings() override { return listings_; }
  bool auditOnly(int) override { return auditOnly_; }

  void setTimerSink(TimerSink sink) { timerSink_ = std::move(sink); }
  void setLogCopy(LogCopy copy) { logCopy_ = std::move(copy); }
  // Lines go to the journal instead of standard output (which is the
  // journal's stream); a line it does not take is printed.
  void setJournal(std::unique_ptr<Journal> journal);
  void setSitePrefix(bool on) { sitePrefix_ = on; }
  // Must outlive the runs; none by default.
  void setRunMemory(RunMemory* memory) { memory_ = memory; }
  // Must outlive the runs; none by default.
  void setKeptSignIns(KeptSignIns* kept) { keptSignIns_ = kept; }
  // Must outlive the runs; none by default.
  void setStationListings(StationListings* listings) { listings_ = listings; }
  // Every run only audits its site.
  void setAuditOnly(bool on) { auditOnly_ = on; }

 private:
  const SiteTable table_;
  const StageOptions options_;
  std::mutex outputLock_;
  TimerSink timerSink_;
  void write(const Text* site, const Text& message);

  LogCopy logCopy_;
  std::unique_ptr<Journal> journal_;
  bool sitePrefix_ = false;
  RunMemory* memory_ = nullptr;
  KeptSignIns* keptSignIns_ = nullptr;
  StationListings* listings_ = nullptr;
  bool auditOnly_ = false;
};

// The log line as the terminal shows it: "%02d/%02d %02d:%02d " + message, UTF-8.
std::string consoleLogLine(const Text& message);
// "[address account] " of a site's key (siteKey), UTF-8, for --log-site-prefix.
std::string siteLinePrefix(const Text& site);

}  // namespace vexor::headless
