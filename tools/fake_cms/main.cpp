// Standalone fake CMS for demos and benchmarks:
//   fake_cms [--port N] [--delay-ms N] [--pages N] [--sites N] [--updates-per-day N]
//            [--csrf] [--verify-code] [--session-idle SECONDS] [--basic-auth USER:PASSWORD]
// With --updates-per-day, station 0 is updated that often on the real clock,
// from a week back, each video again every four days, and every site collects
// it by its hours and pages. The other switches turn the sign-in defences on
// for every site (see FakeSite): the CSRF guard, the verification code's
// picture (each code issued is printed too, for tries by hand), sessions that
// expire after that many idle seconds, the web server's password (split at
// its first colon). Prints each site's admin address, account and password,
// then serves until SIGINT or SIGTERM.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "fake_cms.h"

int main(int argc, char** argv) {
  vexor::fake::FakeCmsOptions options;
  int updatesPerDay = 0, sessionIdle = 0;
  bool csrf = false, verifyCode = false;
  std::string basicAuth;
  const char* usage =
      "usage: %s [--port N] [--delay-ms N] [--pages N] [--sites N] [--updates-per-day N]\n"
      "          [--csrf] [--verify-code] [--session-idle SECONDS] [--basic-auth USER:PASSWORD]\n"
      "  --csrf               the CSRF guard: sign-in token, admin meta token, 403 without them\n"
      "  --verify-code        a 4-digit picture code at sign-in; each code issued is printed\n"
      "  --session-idle N     sessions unused for N seconds are gone\n"
      "  --basic-auth U:P     the admin script asks for HTTP basic authentication\n";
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
    else if (!std::strcmp(argv[i], "--csrf")) csrf = true;
    else if (!std::strcmp(argv[i], "--verify-code")) verifyCode = true;
    else if (!std::strcmp(argv[i], "--session-idle")) sessionIdle = value("--session-idle");
    else if (!std::strcmp(argv[i], "--basic-auth") && i + 1 < argc && std::strchr(argv[i + 1], ':'))
      basicAuth = argv[++i];
    else {
      std::fprintf(stderr, usage, argv[0]);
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
    for (int k = 0; k < cms.siteCount(); ++k) {
      vexor::fake::FakeSite& site = cms.site(k);
      site.setCsrfGuard(csrf);
      site.setVerificationCode(verifyCode);
      site.setSessionIdleSeconds(sessionIdle);
      if (!basicAuth.empty()) {
        const std::size_t colon = basicAuth.find(':');
        site.setBasicAuth(basicAuth.substr(0, colon), basicAuth.substr(colon + 1));
      }
      std::printf("site %d admin: %s account: %s password: %s\n", k, cms.adminUrl(k).c_str(),
                  cms.account(k).c_str(), cms.password(k).c_str());
    }
    std::printf("station 0: %s\n", cms.stationUrl(0).c_str());
    std::fflush(stdout);
    // The codes are read off the pictures by a person; printing them lets a
    // scripted try or a tired eye go on without.
    std::atomic<bool> stopping{false};
    std::thread codes;
    if (verifyCode)
      codes = std::thread([&cms, &stopping] {
        std::vector<int> served(cms.siteCount(), 0);
        while (!stopping) {
          for (int k = 0; k < cms.siteCount(); ++k) {
            const int count = cms.site(k).verificationImagesServed();
            if (count == served[k]) continue;
            served[k] = count;
            std::printf("site %d verification code: %s\n", k, cms.site(k).verificationCode().c_str());
            std::fflush(stdout);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      });
    int received = 0;
    sigwait(&stopSignals, &received);
    stopping = true;
    if (codes.joinable()) codes.join();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
