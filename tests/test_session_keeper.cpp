// Kept sign-ins refreshed between runs against the fake CMS with sessions
// that die when idle: refreshes keep one alive, a session gone is forgotten
// and said once, an outage keeps it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "cms/cms_admin_client.h"
#include "cms/kept_sign_in.h"
#include "fake_cms.h"
#include "forwarding_front.h"
#include "manual_keeper_clock.h"
#include "pipeline/session_keeper.h"
#include "pipeline/site_run.h"
#include "recording_host.h"
#include "sites/password_protect.h"
#include "temp_directory.h"

namespace vexor {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using ::testing::HasSubstr;
using testing::ManualKeeperClock;
using testing::RecordingHost;
using testing::TempDirectory;
using SystemClock = std::chrono::system_clock;

// A kept file's time is the system clock's; keepers here start their own
// clock this far ahead, so every session kept is due at the first look.
constexpr seconds aheadOfTheFiles{60};

TEST(RefreshDue, WaitsForTheIntervalAndLeavesANearRunToItself) {
  const auto lastUse = SystemClock::time_point(std::chrono::hours(1000));
  const auto waits = [&](minutes after) {
    return SiteTimerLook{SiteTimerLook::Kind::waits, lastUse + after};
  };
  struct Case {
    const char* name;
    SiteTimerLook timer;
    minutes sinceUse;
    bool keepIdle;
    bool due;
  } cases[] = {
      {"before the interval", waits(minutes(60)), minutes(9), true, false},
      {"at the interval, the run far off", waits(minutes(60)), minutes(10), false, true},
      {"the run comes within the interval", waits(minutes(15)), minutes(10), true, false},
      {"running: its run uses the session", {SiteTimerLook::Kind::runs, {}}, minutes(30), true, false},
      {"no run of its own, kept idle", {}, minutes(10), true, true},
      {"no run of its own, not kept idle", {}, minutes(10), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refreshDue(lastUse, c.timer, lastUse + c.sinceUse, minutes(10), c.keepIdle), c.due);
  }
  EXPECT_FALSE(refreshDue(lastUse, {}, lastUse + minutes(100), minutes(0), true)) << "0 is off";
}

class SessionKeeperTest : public ::testing::Test {
 protected:
  SessionKeeperTest() {
    setPasswordKeyPath(directory.file("password.key"));
    control.runningFlag = 1;
    presets.resourceStations = {{utf8ToText("站A"), cms.stationUrl(0)}};
  }
  ~SessionKeeperTest() override { setPasswordKeyPath({}); }

  SiteRecord site(const std::string& address = {}) {
    SiteRecord record;
    record.remark = utf8ToText("保活站");
    record.address = address.empty() ? cms.adminUrl() : address;
    record.account = cms.account();
    record.password = cms.password();
    record.sources = "0#0";
    return record;
  }
  // A run whose sign-in is kept, then the code switched on: from here only
  // the kept sign-in gets the site in.
  void signInAndSwitchTheCodeOn() {
    RecordingHost host({site()}, {});
    host.kept = &kept;
    ASSERT_TRUE(runSite(0, host, control, presets).signedIn);
    cms.site().setVerificationCode(true);
  }
  bool runsWithTheKeptSignIn() {
    RecordingHost host({site()}, {});
    host.kept = &kept;
    const RunOutcome outcome = runSite(0, host, control, presets);
    const auto lines = host.logLines();
    return outcome.signedIn &&
           std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
             return line.find("沿用保存的登录状态") != std::string::npos;
           });
  }

  TempDirectory directory;
  fake::FakeCms cms;
  KeptSignIns kept{directory.file("signins")};
  RunControl control;
  Presets presets;
};

