// The site list and the presets: start-up builds the presets and loads the
// list; every edit in the editor saves (with fsync) and reloads the list; an
// import of 1,000 lines judges them, saves once and reloads.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "sites/password_protect.h"
#include "sites/presets.h"
#include "sites/site_import.h"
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

// The core's share of an import without the window: reading and judging the
// lines, applying them, the one save and the reload (bench_gui_import times
// the whole of it through the window).
void importSiteList(benchmark::State& state) {
  ScratchDirectory directory;
  const Presets presets = loadPresets();
  const Bytes csv = exportSitesCsv(makeTable(static_cast<int>(state.range(0))), presets.resourceStations, true);
  for (auto _ : state) {
    SiteStore store(directory.path + "/" + settingsFileName);
    const ImportPreview preview = previewImport(csv, {}, presets.resourceStations);
    SiteTable table;
    applyImport(preview, DuplicateChoice::skip, table);
    store.setTable(std::move(table));
    benchmark::DoNotOptimize(store.saveSites());
  }
}
BENCHMARK(importSiteList)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
