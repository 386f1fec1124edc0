// The built vexor-run program against the fake CMS: site management, a run
// once, exit statuses and a stop by SIGTERM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "fake_cms.h"
#include "temp_directory.h"
#include "test_platform.h"

namespace {

namespace fs = std::filesystem;
namespace fake = vexor::fake;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string runnerPath = VEXOR_RUNNER_PATH;

// vexor-run with its own settings directory: the Linux password key lands
// there, and an inherited settings path must not redirect the test.
std::unique_ptr<vexor::testing::ChildProcess> startRunner(const std::vector<std::string>& args,
                                                          const std::string& configHome) {
  return std::make_unique<vexor::testing::ChildProcess>(
      runnerPath, args, std::vector<std::string>{"XDG_CONFIG_HOME=" + configHome},
      std::vector<std::string>{"VEXOR_SETTINGS"});
}

// Windows has no SIGTERM; a Ctrl-C or Ctrl-Break needs a console, which a
// child of CTest does not have.
constexpr const char* noSignals = "stop signals are POSIX; Windows' console events need a console";

class HeadlessRunnerTest : public ::testing::Test {
 protected:
  HeadlessRunnerTest() {
    settings_ = temp_.file("rROPvn28M.ini");
    // Stations of the fake CMS replace the built-in ones.
    std::ofstream(vexor::testing::pathFromUtf8(temp_.file("stations.txt")))
        << "站A|" << cms_.stationUrl(0) << "\n站B|" << cms_.stationUrl(1) << "\n";
  }

  std::unique_ptr<vexor::testing::ChildProcess> start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--settings", settings_});
    return startRunner(args, temp_.file("config"));
  }
  int runToEnd(std::vector<std::string> args, const std::string& input = "",
               std::string* out = nullptr) {
    auto runner = start(std::move(args));
    if (!input.empty()) runner->writeInput(input);
    const int status = runner->wait();
    if (out) *out = runner->out();
    lastErr_ = runner->err();
    return status;
  }
  int addSite(const std::string& remark, const std::string& password, const std::string& sources) {
    return runToEnd({"add", "--remark", remark, "--address", cms_.adminUrl(), "--account",
                     cms_.account(), "--sources", sources, "--password-stdin"},
                    password + "\n");
  }

  fake::FakeCms cms_;
  vexor::testing::TempDirectory temp_;
  std::string settings_;
  std::string lastErr_;
};

}  // namespace

TEST_F(HeadlessRunnerTest, AddListAndRemoveKeepThePasswordOutOfSight) {
  ASSERT_EQ(addSite("演示站", "s3cret-Pass", "0#0$1#2"), 0) << lastErr_;
  EXPECT_THAT(lastErr_, HasSubstr(settings_));  // says where the settings live
  const std::string stored = vexor::testing::readFileBytes(settings_);
  EXPECT_THAT(stored, Not(HasSubstr("s3cret-Pass")));
  EXPECT_THAT(stored, HasSubstr("0#0$1#2"));

  std::string listing;
  ASSERT_EQ(runToEnd({"list"}, "", &listing), 0);
  EXPECT_THAT(listing, HasSubstr("1\t演示站\t" + cms_.adminUrl() +
                                 "\tadmin\t******\t-\t站A(当天), 站B(全部)"));
  EXPECT_THAT(listing, Not(HasSubstr("s3cret-Pass")));

  ASSERT_EQ(runToEnd({"edit", "1", "--timer", "15"}), 0) << lastErr_;
  ASSERT_EQ(runToEnd({"list"}, "", &listing), 0);
  EXPECT_THAT(listing, HasSubstr("\t******\t15\t"));

  ASSERT_EQ(runToEnd({"remove", "1"}), 0) << lastErr_;
  ASSERT_EQ(runToEnd({"list"}, "", &listing), 0);
  EXPECT_THAT(listing, Not(HasSubstr("演示站")));
}

