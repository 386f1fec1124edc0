#include "pipeline/run_identity.h"

#include <algorithm>

#include "sites/address_credentials.h"

namespace vexor {

Text siteKey(const SiteRecord& site) { return maskedAddress(site.address) + '\n' + site.account; }

int RunRoutes::begin(RunPlace place, Text key, bool once) {
  const int run = ++lastRun_;
  runs_[run] = Route{place, std::move(key), once, false};
  return run;
}

std::optional<RunPlace> RunRoutes::placeOf(int run) const {
  const auto found = runs_.find(run);
  return found == runs_.end() ? std::nullopt : found->second.place;
}

std::optional<RunPlace> RunRoutes::end(int run) {
  const auto found = runs_.find(run);
  if (found == runs_.end()) return std::nullopt;
  const std::optional<RunPlace> place = found->second.place;
  runs_.erase(found);
  return place;
}

void RunRoutes::relocate(const std::vector<Text>& keyOfRow, const std::vector<int>& siteIndexOfRow) {
  const std::size_t rowCount = std::min(keyOfRow.size(), siteIndexOfRow.size());
  // Runs in the order of their rows, so twins of one key keep their order.
  std::vector<Route*> placed;
  for (auto& [run, route] : runs_)
    if (route.place) placed.push_back(&route);
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Route* a, const Route* b) { return a->place->row < b->place->row; });
  std::set<std::size_t> taken;
  const bool samePlaces = rowCount == lastRowCount_;
  for (Route* route : placed) {
    std::optional<RunPlace> now;
    const std::size_t was = std::size_t(route->place->row);
    if (samePlaces || (was < rowCount && keyOfRow[was] == route->key && !taken.count(was))) {
      if (was < rowCount) now = RunPlace{int(was), siteIndexOfRow[was]};
    } else {
      for (std::size_t row = 0; row < rowCount; ++row)
        if (keyOfRow[row] == route->key && !taken.count(row)) {
          now = RunPlace{int(row), siteIndexOfRow[row]};
          break;
        }
    }
    if (now) taken.insert(std::size_t(now->row));
    route->place = now;
  }
  lastRowCount_ = rowCount;
}

void RunRoutes::dropRows(const std::set<int>& rows) {
  for (auto& [run, route] : runs_)
    if (route.place && rows.count(route.place->row)) route.place.reset();
}

int RunRoutes::runOnRow(int row) const {
  for (const auto& [run, route] : runs_)
    if (route.place && route.place->row == row) return run;
  return 0;
}

void RunRoutes::markStopped(int run) {
  if (const auto found = runs_.find(run); found != runs_.end()) found->second.stopped = true;
}

bool RunRoutes::rearms(int run) const {
  const auto found = runs_.find(run);
  return found != runs_.end() && !found->second.once && !found->second.stopped;
}

std::vector<int> RunRoutes::rows() const {
  std::vector<int> rows;
  for (const auto& [run, route] : runs_)
    if (route.place) rows.push_back(route.place->row);
  return rows;
}

}  // namespace vexor
