// What the run memory saves and costs, against the fake CMS's station that
// updates 500 videos a day, 20 a page, on a virtual clock:
//   - a day of a 30-minute timer (48 runs) with 当天 and with 增量: pages
//     requested and videos missed;
//   - the machine off for 72 hours: 当天 with and without catch-up;
//   - the memory's own time per station collection, on a file that already
//     holds a year of rows;
// Prints its figures; targets: 增量 at most a tenth of 当天's pages, nothing
// missed but by 当天 without catch-up after the gap, under 1 ms per collection.
//
//   bench_memory --year [--sites 500] [--days 365]
//
// instead writes a year of a 30-minute timer on 500 sites (one station each)
// in the first format, has the program migrate it, and prints: the file's
// size before and after, the migration's time, the list's columns for every
// site at start and for one site at its run's end, and one run of every site
// against the fake CMS over that memory and over an empty one. Targets: the
// file under 100 MB, the columns under 100 ms of CPU at start and 1 ms per
// run end, the run over the year at most 1.2 times the run over nothing.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include <sqlite3.h>

#include "fake_cms.h"
#include "memory/collection_history.h"
#include "memory/run_memory.h"
#include "tests/first_format_memory.h"
#include "pipeline/site_run.h"
#include "sites/address_credentials.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t hour = 3600, day = 24 * hour;
constexpr std::int64_t t0 = 1'750'000'000;

class QuietHost : public RunHost {
 public:
  QuietHost(SiteRecord site, RunMemory& memory, bool catchUp)
      : site_(std::move(site)), memory_(memory) {
    options_.catchUp = catchUp;
  }
  void appendLog(const Text& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = message;
  }
  void setSiteStatus(int, int, const Text&) override {}
  int siteIndexOfRow(int row) override { return row + 1; }
  std::optional<SiteRecord> siteRecord(int) override { return site_; }
  StageOptions stageOptions() override { return options_; }
  void setTimerInterval(int, int) override {}
  RunMemory* runMemory() override { return &memory_; }

 private:
  SiteRecord site_;
  RunMemory& memory_;
  StageOptions options_;
  std::mutex mutex_;
  Text last_;
};

// A new folder of the bench's own under the system's temporary folder.
std::filesystem::path freshDirectory() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vexor-bench-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir);
  return dir;
}

struct Figures {
  int pages = 0;    // collection pages requested by the counted runs
  int maxHours = 0;
  std::size_t missed = 0;
};

// A warm-up run at t0 (not counted), then one run at each of `times`.
Figures simulate(int range, bool catchUp, const std::vector<std::int64_t>& times) {
  fake::FakeCms cms;
  cms.setStationCategories(0, {});
  cms.setNow(t0);
  const std::string url = cms.stationUrl(0);
  cms.site().setStationTimeline(url, {.start = t0 - 10 * day, .updatesPerDay = 500});
  cms.site().addSource("测试资源站", url);

  const std::filesystem::path dir = freshDirectory();
  std::int64_t now = t0;
  Figures figures;
  {
    RunMemory memory((dir / "vexor.db").string(), [&now] { return Clock::from_time_t(now); });
    Presets presets;
    presets.resourceStations = {{utf8ToText("测试资源站"), url}};
    SiteRecord site;
    site.remark = utf8ToText("演示站");
    site.address = cms.adminUrl();
    site.account = cms.account();
    site.password = cms.password();
    site.sources = "0#" + std::to_string(range);
    QuietHost host(site, memory, catchUp);
    RunControl control;
    control.runningFlag = 1;

    runSite(0, host, control, presets);
    const std::size_t before = cms.site().requests("/admin/collect/api.html").size();
    for (std::int64_t time : times) {
      now = time;
      cms.setNow(time);
      const RunOutcome outcome = runSite(0, host, control, presets);
      if (!outcome.stations.empty())
        figures.maxHours = std::max(figures.maxHours, outcome.stations[0].hoursSent);
    }
    const auto requests = cms.site().requests("/admin/collect/api.html");
    for (std::size_t i = before; i < requests.size(); ++i)
      if (requests[i].param("ac") == "cj") ++figures.pages;
    figures.missed = cms.site().missedUpdates(url, t0, times.back()).size();
  }
  std::filesystem::remove_all(dir);
  return figures;
}

