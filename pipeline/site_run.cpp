#include "pipeline/site_run.h"

#include "pipeline/sign_in.h"
#include "pipeline/site_run_host.h"
#include "pipeline/stages.h"

namespace vexor {
namespace {

// The one exit of every run that found its site: count out first, then decide
// the timer, so a stop waiting for the count sees runningFlag already 0.
void finishRun(SiteRun& run) {
  run.control.changeRunningCount(-1);
  const int interval = !run.control.stopAsked(run.row) ? repeatIntervalMs(run.site) : 0;
  run.control.runEnded(run.row);
  run.control.setRunTimer(run.host, run.row, run.siteIndex, interval);
}

}  // namespace

RunOutcome runSite(int row, RunHost& host, RunControl& control, const Presets& presets) {
  const int siteIndex = host.siteIndexOfRow(row);
  // The run works on its own copy, so an edit or a delete meanwhile cannot
  // pull the record from under it.
  return runSite(row, siteIndex, siteIndex > 0 ? host.siteRecord(siteIndex) : std::nullopt, host, control,
                 presets);
}

RunOutcome runSite(int row, int siteIndex, const std::optional<SiteRecord>& record, RunHost& host,
                   RunControl& control, const Presets& presets) {
  control.changeRunningCount(+1);
  if (!record) {
    control.changeRunningCount(-1);
    control.runEnded(row);
    return {};
  }

  // From here every line of the run carries its site.
  SiteRunHost siteHost(host, siteKey(*record));
  SiteRun run(row, siteIndex, *record, siteHost, control, presets);
  run.outcome.siteFound = true;
  run.outcome.startedAt = std::chrono::system_clock::now();
  control.setRunTimer(host, row, siteIndex, 0);

  const Text& remark = run.site.remark;
  run.host.appendLog(GBK("【") + remark + GBK("】，正在登录..."));
  Text reason;
  if (!signIn(run, reason)) {
    run.host.appendLog(remark + GBK("，登录失败！"));
    run.host.appendLog(GBK("【") + remark + GBK("】登录失败，错误：") + reason);
    run.outcome.failedStage = "login";
    run.outcome.failure = remark + GBK("，登录失败！");
    run.outcome.failureReason = reason;
    host.setSiteStatus(row, loginStatusColumn, GBK("失败"));
  } else {
    run.outcome.signedIn = true;
    host.setSiteStatus(row, loginStatusColumn, GBK("成功"));
    run.host.appendLog(GBK("【") + remark + GBK("】，登录成功。"));
    runStages(run);
    keepSessionAfterRun(run);
  }
  run.outcome.endedAt = std::chrono::system_clock::now();
  rememberFailedRun(run);
  finishRun(run);
  return run.outcome;
}

}  // namespace vexor
