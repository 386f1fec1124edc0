// vexor-run against a CMS with its sign-in verification code on: the site
// fails with a line saying what to do, `vexor-run login` signs it in at the
// terminal, later runs and runs on a timer go on with the kept sign-in until
// the CMS lets it expire, and --fresh-login forgets it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "fake_cms.h"
#include "notice_receiver.h"
#include "platform/platform.h"
#include "temp_directory.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string withoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

class RunnerSignInTest : public ::testing::Test {
 protected:
  RunnerSignInTest() {
    settings_ = temp_.file("rROPvn28M.ini");
    std::ofstream(vexor::testing::pathFromUtf8(temp_.file("stations.txt")))
        << "站A|" << cms_.stationUrl(0) << "\n";
    cms_.site().setVerificationCode(true);
  }

  std::unique_ptr<vexor::testing::ChildProcess> start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--settings", settings_});
    return std::make_unique<vexor::testing::ChildProcess>(
        VEXOR_RUNNER_PATH, args, std::vector<std::string>{"XDG_CONFIG_HOME=" + temp_.file("config")},
        std::vector<std::string>{"VEXOR_SETTINGS"});
  }
  int runToEnd(std::vector<std::string> args, const std::string& input, std::string& out) {
    auto runner = start(std::move(args));
    runner->writeInput(input);
    const int status = runner->wait();
    out = withoutCarriageReturns(runner->out());
    return status;
  }
  // The path the runner printed in its latest picture line.
  static std::string lastPicturePath(const std::string& out) {
    const std::string mark = "验证码图片：";
    const auto at = out.rfind(mark);
    if (at == std::string::npos) return {};
    const auto start = at + mark.size();
    return out.substr(start, out.find('\n', start) - start);
  }

  vexor::fake::FakeCms cms_;
  vexor::testing::TempDirectory temp_;
  std::string settings_;
};

