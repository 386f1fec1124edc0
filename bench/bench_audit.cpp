// The audit of many sites that share one station: the station's list read
// once for all of them, the pages each site's CMS serves, time and the
// tool's peak memory.
//
//   bench_audit [--sites 500] [--videos 2000] [--missing 2] [--jobs 100]
//
// The station publishes `videos` in the last 24 hours, 20 a page of its own;
// each site holds all of them but `missing`. The fake CMS runs in a child
// process forked before any thread starts, so the memory measured here is
// the tool's alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "bench/fake_cms_child.h"
#include "fake_cms.h"
#include "pipeline/collection_audit.h"
#include "pipeline/site_run.h"

namespace {

using namespace vexor;

struct Settings {
  int sites = 500;
  int videos = 2000;
  int missing = 2;
  int jobs = 100;
};
// Smaller than the 100 a page by which main counts the station's list pages, so a list read at the
// station's own size would show up as extra requests.
constexpr int stationPageSize = 20;

// Answers the run's questions from memory and drops its log and status output. All lanes share one
// host without a lock: the table is const, and the listings are one object held by reference,
// which must outlive the host.
class QuietHost : public RunHost {
 public:
  QuietHost(SiteTable table, StationListings& listings) : table_(std::move(table)), listings_(listings) {}
  void appendLog(const Text&) override {}
  void setSiteStatus(int, int, const Text&) override {}
  // Rows count from 0 and site indexes from 1; siteRecord takes the 1 off again.
  int siteIndexOfRow(int row) override { return row + 1; }
  std::optional<SiteRecord> siteRecord(int siteIndex) override { return table_[siteIndex - 1]; }
  StageOptions stageOptions() override { return {}; }
  void setTimerInterval(int, int) override {}
  StationListings* stationListings() override { return &listings_; }
  bool auditOnly(int) override { return true; }

 private:
  const SiteTable table_;
  StationListings& listings_;
};

// The requests the fake answered, by kind.
struct Served {
  // The five counts travel to the parent as text in this order, and main reads them back in the
  // same order.
  long stationRequests = 0;
  long listApi = 0;     // every site's own list API: list pages and lookups by name
  long listPages = 0;   // of those, the window's pages
  long admin = 0;       // every admin page: sign-in, sources, bound categories, settings, repairs
  long repairPages = 0;
};

// Child: sets the sites up, serves until the parent closes `go`, reports what it served.
[[noreturn]] void serveFakeCms(const Settings& s, int toParent, int go) {
  // The parent relies on the order of the output: one line a site with admin address, account and
  // password, then the station's address, and the counts only after `go` has closed.
  fake::FakeCmsOptions options;
  options.siteCount = s.sites;
  // Scales with the lanes, so the fake has more threads than there are sites running at once: 100
  // jobs give 216.
  options.threads = 2 * s.jobs + 16;
  fake::FakeCms cms(options);
  const std::int64_t now = cms.now();
  fake::StationCatalog catalog;
  catalog.pageSize = stationPageSize;
  // Spreads the videos over at most 80000 seconds, inside the 86400 of the 24-hour window. With
  // 2000 videos the step is 40 seconds, so the newest is 100 seconds old and the oldest 80060.
  for (int v = 1; v <= s.videos; ++v)
    catalog.videos.push_back({v, "video " + std::to_string(v), 101, now - 60 - v * (80000 / s.videos)});
  cms.setStationCatalog(0, catalog);
  std::ostringstream setup;
  for (int k = 0; k < s.sites; ++k) {
    fake::FakeSite& site = cms.site(k);
    const std::string flag = site.addSource("station", cms.stationUrl(0));
    // Binds the station's category 101, which every catalog video carries, to the site's category
    // 1, where the library videos below are put.
    site.addBind(flag + "_101", "1");
    for (int v = 1; v <= s.videos; ++v) {
      bool dropped = false;
      // Shifts the gaps from site to site, so that sites do not all lack the same videos. With
      // 2000 videos site 0 lacks 1 and 998, site 1 lacks 8 and 1005. Picks that fall on the same
      // number drop just one video.
      for (int m = 0; m < s.missing; ++m) dropped = dropped || v == 1 + (k * 7 + m * 997) % s.videos;
      if (!dropped) site.addLibraryVideo({"video " + std::to_string(v), 1, now - 30});
    }
    setup << cms.adminUrl(k) << ' ' << cms.account(k) << ' ' << cms.password(k) << '\n';
  }
  setup << cms.stationUrl(0) << '\n';
  const std::string text = setup.str();
  if (write(toParent, text.data(), text.size()) < 0) _exit(1);
  char byte;
  // Blocks until the other end closes; bytes that arrive before that are ignored.
  while (read(go, &byte, 1) > 0) {
  }
  Served served;
  served.stationRequests = static_cast<long>(cms.stationRequests().size());
  for (int k = 0; k < s.sites; ++k) {
    for (const fake::RecordedRequest& request : cms.site(k).requests()) {
      if (request.route == "/api.php/provide/vod/") {
        ++served.listApi;
        // A list request without a wd value is a page of the window; one with it is a lookup by
        // name.
        served.listPages += request.param("wd").empty();
      } else if (request.route != "/admin.php") {
        ++served.admin;
        served.repairPages += request.route == "/admin/collect/api.html" && request.param("ac") == "cjsel";
      }
    }
  }
  const std::string count = std::to_string(served.stationRequests) + " " + std::to_string(served.listApi) + " " +
                            std::to_string(served.listPages) + " " + std::to_string(served.admin) + " " +
                            std::to_string(served.repairPages) + "\n";
  if (write(toParent, count.data(), count.size()) < 0) _exit(1);
  // Leaves without running destructors or exit handlers, and without flushing stdio buffers copied
  // from the parent by the fork.
  _exit(0);
}

// Takes the arguments as pairs of name and value. An unknown name is skipped with its value, a
// last name without a value is ignored, and a value that is not a number becomes 0.
Settings parseArguments(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const int value = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--sites")) s.sites = value;
    else if (!std::strcmp(argv[i], "--videos")) s.videos = value;
    else if (!std::strcmp(argv[i], "--missing")) s.missing = value;
    else if (!std::strcmp(argv[i], "--jobs")) s.jobs = value;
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
    // The widths leave room for the terminating zero in each buffer. Reading stops at white space,
    // so no field may contain a blank.
    if (std::fscanf(fromFake, "%511s %255s %255s", a, b, c) != 3) return 1;
    table.push_back({"site" + std::to_string(k), a, b, c, 0, 0, "0#0"});
  }
  if (std::fscanf(fromFake, "%511s", a) != 1) return 1;
  presets.resourceStations.push_back({"station", a});

