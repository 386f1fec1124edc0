#include "keepalive_command.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "cms/kept_sign_in.h"
#include "console_host.h"
#include "pipeline/session_keeper.h"
#include "platform/platform.h"
#include "site_commands.h"
#include "sites/site_store.h"
#include "text/text_convert.h"
#include "watch/notify_file.h"
#include "watch/site_notices.h"

namespace vexor::headless {
namespace {

void say(const Text& message) { std::cout << consoleLogLine(message) << std::flush; }

}  // namespace

int keepSignInsAlive(const CommandLine& line, const std::string& settingsPath) {
  std::string error;
  const auto chosen = chooseSites(line, settingsPath, error);
  if (!chosen) return fail(exitUsage, error);
  const SiteTable& table = chosen->table;
  const std::vector<int>& selected = chosen->sites;

  const std::string settingsDirectory = utf8Path(fsPath(settingsPath).parent_path());
  // Ends after the refreshes, delivering what they queued.
  const auto notices = SiteNotices::start(settingsDirectory, {}, [](const std::string& problem) {
    std::cerr << "vexor-run: " << problem << "\n";
  });
  // The timer's round follows notify.ini's interval, which 0 switches off.
  const std::chrono::minutes interval(
      line.keepAliveDue ? readNotifyFile(settingsDirectory).keepAliveMinutes.value_or(defaultKeepAliveMinutes) : 0);
  if (line.keepAliveDue && interval.count() <= 0) return exitOk;
  // A session used within the interval (a run, another refresh) was seen by
  // the CMS then. The timer's rounds come up to a minute late and a round's
  // refreshes take time, so one used a little under the interval ago goes now too.
  const auto recent = std::max<std::chrono::seconds>(interval / 2, interval - std::chrono::minutes(2));
  KeptSignIns kept(keptSignInFolder(settingsPath));
  int alive = 0, failed = 0;
  for (const int siteIndex : selected) {
    const SiteRecord& site = table[static_cast<std::size_t>(siteIndex) - 1];
    const auto lastUse = line.keepAliveDue ? kept.lastUse(site.address, site.account) : std::nullopt;
    if (lastUse && std::chrono::system_clock::now() - *lastUse < recent) {
      ++alive;
      continue;
    }
    const RefreshResult result = refreshKeptSignIn(site, kept);
    const Text name = GBK("【") + site.remark + GBK("】");
    switch (result.state) {
      case Refresh::nothingKept:
        break;
      case Refresh::alive:
        ++alive;
        break;
      case Refresh::unanswered:
        ++failed;
        say(name + GBK("保持登录状态失败：") + result.reason + GBK("，保存的登录状态保留，稍后再试"));
        break;
      case Refresh::gone:
        ++failed;
        if (result.asksCode) {
          say(name + GBK("保存的登录状态已失效，需要重新输入验证码"));
          if (notices) notices->sessionLost(site);
        } else {
          say(name + GBK("保存的登录状态已失效，下次运行将重新登录"));
        }
        break;
    }
  }
  // One line for the journal, however many sites.
  say(GBK("保活：") + std::to_string(alive) + GBK("个登录状态有效，") + std::to_string(failed) +
      GBK("个失败。"));
  return failed == 0 ? exitOk : exitFailed;
}

}  // namespace vexor::headless
