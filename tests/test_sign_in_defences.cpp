// Site runs against a fake CMS that keeps its defences up: the CSRF guard, the
// sign-in verification code, a password gate in front of the admin script,
// and sign-ins kept between runs until the CMS lets them expire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "cms/cms_admin_client.h"
#include "cms/kept_sign_in.h"
#include "fake_cms.h"
#include "forwarding_front.h"
#include "memory/run_memory.h"
#include "pipeline/site_run.h"
#include "recording_host.h"
#include "sites/password_protect.h"
#include "temp_directory.h"

namespace vexor {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RecordingHost;
using testing::TempDirectory;

Presets testPresets(const fake::FakeCms& cms) {
  Presets presets;
  presets.resourceStations = {{utf8ToText("站A"), cms.stationUrl(0)}};
  presets.playerPresets = {utf8ToText("wjm3u8|无尽资源|MacPlayer.Show();")};
  presets.categorySqlPresets = {
      {utf8ToText("影视配置分类"),
       utf8ToText("INSERT INTO `{pre}type` (type_id, type_name) VALUES (1, '电影');")}};
  presets.bindingPresets = {{utf8ToText("影视通用绑定"), utf8ToText("电影=电影\r\n动作片=动作片")}};
  return presets;
}

StageOptions allStages() {
  StageOptions options;
  options.addPlayer = true;
  options.playerPreset = 1;
  options.createCategories = true;
  options.categoryPreset = 1;
  options.bindCategories = true;
  options.bindingPreset = 1;
  options.syncImages = true;
  options.clearCache = true;
  return options;
}

// The gate's credentials as an operator writes them into the address.
constexpr const char* gateUser = "gate";
constexpr const char* gatePassword = "p@ss:w%rd";
constexpr const char* gateUserInfo = "gate:p%40ss%3Aw%25rd@";

std::string withUserInfo(const std::string& address, const std::string& userInfo) {
  const auto scheme = address.find("://") + 3;
  return address.substr(0, scheme) + userInfo + address.substr(scheme);
}

bool hasLine(const RecordingHost& host, const std::string& part) {
  const auto lines = host.logLines();
  return std::any_of(lines.begin(), lines.end(),
                     [&part](const std::string& line) { return line.find(part) != std::string::npos; });
}

class SignInDefencesTest : public ::testing::Test {
 protected:
  SignInDefencesTest() {
    control.runningFlag = 1;
    setPasswordKeyPath(directory.file("password.key"));
  }
  ~SignInDefencesTest() override { setPasswordKeyPath({}); }

  SiteRecord site(const std::string& address = {}) {
    SiteRecord record;
    record.remark = utf8ToText("卫士站");
    record.address = address.empty() ? cms.adminUrl() : address;
    record.account = cms.account();
    record.password = cms.password();
    record.sources = "0#0";
    return record;
  }

  RunOutcome run(RecordingHost& host) { return runSite(0, host, control, presets); }

  // Answers each picture with the code the fake drew on it.
  CodeAnswer rightCode(const Bytes&, const Text&) {
    return {CodeAnswer::Kind::digits, cms.site().verificationCode()};
  }

