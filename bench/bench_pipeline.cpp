// Many sites at once against one slow CMS: wall time against what the CMS's
// delays alone take, the tool's CPU time per request and its peak memory.
// With --kept, sign-ins are kept as the programs keep them and the sites run
// `--runs` times (the first signs in, the others resume): each run's kernel
// share of the tool's CPU time (getrusage, system against user) is printed.
//
//   bench_pipeline [--sites 100] [--pages 20] [--delay-ms 20] [--kept] [--runs 2]
//
// The fake CMS runs in a child process forked before any thread starts, so
// the CPU time and the peak memory measured here are the tool's alone.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "bench/fake_cms_child.h"
#include "cms/kept_sign_in.h"
#include "fake_cms.h"
#include "pipeline/site_run.h"
#include "sites/password_protect.h"

namespace {

using namespace vexor;

struct Settings {
  int sites = 100;
  int pages = 20;
  int delayMs = 20;
  bool kept = false;
  int runs = 1;
};
constexpr int stationsPerSite = 2;

// What one site run asks: sign-in, the source list, and per station the
// registration (list, form, save, form) and two requests per page.
int requestsPerSite(const Settings& s) { return 2 + stationsPerSite * (4 + 2 * s.pages); }

// Counts lines and keeps the failures; the log itself is not the point here.
class QuietHost : public RunHost {
 public:
  explicit QuietHost(SiteTable table) : table_(std::move(table)) {}
  void appendLog(const Text& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++lines_;
  }
  void setSiteStatus(int, int, const Text&) override {}
  int siteIndexOfRow(int row) override { return row + 1; }
  std::optional<SiteRecord> siteRecord(int siteIndex) override { return table_[siteIndex - 1]; }
  StageOptions stageOptions() override { return {}; }
  void setTimerInterval(int, int) override {}
  KeptSignIns* keptSignIns() override { return kept; }
  int lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  const SiteTable table_;
  std::mutex mutex_;
  int lines_ = 0;

 public:
  KeptSignIns* kept = nullptr;
};

// Child: serves until the parent closes `go`, then reports how many requests it answered.
[[noreturn]] void serveFakeCms(const Settings& s, int toParent, int go) {
  prctl(PR_SET_NAME, "fake_cms");  // its threads inherit the name: profiles tell the two apart
  fake::FakeCmsOptions options;
  options.siteCount = s.sites;
  options.collectionPages = s.pages;
  options.delayMs = s.delayMs;
  options.threads = 2 * s.sites + 16;  // never the bottleneck
  fake::FakeCms cms(options);
  std::ostringstream setup;
  for (int k = 0; k < s.sites; ++k)
    setup << cms.adminUrl(k) << ' ' << cms.account(k) << ' ' << cms.password(k) << '\n';
  for (int i = 0; i < stationsPerSite; ++i) setup << cms.stationUrl(i) << '\n';
  const std::string text = setup.str();
  if (write(toParent, text.data(), text.size()) < 0) _exit(1);
  char byte;
  while (read(go, &byte, 1) > 0) {
  }
  long answered = static_cast<long>(cms.stationRequests().size());
  for (int k = 0; k < s.sites; ++k) answered += static_cast<long>(cms.site(k).requests().size());
  const std::string count = std::to_string(answered) + "\n";
  if (write(toParent, count.data(), count.size()) < 0) _exit(1);
  _exit(0);
}

struct CpuTimes {
  double user = 0, system = 0;
  double total() const { return user + system; }
  CpuTimes operator-(const CpuTimes& before) const { return {user - before.user, system - before.system}; }
};

CpuTimes cpuTimes(int who = RUSAGE_SELF) {
  rusage usage{};
  getrusage(who, &usage);
  return {usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
          usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6};
}

double cpuSeconds(int who = RUSAGE_SELF) { return cpuTimes(who).total(); }

Settings parseArguments(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--kept")) {
      s.kept = true;
      continue;
    }
    if (i + 1 >= argc) break;
    const char* name = argv[i];
    const int value = std::atoi(argv[++i]);
    if (!std::strcmp(name, "--sites"))
      s.sites = value;
    else if (!std::strcmp(name, "--pages"))
      s.pages = value;
    else if (!std::strcmp(name, "--delay-ms"))
      s.delayMs = value;
    else if (!std::strcmp(name, "--runs"))
      s.runs = std::max(1, value);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings s = parseArguments(argc, argv);
  bench::FakeCmsChild child = bench::forkFakeCms([&s](int toParent, int go) { serveFakeCms(s, toParent, go); });
  FILE* fromFake = child.from;