struct Cost {
  double wallUs = 0, cpuUs = 0;
};

// The memory's calls for one station collection of three pages.
Cost costPerCollection(int rowsBefore, int collections) {
  const std::filesystem::path dir = freshDirectory();
  Cost cost;
  {
    RunMemory memory((dir / "vexor.db").string());
    Text problem;
    const auto one = [&](int i) {
      const Text site = "https://site" + std::to_string(i % 100) + ".example/admin.php";
      const Text station = "https://station" + std::to_string(i % 7) + ".example/api.php/provide/vod/";
      memory.stationMemory(site, station, problem);
      CollectionRecord record{.site = site, .station = station, .range = 3, .hours = 1};
      record.startedAt = record.endedAt = record.coveredUntil = memory.now();
      record.id = memory.beginCollection(record, problem);
      for (int page = 1; page <= 3; ++page) {
        record.lastPage = page;
        record.counts.added += 7;
        record.outcome = page == 3 ? CollectionOutcome::complete : CollectionOutcome::running;
        memory.updateCollection(record, problem);
      }
    };
    for (int i = 0; i < rowsBefore; ++i) one(i);
    const auto started = std::chrono::steady_clock::now();
    const std::clock_t cpuStarted = std::clock();
    for (int i = 0; i < collections; ++i) one(i);
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - started;
    cost.wallUs = spent.count() / collections;
    cost.cpuUs = 1e6 * double(std::clock() - cpuStarted) / CLOCKS_PER_SEC / collections;
    if (!problem.empty()) std::printf("memory problem: %s\n", textToUtf8(problem).c_str());
  }
  std::filesystem::remove_all(dir);
  return cost;
}

// ---- A year of 500 sites ----

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double processCpuS() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + now.tv_nsec / 1e9;
}

double sizeMb(const std::filesystem::path& db) {
  double bytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code error;
    const auto size = std::filesystem::file_size(db.string() + suffix, error);
    if (!error) bytes += double(size);
  }
  return bytes / 1e6;
}

// `days` of a 30-minute timer up to `endMs` for every site, one prepared
// statement in transactions of 200,000 rows; now and then a collection
// failed or was cut off by a kill.
long long writeFirstFormatYear(const std::string& path, const std::vector<std::string>& sites,
                               const std::string& station, int days, std::int64_t endMs) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF; PRAGMA cache_size=-200000;",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, testing::firstFormatSchema, nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO collections (site, station, station_name, range_code, hours, "
                     "first_page, last_page, page_count, started_at, ended_at, covered_until, outcome, "
                     "error, added, updated, unchanged, skipped, unbound) VALUES "
                     "(?1, ?2, ?3, 0, 24, 1, 3, 3, ?4, ?4 + 40000, ?4, ?5, ?6, ?7, ?8, 60 - ?7, 0, 0)",
                     -1, &insert, nullptr);
  constexpr std::int64_t halfHourMs = 1'800'000;
  const std::string failure = textToUtf8(GBK("连续5页失败：第2页请求超时"));
  long long n = 0;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (std::int64_t at = endMs - days * day * 1000; at < endMs; at += halfHourMs)
    for (const std::string& site : sites) {
      const bool failed = n % 23 == 7, cutOff = n % 101 == 13;
      sqlite3_bind_text(insert, 1, site.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, station.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, "\xCE\xDE\xBE\xA1", -1, SQLITE_STATIC);
      sqlite3_bind_int64(insert, 4, at);
      sqlite3_bind_text(insert, 5, failed ? "failed" : cutOff ? "running" : "complete", -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 6, failed ? failure.c_str() : "", -1, SQLITE_STATIC);
      sqlite3_bind_int(insert, 7, int(n % 9));
      sqlite3_bind_int(insert, 8, int(n % 31));
      sqlite3_step(insert);
      sqlite3_reset(insert);
      if (++n % 200'000 == 0) sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
    }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(insert);
  // As the program kept it.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return n;
}