  TempDirectory directory;
  fake::FakeCms cms;
  Presets presets = testPresets(cms);
  RunControl control;
  KeptSignIns kept{directory.file("signins")};
};

struct DefenceCase {
  const char* name;
  bool csrf;
  fake::CsrfMetaMode meta;
  bool code;
  bool gate;
};

TEST_F(SignInDefencesTest, EveryStagePassesBehindEachDefenceAndAllAtOnce) {
  const DefenceCase cases[] = {
      {"csrf guard", true, fake::CsrfMetaMode::Normal, false, false},
      {"csrf guard, a new meta token on every page", true, fake::CsrfMetaMode::Changing, false, false},
      {"verification code", false, fake::CsrfMetaMode::Normal, true, false},
      {"password gate", false, fake::CsrfMetaMode::Normal, false, true},
      {"all at once", true, fake::CsrfMetaMode::Normal, true, true},
  };
  for (const DefenceCase& defence : cases) {
    SCOPED_TRACE(defence.name);
    fake::FakeCms server;
    fake::FakeSite& cmsSite = server.site();
    cmsSite.setCsrfGuard(defence.csrf);
    cmsSite.setCsrfMetaMode(defence.meta);
    cmsSite.setVerificationCode(defence.code);
    if (defence.gate) cmsSite.setBasicAuth(gateUser, gatePassword);
    SiteRecord record = site(defence.gate ? withUserInfo(server.adminUrl(), gateUserInfo)
                                          : server.adminUrl());
    record.account = server.account();
    record.password = server.password();
    Presets serverPresets = testPresets(server);
    RecordingHost host({record}, allStages());
    if (defence.code) {
      host.answerCode = [&cmsSite](const Bytes& image, const Text&) {
        EXPECT_TRUE(image.starts_with("\x89PNG"));
        return CodeAnswer{CodeAnswer::Kind::digits, cmsSite.verificationCode()};
      };
    }
    const RunOutcome outcome = runSite(0, host, control, serverPresets);
    EXPECT_TRUE(outcome.collectedEverything()) << ::testing::PrintToString(host.logLines());
    EXPECT_FALSE(cmsSite.binds().empty());
    const std::vector<fake::Player> players = cmsSite.players();
    EXPECT_TRUE(std::any_of(players.begin(), players.end(),
                            [](const fake::Player& p) { return p.code == "wjm3u8"; }));
    if (defence.csrf) {
      for (const auto& bind : cmsSite.requests("/admin/collect/bind.html"))
        EXPECT_FALSE(bind.header("X-CSRF-Token").empty());
    }
    for (const std::string& line : host.logLines()) EXPECT_THAT(line, Not(HasSubstr(gatePassword)));
  }
}

TEST_F(SignInDefencesTest, WithoutTheGuardNoPostCarriesATokenHeader) {
  RecordingHost host({site()}, allStages());
  EXPECT_TRUE(run(host).collectedEverything());
  for (const auto& request : cms.site().requests()) EXPECT_EQ(request.header("X-CSRF-Token"), "");
  EXPECT_EQ(cms.site().requests("/admin/index/login.html").size(), 1u);
}

TEST_F(SignInDefencesTest, TheCodeDialogsAnswersAreFollowed) {
  cms.site().setVerificationCode(true);
  std::vector<std::string> reasons;
  int asked = 0;
  RecordingHost host({site()}, allStages());
  host.answerCode = [&](const Bytes& image, const Text& reason) -> CodeAnswer {
    reasons.push_back(textToUtf8(reason));
    EXPECT_TRUE(image.starts_with("\x89PNG"));
    switch (asked++) {
      case 0: return {CodeAnswer::Kind::newImage, {}};
      case 1: {
        Text wrong = cms.site().verificationCode();
        wrong[0] = wrong[0] == '1' ? '2' : '1';
        return {CodeAnswer::Kind::digits, wrong};
      }
      default: return {CodeAnswer::Kind::digits, cms.site().verificationCode()};
    }
  };
  EXPECT_TRUE(run(host).signedIn);
  ASSERT_EQ(reasons.size(), 3u);
  EXPECT_EQ(reasons[0], "");
  EXPECT_EQ(reasons[1], "");
  EXPECT_THAT(reasons[2], HasSubstr("验证码错误"));
  EXPECT_EQ(cms.site().verificationImagesServed(), 3);
  EXPECT_THAT(host.statuses(), Contains(testing::StatusWrite{0, loginStatusColumn, "等待验证码"}));
}

TEST_F(SignInDefencesTest, ACodeProblemFailsTheSiteWithALineSayingWhy) {
  struct Case {
    const char* name;
    bool brokenPicture;
    bool canAsk;
    const char* line;
  } cases[] = {
      {"skipped in the dialog", false, true, "未输入验证码，已跳过"},
      {"a picture that is an HTML page", true, true, "后台的验证码图片无法读取"},
      {"nobody to ask", false, false, "后台开启了登录验证码：请在桌面程序中登录一次"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeCms server;
    server.site().setVerificationCode(true);
    server.site().setVerificationImageBroken(c.brokenPicture);
    SiteRecord record = site(server.adminUrl());
    record.account = server.account();
    record.password = server.password();
    RecordingHost host({record}, allStages());
    if (c.canAsk) host.answerCode = [](const Bytes&, const Text&) { return CodeAnswer{}; };
    const RunOutcome outcome = runSite(0, host, control, testPresets(server));
    EXPECT_FALSE(outcome.signedIn);
    EXPECT_EQ(outcome.failedStage, "login");
    EXPECT_TRUE(hasLine(host, std::string("【卫士站】登录失败，错误：") + c.line))
        << ::testing::PrintToString(host.logLines());
  }
}

TEST_F(SignInDefencesTest, AKeptSignInCarriesTheTimersUntilTheCmsLetsItExpire) {
  cms.site().setVerificationCode(true);
  cms.site().setSessionIdleSeconds(1440);
  cms.setNow(1'750'000'000);

  RecordingHost desktop({site()}, allStages());
  desktop.kept = &kept;
  desktop.answerCode = [this](const Bytes& image, const Text& reason) { return rightCode(image, reason); };
  ASSERT_TRUE(run(desktop).collectedEverything());

  // A runner on the same folder, with nobody to ask, goes on with it.
  cms.setNow(1'750'000'000 + 1200);
  cms.site().clearRequests();
  RecordingHost runner({site()}, allStages());
  runner.kept = &kept;
  EXPECT_TRUE(run(runner).collectedEverything()) << ::testing::PrintToString(runner.logLines());
  EXPECT_TRUE(hasLine(runner, "【卫士站】，沿用保存的登录状态。"));
  EXPECT_TRUE(cms.site().requests("/admin/index/login.html").empty());

  // Idle past the CMS's session life: the runner fails the site and says what to do.
  cms.setNow(1'750'000'000 + 1200 + 1500);
  RecordingHost later({site()}, allStages());
  later.kept = &kept;
  const RunOutcome expired = run(later);
  EXPECT_FALSE(expired.signedIn);
  EXPECT_TRUE(hasLine(later, "【卫士站】登录失败，错误：后台开启了登录验证码，登录状态已过期：请在桌面程序中登录一次，或关闭 后台登录验证"))
      << ::testing::PrintToString(later.logLines());
  EXPECT_THAT(textToUtf8(expired.failureReason), HasSubstr("登录状态已过期"));
}

TEST_F(SignInDefencesTest, AKeptFileThatCannotBeReadIsSaidOnceAndReplaced) {
  const std::string folder = directory.file("signins");
  RecordingHost first({site()}, allStages());
  first.kept = &kept;
  ASSERT_TRUE(run(first).signedIn);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(testing::pathFromUtf8(folder)))
    files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string keptBytes = testing::readFileBytes(testing::utf8FromPath(files[0]));
  EXPECT_EQ(keptBytes.find("PHPSESSID"), std::string::npos) << "kept in the clear";

  testing::writeFileBytes(testing::utf8FromPath(files[0]), "not a kept sign-in\n");
  RecordingHost second({site()}, allStages());
  second.kept = &kept;
  EXPECT_TRUE(run(second).signedIn);
  EXPECT_TRUE(hasLine(second, "【卫士站】保存的登录状态无法读取，已忽略，重新登录"));

  RecordingHost third({site()}, allStages());
  third.kept = &kept;
  EXPECT_TRUE(run(third).signedIn);
  EXPECT_FALSE(hasLine(third, "无法读取"));
  EXPECT_TRUE(hasLine(third, "沿用保存的登录状态"));
}

// Two rows for one site and account, or a password changed in the list: the
// list's password is what gets tried, never a session made with another one.
TEST_F(SignInDefencesTest, AKeptSessionIsTakenOnlyWithThePasswordItWasMadeWith) {
  RecordingHost first({site()}, allStages());
  first.kept = &kept;
  ASSERT_TRUE(run(first).signedIn);
  const std::string folder = directory.file("signins");
  for (const auto& entry : std::filesystem::directory_iterator(testing::pathFromUtf8(folder))) {
    std::string sealed = testing::readFileBytes(testing::utf8FromPath(entry.path()));
    while (!sealed.empty() && (sealed.back() == '\n' || sealed.back() == '\r')) sealed.pop_back();
    const Text opened = unprotectPassword(sealed);
    EXPECT_THAT(opened, HasSubstr("PHPSESSID"));
    EXPECT_THAT(opened, Not(HasSubstr(cms.password()))) << "the password itself kept";
  }

  SiteRecord wrong = site();
  wrong.password = "wrong-Pass-1";
  RecordingHost mistyped({wrong}, allStages());
  mistyped.kept = &kept;
  EXPECT_FALSE(run(mistyped).signedIn);
  EXPECT_FALSE(hasLine(mistyped, "沿用保存的登录状态")) << ::testing::PrintToString(mistyped.logLines());
  EXPECT_TRUE(hasLine(mistyped, "【卫士站】登录失败"));

  // The other row's session is its own: the wrong password did not wipe it.
  cms.site().clearRequests();
  RecordingHost good({site()}, allStages());
  good.kept = &kept;
  EXPECT_TRUE(run(good).signedIn);
  EXPECT_TRUE(hasLine(good, "沿用保存的登录状态")) << ::testing::PrintToString(good.logLines());
  EXPECT_TRUE(cms.site().requests("/admin/index/login.html").empty());

  // A password changed on the CMS and in the list: the new one signs in anew
  // and its session replaces the old one's.
  cms.site().setCredentials(cms.account(), "changed-Pass-2");
  SiteRecord changed = site();
  changed.password = "changed-Pass-2";
  RecordingHost corrected({changed}, allStages());
  corrected.kept = &kept;
  EXPECT_TRUE(run(corrected).signedIn);
  EXPECT_FALSE(hasLine(corrected, "沿用保存的登录状态"));
  EXPECT_FALSE(cms.site().requests("/admin/index/login.html").empty());
  Text cookies;
  EXPECT_EQ(kept.find(changed.address, changed.account, changed.password, cookies),
            KeptSignIns::Lookup::found);
}

// An outage says nothing about the session: the run fails with its reason,
// and the next run goes on with the kept sign-in, where a lost one would wait
// for a code typed by hand.
TEST_F(SignInDefencesTest, AKeptSignInOutlivesAnOutage) {
  cms.site().setVerificationCode(true);
  RecordingHost desktop({site()}, allStages());
  desktop.kept = &kept;
  desktop.answerCode = [this](const Bytes& image, const Text& reason) { return rightCode(image, reason); };
  ASSERT_TRUE(run(desktop).collectedEverything());

  struct Outage {
    const char* name;
    std::function<void()> begin, end;
    const char* reason;
  } outages[] = {
      {"an empty reply", [this] { cms.site().setEmptyReply("*", 1); }, [] {}, "后台未返回内容"},
      {"a gate put up in front", [this] { cms.site().setBasicAuth("gate", "secret"); },
       [this] { cms.site().setBasicAuth("", ""); }, "后台入口要求密码（HTTP 401）"},
  };
  for (const Outage& outage : outages) {
    SCOPED_TRACE(outage.name);
    outage.begin();
    RecordingHost during({site()}, allStages());
    during.kept = &kept;
    const RunOutcome failed = run(during);
    EXPECT_FALSE(failed.signedIn);
    EXPECT_TRUE(hasLine(during, std::string("【卫士站】登录失败，错误：") + outage.reason))
        << ::testing::PrintToString(during.logLines());
    outage.end();

    cms.site().clearRequests();
    RecordingHost after({site()}, allStages());
    after.kept = &kept;
    EXPECT_TRUE(run(after).collectedEverything()) << ::testing::PrintToString(after.logLines());
    EXPECT_TRUE(hasLine(after, "【卫士站】，沿用保存的登录状态。"));
    EXPECT_TRUE(cms.site().requests("/admin/index/login.html").empty());
  }
}

TEST_F(SignInDefencesTest, ASiteThatCannotBeReachedKeepsItsSignIn) {
  httplib::Server troubled;
  const auto busy = [](const httplib::Request&, httplib::Response& reply) {
    reply.status = 503;
    reply.set_content("<html>busy</html>", "text/html");
  };
  troubled.Get(".*", busy);
  troubled.Post(".*", busy);
  const int troubledPort = troubled.bind_to_any_port("127.0.0.1");
  std::thread serving([&troubled] { troubled.listen_after_bind(); });
  while (!troubled.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int closedPort = 0;
  {
    fake::FakeCms gone;
    closedPort = gone.port();
  }

  struct Case {
    const char* name;
    int port;
    const char* reason;
  } cases[] = {
      {"a web server in trouble", troubledPort, "后台无法访问（503"},
      {"nothing listening", closedPort, "后台无法访问（7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SiteRecord record = site("http://127.0.0.1:" + std::to_string(c.port) + "/admin.php");
    ASSERT_TRUE(kept.keep(record.address, record.account, record.password, "PHPSESSID=kept"));
    RecordingHost host({record}, allStages());
    host.kept = &kept;
    EXPECT_FALSE(run(host).signedIn);
    EXPECT_TRUE(hasLine(host, std::string("【卫士站】登录失败，错误：") + c.reason))
        << ::testing::PrintToString(host.logLines());
    Text cookies;
    EXPECT_EQ(kept.find(record.address, record.account, record.password, cookies),
              KeptSignIns::Lookup::found);
    EXPECT_EQ(cookies, "PHPSESSID=kept");
  }
  troubled.stop();
  serving.join();
}

// A file sealed by another user or key is not ours to delete: a failed
// sign-in leaves it as it was.
TEST_F(SignInDefencesTest, AKeptFileSealedElsewhereIsLeftAsItWas) {
  RecordingHost first({site()}, allStages());
  first.kept = &kept;
  ASSERT_TRUE(run(first).signedIn);
  std::string path;
  for (const auto& entry : std::filesystem::directory_iterator(testing::pathFromUtf8(kept.folder())))
    path = testing::utf8FromPath(entry.path());
  ASSERT_FALSE(path.empty());
  unsigned char foreign[96];
  randombytes_buf(foreign, sizeof foreign);
  char encoded[200];
  sodium_bin2base64(encoded, sizeof encoded, foreign, sizeof foreign, sodium_base64_VARIANT_ORIGINAL);
  const std::string sealedElsewhere = std::string(encoded) + "\n";
  testing::writeFileBytes(path, sealedElsewhere);

  SiteRecord wrong = site();
  wrong.password = "wrong-Pass-1";
  RecordingHost mistyped({wrong}, allStages());
  mistyped.kept = &kept;
  EXPECT_FALSE(run(mistyped).signedIn);
  EXPECT_TRUE(hasLine(mistyped, "【卫士站】保存的登录状态无法解密"))
      << ::testing::PrintToString(mistyped.logLines());
  EXPECT_EQ(testing::readFileBytes(path), sealedElsewhere);
}

TEST_F(SignInDefencesTest, AKeptSessionOfAnotherSiteOrAccountIsNotTaken) {
  const Text siteA = "http://a.example/admin.php", siteB = "http://b.example/admin.php";
  ASSERT_TRUE(kept.keep(siteA, "admin", "pw", "PHPSESSID=aaa"));
  std::vector<std::string> before;
  for (const auto& entry : std::filesystem::directory_iterator(testing::pathFromUtf8(kept.folder())))
    before.push_back(testing::utf8FromPath(entry.path()));
  ASSERT_TRUE(kept.keep(siteB, "root", "pw", "PHPSESSID=bbb"));
  std::string fileB;
  for (const auto& entry : std::filesystem::directory_iterator(testing::pathFromUtf8(kept.folder()))) {
    const std::string path = testing::utf8FromPath(entry.path());
    if (std::find(before.begin(), before.end(), path) == before.end()) fileB = path;
  }
  // Site A's file put in site B's place, as a hand copy would.
  testing::writeFileBytes(fileB, testing::readFileBytes(before.at(0)));
  Text cookies;
  EXPECT_EQ(kept.find(siteB, "root", "pw", cookies), KeptSignIns::Lookup::damaged);
  EXPECT_EQ(cookies, "");
  EXPECT_EQ(kept.find(siteA, "other", "pw", cookies), KeptSignIns::Lookup::none);
  EXPECT_EQ(kept.find(siteA, "admin", "pw", cookies), KeptSignIns::Lookup::found);
  EXPECT_EQ(cookies, "PHPSESSID=aaa");
  // The address's own spelling does not make another site of it.
  EXPECT_EQ(kept.find("HTTP://A.example:80/admin.php/", "admin", "pw", cookies), KeptSignIns::Lookup::found);
}

TEST_F(SignInDefencesTest, TwoProgramsOnOneFolderReadWhatEitherWrote) {
  KeptSignIns other(kept.folder());
  const Text address = "http://a.example/admin.php";
  ASSERT_TRUE(kept.keep(address, "admin", "pw", "PHPSESSID=first"));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) other.keep(address, "admin", "pw", "PHPSESSID=w" + std::to_string(i));
    done = true;
  });
  int reads = 0, bad = 0;
  while (!done || reads < 300) {
    Text cookies;
    if (kept.find(address, "admin", "pw", cookies) != KeptSignIns::Lookup::found ||
        !cookies.starts_with("PHPSESSID=")) {
      ++bad;
    }
    ++reads;
  }
  writer.join();
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
}

// Two rows of one account under 同时运行, or a refresh beside a run: writers
// of one file in one program each leave it whole, and none of them fails.
TEST_F(SignInDefencesTest, ManyThreadsKeepingOneFileAllSucceedAndEveryReadIsWhole) {
  const Text address = "http://a.example/admin.php";
  ASSERT_TRUE(kept.keep(address, "admin", "pw", "PHPSESSID=first"));
  constexpr int writers = 8, keepsEach = 60;
  std::atomic<int> failedKeeps{0}, writing{writers};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < keepsEach; ++i) {
        Text error;
        if (!kept.keep(address, "admin", "pw", "PHPSESSID=w" + std::to_string(w) + "n" + std::to_string(i),
                       &error)) {
          ADD_FAILURE() << textToUtf8(error);
          ++failedKeeps;
        }
      }
      --writing;
    });
  }
  int reads = 0, bad = 0;
  while (writing > 0) {
    Text cookies;
    if (kept.find(address, "admin", "pw", cookies) != KeptSignIns::Lookup::found ||
        !cookies.starts_with("PHPSESSID=")) {
      ++bad;
    }
    ++reads;
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failedKeeps.load(), 0);
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
  Text cookies;
  ASSERT_EQ(kept.find(address, "admin", "pw", cookies), KeptSignIns::Lookup::found);
  // The last of some writer's keeps.
  bool someWritersLast = false;
  for (int w = 0; w < writers; ++w)
    someWritersLast = someWritersLast ||
                      cookies == "PHPSESSID=w" + std::to_string(w) + "n" + std::to_string(keepsEach - 1);
  EXPECT_TRUE(someWritersLast) << cookies;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(testing::pathFromUtf8(kept.folder())))
    files.push_back(entry.path());
  EXPECT_EQ(files.size(), 1u) << "temporaries left behind";
}

