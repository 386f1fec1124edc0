// vexor-run: runs the sites of the settings file without a window (servers,
// cron) and manages the site list from the command line.
#include <iostream>

#include "command_line.h"
#include "console.h"
#include "console_host.h"
#include "journal.h"
#include "http/http_request.h"
#include "watch/log_file.h"
#include "platform/platform.h"
#include "watch/heartbeat.h"
#include "watch/site_notices.h"
#include "watch/status_file.h"
#include "watch/front_watch.h"
#include "watch/front_watch_rounds.h"
#include "frontend/baseline_store.h"
#include "watch/run_report.h"
#include "run_scheduler.h"
#include "history_command.h"
#include "login_command.h"
#include "keepalive_command.h"
#include "watch_command.h"
#include "pipeline/session_keeper.h"
#include "watch/notify_file.h"
#include "digest_command.h"
#include "notify_test_command.h"
#include "cms/kept_sign_in.h"
#include "memory/run_memory.h"
#include "pipeline/collection_audit.h"
#include "watch/digest_schedule.h"
#include "site_commands.h"
#include "sites/site_store.h"
#include "stop_signals.h"
#include "text/text_convert.h"

namespace vexor::headless {
namespace {

int usageError(const std::string& message) {
  std::cerr << "vexor-run: " << message << "\nRun with --help for more information.\n";
  return exitUsage;
}

// A chosen preset must exist; the run would otherwise end at that stage.
std::optional<std::string> checkStageChoices(const StageOptions& stages, const Presets& presets) {
  // Choices count from 1: with 3 presets, 3 passes and 4 is refused. A stage that is switched off
  // is not checked, whatever its choice.
  const auto outside = [](bool on, int choice, std::size_t size) {
    return on && choice > static_cast<int>(size);
  };
  if (outside(stages.addPlayer, stages.playerPreset, presets.playerPresets.size()))
    return "no player preset " + std::to_string(stages.playerPreset);
  if (outside(stages.createCategories, stages.categoryPreset, presets.categorySqlPresets.size()))
    return "no category preset " + std::to_string(stages.categoryPreset);
  if (outside(stages.bindCategories, stages.bindingPreset, presets.bindingPresets.size()))
    return "no binding preset " + std::to_string(stages.bindingPreset);
  return std::nullopt;
}

// Serves both run and audit. A wrong preset or site ends it with exitUsage before anything is set
// up. The locals below refer to one another and are destroyed in reverse order, so moving a
// declaration can leave a callback or thread with a dead object.
int runSites(const CommandLine& line, const std::string& settingsPath) {
  SiteStore store(settingsPath);
  const std::vector<bool> hasRow = loadWithRows(store);
  const SiteTable table = store.table();
  const std::string settingsDirectory = utf8Path(fsPath(settingsPath).parent_path());
  const Presets presets = loadPresets(settingsDirectory);
  if (auto problem = checkStageChoices(line.stages, presets)) return usageError(*problem);
  std::string error;
  const auto selected = selectSites(line.sites, table, hasRow, error);
  if (!selected) return usageError(error);

  if (line.noConnectionReuse) switchOffConnectionReuse();
  RunMemory memory(RunMemory::pathBeside(settingsPath));
  if (line.restartFull) memory.restartFullCollections();
  StageOptions stages = line.stages;
  if (line.repeat) {
    stages.dailyAudit = true;
    // Kept as minutes after midnight: hour 3 and minute 30 give 210. A time that is absent or
    // cannot be parsed leaves the value from the command line's options.
    if (const auto at = readNotifyFile(settingsDirectory).auditTime)
      if (const auto clock = parseDigestClock(*at)) stages.dailyAuditMinute = clock->hour * 60 + clock->minute;
  }
  ConsoleHost host(table, stages);
  host.setRunMemory(&memory);
  // The round's audits read each station's list once between them.
  StationListings listings;
  host.setStationListings(&listings);
  host.setAuditOnly(line.command == Command::audit);
  KeptSignIns keptSignIns(keptSignInFolder(settingsPath));
  if (line.freshLogin) {
    // Site numbers count from 1 and table rows from 0. The sign-ins are forgotten before the host
    // gets the store, so no run of this process can pick up an old one.
    for (int site : *selected) keptSignIns.forget(table[site - 1].address, table[site - 1].account);
  }
  host.setKeptSignIns(&keptSignIns);
  host.setSitePrefix(line.logSitePrefix);
  host.setJournal(Journal::ifStandardOutputIsJournal());
  // A log file that cannot be written is said once; the runs go on.
  std::optional<LogFile> logFile;
  if (!line.logFile.empty()) {
    // The shift by 20 turns megabytes into bytes, 10 into 10485760, and the cast comes first so
    // that it is done in 64 bits. Five rotated files are kept, .1 to .5.
    logFile.emplace(line.logFile, static_cast<std::uint64_t>(line.logMaxMb) << 20, 5,
                    [](const std::string& reason) {
                      std::cerr << "vexor-run: cannot write the log file " << reason << "\n";
                    });
    host.setLogCopy([&logFile](const std::string& message) { logFile->append(message); });
  }
  const auto notices = SiteNotices::start(
      settingsDirectory,
      {line.notifyUrl, line.notifyCommand},
      [](const std::string& problem) { std::cerr << "vexor-run: " << problem << "\n"; });
  // A runner started once per run (cron, the timer) learns from the memory
  // whether a site's failure is new.
  if (notices) notices->rememberIn(&memory);
  std::optional<StatusFile> status;
  if (!line.statusFile.empty()) {
    status.emplace(line.statusFile, table, [](const std::string& reason) {
      std::cerr << "vexor-run: cannot write the status file " << reason << "\n";
    });
  }
  host.appendLog(GBK("设置文件：") + utf8ToText(settingsPath));
  // Checked only after the log outputs are set up, so the reason reaches the log file as well.
  if (selected->empty()) {
    host.appendLog(GBK("没有要执行的站点。"));
    return exitFailed;
  }
  // Outlives the scheduler, whose rounds it pings after.
  const auto heartbeat =
      Heartbeat::start(settingsDirectory, [&host](const std::string& said) { host.appendLog(utf8ToText(said)); });
  RunControl control;
  // The scheduler keeps references to the host, the control and the presets, and its destructor
  // joins the run threads, so it must be declared after all three.
  RunScheduler scheduler(host, control, presets, line.repeat);
  // Has to come before runUntilIdle, which reads the schedules at its start. Without --repeat they
  // do not delay a run, but the end of each run is still noted against them.
  scheduler.useSchedules(SiteSchedules::pathBeside(settingsPath));
  if (line.jobs) {
    bool clamped = false;
    // With 4 sites, --jobs 9 becomes 4 and the log says so. Without --jobs the scheduler keeps its
    // own limit.
    const int limit = clampRunSlots(*line.jobs, int(selected->size()), clamped);
    if (clamped)
      host.appendLog(GBK("--jobs ") + std::to_string(*line.jobs) + GBK(" 超出范围（1到") +
                     std::to_string(selected->size()) + GBK("），按同时运行") + std::to_string(limit) +
                     GBK("站"));
    scheduler.setLimit(limit);
  }
  // Timer changes asked of the host end in setInterval, which takes the scheduler's mutex; the
  // scheduler therefore releases it before it stops a site's timer through the control.
  host.setTimerSink([&scheduler](int site, int ms) { scheduler.setInterval(site, ms); });
  // After each run the site's front end is looked at as its visitors get it.
  FrontWatch frontWatch(frontend::BaselineStore(frontend::BaselineStore::folderBeside(settingsPath)), &memory,
                        notices.get(), [&host](const Text& site, const Text& line) {
                          // A message without a site name belongs to no one site and goes to the
                          // general log.
                          site.empty() ? host.appendLog(line) : host.appendSiteLog(site, line);
                        });
  // Called on the run's own thread with the scheduler's mutex released, so nextRunAt can take it;
  // runs of different sites may be in here at the same time. The schedule has already been moved
  // on, so a scheduled site's next run is the coming one. The outcome is stored only after this
  // returns, and runUntilIdle waits for it.
  scheduler.setRunFinished([&](int site, const RunOutcome& outcome) {
    const auto record = host.siteRecord(site);
    if (notices && record) notices->runFinished(site, *record, outcome);
    if (status) status->runFinished(site, outcome, scheduler.nextRunAt(site));
    if (record && outcome.siteFound && !outcome.stoppedByOperator && !line.noWatch)
      frontWatch.checkSite(*record, outcome.signedIn ? std::optional(true) : std::nullopt);
    // A run the operator stopped is not reported as a failure, though it may have collected only
    // part.
    if (heartbeat && outcome.siteFound)
      heartbeat->runEnded(!outcome.collectedEverything() && !outcome.stoppedByOperator);
  });
  // Unlike the callback above, this one is called with the scheduler's mutex held: calling back
  // into the scheduler from here would deadlock.
  if (heartbeat) scheduler.setRoundEnded([&heartbeat] { heartbeat->roundEnded(); });
  // The first signal drops waiting sites and timers but lets the current runs finish. Any further
  // one cancels their transfers too.
  StopSignals signals([&](int count) {
    if (count == 1) {
      host.appendLog(GBK("收到停止信号，正在停止，等待进行中的任务结束..."));
      scheduler.stop();
    } else {
      host.appendLog(GBK("再次收到停止信号，中止进行中的传输。"));
      cancelAllTransfers(true);
    }
  });
  // Between the runs of --repeat, the kept sign-ins are refreshed so the CMS
  // keeps them; ends before the scheduler and the host it asks.
  std::optional<SessionKeeper> keeper;
  if (line.repeat) {
    // The command line comes first, then notify.ini, then the default.
    const int minutes = line.keepAliveMinutes.value_or(
        readNotifyFile(settingsDirectory).keepAliveMinutes.value_or(defaultKeepAliveMinutes));
    SessionKeeper::Events events;
    events.intervalSetting = line.keepAliveMinutes ? GBK("--keepalive-minutes") : GBK("notify.ini 的 keepalive");
    // The keeper learns when a site runs next; a site without a timer gives a default
    // SiteTimerLook.
    events.timerOf = [&scheduler](int site) {
      const auto next = scheduler.nextRunAt(site);
      return next ? SiteTimerLook{SiteTimerLook::Kind::waits, *next} : SiteTimerLook{};
    };
    if (notices) {
      events.lost = [&notices](int, const SiteRecord& site) { notices->sessionLost(site); };
    }
    keeper.emplace(host, keptSignIns, std::move(events), false);
    keeper->setInterval(std::chrono::minutes(minutes));
    keeper->setSites(*selected);
  }
  // The watch's own rounds between the runs, every notify.ini's watch minutes.
  std::optional<FrontWatchRounds> watchRounds;
  if (line.repeat && !line.noWatch) {
    const int minutes = readNotifyFile(settingsDirectory).watchMinutes.value_or(defaultWatchMinutes);
    std::vector<SiteRecord> watched;
    // The records are copied here, so these rounds do not see a later edit of the settings file.
    for (int site : *selected) watched.push_back(table[static_cast<std::size_t>(site) - 1]);
    watchRounds.emplace(frontWatch, [watched] { return watched; }, std::chrono::minutes(minutes));
  }
  // Ends before the memory and the host it uses.
  std::optional<RepeatedDigest> digest;
  if (line.repeat)
    digest.emplace(settingsPath, memory, [&host](const std::string& said) { host.appendLog(utf8ToText(said)); });
  const auto startedAt = std::chrono::system_clock::now();
  // Blocks until no run, timer or armed schedule is left. With --repeat, sites that keep re-arming
  // hold it here until a stop signal.
  scheduler.runUntilIdle(*selected);
  // The background refreshes and watch rounds end before the report is put together.
  keeper.reset();
  watchRounds.reset();

  // Holds one outcome per site, that of its last finished run, however often --repeat ran it.
  const auto outcomes = scheduler.outcomes();
  RunReport report = makeRunReport(table, *selected, outcomes);
  report.startedAt = startedAt;
  report.endedAt = std::chrono::system_clock::now();
  std::cout << reportTable(report) << std::flush;
  // The table has been printed by now, so a report file that cannot be written loses no result; it
  // still makes the exit status a failure.
  if (!line.reportPath.empty() && !writeReportFile(line.reportPath, reportJson(report))) {
    std::cerr << "vexor-run: cannot write the report to " << line.reportPath << "\n";
    return exitFailed;
  }
  for (int site : *selected) {
    const auto outcome = outcomes.find(site);
    // A site that never ran, for instance because a stop came while it was queued, has no outcome
    // and counts as failed.
    if (outcome == outcomes.end() || !outcome->second.collectedEverything()) return exitFailed;
  }
  return exitOk;
}

}  // namespace
}  // namespace vexor::headless

