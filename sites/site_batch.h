// One change for many sites at once: what the desktop program's 批量修改…
// and the runner's edit with several sites both apply.
#pragma once

#include <optional>

#include "sites/site_record.h"

namespace vexor {

struct BatchEdit {
  std::vector<SiteSource> addSources;    // added to sites that lack the station
  std::vector<int> removeStations;       // 0-based station positions
  std::vector<SiteSource> changeRanges;  // new range, for sites that have the station
  std::optional<int> timerMinutes;       // sets the timer on with these minutes
  bool clearTimer = false;

  bool empty() const {
    return addSources.empty() && removeStations.empty() && changeRanges.empty() && !timerMinutes &&
           !clearTimer;
  }
};

// Applies the edit to one site; true when the site changed.
bool applyBatchEdit(const BatchEdit& edit, SiteRecord& site);

}  // namespace vexor