// Sealing draws a new nonce each time, so the file's bytes tell a rewrite.
TEST_F(SignInDefencesTest, KeepingTheSameSessionAgainOnlyMovesItsTimeOfUse) {
  const Text address = "http://a.example/admin.php";
  ASSERT_TRUE(kept.keep(address, "admin", "pw", "PHPSESSID=same"));
  const std::filesystem::path path =
      std::filesystem::directory_iterator(testing::pathFromUtf8(kept.folder()))->path();
  const std::string file = testing::utf8FromPath(path);
  const std::string written = testing::readFileBytes(file);
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));

  ASSERT_TRUE(kept.keep(address, "admin", "pw", "PHPSESSID=same"));
  EXPECT_EQ(testing::readFileBytes(file), written);
  const auto lastUse = kept.lastUse(address, "admin");
  ASSERT_TRUE(lastUse);
  EXPECT_GT(*lastUse, std::chrono::system_clock::now() - std::chrono::minutes(5));

  // Another session, or the same one under another password, is written.
  ASSERT_TRUE(kept.keep(address, "admin", "new pw", "PHPSESSID=same"));
  EXPECT_NE(testing::readFileBytes(file), written);
  Text cookies;
  EXPECT_EQ(kept.find(address, "admin", "new pw", cookies), KeptSignIns::Lookup::found);
  ASSERT_TRUE(kept.keep(address, "admin", "new pw", "PHPSESSID=other"));
  EXPECT_EQ(kept.find(address, "admin", "new pw", cookies), KeptSignIns::Lookup::found);
  EXPECT_EQ(cookies, "PHPSESSID=other");
}

