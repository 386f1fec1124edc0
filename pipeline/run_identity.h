// A run's identity from its start to its end. A host whose rows move while
// runs go on (the desktop list: rows deleted, added, reloaded) gives each run
// a number of its own and passes it to runSite as the run's `row`; every
// call the run makes carries that number back, and the host finds the run's
// current row here, or none when its site is gone. So no result is routed by
// the row a run started on. Lives on one thread (the window's).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "sites/site_record.h"

namespace vexor {

// What tells a site apart in the list: its address as the list shows it
// (a gate's password masked) and its account.
Text siteKey(const SiteRecord& site);

// Where a run's results land now.
struct RunPlace {
  int row = -1;        // 0-based row of the list
  int siteIndex = 0;   // 1-based entry of the site table
};

class RunRoutes {
 public:
  // A run of the site on `place` starts; its number (never 0, never reused).
  // `once`: run now by hand, its end arms no timer.
  int begin(RunPlace place, Text key, bool once = false);
  // Its place now; nothing when its row went.
  std::optional<RunPlace> placeOf(int run) const;
  // The run ended: its place now, if any; it is forgotten.
  std::optional<RunPlace> end(int run);
  // After every load of the list, the first included. With as many rows as
  // the load before (an edit), every run stays on its row; otherwise each follows its key to the row that has it now,
  // twins in their old order, or loses its place. `keyOfRow[r]` and
  // `siteIndexOfRow[r]` describe row r.
  void relocate(const std::vector<Text>& keyOfRow, const std::vector<int>& siteIndexOfRow);
  // Rows about to be deleted: the runs on them land nowhere from now on.
  void dropRows(const std::set<int>& rows);
  // The run on the row, 0 when none.
  int runOnRow(int row) const;
  // The operator stopped it; its end arms nothing.
  void markStopped(int run);
  // Whether its end may arm the site's next run.
  bool rearms(int run) const;
  // The rows of every run that still has one.
  std::vector<int> rows() const;
  std::size_t size() const { return runs_.size(); }

 private:
  struct Route {
    std::optional<RunPlace> place;
    Text key;
    bool once = false;
    bool stopped = false;
  };
  std::map<int, Route> runs_;
  int lastRun_ = 0;
  std::size_t lastRowCount_ = 0;  // as the last reload left the list
};

}  // namespace vexor
