// The stages that follow a successful sign-in; internal to the pipeline.
#pragma once

#include <map>
#include <vector>

#include "cms/cms_admin_client.h"
#include "pipeline/site_run.h"

namespace vexor {

// Everything one run owns, released when the run ends.
struct SiteRun {
  SiteRun(int row, int siteIndex, SiteRecord site, RunHost& host, RunControl& control,
          const Presets& presets)
      : row(row), siteIndex(siteIndex), site(std::move(site)), host(host), control(control),
        presets(presets) {}

  int row = 0;
  int siteIndex = 0;
  SiteRecord site;
  RunHost& host;
  RunControl& control;
  const Presets& presets;
  CmsAdminClient client;
  Text keptCookies;  // the session as kept between runs; "" when none was kept
  std::vector<CollectSource> existingSources;
  Text errorText;
  RunOutcome outcome;
  Text lastLine;  // the run's latest log line
  // Station categories the binding stage left unbound, by station address.
  std::map<Text, std::vector<Text>> unboundByUrl;
  // The run memory's first problem in a run is logged; the rest of the run
  // goes on without it.
  bool memoryFailed = false;
};

void logLine(SiteRun& run, const Text& message);
// Keeps the run's first failure: the stage and the line just logged about it.
void noteFailure(SiteRun& run, const char* stage);

// Works through the stages in order; returns when a stage ends the run or
// the last stage is done (outcome.reachedEnd).
void runStages(SiteRun& run);

// A run that ended before any station's collection began (its sign-in, the
// sources' list or a stage's choice failed) is told to the memory with its
// reason: no station row tells of it, and the day's digest must name it.
void rememberFailedRun(SiteRun& run);

}  // namespace vexor