TEST_F(HeadlessRunnerTest, RefusedRecordsAndBadArgumentsStoreNothing) {
  const std::vector<std::vector<std::string>> refused = {
      {"add", "--remark", "a|b", "--address", "http://x", "--account", "a", "--password-stdin"},
      {"add", "--remark", "r", "--address", "http://x", "--account", "a", "--timer", "40000",
       "--password-stdin"},
      {"add", "--remark", "r", "--address", "http://x", "--account", "a", "--sources", "9#0",
       "--password-stdin"},
      {"add", "--remark", "r", "--address", "http://x", "--account", "a", "--sources", "0#0$0#1",
       "--password-stdin"},
      {"add", "--remark", "r", "--password-stdin"},
      {"edit", "3", "--remark", "r"},
      {"--player", "0"},
      {"--bogus"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(runToEnd(args, "pw\n"), 2);
    EXPECT_THAT(lastErr_, HasSubstr("vexor-run: "));
    EXPECT_FALSE(fs::exists(vexor::testing::pathFromUtf8(settings_)));
  }
  std::string help;
  EXPECT_EQ(runToEnd({"--help"}, "", &help), 0);
  EXPECT_THAT(help, HasSubstr("Usage: vexor-run"));
}

TEST_F(HeadlessRunnerTest, RunOnceLogsEveryStageAndSucceeds) {
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0$1#1"), 0) << lastErr_;
  std::string out;
  const int status = runToEnd(
      {"--player", "1", "--categories", "1", "--bind", "1", "--sync-images", "--clear-cache"}, "",
      &out);
  EXPECT_EQ(status, 0) << out << lastErr_;
  const std::regex stamped("(^|\n)\\d\\d/\\d\\d \\d\\d:\\d\\d 【演示站】，登录成功。\r?\n");
  EXPECT_TRUE(std::regex_search(out, stamped)) << out;
  for (const char* line : {"获取【演示站】资源接口列表，成功。", "添加【无尽资源】播放器成功。",
                           "执行【演示站】一键创建分类，成功。", "绑定【演示站】分类，成功。",
                           "采集【站A】资源站成功。", "采集【站B】资源站成功。",
                           "同步【演示站】图片，成功。", "清理【演示站】缓存，成功。"})
    EXPECT_THAT(out, HasSubstr(line));
  EXPECT_EQ(cms_.site().collectionPagesAsked(cms_.stationUrl(1)), (std::vector<int>{1, 2, 3}));
}

TEST_F(HeadlessRunnerTest, FailingSiteGivesStatusOne) {
  ASSERT_EQ(addSite("好站", cms_.password(), "0#0"), 0) << lastErr_;
  ASSERT_EQ(addSite("坏站", "wrong", "0#0"), 0) << lastErr_;
  std::string out;
  EXPECT_EQ(runToEnd({}, "", &out), 1);
  EXPECT_THAT(out, HasSubstr("坏站，登录失败！"));
  EXPECT_THAT(out, HasSubstr("采集【站A】资源站成功。"));  // the good site still ran

  // Only the good site, named by its number: success.
  EXPECT_EQ(runToEnd({"run", "1"}, "", &out), 0) << out;
  EXPECT_THAT(out, Not(HasSubstr("坏站")));
}

TEST_F(HeadlessRunnerTest, SigtermStopsPagingFinishesTheRunAndExits) {
  if (vexor::testing::onWindows) GTEST_SKIP() << noSignals;
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0$1#0"), 0) << lastErr_;
  cms_.site().setCollectionPages(cms_.stationUrl(0), 100000);
  cms_.site().setDelayMs(20);
  auto runner = start({"--clear-cache"});
  ASSERT_TRUE(runner->waitForOutput("正在采集【站A】资源站...")) << runner->out() << runner->err();
  while (cms_.site().collectionPagesAsked(cms_.stationUrl(0)).size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  runner->requestStop();
  const int status = runner->wait();

  EXPECT_EQ(status, 1) << runner->out();  // stopped early is not a full collection
  const std::string& out = runner->out();
  EXPECT_THAT(out, HasSubstr("收到停止信号"));
  EXPECT_THAT(out, HasSubstr("采集【站A】资源站成功。"));
  EXPECT_THAT(out, HasSubstr("采集【站B】资源站成功。"));
  EXPECT_THAT(out, HasSubstr("清理【演示站】缓存，成功。"));
  EXPECT_EQ(cms_.site().collectionPagesAsked(cms_.stationUrl(1)).size(), 1u);
  EXPECT_LT(cms_.site().collectionPagesAsked(cms_.stationUrl(0)).size(), 1000u);
}

TEST_F(HeadlessRunnerTest, SecondSignalAbortsTransfersInFlight) {
  if (vexor::testing::onWindows) GTEST_SKIP() << noSignals;
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0$1#0"), 0) << lastErr_;
  cms_.site().addSource("站A", cms_.stationUrl(0));
  cms_.site().addSource("站B", cms_.stationUrl(1));
  cms_.site().setDelayMs(3000);  // every request is still in flight when the signals come
  auto runner = start({"--clear-cache"});
  ASSERT_TRUE(runner->waitForOutput("正在采集【站A】资源站...")) << runner->out() << runner->err();

  runner->requestStop();
  ASSERT_TRUE(runner->waitForOutput("收到停止信号")) << runner->out();
  runner->requestStop();
  const int status = runner->wait();

  EXPECT_EQ(status, 1);
  const std::string& out = runner->out();
  EXPECT_THAT(out, HasSubstr("再次收到停止信号"));
  // The CMS would have answered, only slowly: the failure is the abort's.
  EXPECT_THAT(out, HasSubstr("清理【演示站】缓存，失败！"));
}
