// A round of the front-end watch over 500 sites of a fake CMS in this process:
// each site's home page and a video page as four visitors get them, the
// site's own scripts, the baseline and the run memory written. Prints the
// round's wall and CPU time, the peak memory and the bytes read per site, for
// the round that forms the baselines and for one that compares with them.
//
//   bench_front_watch [--sites 500] [--parallel 8]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_cms.h"
#include "frontend/baseline_store.h"
#include "memory/run_memory.h"
#include "watch/front_watch.h"

namespace {

using namespace vexor;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  int sites = 500, parallel = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--sites")) sites = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--parallel")) parallel = std::atoi(argv[i + 1]);
  }
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench-front-watch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);

  fake::FakeCmsOptions options;
  options.siteCount = sites;
  fake::FakeCms cms(options);
  std::vector<SiteRecord> records;
  for (int k = 0; k < sites; ++k) {
    cms.site(k).setFrontVideo(k + 1);
    SiteRecord site;
    site.remark = "site" + std::to_string(k);
    site.address = cms.adminUrl(k);
    records.push_back(site);
  }
  const long before = peakKilobytes();
  RunMemory memory((folder / "vexor.db").string());
  FrontWatchOptions watchOptions;
  watchOptions.parallel = parallel;
  int lines = 0;
  FrontWatch watch(frontend::BaselineStore((folder / "frontend").string()), &memory, nullptr,
                   [&lines](const Text&, const Text&) { ++lines; }, watchOptions);
  std::printf("%d sites, %d at once; peak memory before the rounds %ld KiB (the fake CMS's included)\n", sites,
              parallel, before);
  for (const char* round : {"baseline", "compare"}) {
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    const std::vector<SiteFrontResult> results = watch.round(records);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    // The fake CMS answers in this process: its CPU is counted too, so the
    // figure is an upper bound of the watch's own.
    const double cpu = cpuSeconds() - cpuBefore;
    std::size_t bytes = 0;
    int problems = 0;
    for (const SiteFrontResult& result : results) {
      bytes += result.bytesRead;
      problems += !result.problem.empty();
    }
    std::printf("%-8s round: %.2f s wall, %.2f s CPU (watch and fake CMS), %.1f ms wall a site; "
                "%zu bytes read a site; %d problems; peak memory %ld KiB\n",
                round, wall, cpu, wall * 1000 / sites, bytes / results.size(), problems, peakKilobytes());
  }
  std::printf("%d log lines\n", lines);
  std::filesystem::remove_all(folder);
  return 0;
}
