// The built vexor-run program against the fake CMS: site management, a run
// once, exit statuses, a stop by SIGTERM, the kept log and failure notices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cms/kept_sign_in.h"
#include "fake_cms.h"
#include "memory/collection_history.h"
#include "cms/cms_admin_client.h"
#include "memory/run_memory.h"
#include "pipeline/site_run.h"
#include "raw_tcp_listener.h"
#include "recording_host.h"
#include "notice_receiver.h"
#include "platform/platform.h"
#include "sites/password_protect.h"
#include "temp_directory.h"
#include "test_platform.h"

namespace {

namespace fs = std::filesystem;
namespace fake = vexor::fake;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string runnerPath = VEXOR_RUNNER_PATH;

std::string withoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

std::string readFile(const fs::path& path) {
  return vexor::testing::readFileBytes(vexor::testing::utf8FromPath(path));
}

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
    // Windows' text output ends its lines with CR LF.
    if (out) *out = withoutCarriageReturns(runner->out());
    lastErr_ = withoutCarriageReturns(runner->err());
    return status;
  }
  int addSite(const std::string& remark, const std::string& password, const std::string& sources) {
    return runToEnd({"add", "--remark", remark, "--address", cms_.adminUrl(), "--account",
                     cms_.account(), "--sources", sources, "--password-stdin"},
                    password + "\n");
  }

  fake::FakeCms cms_;
  vexor::testing::TempDirectory temp_;
  const fs::path dir_ = vexor::testing::pathFromUtf8(temp_.path());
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

// A gate's password written into the address: masked when listed and in an
// export without passwords, sealed in the settings, clear only in a full backup.
TEST_F(HeadlessRunnerTest, GatePasswordInTheAddressStaysOutOfSight) {
  ASSERT_EQ(runToEnd({"add", "--remark", "门站", "--address", "http://gate:g4te%40pw@cms.example.com/admin.php",
                      "--account", "admin", "--sources", "0#0", "--password-stdin"},
                     "s3cret-Pass\n"),
            0)
      << lastErr_;
  EXPECT_THAT(vexor::testing::readFileBytes(settings_), Not(HasSubstr("g4te")));
  std::string listing;
  ASSERT_EQ(runToEnd({"list"}, "", &listing), 0);
  EXPECT_THAT(listing, HasSubstr("1\t门站\thttp://****@cms.example.com/admin.php\tadmin\t******\t"));

  const fs::path plain = dir_ / "plain.csv", full = dir_ / "full.csv";
  std::string out;
  ASSERT_EQ(runToEnd({"export", vexor::testing::utf8FromPath(plain)}, "", &out), 0) << lastErr_;
  ASSERT_EQ(runToEnd({"export", vexor::testing::utf8FromPath(full), "--with-passwords"}, "", &out), 0) << lastErr_;
  EXPECT_THAT(readFile(plain), HasSubstr(",http://****@cms.example.com/admin.php,"));
  EXPECT_THAT(readFile(full), HasSubstr(",http://gate:g4te%40pw@cms.example.com/admin.php,"));
  for (const std::string& text : {listing, readFile(plain)}) EXPECT_THAT(text, Not(HasSubstr("g4te")));
}

TEST_F(HeadlessRunnerTest, RefusedRecordsStoreNothing) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } refused[] = {
      {{"add", "--remark", "a|b", "--address", "http://x", "--account", "a", "--password-stdin"},
       "vexor-run: "},
      {{"add", "--remark", "r", "--address", "http://x", "--account", "a", "--timer", "40000",
        "--password-stdin"},
       "vexor-run: "},
      {{"add", "--remark", "r", "--address", "http://x", "--account", "a", "--sources", "9#0",
        "--password-stdin"},
       "vexor-run: no station 9"},
      {{"add", "--remark", "r", "--address", "http://x", "--account", "a", "--sources", "0#0$0#1",
        "--password-stdin"},
       "vexor-run: "},
      {{"edit", "3", "--remark", "r"}, "vexor-run: no site 3 (the list has 0)"},
  };
  for (const auto& [args, error] : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(runToEnd(args, "pw\n"), 2);
    EXPECT_THAT(lastErr_, HasSubstr(error));
    EXPECT_FALSE(fs::exists(vexor::testing::pathFromUtf8(settings_)));
  }
}

// A wrong command line is said in CLI11's words, ends with status 2 before
// anything is read or stored, and never echoes what followed "--password=".
TEST_F(HeadlessRunnerTest, UsageErrorsAreSaidInCli11FormWithStatusTwo) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } wrong[] = {
      {{"--bogus"}, "The following argument was not expected: --bogus"},
      {{"list", "--bogus"}, "The following argument was not expected: --bogus"},
      {{"list", "extra"}, "The following argument was not expected: extra"},
      {{"remove", "1", "2"}, "The following argument was not expected: 2"},
      {{"--log-file"}, "--log-file: 1 required PATH missing"},
      {{"run", "--report"}, "--report: 1 required FILE missing"},
      {{"edit", "1", "--remark"}, "--remark: 1 required TEXT missing"},
      {{"--player", "0"}, "--player: must be a whole number from 1"},
      {{"--log-max-mb", "ten"}, "--log-max-mb: must be a whole number from 1"},
      {{"--status-file="}, "--status-file: 1 required PATH missing"},
      {{"edit"}, "N is required"},
      {{"remove", "x"}, "N: must be a whole number from 1"},
      {{"add", "--remark", "r", "--password-stdin"}, "--address is required"},
      {{"edit", "1", "--timer", "5", "--no-timer"}, "--timer excludes --no-timer"},
      {{"--player", "2", "list"}, "--player excludes list"},
      {{"主站", "list"}, "The following argument was not expected: 主站"},
      {{"edit", "1", "--password=hunter2"}, "password was given a disallowed flag override"},
  };
  for (const auto& [args, error] : wrong) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::string out;
    EXPECT_EQ(runToEnd(args, "pw\n", &out), 2);
    EXPECT_EQ(lastErr_, error + "\nRun with --help for more information.\n");
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fs::exists(vexor::testing::pathFromUtf8(settings_)));
  }
}

TEST_F(HeadlessRunnerTest, HelpListsTheCommandsAndEachCommandsOptions) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  } helps[] = {
      {{"--help"},
       {"Usage: vexor-run [OPTIONS] [SITE...] [SUBCOMMAND]", "--settings PATH", "\nSubcommands:\n",
        "\n  run ", "\n  list ", "\n  add ", "\n  edit ", "\n  remove ", "--player N",
        "--categories N", "--bind N", "--sync-images", "--clear-cache", "--repeat", "--log-file PATH",
        "--log-max-mb N", "--notify-url URL", "--notify-command CMD", "--status-file PATH",
        "--report FILE", "2 usage error."}},
      {{"help"}, {"Usage: vexor-run [OPTIONS] [SITE...] [SUBCOMMAND]", "\n  remove "}},
      {{"run", "-h"}, {"Usage: vexor-run run [OPTIONS] [SITE...]", "--repeat", "--report FILE"}},
      {{"add", "--help"},
       {"Usage: vexor-run add [OPTIONS]", "--address URL REQUIRED", "--account NAME REQUIRED",
        "--sources LIST", "--timer MINUTES", "--no-timer", "--password-stdin"}},
      {{"edit", "--help"}, {"Usage: vexor-run edit [OPTIONS] N", "--remark TEXT", "--password "}},
      {{"remove", "--help"}, {"Usage: vexor-run remove [OPTIONS] N", "--settings PATH"}},
  };
  for (const auto& [args, shown] : helps) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::string out;
    EXPECT_EQ(runToEnd(args, "", &out), 0);
    for (const std::string& text : shown) EXPECT_THAT(out, HasSubstr(text));
    EXPECT_EQ(lastErr_, "");
  }
  // The site fields belong to add and edit, the run options to a run.
  std::string listHelp;
  EXPECT_EQ(runToEnd({"list", "--help"}, "", &listHelp), 0);
  EXPECT_THAT(listHelp, Not(HasSubstr("--player")));
  EXPECT_THAT(listHelp, Not(HasSubstr("--remark")));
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

