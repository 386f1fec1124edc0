/*
 * Applies one edit to a single site record. The sources text is parsed, changed and written back,
 * with removals before range changes before additions, so a station both removed and added comes
 * back at the end with the added range. The timer follows, and the result tells whether sources or
 * timer differ from before.
 */
#include "sites/site_batch.h"

#include <algorithm>

namespace vexor {

bool applyBatchEdit(const BatchEdit& edit, SiteRecord& site) {
  const SiteRecord before = site;
  std::vector<SiteSource> sources = parseSources(site.sources);
  const auto find = [&sources](int station) {
    return std::find_if(sources.begin(), sources.end(),
                        [station](const SiteSource& s) { return s.stationIndex == station; });
  };
  for (int station : edit.removeStations)
    if (auto at = find(station); at != sources.end()) sources.erase(at);
  for (const SiteSource& change : edit.changeRanges)
    if (auto at = find(change.stationIndex); at != sources.end()) at->range = change.range;
  // A station is listed once per site, whatever its range.
  for (const SiteSource& added : edit.addSources)
    if (find(added.stationIndex) == sources.end()) sources.push_back(added);
  // Untouched sources keep their text as stored, even a hand-edited one.
  if (!edit.removeStations.empty() || !edit.changeRanges.empty() || !edit.addSources.empty()) {
    const Text rewritten = formatSources(sources);
    // Both sides are in formatSources' form, so a difference in spelling alone does not replace
    // the stored text.
    if (rewritten != formatSources(parseSources(site.sources))) site.sources = rewritten;
  }
  // Minutes win over clearTimer. Clearing turns the timer off but keeps its minutes.
  if (edit.timerMinutes) {
    site.timerEnabled = 1;
    site.timerMinutes = *edit.timerMinutes;
  } else if (edit.clearTimer) {
    site.timerEnabled = 0;
  }
  return site.sources != before.sources || site.timerEnabled != before.timerEnabled ||
         site.timerMinutes != before.timerMinutes;
}

}  // namespace vexor
