// The runner's command line: a command, its sites or site number, options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pipeline/run_host.h"

namespace vexor::headless {

enum class Command { run, list, add, edit, remove, history, importSites, exportSites, login, digest, notifyTest,
                     keepAlive, watch, audit };

// Exit statuses of the runner.
inline constexpr int exitOk = 0;
inline constexpr int exitFailed = 1;
inline constexpr int exitUsage = 2;

struct CommandLine {
  Command command = Command::run;
  std::vector<std::string> sites;  // run, history, login, keepalive, audit: remarks or 1-based numbers; empty = all
  int siteNumber = 0;              // remove
  std::vector<std::string> editSites;  // edit: 1-based numbers or remarks
  std::string file;                // import, export
  bool dryRun = false;             // import: judge the lines, store nothing
  std::string duplicates = "skip";  // import: update, skip or add
  bool withPasswords = false;      // export
  std::string settingsPath;
  std::string logFile;  // run: a kept log besides standard output
  int logMaxMb = 10;    // its size before it is rotated
  std::string notifyUrl, notifyCommand;  // run: where failure notices go
  std::string statusFile;                // run: the health snapshot
  bool repeat = false;
  std::optional<int> jobs;  // run: at most this many sites at once; every site when unset
  bool logSitePrefix = false;  // run: each line of a site's run starts with "[address account] "
  std::string reportPath;  // run: where to write the run's report as JSON
  bool noConnectionReuse = false;  // run: a new connection for every request
  bool restartFull = false;        // run: unfinished 全部 collections start again from page 1
  bool freshLogin = false;         // run: forget the sites' kept sign-ins first
  bool noWatch = false;            // run: no look at the front ends after the runs nor between them
  // run --repeat: minutes between refreshes of the kept sign-ins (0 off);
  // unset takes notify.ini's keepalive, else the default
  std::optional<int> keepAliveMinutes;
  int historyDays = 7;             // history: how far back
  bool json = false;               // history: JSON instead of a table
  std::string notifyChannel;       // notify-test: "wecom", "dingtalk.ops"; empty for every channel
  std::string digestDay;           // digest: "YYYY-MM-DD"; empty for yesterday's, once
  bool digestPrint = false;        // digest: print it, send nothing
  std::string digestChannel;       // digest --print: as this channel ("wecom", "dingtalk.ops") gets it
  bool digestDue = false;          // digest: yesterday's only when due, as the timers send it
  bool keepAliveDue = false;       // keepalive: only sign-ins unused for notify.ini's keepalive minutes
  bool watchDue = false;           // watch: only sites unchecked for notify.ini's watch minutes
  bool watchAccept = false;        // watch accept SITE: its front end's changes become its baseline
  StageOptions stages;
  // Site fields for add and edit, as typed (UTF-8); unset fields keep their value.
  std::optional<std::string> remark, address, account, sources;
  std::optional<int> timerMinutes;
  bool noTimer = false;
  bool askPassword = false;    // edit: ask for a new password
  bool passwordStdin = false;  // read the password from standard input
  // edit: changes for every site named, as UTF-8 sources texts or station names
  std::vector<std::string> addSources, removeSources, setRanges;
  // edit: the schedule, as typed; --no-schedule goes back to the plain interval
  std::optional<std::string> scheduleAt, scheduleBetween, scheduleDays;
  bool noSchedule = false;
};

// Parses argv (UTF-8). When the command line asks for help, or is wrong, the
// help goes to standard output or the error to standard error, `status` is
// set (exitOk or exitUsage) and nothing is returned.
std::optional<CommandLine> parseCommandLine(int argc, const char* const* argv, int& status);

}  // namespace vexor::headless
