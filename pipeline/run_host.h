// What a site run needs from whoever hosts it: the desktop window, the
// headless runner or a test. Every method may be called from any worker.
// A `row` is the number the run was started with (runSite's `row`): the
// list's row, or a run's own number where rows move (pipeline/run_identity.h).
#pragma once

#include <optional>

#include "cms/sign_in_guard.h"
#include "sites/site_record.h"

namespace vexor {

class KeptSignIns;
class RunMemory;
class StationListings;

// Status columns of the site list that runs write.
inline constexpr int loginStatusColumn = 4;    // "登录状态"
inline constexpr int stationColumn = 6;        // "采集目标"
inline constexpr int rangeColumn = 7;          // "采集类型"
inline constexpr int collectStatusColumn = 8;  // "采集状态"

// Stage switches and preset choices as the operator has them right now.
// Preset choices are 1-based table indexes; 0 or less means nothing chosen.
struct StageOptions {
  bool addPlayer = false;
  int playerPreset = 0;
  bool createCategories = false;
  int categoryPreset = 0;
  bool bindCategories = false;
  int bindingPreset = 0;
  bool syncImages = false;
  bool clearCache = false;
  // 当天 and 本周 reach back to the last complete collection after a gap.
  bool catchUp = true;
  // 采集后核对补采: each site's collection is followed by its audit.
  bool auditAfterCollection = false;
  int auditHours = 24;      // the audit's window
  bool auditRepair = true;  // false: the audit only reports
  // The runner's --repeat: each site's first collection of a local day (from
  // dailyAuditMinute of the day on, when set) is followed by its audit.
  bool dailyAudit = false;
  int dailyAuditMinute = -1;  // minutes after midnight; -1 none
};

// The start of every log line: "MM/DD hh:mm " in local time, read now.
std::string logTimestamp();

class RunHost {
 public:
  virtual ~RunHost() = default;
  virtual void appendLog(const Text& message) = 0;
  // A line of one site's run; `site` is siteKey of the site (site_run_host.h).
  // Hosts that keep each line's site override it; the rest log the text alone.
  virtual void appendSiteLog(const Text& site, const Text& message) { appendLog(message); }
  virtual void setSiteStatus(int row, int column, const Text& text) = 0;
  // 1-based site index of a 0-based row; 0 when the row is gone.
  virtual int siteIndexOfRow(int row) = 0;
  // A copy of the site's record, taken when the run starts.
  virtual std::optional<SiteRecord> siteRecord(int siteIndex) = 0;
  // Read when a stage starts, not when the run starts.
  virtual StageOptions stageOptions() = 0;
  // Arms (ms > 0) or stops (0) the site's repeat timer; called under runLock.
  virtual void setTimerInterval(int siteIndex, int intervalMs) = 0;
  // The same, asked by the run started as `row` for its own site (at its
  // start and its end). A host whose rows move routes it by the run.
  virtual void setRunTimerInterval(int /*row*/, int siteIndex, int intervalMs) {
    setTimerInterval(siteIndex, intervalMs);
  }
  // Which page a station is on, for a progress look; optional.
  virtual void collectionProgress(int /*row*/, int /*page*/) {}
  // The same, once the CMS has told how many pages there are; optional.
  virtual void collectionProgressOf(int /*row*/, int /*page*/, int /*pageCount*/) {}
  // What earlier runs collected; null runs without memory. Shared by every
  // run of the host, so it must outlive them.
  virtual RunMemory* runMemory() { return nullptr; }
  // Sign-ins kept between runs; null keeps none. Must outlive the runs.
  virtual KeptSignIns* keptSignIns() { return nullptr; }
  // The round's shared station lists; null lets each audit read its own.
  // Must outlive the runs.
  virtual StationListings* stationListings() { return nullptr; }
  // Whether the site's run only audits (the runner's audit command, the
  // desktop's 核对漏采): sign-in, then the audit, no other stage.
  virtual bool auditOnly(int /*siteIndex*/) { return false; }
  // Whether someone can answer a sign-in verification code. A host that
  // cannot (the runner) fails such a site at once with a line saying what to do.
  virtual bool canAskVerificationCode() { return false; }
  // The row's site asks for a verification code: show `image`, wait for the
  // answer. `reason` is empty on the first ask, else why the last code failed.
  // Blocks the calling worker; other runs go on meanwhile.
  virtual CodeAnswer askVerificationCode(int /*row*/, int /*siteIndex*/, const Text& /*remark*/,
                                         const Bytes& /*image*/, const Text& /*reason*/) {
    return {};
  }
};

}  // namespace vexor