// A twin row of the same account signs in while this run's resumed session
// is being found gone. The run, which cannot sign in anew without a code,
// forgets only the session it found gone: the twin's stays for the next run.
TEST_F(SignInDefencesTest, ARunForgetsOnlyTheSessionItFoundGone) {
  cms.site().setSessionIdleSeconds(60);
  const std::int64_t start = 1'750'000'000;
  cms.setNow(start);
  CmsAdminClient stale, twins;
  ASSERT_TRUE(stale.login(cms.adminUrl(), cms.account(), cms.password()));
  cms.setNow(start + 100);
  ASSERT_TRUE(twins.login(cms.adminUrl(), cms.account(), cms.password()));
  cms.setNow(start + 130);  // the first session idle past its minute, the twin's not
  cms.site().setVerificationCode(true);

  for (const bool twinSignsInMeanwhile : {false, true}) {
    SCOPED_TRACE(twinSignsInMeanwhile ? "a twin signs in meanwhile" : "alone");
    testing::ForwardingFront front(
        cms.port(),
        [&](const httplib::Request& request) {
          return twinSignsInMeanwhile && request.path.ends_with("/admin/collect/index.html") &&
                 request.get_header_value("Cookie") == stale.cookies;
        },
        [&](const std::string& address) {
          ASSERT_TRUE(kept.keep(address, cms.account(), cms.password(), twins.cookies));
        });
    const Text address = front.adminUrl();
    ASSERT_TRUE(kept.keep(address, cms.account(), cms.password(), stale.cookies));
    RecordingHost host({site(address)}, {});
    host.kept = &kept;
    EXPECT_FALSE(run(host).signedIn);

    Text cookies;
    if (twinSignsInMeanwhile) {
      ASSERT_EQ(kept.find(address, cms.account(), cms.password(), cookies), KeptSignIns::Lookup::found);
      EXPECT_EQ(cookies, twins.cookies);
    } else {
      EXPECT_EQ(kept.find(address, cms.account(), cms.password(), cookies), KeptSignIns::Lookup::none);
    }
  }
}

