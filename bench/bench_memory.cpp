// What the run memory saves and costs, against the fake CMS's station that
// updates 500 videos a day, 20 a page, on a virtual clock:
//   - a day of a 30-minute timer (48 runs) with 当天 and with 增量: pages
//     requested and videos missed;
//   - the machine off for 72 hours: 当天 with and without catch-up;
//   - the memory's own time per station collection, on a file that already
//     holds a year of rows;
//   - the desktop's read for its columns, every site's and one site's, over a
//     month of a 30-minute timer on 20 and 100 sites.
// Prints its figures; targets: 增量 at most a tenth of 当天's pages, nothing
// missed but by 当天 without catch-up after the gap, under 1 ms per collection.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>

#include <sqlite3.h>

#include "fake_cms.h"
#include "memory/collection_history.h"
#include "memory/run_memory.h"
#include "pipeline/site_run.h"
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

// A month of a 30-minute timer on many sites of two stations each, written
// straight into the file in one transaction, as the program would have kept it.
void fillMonth(const std::string& path, int sites, std::int64_t nowMs) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO collections (site, station, station_name, range_code, hours, "
                     "first_page, last_page, page_count, started_at, ended_at, covered_until, outcome, "
                     "error, added, updated, unchanged, skipped, unbound) VALUES "
                     "(?1, ?2, ?3, 0, 24, 1, 3, 3, ?4, ?4 + 60000, ?4, 'complete', '', ?5, 30, 200, 0, 0)",
                     -1, &insert, nullptr);
  constexpr std::int64_t halfHourMs = 1'800'000;
  for (std::int64_t at = nowMs - 30 * day * 1000; at < nowMs; at += halfHourMs)
    for (int site = 0; site < sites; ++site)
      for (int station = 0; station < 2; ++station) {
        const std::string address = "https://site" + std::to_string(site) + ".example/admin.php";
        const std::string url = "https://station" + std::to_string(station) + ".example/api.php/provide/vod/";
        sqlite3_bind_text(insert, 1, address.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, station ? "\xCB\xF7\xC4\xE1" : "\xCE\xDE\xBE\xA1", -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 4, at);
        sqlite3_bind_int(insert, 5, int(at / halfHourMs % 7));
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

struct GlanceCost {
  std::size_t rows = 0;
  double allWallMs = 0, allCpuMs = 0, siteWallMs = 0, siteCpuMs = 0;
};

// What the desktop reads for its two columns: every site's glance (at start,
// when the list changes, at midnight) and one site's after its run.
GlanceCost glanceCost(int sites) {
  const std::filesystem::path dir = freshDirectory();
  GlanceCost cost;
  {
    RunMemory memory((dir / "vexor.db").string());
    Text problem;
    memory.stationMemory("https://site0.example/admin.php", "x", problem);  // creates the schema
    const Clock::time_point now = memory.now();
    fillMonth((dir / "vexor.db").string(), sites,
              std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    const Clock::time_point since = now - std::chrono::hours(24 * 30);
    const auto timed = [&](const Text& site, double& wallMs, double& cpuMs) {
      const auto started = std::chrono::steady_clock::now();
      const std::clock_t cpuStarted = std::clock();
      const auto rows = memory.collectionsSince(since, site, problem);
      const auto glances = glanceBySite(rows, now);
      wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      cpuMs = 1e3 * double(std::clock() - cpuStarted) / CLOCKS_PER_SEC;
      if (glances.size() != (site.empty() ? std::size_t(sites) : 1u) || !problem.empty())
        std::printf("unexpected read: %zu sites, %s\n", glances.size(), textToUtf8(problem).c_str());
      return rows.size();
    };
    cost.rows = timed({}, cost.allWallMs, cost.allCpuMs);
    timed("https://site1.example/admin.php", cost.siteWallMs, cost.siteCpuMs);
  }
  std::filesystem::remove_all(dir);
  return cost;
}

}  // namespace
}  // namespace vexor

int main() {
  using namespace vexor;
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

  std::printf("The desktop's columns over a month of a 30-minute timer, two stations a site:\n");
  for (const int sites : {20, 100}) {
    const GlanceCost glance = glanceCost(sites);
    std::printf("  %3d sites, %zu rows: every site %.0f ms wall, %.0f ms CPU; one site after its run "
                "%.1f ms wall, %.1f ms CPU\n",
                sites, glance.rows, glance.allWallMs, glance.allCpuMs, glance.siteWallMs, glance.siteCpuMs);
  }
  return 0;
}
