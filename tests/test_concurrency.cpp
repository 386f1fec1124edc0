// Many site runs at once against the fake CMS, logging into one host from
// every worker, while the operator keeps editing and saving the site list.
// Built for ThreadSanitizer as well: the point is that nothing here races.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "fake_cms.h"
#include "pipeline/site_run.h"
#include "recording_host.h"
#include "sites/password_protect.h"
#include "sites/site_store.h"
#include "temp_directory.h"

namespace vexor {
namespace {

using testing::RecordingHost;
using testing::TempDirectory;

constexpr int siteCount = 6;
constexpr int runsPerSite = 3;

// Records come from the live store, as in the desktop program: each run
// takes its copy when it starts, whatever the editor does afterwards.
class StoreHost : public RecordingHost {
 public:
  StoreHost(SiteStore& store, StageOptions options) : RecordingHost({}, options), store_(store) {}
  int siteIndexOfRow(int row) override { return row < store_.size() ? row + 1 : 0; }
  std::optional<SiteRecord> siteRecord(int siteIndex) override { return store_.site(siteIndex); }

 private:
  SiteStore& store_;
};

// The sites of the fake CMS, each remark carrying the edit's version.
SiteTable sitesVersion(const fake::FakeCms& cms, int version) {
  SiteTable table;
  for (int k = 0; k < siteCount; ++k) {
    table.push_back({utf8ToText("站点" + std::to_string(k) + "-v" + std::to_string(version)),
                     cms.adminUrl(k), cms.account(k), cms.password(k), 0, 0, "0#0"});
  }
  return table;
}

TEST(Concurrency, RunsLogFromEveryWorkerWhileTheListIsEditedAndSaved) {
  fake::FakeCmsOptions options;
  options.siteCount = siteCount;
  fake::FakeCms cms(options);
  Presets presets;
  presets.resourceStations = {{utf8ToText("站A"), cms.stationUrl(0)}};
  presets.bindingPresets = {{utf8ToText("影视通用绑定"), utf8ToText("电影=电影\r\n动作片=动作片")}};
  StageOptions stages;
  stages.bindCategories = true;
  stages.bindingPreset = 1;

  TempDirectory directory;
  setPasswordKeyPath(directory.file("password.key"));
  SiteStore store(directory.file(settingsFileName));
  store.setTable(sitesVersion(cms, 0));
  ASSERT_TRUE(store.saveSites()) << store.lastError();
  StoreHost host(store, stages);
  RunControl control;
  control.runningFlag = 1;

  std::atomic<bool> runsDone = false;
  std::atomic<int> saves = 0, failedSaves = 0;
  std::thread editor([&] {
    for (int version = 1; !runsDone; ++version) {
      store.setTable(sitesVersion(cms, version % 2));
      store.saveSites() ? ++saves : ++failedSaves;
    }
  });
  std::atomic<int> signedIn = 0, collected = 0;
  std::vector<std::thread> workers;
  for (int row = 0; row < siteCount; ++row) {
    workers.emplace_back([&, row] {
      for (int run = 0; run < runsPerSite; ++run) {
        const RunOutcome outcome = runSite(row, host, control, presets);
        signedIn += outcome.signedIn;
        collected += outcome.collectedEverything();
      }
    });
  }
  for (auto& worker : workers) worker.join();
  runsDone = true;
  editor.join();
  setPasswordKeyPath({});

  EXPECT_EQ(control.changeRunningCount(0), 0);
  EXPECT_EQ(signedIn, siteCount * runsPerSite);
  EXPECT_EQ(collected, siteCount * runsPerSite);
  EXPECT_GT(saves, 0);
  EXPECT_EQ(failedSaves, 0);
  // Every line naming a site names one whole version of it, and every run's
  // sign-in and collection reached the log.
  int signInLines = 0;
  for (const std::string& line : host.logLines()) {
    const auto at = line.find("【站点");
    if (at != std::string::npos) {
      // std::regex: GoogleTest's own regular expressions on Windows have no brackets.
      EXPECT_TRUE(std::regex_search(line.substr(at), std::regex("^【站点[0-5]-v[01]】"))) << line;
    }
    signInLines += line.find("】，登录成功。") != std::string::npos;
  }
  EXPECT_EQ(signInLines, siteCount * runsPerSite);
  for (int k = 0; k < siteCount; ++k)
    EXPECT_EQ(cms.site(k).collectionPagesAsked(cms.stationUrl(0)).size(), 3u * runsPerSite);
}

}  // namespace
}  // namespace vexor