TEST_F(SignInDefencesTest, ACsrfRefusalNamesTheGuard) {
  // A CMS whose pages publish an empty token: the bindings, which carry no
  // form token, are refused, and the log says by what.
  cms.site().setCsrfGuard(true);
  cms.site().setCsrfMetaMode(fake::CsrfMetaMode::Empty);
  RecordingHost host({site()}, allStages());
  const RunOutcome outcome = run(host);
  EXPECT_TRUE(outcome.signedIn);
  EXPECT_TRUE(cms.site().binds().empty());
  EXPECT_TRUE(hasLine(host, "后台的CSRF防护拒绝了提交")) << ::testing::PrintToString(host.logLines());
  for (const std::string& line : host.logLines()) EXPECT_THAT(line, Not(HasSubstr("请不要重复提交表单")));
}

TEST_F(SignInDefencesTest, TheGatesPasswordNeverReachesTheRunMemory) {
  cms.site().setBasicAuth(gateUser, gatePassword);
  const std::string file = directory.file("vexor.db");
  {
    RunMemory memory(file);
    RecordingHost host({site(withUserInfo(cms.adminUrl(), gateUserInfo))}, allStages());
    host.memory = &memory;
    ASSERT_TRUE(run(host).collectedEverything()) << ::testing::PrintToString(host.logLines());
    Text problem;
    EXPECT_FALSE(memory.collectionsSince({}, withUserInfo(cms.adminUrl(), "****@"), problem).empty());
  }
  std::string bytes;
  for (const auto& entry : std::filesystem::directory_iterator(testing::pathFromUtf8(directory.path())))
    if (entry.path().filename().string().starts_with("vexor.db"))
      bytes += testing::readFileBytes(testing::utf8FromPath(entry.path()));
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("p@ss"), std::string::npos);
  EXPECT_EQ(bytes.find("p%40ss"), std::string::npos);
}