TEST_F(SessionKeeperTest, RefreshesKeepAnIdleSessionAliveAndWithoutThemItIsGone) {
  cms.site().setSessionIdleSeconds(2);
  std::int64_t now = 1'750'000'000;
  cms.setNow(now);
  signInAndSwitchTheCodeOn();
  for (int second = 1; second <= 10; ++second) {
    cms.setNow(++now);
    ASSERT_EQ(refreshKeptSignIn(site(), kept).state, Refresh::alive) << "second " << second;
  }
  EXPECT_TRUE(cms.site().requests("/admin/index/login.html").size() == 1u)
      << "a refresh signed in";
  EXPECT_TRUE(runsWithTheKeptSignIn());

  cms.setNow(now + 3);
  const RefreshResult gone = refreshKeptSignIn(site(), kept);
  EXPECT_EQ(gone.state, Refresh::gone);
  EXPECT_TRUE(gone.asksCode);
  Text cookies;
  EXPECT_EQ(kept.find(site().address, site().account, site().password, cookies),
            KeptSignIns::Lookup::none);
  EXPECT_EQ(refreshKeptSignIn(site(), kept).state, Refresh::nothingKept);
}

TEST_F(SessionKeeperTest, TheKeeperRefreshesQuietlyAndSaysAGoneSessionOnce) {
  cms.site().setSessionIdleSeconds(2);
  std::int64_t cmsNow = std::chrono::duration_cast<seconds>(SystemClock::now().time_since_epoch()).count() +
                        aheadOfTheFiles.count();
  cms.setNow(cmsNow);
  signInAndSwitchTheCodeOn();
  RecordingHost host({site()}, {});
  std::atomic<int> confirmed = 0, lost = 0;
  SessionKeeper::Events events;
  events.confirmed = [&](int, SystemClock::time_point) { ++confirmed; };
  events.lost = [&](int, const SiteRecord&) { ++lost; };
  // The keeper's seconds and the CMS's go on together.
  const auto startAt = [&] { return SystemClock::time_point(seconds(cmsNow)); };
  const auto step = [&](ManualKeeperClock& clock, seconds by) {
    cms.setNow(cmsNow += by.count());
    clock.advance(by);
    ASSERT_TRUE(clock.awaitSettled());
  };
  {
    ManualKeeperClock clock(startAt());
    SessionKeeper keeper(host, kept, events, true, clock);
    keeper.setInterval(seconds(1));
    keeper.setSites({1});
    ASSERT_TRUE(clock.awaitSettled());
    for (int round = 1; round <= 4; ++round) step(clock, seconds(1));
  }
  EXPECT_EQ(confirmed.load(), 5) << "one refresh at once, then one each second";
  EXPECT_EQ(lost.load(), 0);
  EXPECT_TRUE(host.logLines().empty()) << ::testing::PrintToString(host.logLines());
  EXPECT_TRUE(runsWithTheKeptSignIn()) << "kept alive past the CMS's 2 s";

  // An interval longer than the CMS's session life cannot keep it: said once,
  // naming the setting, with one notice.
  {
    ManualKeeperClock clock(startAt());
    SessionKeeper keeper(host, kept, events, true, clock);
    keeper.setInterval(seconds(3));
    keeper.setSites({1});
    ASSERT_TRUE(clock.awaitSettled());
    for (int round = 1; round <= 3; ++round) step(clock, seconds(3));
  }
  EXPECT_EQ(lost.load(), 1);
  const auto lines = host.logLines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], HasSubstr("【保活站】保存的登录状态已失效，需要重新输入验证码"));
  EXPECT_THAT(lines[0], HasSubstr("请调小 保活分钟"));
}