// --jobs 1: the other sites wait in list order, so one run ends before the
// next signs in; a value out of range is brought into it and said.
TEST_F(HeadlessRunnerTest, JobsHoldsHowManySitesRunAtOnce) {
  for (const char* remark : {"甲站", "乙站", "丙站"}) ASSERT_EQ(addSite(remark, cms_.password(), "0#0"), 0) << lastErr_;
  std::string out;
  ASSERT_EQ(runToEnd({"--jobs", "1"}, "", &out), 0) << out << lastErr_;
  EXPECT_THAT(out, HasSubstr("【乙站】排队中：同时运行1站已满"));
  EXPECT_THAT(out, HasSubstr("【丙站】排队中：同时运行1站已满"));
  std::string order;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("】，登录成功。") != std::string::npos) order += line.substr(line.find("【") + 3, 3);
    if (line.find("采集【站A】资源站成功。") != std::string::npos) order += "|";
  }
  EXPECT_EQ(order, "甲|乙|丙|") << out;

  ASSERT_EQ(runToEnd({"--jobs", "0", "甲站"}, "", &out), 0) << out << lastErr_;
  EXPECT_THAT(out, HasSubstr("--jobs 0 超出范围（1到1），按同时运行1站"));
  ASSERT_EQ(runToEnd({"--jobs", "7"}, "", &out), 0) << out << lastErr_;
  EXPECT_THAT(out, HasSubstr("--jobs 7 超出范围（1到3），按同时运行3站"));
  EXPECT_THAT(out, Not(HasSubstr("排队中")));
}

// A window of the day without 采集分钟: with --repeat the site runs once at
// start, the log says why it goes no further, and the runner ends.
TEST_F(HeadlessRunnerTest, RepeatRunsAWindowWithoutAnIntervalOnceAndSaysWhy) {
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0"), 0) << lastErr_;
  std::ofstream(dir_ / "rROPvn28M.schedules", std::ios::binary) << cms_.adminUrl() << "\tbetween 08:00-20:00\t\r\n";
  std::string out;
  ASSERT_EQ(runToEnd({"--repeat"}, "", &out), 0) << out << lastErr_;
  EXPECT_THAT(out, HasSubstr("【演示站】运行计划：不重复（采集分钟未开启：开始时只运行一次，时段不起作用）"));
  EXPECT_THAT(out, HasSubstr("采集【站A】资源站成功。"));
  EXPECT_THAT(out, Not(HasSubstr("不再运行")));
}

// The run options reach the run before the "run" command and after it.
TEST_F(HeadlessRunnerTest, RunOptionsGoBeforeOrAfterTheRunCommand) {
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0"), 0) << lastErr_;
  std::string out;
  EXPECT_EQ(runToEnd({"--sync-images", "run", "--clear-cache", "演示站"}, "", &out), 0)
      << out << lastErr_;
  EXPECT_THAT(out, HasSubstr("同步【演示站】图片，成功。"));
  EXPECT_THAT(out, HasSubstr("清理【演示站】缓存，成功。"));
}

// A run keeps one connection to the CMS but for its form posts; the option
// gives every request its own.
TEST_F(HeadlessRunnerTest, NoConnectionReuseOpensAConnectionPerRequest) {
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0$1#1"), 0) << lastErr_;
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "kept" : "--no-connection-reuse");
    cms_.site().clearRequests();
    std::string out;
    // The front-end watch's visits, strangers to the admin, have connections of their own.
    EXPECT_EQ(runToEnd(reuse ? std::vector<std::string>{"--no-watch"}
                             : std::vector<std::string>{"--no-watch", "--no-connection-reuse"},
                       "", &out),
              0)
        << out << lastErr_;
    const std::vector<fake::RecordedRequest> requests = cms_.site().requests();
    std::set<int> ports, posts;
    for (const fake::RecordedRequest& request : requests) {
      ports.insert(request.clientPort);
      if (request.method == "POST") posts.insert(request.clientPort);
    }
    ASSERT_GT(requests.size(), 10u);
    EXPECT_EQ(ports.size(), reuse ? posts.size() : requests.size());
  }
}