int main(int argc, char** argv) {
  using namespace vexor::headless;
  std::vector<std::string> arguments = setUpConsole(argc, argv);
  std::vector<const char*> utf8Argv;
  // These pointers lead into the strings of arguments, which must stay unchanged while they are in
  // use.
  for (const std::string& argument : arguments) utf8Argv.push_back(argument.c_str());
  int status = exitOk;
  const auto line = parseCommandLine(static_cast<int>(utf8Argv.size()), utf8Argv.data(), status);
  // The parser sets the status itself when there is nothing to run.
  if (!line) return status;
  const std::string settingsPath =
      vexor::resolveSettingsPath(line->settingsPath, vexor::programDirectory());
  if (line->command == Command::run || line->command == Command::audit) return runSites(*line, settingsPath);
  if (line->command == Command::history) return showHistory(*line, settingsPath);
  if (line->command == Command::login) return signInAtTerminal(*line, settingsPath);
  if (line->command == Command::digest) return sendDigestNow(*line, settingsPath);
  if (line->command == Command::notifyTest) return sendTestNotices(*line, settingsPath);
  if (line->command == Command::keepAlive) return keepSignInsAlive(*line, settingsPath);
  if (line->command == Command::watch) return watchFrontEnds(*line, settingsPath);
  // Every command not named above is left to runSiteCommand, so a new command with its own
  // function needs a line before this one.
  return runSiteCommand(*line, settingsPath);
}
