// The built vexor-run and the notice channels: a runner started once per run
// remembers which sites were failing, and notify-test shows each service's
// answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "fake_cms.h"
#include "notice_receiver.h"
#include "temp_directory.h"

namespace {

namespace fake = vexor::fake;
using ::testing::HasSubstr;
using ::testing::Not;
using vexor::testing::ServiceReceiver;

std::string withoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

class RunnerNoticesTest : public ::testing::Test {
 protected:
  RunnerNoticesTest() {
    settings_ = temp_.file("settings.ini");
    std::ofstream(vexor::testing::pathFromUtf8(temp_.file("stations.txt")))
        << "站A|" << cms_.stationUrl(0) << "\n";
  }

  // vexor-run with its own config directory (the Linux password key lands
  // there); an inherited settings path must not redirect it.
  int run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--settings", settings_});
    vexor::testing::ChildProcess runner(VEXOR_RUNNER_PATH, args,
                                        {"XDG_CONFIG_HOME=" + temp_.file("config")}, {"VEXOR_SETTINGS"});
    if (!input.empty()) runner.writeInput(input);
    const int status = runner.wait();
    out_ = withoutCarriageReturns(runner.out());
    err_ = withoutCarriageReturns(runner.err());
    return status;
  }
  void writeNotifyIni(const std::string& text) {
    std::ofstream(vexor::testing::pathFromUtf8(temp_.file("notify.ini")), std::ios::binary) << text;
  }

  fake::FakeCms cms_;
  vexor::testing::TempDirectory temp_;
  std::string settings_, out_, err_;
};

const ServiceReceiver::Answer wecomOk{200, R"({"errcode":0,"errmsg":"ok"})"};

TEST_F(RunnerNoticesTest, ARunnerStartedPerRunSendsTheFailureOnceAndTheRecoveryOnce) {
  vexor::testing::NoticeReceiver hook;
  ServiceReceiver wecom([](const httplib::Request&) { return wecomOk; });
  writeNotifyIni("[wecom]\nurl = " + wecom.base() + "/cgi-bin/webhook/send?key=k1\n");
  ASSERT_EQ(run({"add", "--remark", "演示站", "--address", cms_.adminUrl(), "--account", cms_.account(),
                 "--sources", "0#0", "--password-stdin"},
                cms_.password() + "\n"),
            0)
      << err_;
  const std::string password = cms_.password();
  cms_.site().setCredentials(cms_.account(), "changed-on-the-server");
  EXPECT_EQ(run({"--notify-url", hook.url()}), 1) << out_;
  EXPECT_EQ(run({"--notify-url", hook.url()}), 1) << out_;  // still failing: nothing new to say
  cms_.site().setCredentials(cms_.account(), password);
  EXPECT_EQ(run({"--notify-url", hook.url()}), 0) << out_ << err_;

  // Each runner delivers its notices before it ends.
  const auto json = hook.received();
  ASSERT_EQ(json.size(), 2u);
  EXPECT_THAT(json[0].body, HasSubstr(R"("event":"failure")"));
  EXPECT_THAT(json[1].body, HasSubstr(R"("event":"recovery")"));
  const auto texts = wecom.received();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_THAT(texts[0].body, HasSubstr(R"("content":"站点运行失败：演示站\n站点：演示站\n地址：127.0.0.1:)"));
  EXPECT_THAT(texts[0].body, HasSubstr(R"(\n阶段：login\n错误：演示站，登录失败！账号或密码错误\n时间：)"));
  EXPECT_THAT(texts[1].body, HasSubstr(R"("content":"站点已恢复：演示站\n)"));
  for (const auto& text : texts) EXPECT_THAT(text.body, Not(HasSubstr(password)));
  EXPECT_THAT(err_, Not(HasSubstr("notice")));
}

TEST_F(RunnerNoticesTest, NotifyTestShowsEachServicesAnswer) {
  ServiceReceiver wecom([](const httplib::Request&) { return wecomOk; });
  ServiceReceiver dingtalk([](const httplib::Request&) {
    return ServiceReceiver::Answer{200, R"({"errcode":310000,"errmsg":"sign not match"})"};
  });
  writeNotifyIni("[wecom]\nurl = " + wecom.base() + "/cgi-bin/webhook/send?key=k1\n" +
                 "[dingtalk.ops]\nurl = " + dingtalk.base() + "/robot/send?access_token=t\nsecret = SECsecret\n" +
                 "[feishu]\nurl = " + wecom.base() + "/hook\n");
  EXPECT_EQ(run({"notify-test"}), 1);
  EXPECT_EQ(out_,
            "wecom: ok\n"
            "dingtalk.ops: errcode 310000: sign not match\n"
            "feishu: the URL is not a Feishu bot webhook (…/open-apis/bot/v2/hook/…)\n");
  EXPECT_THAT(out_ + err_, Not(HasSubstr("SECsecret")));
  ASSERT_EQ(wecom.received().size(), 1u);
  EXPECT_THAT(wecom.received()[0].body, HasSubstr("测试通知"));

  EXPECT_EQ(run({"notify-test", "wecom"}), 0) << err_;
  EXPECT_EQ(out_, "wecom: ok\n");
  EXPECT_EQ(run({"notify-test", "slack"}), 2);
  EXPECT_THAT(err_, HasSubstr("notify.ini has no channel slack"));

  // The runner names the misfit channel at its start and runs on.
  ASSERT_EQ(run({"add", "--remark", "演示站", "--address", cms_.adminUrl(), "--account", cms_.account(),
                 "--sources", "0#0", "--password-stdin"},
                cms_.password() + "\n"),
            0)
      << err_;
  EXPECT_EQ(run({}), 0) << err_;
  EXPECT_THAT(err_, HasSubstr("vexor-run: notice channel feishu: the URL is not a Feishu bot webhook"));
}

}  // namespace