TEST_F(SignInDefencesTest, AGateThatRefusesSaysSo) {
  cms.site().setBasicAuth(gateUser, gatePassword);
  struct Case {
    const char* name;
    std::string userInfo;
    const char* line;
  } cases[] = {
      {"no credentials", "", "后台入口要求密码（HTTP 401）"},
      {"a wrong password", "gate:nope@", "后台入口的密码保护拒绝了地址中的用户名或密码（HTTP 401）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost host({site(withUserInfo(cms.adminUrl(), c.userInfo))}, allStages());
    EXPECT_FALSE(run(host).signedIn);
    EXPECT_TRUE(hasLine(host, c.line)) << ::testing::PrintToString(host.logLines());
  }
}

// A gate password sealed by another user or on another machine is never sent
// as it is stored; the run says it cannot be opened here.
// With a kept sign-in too: the same reason, and the kept sign-in stays.
TEST_F(SignInDefencesTest, AGateSealedElsewhereSaysItCannotBeOpened) {
  cms.site().setBasicAuth(gateUser, gatePassword);
  const SiteRecord sealed = site(withUserInfo(cms.adminUrl(), "vexor-sealed:c2VhbGVkIGVsc2V3aGVyZQ@"));
  for (const bool withKeptSignIn : {false, true}) {
    SCOPED_TRACE(withKeptSignIn ? "a sign-in kept" : "none kept");
    if (withKeptSignIn) {
      ASSERT_TRUE(kept.keep(sealed.address, sealed.account, sealed.password, "PHPSESSID=kept"));
    }
    RecordingHost host({sealed}, allStages());
    host.kept = &kept;
    EXPECT_FALSE(run(host).signedIn);
    EXPECT_TRUE(hasLine(host, "在本机无法解开")) << ::testing::PrintToString(host.logLines());
    for (const auto& request : cms.site().requests()) EXPECT_EQ(request.header("Authorization"), "");
    Text cookies;
    EXPECT_EQ(kept.find(sealed.address, sealed.account, sealed.password, cookies) == KeptSignIns::Lookup::found,
              withKeptSignIn);
  }
}

// A gate of a token alone, or of a user alone, gets exactly what the address
// names; a wrong token is a refused password, not a missing one.
TEST_F(SignInDefencesTest, AGateOfOneHalfGetsWhatTheAddressGives) {
  struct Case {
    const char* name;
    std::string gateUser, gatePassword, userInfo;
    bool signsIn;
  } cases[] = {
      {"a token alone", "", "tok:en", ":tok%3Aen@", true},
      {"a user alone", "gate", "", "gate@", true},
      {"a wrong token", "", "tok:en", ":nope@", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cms.site().setBasicAuth(c.gateUser, c.gatePassword);
    RecordingHost host({site(withUserInfo(cms.adminUrl(), c.userInfo))}, allStages());
    if (c.signsIn) {
      EXPECT_TRUE(run(host).collectedEverything()) << ::testing::PrintToString(host.logLines());
    } else {
      EXPECT_FALSE(run(host).signedIn);
      EXPECT_TRUE(hasLine(host, "后台入口的密码保护拒绝了地址中的用户名或密码（HTTP 401）"))
          << ::testing::PrintToString(host.logLines());
    }
  }
}

}  // namespace
}  // namespace vexor