// The table at the end of a run and the --report file say what the fake CMS
// recorded doing, and neither holds the password.
TEST_F(HeadlessRunnerTest, RunEndsWithATableAndWritesTheReport) {
  cms_.setStationCategories(0, {{101, "电影"}, {106, "动作片"}, {120, "港台剧"}});
  cms_.site().setVideoOutcomes(cms_.stationUrl(0), {fake::VideoOutcome::Added, fake::VideoOutcome::Updated,
                                                    fake::VideoOutcome::Unchanged, fake::VideoOutcome::Skipped});
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0"), 0) << lastErr_;
  ASSERT_EQ(addSite("坏站", "wrong-Pass-1", "0#0"), 0) << lastErr_;
  const std::string reportPath = (dir_ / "report.json").string();
  std::string out;
  EXPECT_EQ(runToEnd({"--bind", "1", "--report", reportPath}, "", &out), 1) << out << lastErr_;

  const fake::CollectionTally tally = cms_.site().collectionTally(cms_.stationUrl(0));
  ASSERT_EQ(tally.unbound, 3);  // every third of nine videos is 港台剧
  const std::string counts = std::to_string(tally.added) + " +" + std::to_string(tally.updated) +
                             " +" + std::to_string(tally.unchanged) + " +" +
                             std::to_string(tally.skipped) + " +" + std::to_string(tally.unbound);
  EXPECT_TRUE(std::regex_search(out, std::regex("站A +完成 +3/3 +" + counts + "\n")))
      << out;
  EXPECT_THAT(out, HasSubstr("未绑定的分类：港台剧"));
  EXPECT_THAT(out, HasSubstr("2. 【坏站】  登录失败"));

  const std::string json = readFile(reportPath);
  EXPECT_THAT(json, HasSubstr("\"site\":\"演示站\",\"address\":\"" + cms_.adminUrl() + "\""));
  EXPECT_THAT(json, HasSubstr("{\"station\":\"站A\",\"result\":\"collected\",\"error\":\"\","
                              "\"pagesRead\":3,\"page\":3,\"pageCount\":3,\"hours\":24,\"firstPage\":1,"
                              "\"added\":" +
                              std::to_string(tally.added) + ",\"updated\":" + std::to_string(tally.updated) +
                              ",\"unchanged\":" + std::to_string(tally.unchanged) +
                              ",\"skipped\":" + std::to_string(tally.skipped) +
                              ",\"unbound\":3,\"unboundCategories\":[\"港台剧\"]}"));
  EXPECT_THAT(json, HasSubstr("\"site\":\"坏站\""));
  EXPECT_THAT(json, HasSubstr("\"errors\":[\"登录失败\"]"));
  EXPECT_TRUE(std::regex_search(json, std::regex("\"started\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\"")));
  for (const std::string& text : {out, json}) {
    EXPECT_THAT(text, Not(HasSubstr(cms_.password())));
    EXPECT_THAT(text, Not(HasSubstr("wrong-Pass-1")));
  }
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

// A site whose sign-in is refused collected nothing, and the day's digest
// names it among the failed sites with the reason, in the totals too.
TEST_F(HeadlessRunnerTest, ASiteRefusedAtSignInIsAFailedSiteInTheDigest) {
  fake::FakeCmsOptions options;
  options.siteCount = 5;
  fake::FakeCms cms(options);
  std::ofstream(vexor::testing::pathFromUtf8(temp_.file("stations.txt"))) << "站A|" << cms.stationUrl(0) << "\n";
  for (int k = 0; k < 5; ++k) {
    const std::string remark = "站" + std::to_string(k + 1);
    ASSERT_EQ(runToEnd({"add", "--remark", remark, "--address", cms.adminUrl(k), "--account", cms.account(k),
                        "--sources", "0#0", "--password-stdin"},
                       (k == 2 ? std::string("wrong") : cms.password(k)) + "\n"),
              0)
        << lastErr_;
  }
  std::string out;
  ASSERT_EQ(runToEnd({}, "", &out), 1) << out;
  ASSERT_THAT(out, HasSubstr("站3，登录失败！"));
  const std::string today = vexor::localDate(vexor::Clock::now());
  ASSERT_EQ(runToEnd({"digest", "--day", today, "--print"}, "", &out), 0) << lastErr_;
  EXPECT_THAT(out, HasSubstr("\n失败：1个站点\n【站3】采集1次，新增0条，更新0条，失败1次，最后原因：登录失败："));
  EXPECT_THAT(out, HasSubstr("个站点无新增，1个站点失败\n"));
  EXPECT_THAT(out, HasSubstr("合计：5个站点，"));
  EXPECT_THAT(out, Not(HasSubstr("【站3】没有采集")));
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

// A refresh of a kept sign-in between the runs of --repeat hangs on a site
// that accepts and never answers; the first SIGTERM still ends the runner at
// once, not when the refresh gives up.
TEST_F(HeadlessRunnerTest, TheFirstSignalEndsARepeatingRunnerWhoseRefreshHangs) {
  if (vexor::testing::onWindows) GTEST_SKIP() << noSignals;
  using namespace std::chrono;
  std::atomic<int> asked{0};
  test_http::RawTcpListener silent([&asked](test_http::Connection& connection) {
    test_http::ReceivedRequest request;
    if (!connection.readRequest(request)) return;
    ++asked;
    connection.pause(300);
  });
  const std::string address = silent.url("/admin.php");
  ASSERT_EQ(runToEnd({"add", "--remark", "静站", "--address", address, "--account", "admin", "--sources", "0#0",
                      "--password-stdin"},
                     "pw\n"),
            0)
      << lastErr_;
  // Its next run hours away, so only the refresh asks the site.
  const auto now = system_clock::now();
  const std::tm due = vexor::localTimeOf(system_clock::to_time_t(now + hours(3)));
  char at[32];
  std::snprintf(at, sizeof at, "%02d:%02d", due.tm_hour, due.tm_min);
  std::ofstream(dir_ / "rROPvn28M.schedules", std::ios::binary)
      << address << "\tat " << at << "\t" << duration_cast<seconds>(now.time_since_epoch()).count() << "\r\n";
  // A sign-in kept an hour ago, sealed with the runner's own key.
  std::string key;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "config"))
    if (entry.path().filename() == "password.key") key = vexor::testing::utf8FromPath(entry.path());
  ASSERT_FALSE(key.empty());
  vexor::setPasswordKeyPath(key);
  vexor::KeptSignIns kept(temp_.file("signins"));
  const bool keptOne = kept.keep(address, "admin", "pw", "PHPSESSID=kept");
  vexor::setPasswordKeyPath({});
  ASSERT_TRUE(keptOne);
  for (const auto& file : fs::directory_iterator(dir_ / "signins"))
    fs::last_write_time(file.path(), fs::file_time_type::clock::now() - hours(1));

  auto runner = start({"--repeat", "--keepalive-minutes", "1"});
  // The keeper's first look may come before the schedule is armed; its next
  // one, at most 30 s on, finds the session due.
  const auto giveUp = steady_clock::now() + seconds(60);
  while (asked == 0 && steady_clock::now() < giveUp) std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(asked.load(), 1) << runner->out() << runner->err();

  runner->requestStop();
  const int status = runner->wait(seconds(15));
  EXPECT_NE(status, -1) << "still running 15 s after the signal: " << runner->out();
  EXPECT_EQ(status, 1) << "no site ran";
  EXPECT_THAT(runner->out(), HasSubstr("收到停止信号"));
  EXPECT_THAT(runner->out(), Not(HasSubstr("保持登录状态失败"))) << "a refresh cut at the end says nothing";
  EXPECT_FALSE(fs::is_empty(dir_ / "signins")) << "the kept sign-in stays";
}

// The lines of a log, each without its stamp (`stampLength` characters).
std::vector<std::string> messagesAfterStamp(const std::string& text, std::size_t stampLength,
                                            const std::regex& stamp) {
  std::vector<std::string> messages;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(std::regex_match(line.substr(0, stampLength), stamp)) << line;
    messages.push_back(line.substr(std::min(stampLength, line.size())));
  }
  return messages;
}

TEST_F(HeadlessRunnerTest, KeptLogAppendsEveryLineWithItsFullDate) {
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0"), 0) << lastErr_;
  const fs::path log = dir_ / "run.log";
  std::ofstream(log, std::ios::binary) << "kept from before\n";
  std::string first, second;
  ASSERT_EQ(runToEnd({"--log-file", log.string(), "--clear-cache"}, "", &first), 0) << lastErr_;
  ASSERT_EQ(runToEnd({"--log-file=" + log.string()}, "", &second), 0) << lastErr_;

  const std::regex terminalStamp(R"(\d\d/\d\d \d\d:\d\d )");
  const std::regex fullStamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
  std::vector<std::string> expected{"kept from before"};
  // The table that ends a run is no log line: the log is what comes before it.
  for (const std::string* out : {&first, &second})
    for (const std::string& message :
         messagesAfterStamp(out->substr(0, out->find("运行结果")), 12, terminalStamp))
      expected.push_back(message);
  const std::string kept = readFile(log);
  ASSERT_EQ(kept.rfind("kept from before\n", 0), 0u) << kept;
  std::vector<std::string> inFile{"kept from before"};
  for (const std::string& message :
       messagesAfterStamp(kept.substr(std::string("kept from before\n").size()), 20, fullStamp))
    inFile.push_back(message);
  EXPECT_EQ(inFile, expected);
  EXPECT_THAT(kept, HasSubstr("清理【演示站】缓存，成功。"));
}

// --log-site-prefix: each line of a site's run starts with its address and
// account, the runner's own lines do not, and the kept log's text stays as it is.
TEST_F(HeadlessRunnerTest, LogSitePrefixStartsEachLineOfASitesRunWithTheSite) {
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0"), 0) << lastErr_;
  const fs::path log = dir_ / "run.log";
  std::string out;
  ASSERT_EQ(runToEnd({"--jobs", "2", "--log-site-prefix", "--log-file", log.string()}, "", &out), 0) << lastErr_;
  const std::string prefix = "[" + cms_.adminUrl() + " " + cms_.account() + "] ";
  const std::regex stamp(R"(\d\d/\d\d \d\d:\d\d .*)");
  int ofTheSite = 0;
  std::istringstream lines(out.substr(0, out.find("运行结果")));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("设置文件：") != std::string::npos) {
      EXPECT_TRUE(std::regex_match(line, stamp)) << line;
    }
    if (line.find("演示站") == std::string::npos && line.find("【站A】") == std::string::npos) continue;
    ++ofTheSite;
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    EXPECT_TRUE(std::regex_match(line.substr(prefix.size()), stamp)) << line;
  }
  EXPECT_GE(ofTheSite, 5) << out;
  const std::string kept = readFile(log);
  EXPECT_THAT(kept, HasSubstr(" 正在采集【站A】资源站...\n"));
  EXPECT_THAT(kept, Not(HasSubstr(prefix)));
}

