// What a run of the runner brought in, per site: the table printed at its end
// and the JSON that --report writes for monitoring tools. Built from the
// sites' latest outcomes; nothing here reads a site's password, and an
// address is shown with its user info (a gate's password) masked.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/site_run.h"

namespace vexor {

struct SiteReport {
  int siteIndex = 0;  // 1-based, as `list` numbers sites
  Text remark;
  Text address;
  std::optional<RunOutcome> outcome;  // absent when the site never ran
};

struct RunReport {
  std::chrono::system_clock::time_point startedAt, endedAt;
  std::vector<SiteReport> sites;
};

// One entry per site of `table` named in `siteIndexes`, with its outcome if any.
RunReport makeRunReport(const SiteTable& table, const std::vector<int>& siteIndexes,
                        const std::map<int, RunOutcome>& outcomes);

// UTF-8, for standard output.
std::string reportTable(const RunReport& report);
// UTF-8 JSON; times in UTC, ISO 8601.
std::string reportJson(const RunReport& report);
// Writes beside `path` and renames, so a reader never sees half a report.
bool writeReportFile(const std::string& path, const std::string& text);

}  // namespace vexor