// Every site's rows go to one memory, which the run opens afresh as the runner does.
class ManySitesHost : public RunHost {
 public:
  ManySitesHost(SiteTable table, RunMemory& memory) : table_(std::move(table)), memory_(memory) {}
  void appendLog(const Text&) override {}
  void setSiteStatus(int, int, const Text&) override {}
  int siteIndexOfRow(int row) override { return row + 1; }
  std::optional<SiteRecord> siteRecord(int siteIndex) override { return table_[siteIndex - 1]; }
  StageOptions stageOptions() override { return {}; }
  void setTimerInterval(int, int) override {}
  RunMemory* runMemory() override { return &memory_; }

 private:
  const SiteTable table_;
  RunMemory& memory_;
};

struct RunCost {
  double wallS = 0, cpuS = 0;
  int complete = 0;
};

// One run of every site, each on a thread of its own, the memory opened first.
RunCost runEverySite(const SiteTable& table, const Presets& presets, const std::string& memoryPath) {
  RunCost cost;
  const double cpuBefore = processCpuS();
  const auto start = std::chrono::steady_clock::now();
  {
    RunMemory memory(memoryPath);
    Text problem;
    memory.stationMemory("-", "-", problem);  // opens it, as the runner's first site does
    if (!problem.empty()) std::printf("memory problem: %s\n", textToUtf8(problem).c_str());
    ManySitesHost host(table, memory);
    RunControl control;
    control.runningFlag = 1;
    std::mutex lock;
    std::vector<std::thread> runs;
    for (int row = 0; row < int(table.size()); ++row)
      runs.emplace_back([&, row] {
        const bool ok = runSite(row, host, control, presets).collectedEverything();
        std::lock_guard<std::mutex> guard(lock);
        cost.complete += ok;
      });
    for (auto& run : runs) run.join();
  }
  cost.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.cpuS = processCpuS() - cpuBefore;
  return cost;
}

