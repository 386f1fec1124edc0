// The two ways an operator writes a site's sources: the stored form
// "0#0$3#2" (station number from 0, "#", range code) and station names with
// range names, "无尽资源:当天;索尼资源:全部". Range names and codes are
// rangeName's, so a range added there is understood here.
#pragma once

#include <optional>

#include "sites/presets.h"
#include "sites/site_record.h"

namespace vexor {

enum class SourcesProblem { none, malformed, unknownStation, repeatedStation, unknownRange };

struct SourcesReading {
  std::vector<SiteSource> sources;
  SourcesProblem problem = SourcesProblem::none;
  Text piece;  // the piece at fault
};

// Either form (a text holding "#" and no ":" is the stored form). Each
// station at most once, as in the editor; in the name form a piece without a
// range takes "当天". Names compare without ASCII case.
SourcesReading readSourcesText(std::string_view text, const std::vector<ResourceStation>& stations);

// The reason in the operator's words (GBK), e.g. "没有名为“X”的资源站".
Text sourcesProblemText(const SourcesReading& reading, std::size_t stationCount);

// The name form of stored sources, or the stored form itself when a station
// is not in the table or its name does not lead back to it.
Text sourcesAsNames(std::string_view stored, const std::vector<ResourceStation>& stations);

// 0-based position of the station named `name` (ASCII case ignored), or -1.
int findStation(std::string_view name, const std::vector<ResourceStation>& stations);

}  // namespace vexor