  SiteTable table;
  Presets presets;
  char a[512], b[256], c[256];
  for (int k = 0; k < s.sites; ++k) {
    if (std::fscanf(fromFake, "%511s %255s %255s", a, b, c) != 3) return 1;
    table.push_back({"site" + std::to_string(k), a, b, c, 0, 0, "0#2$1#2"});
  }
  for (int i = 0; i < stationsPerSite; ++i) {
    if (std::fscanf(fromFake, "%511s", a) != 1) return 1;
    presets.resourceStations.push_back({"station" + std::to_string(i), a});
  }

  QuietHost host(table);
  const std::filesystem::path keptFolder =
      std::filesystem::temp_directory_path() / ("bench-pipeline-" + std::to_string(::getpid()));
  std::optional<KeptSignIns> kept;
  if (s.kept) {
    std::filesystem::create_directories(keptFolder);
    setPasswordKeyPath((keptFolder / "password.key").string());
    kept.emplace((keptFolder / "signins").string());
    host.kept = &*kept;
  }
  RunControl control;
  control.runningFlag = 1;
  std::mutex outcomeLock;
  int complete = 0;

  const double cpuBefore = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (int run = 1; run <= s.runs; ++run) {
    const CpuTimes runBefore = cpuTimes();
    const auto runStart = std::chrono::steady_clock::now();
    std::vector<std::thread> runs;
    for (int row = 0; row < s.sites; ++row)
      runs.emplace_back([&, row] {
        const bool ok = runSite(row, host, control, presets).collectedEverything();
        std::lock_guard<std::mutex> lock(outcomeLock);
        complete += ok;
      });
    for (auto& thread : runs) thread.join();
    if (s.kept || s.runs > 1) {
      const CpuTimes used = cpuTimes() - runBefore;
      std::printf("run %d of %d sites at once: %.2f s wall, user %.2f s, system %.2f s, kernel share %.0f %%\n",
                  run, s.sites,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count(),
                  used.user, used.system, used.total() > 0 ? 100 * used.system / used.total() : 0.0);
    }
  }
  complete /= s.runs;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / s.runs;
  const double cpu = (cpuSeconds() - cpuBefore) / s.runs;
  if (s.kept) {
    setPasswordKeyPath({});
    std::filesystem::remove_all(keptFolder);
  }

  child.release();
  long answered = 0;
  if (std::fscanf(fromFake, "%ld", &answered) != 1) answered = -1;
  child.wait();
  const double fakeCpu = cpuSeconds(RUSAGE_CHILDREN);
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);

  const long expected = static_cast<long>(requestsPerSite(s)) * s.sites;
  const double ideal = requestsPerSite(s) * s.delayMs / 1000.0;
  std::printf("sites %d, %d stations x %d pages each, CMS delay %d ms per request\n", s.sites,
              stationsPerSite, s.pages, s.delayMs);
  std::printf("sites fully collected   %d of %d a run (%d log lines)\n", complete, s.sites, host.lines());
  if (s.kept || s.runs > 1)
    std::printf("requests answered       %ld over %d runs\n", answered, s.runs);
  else
    std::printf("requests answered       %ld (expected %ld, %d per site)\n", answered, expected,
                requestsPerSite(s));
  std::printf("wall time               %.2f s a run\n", wall);
  std::printf("ideal (delays alone)    %.2f s\n", ideal);
  std::printf("wall / ideal            %.2f  (target <= 1.20)\n", wall / ideal);
  std::printf("tool CPU time           %.2f s a run, %.0f us per request\n", cpu,
              answered > 0 ? cpu * s.runs * 1e6 / answered : 0.0);
  // Both processes share the machine: with their CPU time above what the
  // cores give in the ideal time, the wall time is bound by CPU, not delays.
  std::printf("fake CMS CPU time       %.2f s; both need %.2f s of %ld cores\n", fakeCpu,
              (cpu + fakeCpu) / cores, cores);
  std::printf("tool peak memory        %.1f MB (VmHWM; target < 200)\n", bench::peakMemoryKb() / 1024.0);
  return complete == s.sites ? 0 : 1;
}