TEST_F(HeadlessRunnerTest, UnwritableLogAndStatusFilesAreSaidOnceAndTheRunGoesOn) {
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0"), 0) << lastErr_;
  const std::string log = (dir_ / "no-such-directory" / "run.log").string();
  const std::string status = (dir_ / "no-such-directory" / "status.json").string();
  std::string out;
  EXPECT_EQ(runToEnd({"--log-file", log, "--status-file", status}, "", &out), 0) << lastErr_;
  EXPECT_THAT(out, HasSubstr("采集【站A】资源站成功。"));
  for (const std::string& complaint : {"vexor-run: cannot write the log file " + log + ": ",
                                       "vexor-run: cannot write the status file " + status + ": "}) {
    const auto at = lastErr_.find(complaint);
    ASSERT_NE(at, std::string::npos) << lastErr_;
    EXPECT_EQ(lastErr_.find(complaint, at + 1), std::string::npos) << lastErr_;
  }

  for (const char* bad : {"0", "-1", "ten"}) {
    EXPECT_EQ(runToEnd({"--log-file", log, "--log-max-mb", bad}), 2) << bad;
  }
}

// As the service stops it: between runs, waiting on a site's timer.
TEST_F(HeadlessRunnerTest, RepeatingRunnerEndsOnSigtermWhileWaitingForATimer) {
  if (vexor::testing::onWindows) GTEST_SKIP() << noSignals;
  ASSERT_EQ(runToEnd({"add", "--remark", "演示站", "--address", cms_.adminUrl(), "--account",
                      cms_.account(), "--sources", "0#0", "--timer", "30", "--password-stdin"},
                     cms_.password() + "\n"),
            0)
      << lastErr_;
  const fs::path status = dir_ / "status.json";
  auto runner = start({"--repeat", "--status-file", status.string()});
  ASSERT_TRUE(runner->waitForOutput("采集【站A】资源站成功。")) << runner->out() << runner->err();
  // The snapshot, written once the run has ended, names the next run, due
  // with the timer: from then on the runner only waits.
  const std::regex nextRun(R"("result":"ok","stage":"","nextRun":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::regex_search(readFile(status), nextRun) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::regex_search(readFile(status), nextRun)) << readFile(status);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past the snapshot, into the wait

  const auto signalled = std::chrono::steady_clock::now();
  runner->requestStop();
  EXPECT_EQ(runner->wait(std::chrono::seconds(10)), 0) << runner->out();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
  EXPECT_THAT(runner->out(), HasSubstr("收到停止信号"));
}

// A site that fails, is repaired on the CMS and succeeds at its next repeat:
// one failure notice and one recovery notice, neither with a secret in it.
TEST_F(HeadlessRunnerTest, RepeatingRunnerNoticesAFailureAndTheRecovery) {
  vexor::testing::NoticeReceiver receiver;
  ASSERT_EQ(runToEnd({"add", "--remark", "演示站", "--address", cms_.adminUrl(), "--account",
                      cms_.account(), "--sources", "0#0", "--timer", "1", "--password-stdin"},
                     cms_.password() + "\n"),
            0)
      << lastErr_;
  const std::string password = cms_.password();
  cms_.site().setCredentials(cms_.account(), "changed-on-the-server");
  auto runner = start({"--repeat", "--notify-url", receiver.url()});

  ASSERT_TRUE(receiver.waitFor(1, std::chrono::seconds(30))) << runner->out() << runner->err();
  cms_.site().setCredentials(cms_.account(), password);
  // The site's timer brings the next run a minute later.
  ASSERT_TRUE(receiver.waitFor(2, std::chrono::seconds(90))) << runner->out() << runner->err();
  // Windows has no stop signal without a console: the runner is killed when the test ends.
  if (!vexor::testing::onWindows) {
    runner->requestStop();
    EXPECT_EQ(runner->wait(std::chrono::seconds(20)), 0) << runner->out();
  }

  const auto notices = receiver.received();
  ASSERT_EQ(notices.size(), 2u);
  const std::string host = "127.0.0.1:" + std::to_string(cms_.port());
  EXPECT_THAT(notices[0].body, HasSubstr(R"("event":"failure")"));
  EXPECT_THAT(notices[0].body, HasSubstr(R"("site":"演示站")"));
  EXPECT_THAT(notices[0].body, HasSubstr(R"("host":")" + host + "\""));
  EXPECT_THAT(notices[0].body, HasSubstr(R"("stage":"login")"));
  EXPECT_THAT(notices[0].body, HasSubstr(R"("error":"演示站，登录失败！账号或密码错误")"));
  EXPECT_THAT(notices[1].body, HasSubstr(R"("event":"recovery")"));
  for (const auto& notice : notices) {
    EXPECT_THAT(notice.contentType, HasSubstr("application/json"));
    EXPECT_THAT(notice.body, Not(HasSubstr(password)));
    EXPECT_THAT(notice.body, Not(HasSubstr("PHPSESSID")));
  }
  EXPECT_THAT(runner->err(), Not(HasSubstr("notice")));
}

// notify.ini's heartbeat: a one-shot run pings once as it ends, with its
// failed sites; a receiver that refuses is said once, its token masked.
TEST_F(HeadlessRunnerTest, OneShotRunPingsTheHeartbeatWithItsFailures) {
  ASSERT_EQ(addSite("好站", cms_.password(), "0#0"), 0) << lastErr_;
  ASSERT_EQ(addSite("坏站", "wrong-Pass", "0#0"), 0) << lastErr_;
  struct Case {
    int status;
    std::string said;  // after the receiver's address
  } cases[] = {
      {200, ""},
      {404, "/****：HTTP 404 Not Found（恢复前不再提示）"},
  };
  for (const Case& c : cases) {
    vexor::testing::PingReceiver receiver([&c](std::size_t) { return c.status; });
    std::ofstream(dir_ / "notify.ini") << "heartbeat = " << receiver.base()
                                       << "/api/push/Tk9x?status=up&msg=OK&ping=\n";
    std::string out;
    EXPECT_EQ(runToEnd({}, "", &out), 1) << lastErr_;
    const auto pings = receiver.pings();
    ASSERT_EQ(pings.size(), 1u) << out;
    EXPECT_EQ(pings[0].fails, "1");
    EXPECT_EQ(pings[0].path, "/api/push/Tk9x");
    if (c.said.empty())
      EXPECT_THAT(out, Not(HasSubstr("心跳")));
    else
      EXPECT_THAT(out, HasSubstr("心跳未能送达 " + receiver.base() + c.said));
    EXPECT_THAT(out + lastErr_, Not(HasSubstr("Tk9x")));
  }
}

// Under --repeat the sites due together make one round, and one ping.
TEST_F(HeadlessRunnerTest, RepeatingRunnerPingsTheHeartbeatAfterARound) {
  for (const auto& [remark, password] : {std::pair{"好站", cms_.password()}, std::pair{"坏站", std::string("wrong-Pass")}}) {
    ASSERT_EQ(runToEnd({"add", "--remark", remark, "--address", cms_.adminUrl(), "--account", cms_.account(),
                        "--sources", "0#0", "--timer", "30", "--password-stdin"},
                       password + "\n"),
              0)
        << lastErr_;
  }
  vexor::testing::PingReceiver receiver;
  std::ofstream(dir_ / "notify.ini") << "heartbeat = " << receiver.base() << "/ping/0f3c-uuid\n";
  auto runner = start({"--repeat"});
  ASSERT_TRUE(receiver.waitFor(1, std::chrono::seconds(60))) << runner->out() << runner->err();
  if (!vexor::testing::onWindows) {
    runner->requestStop();
    EXPECT_EQ(runner->wait(std::chrono::seconds(20)), 1) << runner->out();
  }
  const auto pings = receiver.pings();
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0].target, "/ping/0f3c-uuid?fails=1");
}