TEST_F(RunnerSignInTest, ACodeSiteSignsInOnceAtTheTerminalAndRunsOnUntilItsSessionExpires) {
  std::string out;
  ASSERT_EQ(runToEnd({"add", "--remark", "码站", "--address", cms_.adminUrl(), "--account",
                      cms_.account(), "--sources", "0#0", "--password-stdin"},
                     cms_.password() + "\n", out),
            0);

  EXPECT_EQ(runToEnd({}, "", out), 1);
  EXPECT_THAT(out, HasSubstr("【码站】登录失败，错误：后台开启了登录验证码：请在桌面程序中登录一次（或用 vexor-run login），或关闭 后台登录验证"));

  // 换一张 (an empty line), a wrong code, then the right one.
  auto login = start({"login", "码站"});
  ASSERT_TRUE(login->waitForOutput("请输入图片中的验证码"));
  const std::string firstPicture = lastPicturePath(withoutCarriageReturns(login->out()));
  EXPECT_TRUE(vexor::testing::readFileBytes(firstPicture).starts_with("\x89PNG")) << firstPicture;
  login->writeInput("\n", false);
  ASSERT_TRUE(login->waitUntil(
      [](const std::string& text) {
        std::size_t count = 0;
        for (auto at = text.find("请输入图片中的验证码"); at != std::string::npos;
             at = text.find("请输入图片中的验证码", at + 1))
          ++count;
        return count == 2;
      },
      std::chrono::seconds(60)));
  // Each picture in the shared temp folder is a new file under a name no one
  // could have guessed (the process id would do), readable by the user alone.
  const std::string picture = lastPicturePath(withoutCarriageReturns(login->out()));
  EXPECT_NE(picture, firstPicture);
  EXPECT_FALSE(fs::exists(vexor::testing::pathFromUtf8(firstPicture)));
  EXPECT_TRUE(vexor::testing::readFileBytes(picture).starts_with("\x89PNG")) << picture;
  if (vexor::newFilesAreOwnerOnly()) {
    EXPECT_EQ(fs::status(vexor::testing::pathFromUtf8(picture)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  std::string wrong = cms_.site().verificationCode();
  wrong[0] = wrong[0] == '1' ? '2' : '1';
  login->writeInput(wrong + "\n", false);
  ASSERT_TRUE(login->waitForOutput("验证码错误"));
  login->writeInput(cms_.site().verificationCode() + "\n");
  EXPECT_EQ(login->wait(), 0) << login->out();
  EXPECT_THAT(login->out(), HasSubstr("【码站】登录成功，已保存登录状态"));
  EXPECT_FALSE(fs::exists(vexor::testing::pathFromUtf8(picture))) << "the picture is left behind";
  EXPECT_EQ(cms_.site().verificationImagesServed(), 3);

  // Kept beside the settings file, sealed.
  const fs::path signins = vexor::testing::pathFromUtf8(temp_.file("signins"));
  ASSERT_TRUE(fs::is_directory(signins));
  for (const auto& entry : fs::directory_iterator(signins))
    EXPECT_THAT(vexor::testing::readFileBytes(vexor::testing::utf8FromPath(entry.path())),
                Not(HasSubstr("PHPSESSID")));

  EXPECT_EQ(runToEnd({}, "", out), 0) << out;
  EXPECT_THAT(out, HasSubstr("【码站】，沿用保存的登录状态。"));

  cms_.site().signOutAll();
  EXPECT_EQ(runToEnd({}, "", out), 1);
  EXPECT_THAT(out, HasSubstr("后台开启了登录验证码，登录状态已过期：请在桌面程序中登录一次，或关闭 后台登录验证"));
}

TEST_F(RunnerSignInTest, FreshLoginForgetsTheKeptSignIn) {
  cms_.site().setVerificationCode(false);
  std::string out;
  ASSERT_EQ(runToEnd({"add", "--remark", "站", "--address", cms_.adminUrl(), "--account",
                      cms_.account(), "--sources", "0#0", "--password-stdin"},
                     cms_.password() + "\n", out),
            0);
  ASSERT_EQ(runToEnd({}, "", out), 0) << out;
  EXPECT_THAT(out, Not(HasSubstr("沿用保存的登录状态")));
  ASSERT_EQ(runToEnd({}, "", out), 0) << out;
  EXPECT_THAT(out, HasSubstr("沿用保存的登录状态"));

  cms_.site().clearRequests();
  ASSERT_EQ(runToEnd({"--fresh-login"}, "", out), 0) << out;
  EXPECT_THAT(out, Not(HasSubstr("沿用保存的登录状态")));
  EXPECT_EQ(cms_.site().requests("/admin/index/login.html").size(), 1u);
}

// The timer's command: every kept sign-in refreshed, a gone one said and
// noticed once (the next refresh finds nothing kept until a sign-in).
TEST_F(RunnerSignInTest, KeepaliveRefreshesTheKeptSignInsAndNoticesAGoneOneOnce) {
  cms_.site().setVerificationCode(false);
  vexor::testing::NoticeReceiver receiver;
  std::ofstream(vexor::testing::pathFromUtf8(temp_.file("notify.ini"))) << "url = " << receiver.url() << "\n";
  std::string out;
  ASSERT_EQ(runToEnd({"add", "--remark", "码站", "--address", cms_.adminUrl(), "--account",
                      cms_.account(), "--sources", "0#0", "--password-stdin"},
                     cms_.password() + "\n", out),
            0);
  EXPECT_EQ(runToEnd({"keepalive"}, "", out), 0) << out;
  EXPECT_THAT(out, HasSubstr("保活：0个登录状态有效，0个失败。"));
  ASSERT_EQ(runToEnd({}, "", out), 0) << out;
  cms_.site().setVerificationCode(true);

  cms_.site().clearRequests();
  EXPECT_EQ(runToEnd({"keepalive", "码站"}, "", out), 0) << out;
  EXPECT_THAT(out, HasSubstr("保活：1个登录状态有效，0个失败。"));
  EXPECT_TRUE(cms_.site().requests("/admin/index/login.html").empty()) << "a refresh signed in";

  cms_.site().signOutAll();
  EXPECT_EQ(runToEnd({"keepalive"}, "", out), 1) << out;
  EXPECT_THAT(out, HasSubstr("【码站】保存的登录状态已失效，需要重新输入验证码"));
  ASSERT_TRUE(receiver.waitFor(1, std::chrono::seconds(20)));
  EXPECT_THAT(receiver.received()[0].body, HasSubstr("\"event\":\"session-lost\""));
  EXPECT_THAT(receiver.received()[0].body, HasSubstr("需要重新输入验证码"));

  EXPECT_EQ(runToEnd({"keepalive"}, "", out), 0) << out;
  EXPECT_EQ(receiver.received().size(), 1u);
}

// The timer's round (--due) follows notify.ini's keepalive: a session used
// within it is left alone, one used before it is refreshed, 0 asks nothing.
TEST_F(RunnerSignInTest, TheTimersRoundRefreshesOnlyWhatNotifyIniSaysIsDue) {
  std::string out;
  ASSERT_EQ(runToEnd({"add", "--remark", "码站", "--address", cms_.adminUrl(), "--account", cms_.account(),
                      "--sources", "0#0", "--password-stdin"},
                     cms_.password() + "\n", out),
            0);
  cms_.site().setVerificationCode(false);
  ASSERT_EQ(runToEnd({}, "", out), 0) << out;
  const auto refreshes = [&] {
    std::size_t asked = 0;
    for (const auto& request : cms_.site().requests())
      asked += request.path.find("/admin/collect/index") != std::string::npos;
    return asked;
  };
  const std::filesystem::path notify = vexor::testing::pathFromUtf8(temp_.file("notify.ini"));
  for (const char* notifyIni : {"", "keepalive = 0\n"}) {
    std::ofstream(notify) << notifyIni;
    cms_.site().clearRequests();
    EXPECT_EQ(runToEnd({"keepalive", "--due"}, "", out), 0) << out;
    EXPECT_EQ(refreshes(), 0u) << notifyIni << out;
  }
  // The run's sign-in used an hour ago: due now, asked once; a person's
  // keepalive asks whatever the time.
  const auto kept = std::filesystem::directory_iterator(vexor::testing::pathFromUtf8(temp_.file("signins")));
  const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& file : kept) std::filesystem::last_write_time(file.path(), hourAgo);
  std::ofstream(notify) << "";
  cms_.site().clearRequests();
  EXPECT_EQ(runToEnd({"keepalive", "--due"}, "", out), 0) << out;
  EXPECT_EQ(refreshes(), 1u) << out;
  cms_.site().clearRequests();
  EXPECT_EQ(runToEnd({"keepalive"}, "", out), 0) << out;
  EXPECT_EQ(refreshes(), 1u) << out;
}

TEST_F(RunnerSignInTest, LoginNamesExactlyOneSite) {
  std::string out;
  EXPECT_EQ(runToEnd({"login", "nosuchsite"}, "", out), 2);
  EXPECT_EQ(runToEnd({"login"}, "", out), 2);
}

}  // namespace
