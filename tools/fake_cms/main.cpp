// Standalone fake CMS for demos and benchmarks:
//   fake_cms [--port N] [--delay-ms N] [--pages N] [--sites N] [--updates-per-day N]
// With --updates-per-day, station 0 is updated that often on the real clock,
// from a week back, each video again every four days, and every site collects
// it by its hours and pages. Prints each site's admin address, account and password, then serves until
// SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "fake_cms.h"

int main(int argc, char** argv) {
  vexor::fake::FakeCmsOptions options;
  int updatesPerDay = 0;
  for (int i = 1; i < argc; ++i) {
    auto value = [&](const char* flag) -> int {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a number\n", flag);
        std::exit(2);
      }
      return std::atoi(argv[++i]);
    };
    if (!std::strcmp(argv[i], "--port")) options.port = value("--port");
    else if (!std::strcmp(argv[i], "--delay-ms")) options.delayMs = value("--delay-ms");
    else if (!std::strcmp(argv[i], "--pages")) options.collectionPages = value("--pages");
    else if (!std::strcmp(argv[i], "--sites")) options.siteCount = value("--sites");
    else if (!std::strcmp(argv[i], "--updates-per-day")) updatesPerDay = value("--updates-per-day");
    else {
      std::fprintf(stderr, "usage: %s [--port N] [--delay-ms N] [--pages N] [--sites N] [--updates-per-day N]\n",
                   argv[0]);
      return 2;
    }
  }

  // Block the stop signals before the server threads start so only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    vexor::fake::FakeCms cms(options);
    if (updatesPerDay > 0)
      for (int k = 0; k < cms.siteCount(); ++k)
        cms.site(k).setStationTimeline(cms.stationUrl(0), {.start = cms.now() - 7 * 86400,
                                                           .updatesPerDay = updatesPerDay,
                                                           .videos = 4 * updatesPerDay});
    for (int k = 0; k < cms.siteCount(); ++k)
      std::printf("site %d admin: %s account: %s password: %s\n", k, cms.adminUrl(k).c_str(),
                  cms.account(k).c_str(), cms.password(k).c_str());
    std::printf("station 0: %s\n", cms.stationUrl(0).c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
