/*
 * Runs one round of the front-end check over the chosen sites, or records one site's present state
 * as accepted. The site choice comes first and its failure ends the command as a usage error.
 * Settings, baselines, run memory and notices are all found from the settings path. The exit code
 * tells a scheduler whether the round found a problem.
 */
#include "watch_command.h"

#include <iostream>

#include "console_host.h"
#include "frontend/baseline_store.h"
#include "memory/run_memory.h"
#include "platform/platform.h"
#include "site_commands.h"
#include "sites/site_store.h"
#include "text/text_convert.h"
#include "watch/front_watch.h"
#include "watch/notify_file.h"
#include "watch/site_notices.h"

namespace vexor::headless {
namespace {

void say(const Text& message) { std::cout << consoleLogLine(message) << std::flush; }

}  // namespace

int watchFrontEnds(const CommandLine& line, const std::string& settingsPath) {
  std::string error;
  const auto chosen = chooseSites(line, settingsPath, error);
  if (!chosen) return fail(exitUsage, error);
  const SiteTable& table = chosen->table;
  const std::vector<int>& selected = chosen->sites;

  const std::string settingsDirectory = utf8Path(fsPath(settingsPath).parent_path());
  RunMemory memory(RunMemory::pathBeside(settingsPath));
  // Ends after the round, delivering what it queued.
  const auto notices = SiteNotices::start(settingsDirectory, {}, [](const std::string& problem) {
    std::cerr << "vexor-run: " << problem << "\n";
  });
  // The watch holds plain pointers to the memory and the notices, so both are declared before it
  // and destroyed after it.
  FrontWatch watch(frontend::BaselineStore(frontend::BaselineStore::folderBeside(settingsPath)), &memory,
                   notices.get(), [](const Text&, const Text& line) { say(line); });
  if (line.watchAccept) return watch.accept(table[static_cast<std::size_t>(selected.front()) - 1]) ? exitOk : exitFailed;

  const int minutes = readNotifyFile(settingsDirectory).watchMinutes.value_or(defaultWatchMinutes);
  // An interval of zero or less turns off the timed rounds only; a call without --due still checks
  // its sites.
  if (line.watchDue && minutes <= 0) return exitOk;
  // The timer's rounds come up to a minute late: a site checked a little
  // under the interval ago is due too.
  const auto recent = std::chrono::minutes(minutes) - std::chrono::minutes(2);
  std::vector<SiteRecord> sites;
  for (const int siteIndex : selected) {
    const SiteRecord& site = table[static_cast<std::size_t>(siteIndex) - 1];
    // A site with no recorded check is due. With 30 minutes the limit is 28: a check 27 minutes
    // ago skips the site, one 28 minutes ago does not.
    if (line.watchDue) {
      const auto last = watch.lastChecked(site);
      if (last && Clock::now() - *last < recent) continue;
    }
    sites.push_back(site);
  }
  int problems = 0;
  for (const SiteFrontResult& result : watch.round(sites))
    if (!result.problem.empty()) ++problems;
  // One line for the journal, however many sites.
  say(GBK("前台监测：") + std::to_string(sites.size() - problems) + GBK("个站点正常，") + std::to_string(problems) +
      GBK("个异常。"));
  return problems == 0 ? exitOk : exitFailed;
}

}  // namespace vexor::headless
