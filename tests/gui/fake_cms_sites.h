// The fake CMS's sites as list entries "站0", "站1", …, each with its own
// account, on a timer of 10 minutes when `timerEnabled`.
#pragma once

#include "fake_cms.h"
#include "gui_test_support.h"

namespace vexor::testing {

inline std::unique_ptr<fake::FakeCms> fakeCmsWithSites(int sites, int delayMs, int timerEnabled, SiteTable& table) {
  fake::FakeCmsOptions options;
  options.siteCount = sites;
  options.delayMs = delayMs;
  auto cms = std::make_unique<fake::FakeCms>(options);
  for (int k = 0; k < sites; ++k) {
    SiteRecord record = site(QStringLiteral("站%1").arg(k), cms->adminUrl(k), timerEnabled, 10);
    record.account = cms->account(k);
    record.password = cms->password(k);
    table.push_back(record);
  }
  return cms;
}

}  // namespace vexor::testing