// A list edit, a new interval or a run's end that comes while the keeper
// looks through its sites is seen at once, not at its next look 30 s on.
TEST_F(SessionKeeperTest, AChangeDuringARoundIsSeenAtOnce) {
  signInAndSwitchTheCodeOn();
  // Site 2 is kept too, and always running, so only site 1 is ever refreshed.
  SiteRecord twin = site();
  twin.account = "other";
  ASSERT_TRUE(kept.keep(twin.address, twin.account, twin.password, "PHPSESSID=twin"));
  struct Case {
    const char* name;
    seconds intervalAtStart;
    int siteAtStart;
    std::function<void(SessionKeeper&, std::atomic<bool>& runEnded)> change;
  } cases[] = {
      {"a run ends", minutes(10), 1,
       [](SessionKeeper& keeper, std::atomic<bool>& runEnded) {
         runEnded = true;
         keeper.wake();
       }},
      {"the interval comes down", std::chrono::hours(2), 1,
       [](SessionKeeper& keeper, std::atomic<bool>&) { keeper.setInterval(minutes(10)); }},
      {"the kept site is added", minutes(10), 2,
       [](SessionKeeper& keeper, std::atomic<bool>&) { keeper.setSites({1, 2}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost host({site(), twin}, {});
    std::atomic<bool> runEnded = c.name != std::string("a run ends");
    std::atomic<int> confirmed = 0;
    SessionKeeper* watched = nullptr;
    std::function<void()> duringTheRound;  // once, on the keeper's thread, after the site's look
    SessionKeeper::Events events;
    events.timerOf = [&](int siteIndex) {
      const SiteTimerLook look = siteIndex == 1 && runEnded ? SiteTimerLook{}
                                                             : SiteTimerLook{SiteTimerLook::Kind::runs, {}};
      if (const auto change = std::exchange(duringTheRound, {})) change();
      return look;
    };
    events.confirmed = [&](int siteIndex, SystemClock::time_point) { confirmed += siteIndex == 1; };
    ManualKeeperClock clock(SystemClock::now() + std::chrono::hours(1));
    SessionKeeper keeper(host, kept, events, true, clock);
    watched = &keeper;
    duringTheRound = [&] { c.change(*watched, runEnded); };
    keeper.setInterval(c.intervalAtStart);
    keeper.setSites({c.siteAtStart});
    ASSERT_TRUE(clock.awaitSettled());
    EXPECT_EQ(confirmed.load(), 1);
  }
}

TEST_F(SessionKeeperTest, AnUnreachableSiteKeepsItsSignInAndIsSaidOnce) {
  int closedPort = 0;
  {
    fake::FakeCms gone;
    closedPort = gone.port();
  }
  SiteRecord away = site();
  away.address = "http://127.0.0.1:" + std::to_string(closedPort) + "/admin.php";
  ASSERT_TRUE(kept.keep(away.address, away.account, away.password, "PHPSESSID=kept"));
  RecordingHost host({away}, {});
  std::atomic<int> failed = 0;
  SessionKeeper::Events events;
  events.failed = [&](int, const Text& state) {
    EXPECT_EQ(textToUtf8(state), "保活失败");
    ++failed;
  };
  std::atomic<int> confirmed = 0;
  events.confirmed = [&](int, SystemClock::time_point) { ++confirmed; };
  {
    ManualKeeperClock clock(SystemClock::now() + aheadOfTheFiles);
    SessionKeeper keeper(host, kept, events, true, clock);
    keeper.setInterval(seconds(1));
    keeper.setSites({1});
    ASSERT_TRUE(clock.awaitSettled());
    for (int round = 1; round <= 3; ++round) {
      clock.advance(seconds(1));
      ASSERT_TRUE(clock.awaitSettled());
    }
  }
  EXPECT_EQ(failed.load(), 1) << "every refresh failed, said once";
  EXPECT_EQ(confirmed.load(), 0);
  const auto lines = host.logLines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], HasSubstr("【保活站】保持登录状态失败：后台无法访问"));
  Text cookies;
  EXPECT_EQ(kept.find(away.address, away.account, away.password, cookies), KeptSignIns::Lookup::found);
}

// Sites that do not answer (a host down, its packets dropped) each hold a
// refresh until they are let go; the healthy site behind them is refreshed
// meanwhile.
TEST_F(SessionKeeperTest, SitesThatDoNotAnswerDoNotHoldUpTheOthersRefreshes) {
  signInAndSwitchTheCodeOn();
  std::mutex holding;
  std::condition_variable letGo;
  bool released = false;
  httplib::Server silent;
  silent.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    std::unique_lock<std::mutex> lock(holding);
    letGo.wait(lock, [&] { return released; });
    response.status = 503;
  });
  const int port = silent.bind_to_any_port("127.0.0.1");
  std::thread listening([&] { silent.listen_after_bind(); });
  SiteTable sites;
  std::vector<int> indexes;
  for (int k = 1; k <= 6; ++k) {
    SiteRecord down = site();
    down.remark = utf8ToText("停站") + std::to_string(k);
    down.address = "http://127.0.0.1:" + std::to_string(port) + "/s" + std::to_string(k) + "/admin.php";
    ASSERT_TRUE(kept.keep(down.address, down.account, down.password, "PHPSESSID=kept"));
    sites.push_back(down);
    indexes.push_back(k);
  }
  sites.push_back(site());
  indexes.push_back(int(sites.size()));
  RecordingHost host(sites, {});
  std::promise<void> healthyConfirmed;
  SessionKeeper::Events events;
  events.confirmed = [&](int siteIndex, SystemClock::time_point) {
    if (siteIndex == int(sites.size())) healthyConfirmed.set_value();
  };
  {
    ManualKeeperClock clock(SystemClock::now() + aheadOfTheFiles);
    SessionKeeper keeper(host, kept, events, true, clock);
    keeper.setInterval(seconds(1));
    keeper.setSites(indexes);
    EXPECT_EQ(healthyConfirmed.get_future().wait_for(seconds(60)), std::future_status::ready)
        << "waited behind the sites that do not answer";
    {
      std::lock_guard<std::mutex> lock(holding);
      released = true;
    }
    letGo.notify_all();
  }
  silent.stop();
  listening.join();
}

