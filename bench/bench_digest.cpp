// The morning digest of 500 sites with a 30-minute timer (48 collections a
// day each, 24,000 rows): building it from the day's rows, cutting it to a
// WeCom group bot's 2048 bytes and writing mail's table. Prints its figures;
// target: well under a second for all of it, since a timer round waits on it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>

#include "text/text_convert.h"
#include "watch/daily_digest.h"

namespace vexor {
namespace {

struct FiveHundredSites {
  SiteTable sites;
  std::vector<CollectionRecord> rows;
  FiveHundredSites() {
    std::tm start{};
    start.tm_year = 2026 - 1900;
    start.tm_mon = 2;
    start.tm_mday = 1;
    start.tm_isdst = -1;
    const Clock::time_point midnight = Clock::from_time_t(std::mktime(&start));
    for (int i = 1; i <= 500; ++i) {
      SiteRecord site;
      site.remark = utf8ToText("影视站") + std::to_string(i);
      site.address = "https://v" + std::to_string(i) + ".example.com/admin.php";
      site.timerEnabled = 1;
      site.timerMinutes = 30;
      sites.push_back(site);
      for (int run = 0; run < 48; ++run) {
        CollectionRecord row;
        row.site = site.address;
        row.station = "http://station.example/api.php";
        row.startedAt = midnight + run * std::chrono::minutes(30);
        row.outcome = i % 97 == 0 ? CollectionOutcome::failed : CollectionOutcome::complete;
        row.error = utf8ToText("后台登录失败：连接被拒绝");
        row.counts.added = i % 13 == 0 ? 0 : (i * 7 + run) % 9;
        row.counts.updated = run % 3;
        rows.push_back(row);
      }
    }
  }
};

void digestOfFiveHundredSites(benchmark::State& state) {
  const FiveHundredSites f;
  for (auto _ : state) {
    const DigestText digest = digestText(f.rows, f.sites, "2026-03-01");
    benchmark::DoNotOptimize(digest.cut(2048));
  }
}
BENCHMARK(digestOfFiveHundredSites)->Unit(benchmark::kMillisecond);

void mailTableOfFiveHundredSites(benchmark::State& state) {
  const FiveHundredSites f;
  const DigestText digest = digestText(f.rows, f.sites, "2026-03-01");
  for (auto _ : state) benchmark::DoNotOptimize(digest.html());
  state.counters["bytes"] = static_cast<double>(digest.html().size());
}
BENCHMARK(mailTableOfFiveHundredSites)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexor

BENCHMARK_MAIN();
