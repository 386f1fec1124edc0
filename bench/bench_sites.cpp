// The site list and the presets: start-up builds the presets and loads the
// list; every edit in the editor saves (with fsync) and reloads the list.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "sites/password_protect.h"
#include "sites/presets.h"
#include "sites/site_store.h"

using namespace vexor;

namespace {

struct ScratchDirectory {
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexor-bench-XXXXXX").string();
    path = mkdtemp(pattern.data()) ? pattern : std::string(".");
    setPasswordKeyPath(path + "/password.key");
  }
  ~ScratchDirectory() { std::filesystem::remove_all(path); }
  std::string path;
};

SiteTable makeTable(int count) {
  SiteTable table;
  for (int i = 1; i <= count; ++i) {
    table.push_back({GBK("影视站") + std::to_string(i), "https://site" + std::to_string(i) + ".test/admin.php",
                     "admin", "password-" + std::to_string(i), 1, 10, "0#0$3#2$6#1"});
  }
  return table;
}

void loadBuiltInPresets(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(loadPresets());
}
BENCHMARK(loadBuiltInPresets)->Unit(benchmark::kMillisecond);

void saveSiteList(benchmark::State& state) {
  ScratchDirectory directory;
  SiteStore store(directory.path + "/" + settingsFileName);
  store.setTable(makeTable(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(store.saveSites());
  state.counters["file bytes"] = static_cast<double>(std::filesystem::file_size(store.path()));
}
BENCHMARK(saveSiteList)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void loadSiteList(benchmark::State& state) {
  ScratchDirectory directory;
  SiteStore store(directory.path + "/" + settingsFileName);
  store.setTable(makeTable(static_cast<int>(state.range(0))));
  store.saveSites();
  for (auto _ : state) store.loadSites();
}
BENCHMARK(loadSiteList)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