TEST_F(HeadlessRunnerTest, UnusableNoticeTargetsAreSaidAtStartAndTheRunGoesOn) {
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0"), 0) << lastErr_;
  std::ofstream(dir_ / "notify.ini") << "command = /nonexistent/notifier --all\n";
  std::string out;
  EXPECT_EQ(runToEnd({"--notify-url", "ftp://127.0.0.1/hook"}, "", &out), 0) << lastErr_;
  EXPECT_THAT(out, HasSubstr("采集【站A】资源站成功。"));
  EXPECT_THAT(lastErr_, HasSubstr("vexor-run: notify URL is not an http(s) address: ftp://127.0.0.1/****\n"));
  EXPECT_THAT(lastErr_, HasSubstr("vexor-run: notify command not found: /nonexistent/notifier\n"));
}

TEST_F(HeadlessRunnerTest, StatusFileShowsEachSitesLastRunAndResult) {
  ASSERT_EQ(addSite("好站", cms_.password(), "0#0"), 0) << lastErr_;
  ASSERT_EQ(addSite("坏站", "wrong-Pass", "0#0"), 0) << lastErr_;
  ASSERT_EQ(addSite("未跑", cms_.password(), "0#0"), 0) << lastErr_;
  const fs::path status = dir_ / "status.json";
  std::ofstream(status) << "an older snapshot";
  EXPECT_EQ(runToEnd({"run", "1", "2", "--status-file", status.string()}), 1) << lastErr_;

  const std::string snapshot = readFile(status);
  const std::string host = "127.0.0.1:" + std::to_string(cms_.port());
  const std::string date = R"("\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")";
  const std::regex whole("\\{\"updated\":" + date + ",\"sites\":\\["
                         "\\{\"number\":1,\"site\":\"好站\",\"host\":\"" + host + "\",\"lastRun\":" + date +
                         ",\"result\":\"ok\",\"stage\":\"\",\"nextRun\":null\\},"
                         "\\{\"number\":2,\"site\":\"坏站\",\"host\":\"" + host + "\",\"lastRun\":" + date +
                         ",\"result\":\"failed\",\"stage\":\"login\",\"nextRun\":null\\},"
                         "\\{\"number\":3,\"site\":\"未跑\",\"host\":\"" + host +
                         "\",\"lastRun\":null,\"result\":null,\"stage\":\"\",\"nextRun\":null\\}\\]\\}\n");
  EXPECT_TRUE(std::regex_match(snapshot, whole)) << snapshot;
  EXPECT_THAT(snapshot, Not(HasSubstr("wrong-Pass")));
  EXPECT_FALSE(fs::exists(status.string() + ".tmp"));
}