int yearOfSites(int sites, int days) {
  fake::FakeCmsOptions options;
  options.siteCount = sites;
  options.collectionPages = 3;
  fake::FakeCms cms(options);
  SiteTable table;
  Presets presets;
  presets.resourceStations = {{GBK("无尽资源"), cms.stationUrl(0)}};
  std::vector<std::string> keys;
  for (int k = 0; k < sites; ++k) {
    table.push_back({"site" + std::to_string(k), cms.adminUrl(k), cms.account(k), cms.password(k), 0, 0, "0#0"});
    keys.push_back(maskedAddress(table.back().address));
  }

  const std::filesystem::path dir = freshDirectory();
  const std::filesystem::path year = dir / "vexor.db";
  const Clock::time_point now = Clock::now();
  const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  auto started = std::chrono::steady_clock::now();
  const long long rows = writeFirstFormatYear(year.string(), keys, cms.stationUrl(0), days, nowMs - 1'800'000);
  std::printf("%d sites x 48 runs a day x %d days: %lld rows of the first format, %.0f MB, written in %.0f s\n",
              sites, days, rows, sizeMb(year),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

  started = std::chrono::steady_clock::now();
  double cpu = processCpuS();
  {
    RunMemory memory(year.string());
    Text problem;
    memory.stationMemory("-", "-", problem);
    if (!problem.empty()) std::printf("memory problem: %s\n", textToUtf8(problem).c_str());
  }
  std::printf("migration on first open: %.1f s wall, %.1f s CPU; the file after it: %.1f MB (target < 100)\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              processCpuS() - cpu, sizeMb(year));

  {
    RunMemory memory(year.string());
    Text problem;
    memory.stationMemory("-", "-", problem);  // opened before the clock starts, as the program is
    const std::string from = localDate(now - std::chrono::hours(24 * 29)), to = localDate(now);
    double before = threadCpuMs();
    auto wall = std::chrono::steady_clock::now();
    const auto all = glanceFromDays(memory.dayTotals({}, from, to, problem), now);
    const double startMs = threadCpuMs() - before;
    const double startWallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    before = threadCpuMs();
    std::size_t found = 0;
    for (const std::string& site : keys)
      found += glanceFromDays(memory.dayTotals(site, from, to, problem), now).size();
    const double perSiteUs = (threadCpuMs() - before) * 1e3 / double(keys.size());
    std::printf("the list's columns from a month of day totals: every site at start %.1f ms CPU "
                "(%.1f ms wall; target < 100), %zu sites; one site at its run's end %.0f us CPU "
                "(target < 1000), %zu of %zu sites found\n",
                startMs, startWallMs, all.size(), perSiteUs, found, keys.size());
    if (!problem.empty()) std::printf("memory problem: %s\n", textToUtf8(problem).c_str());
  }

  // What the run's first call costs: the open reads the whole file once,
  // checking it for damage.
  {
    const auto opening = [](const std::string& path) {
      const auto wall = std::chrono::steady_clock::now();
      const double cpu = processCpuS();
      RunMemory memory(path);
      Text problem;
      memory.stationMemory("-", "-", problem);
      return std::pair(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count(),
                       (processCpuS() - cpu) * 1e3);
    };
    const std::filesystem::path emptyDir = freshDirectory();
    const auto empty = opening((emptyDir / "vexor.db").string());
    const auto overYear = opening(year.string());
    std::filesystem::remove_all(emptyDir);
    std::printf("opening the memory: empty %.0f ms wall, %.0f ms CPU; the year %.0f ms wall, %.0f ms CPU\n",
                empty.first, empty.second, overYear.first, overYear.second);
  }

  // The same run over the year and over nothing, in turn, five times.
  std::vector<double> ratios;
  for (int round = 0; round < 5; ++round) {
    const std::filesystem::path emptyDir = freshDirectory();
    const RunCost empty = runEverySite(table, presets, (emptyDir / "vexor.db").string());
    const RunCost overYear = runEverySite(table, presets, year.string());
    std::filesystem::remove_all(emptyDir);
    ratios.push_back(overYear.wallS / empty.wallS);
    std::printf("one run of %d sites: over an empty memory %.2f s wall, %.2f s CPU (%d complete); "
                "over the year %.2f s wall, %.2f s CPU (%d complete): %.2f (target <= 1.2)\n",
                sites, empty.wallS, empty.cpuS, empty.complete, overYear.wallS, overYear.cpuS,
                overYear.complete, ratios.back());
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("median over the year / over nothing: %.2f; the file now %.1f MB\n", ratios[2], sizeMb(year));
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace vexor

int main(int argc, char** argv) {
  using namespace vexor;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, into a file too
  if (argc > 1 && !std::strcmp(argv[1], "--year")) {
    int sites = 500, days = 365;
    for (int i = 2; i + 1 < argc; i += 2) {
      if (!std::strcmp(argv[i], "--sites")) sites = std::max(1, std::atoi(argv[i + 1]));
      if (!std::strcmp(argv[i], "--days")) days = std::max(1, std::atoi(argv[i + 1]));
    }
    return yearOfSites(sites, days);
  }
  std::vector<std::int64_t> halfHours;
  for (int k = 1; k <= 48; ++k) halfHours.push_back(t0 + k * 1800);
  const Figures today = simulate(0, true, halfHours);
  const Figures incremental = simulate(3, true, halfHours);
  std::printf("A day of a 30-minute timer (48 runs), 500 updates a day, 20 a page:\n");
  std::printf("  当天: %5d pages, %zu videos missed\n", today.pages, today.missed);
  std::printf("  增量: %5d pages, %zu videos missed (largest window %d h)\n", incremental.pages,
              incremental.missed, incremental.maxHours);
  std::printf("  增量/当天 pages: %.3f (target <= 0.1)\n",
              static_cast<double>(incremental.pages) / today.pages);

  const std::vector<std::int64_t> afterGap{t0 + 72 * hour};
  const Figures withoutCatchUp = simulate(0, false, afterGap);
  const Figures withCatchUp = simulate(0, true, afterGap);
  std::printf("The machine off for 72 hours, then one 当天 run:\n");
  std::printf("  without catch-up: %5d pages, %zu videos missed\n", withoutCatchUp.pages,
              withoutCatchUp.missed);
  std::printf("  with catch-up:    %5d pages, %zu videos missed (window %d h)\n", withCatchUp.pages,
              withCatchUp.missed, withCatchUp.maxHours);

  const int rowsBefore = 20000, collections = 2000;
  const Cost cost = costPerCollection(rowsBefore, collections);
  std::printf("The memory's own time per station collection of 3 pages (%d rows kept): %.0f us wall, "
              "%.0f us CPU (target < 1000)\n",
              rowsBefore, cost.wallUs, cost.cpuUs);

  return 0;
}