// A run that signs in while a refresh of the old session is under way keeps
// a new session; the refresh, finding the old one gone, leaves the new one.
TEST_F(SessionKeeperTest, ASessionGoneIsForgottenButNotOneARunKeptMeanwhile) {
  httplib::Server server;
  SiteRecord racing = site();
  server.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    kept.keep(racing.address, racing.account, racing.password, "PHPSESSID=fresh");
    response.status = 302;
    response.set_header("Location", "/admin.php/admin/index/login.html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  // Set before the server's thread starts, which reads it.
  racing.address = "http://127.0.0.1:" + std::to_string(port) + "/admin.php";
  std::thread listening([&] { server.listen_after_bind(); });
  ASSERT_TRUE(kept.keep(racing.address, racing.account, racing.password, "PHPSESSID=old"));

  EXPECT_EQ(refreshKeptSignIn(racing, kept).state, Refresh::gone);
  server.stop();
  listening.join();
  Text cookies;
  ASSERT_EQ(kept.find(racing.address, racing.account, racing.password, cookies), KeptSignIns::Lookup::found);
  EXPECT_EQ(cookies, "PHPSESSID=fresh");
}

// The CMS hands the refresh a new session id; a run that signed in while the
// refresh was under way kept a newer session, which the refresh leaves.
TEST_F(SessionKeeperTest, ARefreshKeepsARenewedSessionButNotOverOneARunKeptMeanwhile) {
  CmsAdminClient refreshed, runs;
  ASSERT_TRUE(refreshed.login(cms.adminUrl(), cms.account(), cms.password()));
  ASSERT_TRUE(runs.login(cms.adminUrl(), cms.account(), cms.password()));
  cms.site().rotateSessionOn("/admin/collect/index.html");

  for (const bool runSignsInMeanwhile : {false, true}) {
    SCOPED_TRACE(runSignsInMeanwhile ? "a run signs in meanwhile" : "alone");
    const Text startedFrom = refreshed.cookies;
    testing::ForwardingFront front(
        cms.port(),
        [&](const httplib::Request& request) {
          return runSignsInMeanwhile && request.get_header_value("Cookie") == startedFrom;
        },
        [&](const std::string& address) {
          ASSERT_TRUE(kept.keep(address, cms.account(), cms.password(), runs.cookies));
        });
    const Text address = front.adminUrl();
    ASSERT_TRUE(kept.keep(address, cms.account(), cms.password(), startedFrom));
    EXPECT_EQ(refreshKeptSignIn(site(address), kept).state, Refresh::alive);

    Text cookies;
    ASSERT_EQ(kept.find(address, cms.account(), cms.password(), cookies), KeptSignIns::Lookup::found);
    if (runSignsInMeanwhile) {
      EXPECT_EQ(cookies, runs.cookies);
    } else {
      EXPECT_NE(cookies, startedFrom) << "the renewed session was not kept";
      EXPECT_TRUE(cookies.starts_with("PHPSESSID="));
      refreshed.cookies = cookies;  // the only one the CMS still takes
    }
  }
}

}  // namespace
}  // namespace vexor