namespace vexor {
namespace {

TEST(SignInGuardPages, TokensAndTheCodeFieldAreReadFromThePages) {
  EXPECT_EQ(loginFormToken(R"(<input type="hidden" name="__token__" value="a5d3087ce3">)"), "a5d3087ce3");
  EXPECT_EQ(loginFormToken(R"(<input value='t1' type=hidden name='__token__'>)"), "t1");
  EXPECT_EQ(loginFormToken(R"(<input name="__token__" value="bad token">)"), "");
  EXPECT_EQ(adminCsrfToken(R"(<head><meta name="mac-admin-csrf" content="m-42"></head>)"), "m-42");
  EXPECT_EQ(adminCsrfToken(R"(<meta content="m-43" name="mac-admin-csrf">)"), "m-43");
  // Any attribute order and quoting, as themes write it.
  const std::pair<const char*, const char*> metas[] = {
      {R"(<meta charset="utf-8" name="mac-admin-csrf" content="m-44">)", "m-44"},
      {R"(<meta name="mac-admin-csrf" id="csrf" content="m-45" />)", "m-45"},
      {"<meta\n  content='m-46'\n  data-x=\"1\"\n  name='mac-admin-csrf'>", "m-46"},
      {R"(<meta name=mac-admin-csrf content=m-47>)", "m-47"},
      {R"(<META NAME="mac-admin-csrf" CONTENT='m-48'>)", "m-48"},
      {R"(<meta name="mac-admin-csrf-old" content="no"><meta name="x" data-name="mac-admin-csrf" content="no">)", ""},
      {R"(<meta name=mac-admin-csrf><meta content="no">)", ""},
  };
  for (const auto& [meta, token] : metas) EXPECT_EQ(adminCsrfToken(meta), token) << meta;
  EXPECT_EQ(adminCsrfToken(R"(<meta name="mac-admin-csrf" content="">)"), "");
  EXPECT_EQ(adminCsrfToken("<meta name=\"mac-admin-csrf\" content=\"a\r\nX-Evil: 1\">"), "");
  EXPECT_TRUE(asksVerificationCode(R"(<input name="verify" type="text" maxlength="4">)"));
  EXPECT_FALSE(asksVerificationCode(R"(<input name="admin_pwd" type="password">)"));
  EXPECT_TRUE(isCsrfRefusal(utf8ToText(R"({"code":1002,"msg":"请不要重复提交表单"})")));
  EXPECT_TRUE(isCsrfRefusal(utf8ToText("请不要重复提交表单")));
  // The same words for a form token spent twice are the CMS's own answer.
  EXPECT_FALSE(isCsrfRefusal(utf8ToText(R"({"code":0,"msg":"请不要重复提交表单"})")));
  EXPECT_TRUE(isPicture("\x89PNG\r\n\x1A\n...."));
  EXPECT_FALSE(isPicture("<html><body>error</body></html>"));
}

}  // namespace
}  // namespace vexor
