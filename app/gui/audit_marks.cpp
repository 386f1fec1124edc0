#include "app/gui/audit_marks.h"

namespace vexor {

void AuditMarks::markNextRun(const std::vector<int>& siteIndexes) {
  std::lock_guard<std::mutex> lock(mutex_);
  marked_.insert(siteIndexes.begin(), siteIndexes.end());
}

bool AuditMarks::takeMark(int siteIndex) {
  std::lock_guard<std::mutex> lock(mutex_);
  return marked_.erase(siteIndex) > 0;
}

}  // namespace vexor