  // One object for all lanes; its count of reads is printed below and shows whether the sites
  // shared the list.
  StationListings listings;
  QuietHost host(table, listings);
  RunControl control;
  control.runningFlag = 1;
  std::mutex outcomeLock;
  int clean = 0, missingFound = 0, repaired = 0;
  std::atomic<int> next{0};

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < s.jobs; ++lane)
    lanes.emplace_back([&] {
      // Each lane takes the next free row until none is left, so every site runs once and a slow
      // one holds up its own lane only. Lanes beyond the number of sites end at once.
      for (int row = next++; row < s.sites; row = next++) {
        const RunOutcome outcome = runSite(row, host, control, presets);
        // Taken after the run has finished, so the lock covers the adding up and the audits
        // themselves run side by side.
        std::lock_guard<std::mutex> lock(outcomeLock);
        clean += outcome.collectedEverything();
        for (const StationAudit& audit : outcome.audits) {
          missingFound += audit.missing;
          repaired += audit.repaired;
        }
      }
    });
  for (auto& lane : lanes) lane.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Must come before the read: the child writes its counts only once it is released, and the read
  // would otherwise wait for ever.
  child.release();
  Served served;
  if (std::fscanf(fromFake, "%ld %ld %ld %ld %ld", &served.stationRequests, &served.listApi, &served.listPages,
                  &served.admin, &served.repairPages) != 5)
    return 1;
  child.wait();

  // Rounds up to whole pages of 100: 2000 videos make 20 pages, 2001 make 21.
  const int stationListPages = (s.videos + 99) / 100;
  std::printf("sites %d sharing one station of %d videos in 24 hours (%d a page of its own), %d missing on each, %d at once\n",
              s.sites, s.videos, stationPageSize, s.missing, s.jobs);
  std::printf("sites audited clean     %d of %d; missing found %d, repaired %d\n", clean, s.sites, missingFound,
              repaired);
  std::printf("station lists read      %d; station requests %ld (target: one list of %d pages and its page size, "
              "not %d lists)\n",
              listings.stationReads(), served.stationRequests, stationListPages, s.sites);
  std::printf("site list pages         %.1f a site (its window at 100 a page)\n",
              double(served.listPages) / s.sites);
  std::printf("site lookups by name    %.1f a site (list pages asked with wd=: each missing one before and after its repair)\n",
              double(served.listApi - served.listPages) / s.sites);
  std::printf("site repair pages       %.1f a site (batches of %d ids)\n", double(served.repairPages) / s.sites,
              stationPageSize);
  std::printf("site admin pages        %.1f a site (sign-in, sources twice, bound categories, settings, repairs)\n",
              double(served.admin) / s.sites);
  std::printf("wall time               %.2f s\n", wall);
  std::printf("tool peak memory        %.1f MB (VmHWM)\n", bench::peakMemoryKb() / 1024.0);
  // Passes only if every site came out clean and the station was asked exactly once for each page
  // plus once for its page size, 21 requests for 2000 videos. Time and memory are printed but do
  // not affect the result.
  return clean == s.sites && served.stationRequests == stationListPages + 1 ? 0 : 1;
}