TEST_F(HeadlessRunnerTest, RunsRememberAndHistoryReadsThemBack) {
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#3"), 0) << lastErr_;
  std::string out;
  ASSERT_EQ(runToEnd({"history"}, "", &out), 0) << lastErr_;
  EXPECT_THAT(out, HasSubstr("1. 【演示站】 " + cms_.adminUrl()));
  EXPECT_FALSE(fs::exists(dir_ / "vexor.db"));  // a look before the first run writes nothing
  ASSERT_EQ(runToEnd({}, "", &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("【站A】尚无完整采集记录，本次采集最近168小时"));
  ASSERT_EQ(runToEnd({"--no-catch-up", "--restart-full"}, "", &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("【站A】距上次完整采集不到1小时，本次采集最近1小时"));
  EXPECT_TRUE(fs::exists(dir_ / "vexor.db"));

  ASSERT_EQ(runToEnd({"history", "演示站", "--days", "3"}, "", &out), 0) << lastErr_;
  EXPECT_THAT(out, HasSubstr("1. 【演示站】 " + cms_.adminUrl()));
  EXPECT_TRUE(std::regex_search(out, std::regex("站A +\\d{4}-\\d\\d-\\d\\d +2 +2 ")))
      << out;
  ASSERT_EQ(runToEnd({"history", "--json"}, "", &out), 0) << lastErr_;
  EXPECT_THAT(out, HasSubstr("\"site\":\"演示站\",\"address\":\"" + cms_.adminUrl() + "\""));
  EXPECT_THAT(out, HasSubstr("\"station\":\"站A\",\"url\":\"" + cms_.stationUrl(0) + "\""));
  EXPECT_THAT(out, HasSubstr("\"runs\":2,\"complete\":2,"));
  EXPECT_EQ(runToEnd({"history", "nosuchsite"}), 2);
  EXPECT_THAT(lastErr_, HasSubstr("no site named nosuchsite"));
}

// The desktop program and a runner on one folder: each keeps every row.
TEST_F(HeadlessRunnerTest, ARunnerAndAnotherProgramOnOneFolderBothKeepEveryRun) {
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0$1#0"), 0) << lastErr_;
  constexpr int runnerRuns = 3, ownRuns = 8;
  std::thread runner([this] {
    for (int i = 0; i < runnerRuns; ++i) EXPECT_EQ(runToEnd({}), 0) << lastErr_;
  });
  vexor::RunMemory memory(vexor::RunMemory::pathBeside(settings_));
  vexor::Presets presets;
  presets.resourceStations = {{vexor::utf8ToText("站A"), cms_.stationUrl(0)},
                              {vexor::utf8ToText("站B"), cms_.stationUrl(1)}};
  vexor::SiteRecord site;
  site.remark = vexor::utf8ToText("桌面");
  site.address = cms_.adminUrl();
  site.account = cms_.account();
  site.password = cms_.password();
  site.sources = "0#0$1#0";
  vexor::RunControl control;
  control.runningFlag = 1;
  for (int i = 0; i < ownRuns; ++i) {
    vexor::testing::RecordingHost host({site});
    host.memory = &memory;
    vexor::runSite(0, host, control, presets);
    EXPECT_THAT(host.logLines(), Not(testing::Contains(HasSubstr("运行记录"))));
  }
  runner.join();
  vexor::Text problem;
  const auto rows = memory.collectionsSince({}, "", problem);
  EXPECT_EQ(rows.size(), 2u * (runnerRuns + ownRuns));
  EXPECT_EQ(problem, "");
  for (const auto& row : rows) EXPECT_EQ(row.outcome, vexor::CollectionOutcome::complete);
}

// Import judges every line and stores the good ones once, never echoing a
// password; export writes them back, with passwords only when asked, and an
// import of the export into an empty list gives the same list.
TEST_F(HeadlessRunnerTest, ImportStoresTheGoodLinesAndExportGivesTheListBack) {
  const fs::path csv = dir_ / "sites.csv";
  std::ofstream(csv, std::ios::binary) << "\xEF\xBB\xBF备注,地址,账号,密码,采集资源,采集分钟\r\n"
                        "甲站,http://a.example.com/admin.php,admin,Pass-A1,站A:当天;站B:全部,30\r\n"
                        "乙站,http://b.example.com/,root,Pass-B2,1#1,\r\n"
                        "坏站,b.example.com,admin,Pass-C3,,\r\n"
                        "丙站,HTTP://A.example.com/admin.php/,admin,Pass-D4,,\r\n";
  const std::string file = vexor::testing::utf8FromPath(csv);
  std::string out;
  EXPECT_EQ(runToEnd({"import", file, "--dry-run"}, "", &out), 1);
  EXPECT_FALSE(fs::exists(vexor::testing::pathFromUtf8(settings_)));
  EXPECT_THAT(out, HasSubstr("（试运行，未保存）"));

  EXPECT_EQ(runToEnd({"import", file}, "", &out), 1) << lastErr_;
  EXPECT_EQ(out,
            "第2行\t新增\t甲站\thttp://a.example.com/admin.php\n"
            "第3行\t新增\t乙站\thttp://b.example.com/\n"
            "第4行\t错误：地址必须以http://或https://开头\t\t\n"
            "第5行\t与第2行地址相同，跳过\t丙站\tHTTP://A.example.com/admin.php/\n"
            "导入站点：新增2个，更新0个，跳过1个，出错1行\n");
  for (const char* password : {"Pass-A1", "Pass-B2", "Pass-C3", "Pass-D4"}) {
    EXPECT_THAT(out + lastErr_, Not(HasSubstr(password)));
    EXPECT_THAT(vexor::testing::readFileBytes(settings_), Not(HasSubstr(password)));
  }
  std::string listing;
  ASSERT_EQ(runToEnd({"list"}, "", &listing), 0);
  EXPECT_THAT(listing, HasSubstr("1\t甲站\thttp://a.example.com/admin.php\tadmin\t******\t30\t站A(当天), 站B(全部)\n"
                                 "2\t乙站\thttp://b.example.com/\troot\t******\t-\t站B(本周)\n"));

  const fs::path plain = dir_ / "plain.csv";
  ASSERT_EQ(runToEnd({"export", vexor::testing::utf8FromPath(plain)}, "", &out), 0) << lastErr_;
  EXPECT_THAT(out, HasSubstr("exported 2 sites to"));
  EXPECT_EQ(readFile(plain),
            "\xEF\xBB\xBF网站备注,网站地址,网站账号,网站密码,采集资源,采集分钟\r\n"
            "甲站,http://a.example.com/admin.php,admin,,站A:当天;站B:全部,30\r\n"
            "乙站,http://b.example.com/,root,,站B:本周,\r\n");

  const fs::path full = dir_ / "full.csv";
  ASSERT_EQ(runToEnd({"export", vexor::testing::utf8FromPath(full), "--with-passwords"}, "", &out), 0);
  EXPECT_THAT(readFile(full), HasSubstr(",Pass-A1,"));
  EXPECT_THAT(out, HasSubstr("with their passwords in clear"));
  if (vexor::newFilesAreOwnerOnly()) {
    EXPECT_EQ(fs::status(full).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_THAT(out, HasSubstr("readable by you alone"));
  } else {
    EXPECT_THAT(out, HasSubstr("keep it somewhere private"));
  }

  // Into another, empty list: the same list, passwords included.
  const std::string otherSettings = temp_.file("other.ini");
  auto importer = startRunner({"--settings", otherSettings, "import", vexor::testing::utf8FromPath(full)},
                              temp_.file("config"));
  ASSERT_EQ(importer->wait(), 0) << importer->err();
  std::string otherListing;
  auto lister = startRunner({"--settings", otherSettings, "list"}, temp_.file("config"));
  ASSERT_EQ(lister->wait(), 0);
  EXPECT_EQ(withoutCarriageReturns(lister->out()), listing);
  auto reexport = startRunner({"--settings", otherSettings, "export", (dir_ / "again.csv").string(), "--with-passwords"},
                              temp_.file("config"));
  ASSERT_EQ(reexport->wait(), 0);
  EXPECT_EQ(readFile(dir_ / "again.csv"), readFile(full));

  // Updating from the export without passwords keeps the stored ones.
  ASSERT_EQ(runToEnd({"import", vexor::testing::utf8FromPath(plain), "--duplicates", "update"}, "", &out), 0);
  EXPECT_THAT(out, HasSubstr("导入站点：新增0个，更新2个，跳过0个，出错0行"));
  ASSERT_EQ(runToEnd({"export", vexor::testing::utf8FromPath(full), "--with-passwords"}, "", &out), 0);
  EXPECT_EQ(readFile(full), readFile(dir_ / "again.csv"));
}

// A gate's user and password in an address never reach the terminal: each
// line shows the address masked, as the desktop preview does.
TEST_F(HeadlessRunnerTest, ImportShowsAGatedAddressMasked) {
  const fs::path csv = dir_ / "gated.csv";
  std::ofstream(csv, std::ios::binary) << "备注,地址,账号,密码\r\n"
                                          "门站,http://gate:Gate-Secret9@g.example.com/admin.php,admin,Pass-G1\r\n";
  std::string out;
  for (const bool dryRun : {true, false}) {
    std::vector<std::string> args{"import", vexor::testing::utf8FromPath(csv)};
    if (dryRun) args.push_back("--dry-run");
    ASSERT_EQ(runToEnd(args, "", &out), 0) << lastErr_;
    EXPECT_THAT(out, HasSubstr("第2行\t新增\t门站\thttp://****@g.example.com/admin.php\n"));
    EXPECT_THAT(out + lastErr_, Not(HasSubstr("Gate-Secret9")));
  }
}

TEST_F(HeadlessRunnerTest, FilesThatAreNoSiteListStoreNothing) {
  const fs::path binary = dir_ / "photo.csv";
  std::ofstream(binary, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0", 11);
  std::string out;
  EXPECT_EQ(runToEnd({"import", vexor::testing::utf8FromPath(binary)}, "", &out), 1);
  EXPECT_THAT(lastErr_, HasSubstr("vexor-run: 文件含有二进制数据，不是CSV或文本文件，未导入"));
  EXPECT_EQ(runToEnd({"import", (dir_ / "none.csv").string()}, "", &out), 1);
  EXPECT_THAT(lastErr_, HasSubstr("找不到文件"));
  EXPECT_FALSE(fs::exists(vexor::testing::pathFromUtf8(settings_)));
}

// One edit reaches several sites, named by number or remark.
TEST_F(HeadlessRunnerTest, EditChangesSeveralSitesAtOnce) {
  const fs::path lines = dir_ / "sites.txt";
  std::ofstream(lines) << "http://a.example.com/|admin|pw|甲站\n"
                          "http://b.example.com/|admin|pw|乙站\n"
                          "http://c.example.com/|admin|pw|丙站\n";
  ASSERT_EQ(runToEnd({"import", vexor::testing::utf8FromPath(lines)}), 0) << lastErr_;
  std::string out;
  ASSERT_EQ(runToEnd({"edit", "1", "丙站", "--add-source", "0#0", "--add-source", "站B:全部", "--timer", "30"}, "",
                     &out),
            0)
      << lastErr_;
  EXPECT_EQ(out, "changed site 1: 甲站\nchanged site 3: 丙站\n");
  ASSERT_EQ(runToEnd({"edit", "3", "1", "--remove-source", "站A", "--set-range", "1#0", "--no-timer"}), 0)
      << lastErr_;
  std::string listing;
  ASSERT_EQ(runToEnd({"list"}, "", &listing), 0);
  EXPECT_THAT(listing, HasSubstr("1\t甲站\thttp://a.example.com/\tadmin\t******\t-\t站B(当天)\n"
                                 "2\t乙站\thttp://b.example.com/\tadmin\t******\t-\t\n"
                                 "3\t丙站\thttp://c.example.com/\tadmin\t******\t-\t站B(当天)\n"));

  const struct {
    std::vector<std::string> args;
    std::string error;
  } refused[] = {
      {{"edit", "1", "2", "--remark", "同名"}, "vexor-run: --remark and --address change one site at a time\n"},
      {{"edit", "1", "丁站", "--timer", "5"}, "vexor-run: no site named 丁站\n"},
      {{"edit", "1", "--add-source", "站C:当天"}, "vexor-run: 没有名为“站C”的资源站\n"},
      {{"edit", "1", "--remove-source", "7"}, "vexor-run: no station 7\n"},
      {{"edit", "1", "--remark", "笑脸😀"}, "vexor-run: 网站备注含有设置文件（GBK）无法保存的字符\n"},
      {{"edit", "1", "--password-stdin"}, "vexor-run: 网站密码含有设置文件（GBK）无法保存的字符\n"},
  };
  for (const auto& [args, error] : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(runToEnd(args, "pw😀\n"), 2);
    EXPECT_THAT(lastErr_, HasSubstr(error));
  }
  ASSERT_EQ(runToEnd({"list"}, "", &out), 0);
  EXPECT_EQ(out, listing);
}

// A run that finds vexor.db damaged sets it aside and is the fresh file's
// first collection, so history right after shows it.
TEST_F(HeadlessRunnerTest, ARunThatFindsTheMemoryDamagedIsItsFreshFirstRecord) {
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0"), 0) << lastErr_;
  vexor::testing::writeFileBytes(vexor::testing::utf8FromPath(dir_ / "vexor.db"), std::string(8192, 'Z'));
  std::string out;
  ASSERT_EQ(runToEnd({}, "", &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("运行记录文件vexor.db已损坏，已改名为vexor.db.damaged-"));
  ASSERT_EQ(runToEnd({"history"}, "", &out), 0) << lastErr_;
  EXPECT_THAT(out, Not(HasSubstr("没有采集记录")));
  EXPECT_TRUE(std::regex_search(out, std::regex("站A +\\d{4}-\\d\\d-\\d\\d +1 +1 "))) << out;
}

// A collection cut off by kill -9 stays `running` in the file; once its
// station was collected again, history counts it as 中断 (JSON "interrupted").
TEST_F(HeadlessRunnerTest, HistoryCountsACutOffCollectionAsInterrupted) {
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#2"), 0) << lastErr_;
  {
    vexor::RunMemory memory(vexor::RunMemory::pathBeside(settings_));
    const auto now = memory.now();
    for (auto outcome : {vexor::CollectionOutcome::running, vexor::CollectionOutcome::complete,
                         vexor::CollectionOutcome::running}) {
      vexor::CollectionRecord record{.site = cms_.adminUrl(), .station = cms_.stationUrl(0),
                                     .stationName = vexor::utf8ToText("站A"), .range = 2};
      record.startedAt = record.endedAt = record.coveredUntil = now;
      record.outcome = outcome;
      vexor::Text problem;
      ASSERT_NE(memory.beginCollection(record, problem), 0) << problem;
    }
  }
  std::string out;
  ASSERT_EQ(runToEnd({"history"}, "", &out), 0) << lastErr_;
  EXPECT_THAT(out, HasSubstr("次数  完成  中断    新增"));
  EXPECT_TRUE(std::regex_search(out, std::regex("站A +\\d{4}-\\d\\d-\\d\\d +3 +1 +1 "))) << out;
  ASSERT_EQ(runToEnd({"history", "--json"}, "", &out), 0) << lastErr_;
  EXPECT_THAT(out, HasSubstr("\"runs\":3,\"complete\":1,\"interrupted\":1,"));
}

// Schedules live beside the settings, whose file keeps its format; edit
// judges every value before anything is stored, and list shows the plan.
TEST_F(HeadlessRunnerTest, EditKeepsSchedulesBesideTheSettingsAndListShowsThem) {
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0"), 0) << lastErr_;
  const std::string settingsBefore = vexor::testing::readFileBytes(settings_);
  std::string out;
  ASSERT_EQ(runToEnd({"edit", "1", "--at", "15:30,3:00", "--days", "1-5"}, "", &out), 0) << lastErr_;
  EXPECT_THAT(out, HasSubstr("站点1运行计划：周1-5 03:00,15:30"));
  // The settings file keeps its format; only the password's sealing is new.
  const auto unsealed = [](const std::string& file) {
    return std::regex_replace(file, std::regex("\\|admin\\|[^|]*\\|"), "|admin||");
  };
  EXPECT_EQ(unsealed(vexor::testing::readFileBytes(settings_)), unsealed(settingsBefore));
  const fs::path schedules = dir_ / "rROPvn28M.schedules";
  const std::string stored = cms_.adminUrl() + "\tat 03:00,15:30 days 1-5\t\r\n";
  EXPECT_EQ(readFile(schedules), stored);
  std::string listing;
  ASSERT_EQ(runToEnd({"list"}, "", &listing), 0);
  EXPECT_TRUE(std::regex_search(
      listing, std::regex("\t站A\\(当天\\)\n\t运行计划：周1-5 03:00,15:30\t下次运行：\\d\\d-\\d\\d (03:00|15:30)\n")))
      << listing;

  const struct {
    std::vector<std::string> args;
    std::string error;
  } refused[] = {
      {{"--at", "25:00"}, "--at: “25:00”不是一天中的时间"},
      {{"--at", "3点"}, "--at: “3点”不是时间"},
      {{"--at", "03:00,3:00"}, "--at: 时间03:00重复列出"},
      {{"--at", "03:00", "--days", ","}, "--days: 星期列表为空"},
      {{"--days", "5-1"}, "--days: “5-1”起止颠倒"},
      {{"--between", "08:00-08:00"}, "开始和结束相同"},
      {{"--between", "08:00-20:00", "--at", "03:00"}, "--between limits the repeat every MINUTES"},
      {{"--no-schedule", "--at", "03:00"}, "--no-schedule goes alone"},
  };
  for (const auto& [args, error] : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::vector<std::string> edit{"edit", "1"};
    edit.insert(edit.end(), args.begin(), args.end());
    EXPECT_EQ(runToEnd(edit), 2);
    EXPECT_THAT(lastErr_, HasSubstr(error));
    EXPECT_EQ(readFile(schedules), stored);
  }

  ASSERT_EQ(runToEnd({"edit", "1", "--between", "22:00-06:00", "--timer", "30"}, "", &out), 0) << lastErr_;
  EXPECT_THAT(out, HasSubstr("站点1运行计划：每30分钟，仅22:00-06:00（跨夜），从22:00到次日06:00"));
  ASSERT_EQ(runToEnd({"edit", "1", "--no-schedule"}), 0) << lastErr_;
  ASSERT_EQ(runToEnd({"list"}, "", &listing), 0);
  EXPECT_THAT(listing, Not(HasSubstr("运行计划")));
  EXPECT_EQ(runToEnd({"edit", "1", "--days", "1-5"}), 2);
  EXPECT_THAT(lastErr_, HasSubstr("--days needs times of day"));
}

// A listed time missed while the runner was not running (the last run three
// days ago) runs once at start; then the runner waits for the next listed
// time, hours away, and notes the run's end beside the settings.
TEST_F(HeadlessRunnerTest, RepeatingRunnerRunsAMissedTimeOnceThenWaitsForTheSchedule) {
  if (vexor::testing::onWindows) GTEST_SKIP() << noSignals;
  using namespace std::chrono;
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0"), 0) << lastErr_;
  const auto started = system_clock::now();
  const std::tm due = vexor::localTimeOf(system_clock::to_time_t(started + hours(3)));
  char at[32], day[32];
  std::snprintf(at, sizeof at, "%02d:%02d", due.tm_hour, due.tm_min);
  std::snprintf(day, sizeof day, "%02d/%02d", due.tm_mon + 1, due.tm_mday);
  const fs::path schedules = dir_ / "rROPvn28M.schedules";
  std::ofstream(schedules, std::ios::binary)
      << cms_.adminUrl() << "\tat " << at << "\t"
      << duration_cast<seconds>((started - hours(72)).time_since_epoch()).count() << "\r\n";

  const fs::path status = dir_ / "status.json";
  auto runner = start({"--repeat", "--status-file", status.string()});
  ASSERT_TRUE(runner->waitForOutput("【演示站】运行计划：每天" + std::string(at) +
                                    "，下次运行：现在（错过的时间只补运行一次）"))
      << runner->out() << runner->err();
  ASSERT_TRUE(runner->waitForOutput("【演示站】运行计划：每天" + std::string(at) + "，下次运行" + day + " " + at))
      << runner->out() << runner->err();
  const std::regex nextRun(R"("result":"ok","stage":"","nextRun":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")");
  const auto deadline = steady_clock::now() + seconds(20);
  while (!std::regex_search(readFile(status), nextRun) && steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(50));
  EXPECT_TRUE(std::regex_search(readFile(status), nextRun)) << readFile(status);
  runner->requestStop();
  EXPECT_EQ(runner->wait(seconds(20)), 0) << runner->out();

  const std::string out = runner->out();
  const std::string collected = "采集【站A】资源站成功。";
  std::size_t runs = 0;
  for (auto at = out.find(collected); at != std::string::npos; at = out.find(collected, at + 1)) ++runs;
  EXPECT_EQ(runs, 1u) << out;
  std::smatch ended;
  const std::string kept = readFile(schedules);
  ASSERT_TRUE(std::regex_search(kept, ended, std::regex("\tat " + std::string(at) + "\t(\\d+)\r\n"))) << kept;
  EXPECT_GE(std::stoll(ended[1]), duration_cast<seconds>(started.time_since_epoch()).count());
}

// vexor-run watch: the front ends of the sites as visitors get them, their
// changes told to notify.ini's targets; watch accept takes them as the baseline.
TEST_F(HeadlessRunnerTest, WatchTellsAChangeOnceAndAcceptTakesIt) {
  vexor::testing::NoticeReceiver receiver;
  std::ofstream(vexor::testing::pathFromUtf8(temp_.file("notify.ini"))) << "url = " << receiver.url() << "\nwatch = 30\n";
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0"), 0) << lastErr_;
  std::string out;
  EXPECT_EQ(runToEnd({"watch"}, "", &out), 0) << out << lastErr_;
  EXPECT_THAT(out, HasSubstr("【演示站】前台监测已建立基准"));
  EXPECT_THAT(out, HasSubstr("前台监测：1个站点正常，0个异常。"));
  // --due: checked within notify.ini's 30 minutes, so not again.
  cms_.site().clearRequests();
  EXPECT_EQ(runToEnd({"watch", "--due"}, "", &out), 0) << out << lastErr_;
  EXPECT_TRUE(cms_.site().requests("/").empty());

  cms_.site().injectPhoneScript("https://x.example/a.js");
  EXPECT_EQ(runToEnd({"watch", "演示站"}, "", &out), 1) << out << lastErr_;
  EXPECT_THAT(out, HasSubstr("【演示站】手机访问首页出现新的外部脚本：https://x.example/a.js"));
  ASSERT_EQ(receiver.received().size(), 1u);
  EXPECT_THAT(receiver.received()[0].body, HasSubstr("\"event\":\"tamper\""));
  EXPECT_EQ(runToEnd({"watch", "accept", "1"}, "", &out), 0) << out << lastErr_;
  EXPECT_THAT(out, HasSubstr("【演示站】已接受前台的变化作为新的基准"));
  EXPECT_EQ(runToEnd({"watch"}, "", &out), 0) << out << lastErr_;
  EXPECT_EQ(receiver.received().size(), 1u);
  EXPECT_EQ(runToEnd({"watch", "accept"}, "", &out), 2);
  // history shows the day's checks, the one that found the change among them.
  ASSERT_EQ(runToEnd({"history", "--json"}, "", &out), 0) << lastErr_;
  EXPECT_THAT(out, HasSubstr("\"frontend\":[{\"date\":"));
  EXPECT_THAT(out, HasSubstr("\"checks\":3,\"problems\":1,\"tamper\":1,"));
  ASSERT_EQ(runToEnd({"history"}, "", &out), 0) << lastErr_;
  EXPECT_THAT(out, HasSubstr("前台检查"));
}

// A run looks at the site's front end after it, unless told not to.
TEST_F(HeadlessRunnerTest, ARunLooksAtTheFrontEndAfterIt) {
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0"), 0) << lastErr_;
  std::string out;
  EXPECT_EQ(runToEnd({"--no-watch"}, "", &out), 0) << out << lastErr_;
  EXPECT_TRUE(cms_.site().requests("/").empty());
  EXPECT_EQ(runToEnd({}, "", &out), 0) << out << lastErr_;
  EXPECT_EQ(cms_.site().requests("/").size(), 4u);
  EXPECT_THAT(out, HasSubstr("【演示站】前台监测已建立基准"));
}

// The audit command: the missing video named in the log, the table and the
// report, collected again, and kept in the memory's day; exit 1 while one
// stays missing.
TEST_F(HeadlessRunnerTest, AuditNamesTheMissingCollectsThemAndKeepsTheFigures) {
  ASSERT_EQ(addSite("主站", cms_.password(), "0#0"), 0) << lastErr_;
  fake::StationCatalog catalog;
  const std::int64_t now = cms_.now();
  for (int k = 1; k <= 5; ++k) catalog.videos.push_back({k, "影片" + std::to_string(k), 101, now - k * 60});
  cms_.setStationCatalog(0, catalog);
  cms_.site().addSource("站A", cms_.stationUrl(0));
  {
    vexor::CmsAdminClient client;
    vexor::Text error;
    ASSERT_TRUE(client.login(cms_.adminUrl(), cms_.account(), cms_.password()));
    ASSERT_TRUE(client.bindCategories(cms_.stationUrl(0), vexor::utf8ToText("电影=电影"), error));
  }
  cms_.site().dropFromCollection(2);
  ASSERT_EQ(runToEnd({}), 0) << lastErr_;

  const std::string report = temp_.file("audit.json");
  std::string out;
  EXPECT_EQ(runToEnd({"audit", "1", "--report", report}, "", &out), 0) << lastErr_;
  EXPECT_THAT(out, HasSubstr("【主站】核对【站A】24小时：发布5条，已绑定分类5条，站内已有4条，漏采1条，补采新增1条"));
  EXPECT_THAT(out, HasSubstr("     漏采：影片2\n"));
  EXPECT_THAT(readFile(vexor::testing::pathFromUtf8(report)),
              HasSubstr("\"missing\":1,\"repaired\":1,\"missingNames\":[\"影片2\"],\"unrepaired\":[],"
                        "\"repairs\":[{\"name\":\"影片2\",\"answer\":\"新加入库，成功ok。\"}]}"));

  vexor::RunMemory memory(vexor::RunMemory::pathBeside(settings_));
  vexor::Text problem;
  const auto days = memory.dayTotals("", "2000-01-01", "2100-01-01", problem);
  ASSERT_EQ(days.size(), 1u) << vexor::textToUtf8(problem);
  EXPECT_EQ(days[0].totals.audit.audits, 1);
  EXPECT_EQ(days[0].totals.audit.missing, 1);
  EXPECT_EQ(days[0].totals.audit.repaired, 1);
  std::string history;
  ASSERT_EQ(runToEnd({"history", "--json"}, "", &history), 0) << lastErr_;
  EXPECT_THAT(history, HasSubstr("\"audits\":1,\"missing\":1,\"repaired\":1}"));

  cms_.site().dropFromCollection(3, -1);
  cms_.site().removeLibraryVideo("影片3");
  EXPECT_EQ(runToEnd({"audit", "--no-repair"}, "", &out), 0) << "only reports";
  EXPECT_EQ(runToEnd({"audit"}, "", &out), 1);
  EXPECT_THAT(out, HasSubstr("补采失败1条：影片3（补采后站内仍未找到）"));
}
