// The desktop's audits: the sites whose next run only audits (the menu's
// 核对漏采), and the station lists the window's audits share. Asked by the
// host from the runs' workers; thread-safe.
#pragma once

#include <mutex>
#include <set>
#include <vector>

#include "pipeline/collection_audit.h"

namespace vexor {

class AuditMarks {
 public:
  void markNextRun(const std::vector<int>& siteIndexes);
  // Whether the site's next run only audits; the mark is used up.
  bool takeMark(int siteIndex);
  StationListings& listings() { return listings_; }

 private:
  std::mutex mutex_;
  std::set<int> marked_;
  StationListings listings_;
};

}  // namespace vexor
