// The cost of keeping many kept sign-ins alive: 500 sites (a fake CMS with
// that many, sessions dying after 24 idle minutes) each signed in and kept,
// then every kept sign-in refreshed once, as one round of the refresh does.
// Prints the requests a second that round makes at the default interval,
// and the wall and CPU time of one refresh.
//
//   bench_keepalive [--sites 500] [--rounds 3]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cms/cms_admin_client.h"
#include "cms/kept_sign_in.h"
#include "fake_cms.h"
#include "pipeline/session_keeper.h"
#include "sites/password_protect.h"

namespace {

using namespace vexor;
using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int sites = 500, rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--sites")) sites = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
  }
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench-keepalive-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  setPasswordKeyPath((folder / "password.key").string());

  fake::FakeCmsOptions options;
  options.siteCount = sites;
  fake::FakeCms cms(options);
  std::vector<SiteRecord> records;
  KeptSignIns kept((folder / "signins").string());
  for (int k = 0; k < sites; ++k) {
    cms.site(k).setSessionIdleSeconds(24 * 60);
    SiteRecord site;
    site.remark = "site" + std::to_string(k);
    site.address = cms.adminUrl(k);
    site.account = cms.account(k);
    site.password = cms.password(k);
    CmsAdminClient client;
    if (!client.login(site.address, site.account, site.password) ||
        !kept.keep(site.address, site.account, site.password, client.cookies)) {
      std::fprintf(stderr, "site %d: sign-in failed\n", k);
      return 1;
    }
    records.push_back(site);
  }

  std::printf("%d kept sign-ins, refreshed every %d minutes: %.2f requests a second\n", sites,
              defaultKeepAliveMinutes, sites / (defaultKeepAliveMinutes * 60.0));
  for (int round = 1; round <= rounds; ++round) {
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = Clock::now();
    int alive = 0;
    for (const SiteRecord& site : records) alive += refreshKeptSignIn(site, kept).state == Refresh::alive;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    // The fake CMS answers in this process: its CPU is counted too, so the
    // figure is an upper bound of the client's own.
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("round %d: %d of %d alive; %.2f ms wall, %.3f ms CPU a refresh (client and fake CMS)\n",
                round, alive, sites, wall * 1000 / sites, cpu * 1000 / sites);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
