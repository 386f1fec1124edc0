// The built vexor-run program against the fake CMS: site management, a run
// once, exit statuses and a stop by SIGTERM.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "fake_cms.h"

namespace {

namespace fs = std::filesystem;
namespace fake = vexor::fake;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

const std::string runnerPath = VEXOR_BINARY_DIR "/app/vexor-run";

// vexor-run as a child process with its standard streams on pipes.
class Runner {
 public:
  Runner(const std::vector<std::string>& args, const std::string& configHome) {
    // Everything the child needs is built before fork: the fake CMS runs
    // threads in this process, so the child may only dup and exec.
    std::vector<std::string> environment{"XDG_CONFIG_HOME=" +
                                         configHome};  // the password key lands here
    for (char** variable = environ; *variable; ++variable) {
      const std::string entry = *variable;
      if (entry.rfind("XDG_CONFIG_HOME=", 0) != 0 && entry.rfind("VEXOR_SETTINGS=", 0) != 0)
        environment.push_back(entry);
    }
    std::vector<char*> argv{const_cast<char*>(runnerPath.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    ::signal(SIGPIPE, SIG_IGN);  // a child that ends early must not take the test with it
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      execve(runnerPath.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~Runner() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_})
      if (fd >= 0) close(fd);
  }

  void write(const std::string& text) {
    ::write(stdin_, text.data(), text.size());
    close(stdin_);
    stdin_ = -1;
  }

  // Reads output until `text` shows on stdout or the time is up.
  bool waitForOutput(const std::string& text,
                     std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + limit;
    while (out_.find(text) == std::string::npos) {
      if (Clock::now() > deadline || !pump(deadline)) return out_.find(text) != std::string::npos;
    }
    return true;
  }

  // Exit status, or -1 when the program did not end in time (it is then killed).
  int wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    if (stdin_ >= 0) {
      close(stdin_);
      stdin_ = -1;
    }
    const auto deadline = Clock::now() + limit;
    while (pump(deadline)) {
    }
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() > deadline) return -1;
      usleep(20'000);
    }
  }

  void sendSignal(int number) { kill(pid_, number); }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // One round of reading; false once both pipes are closed or time is up.
  bool pump(Clock::time_point deadline) {
    pollfd fds[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
    if (fds[0].fd < 0 && fds[1].fd < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 200))) < 0) return false;
    readFrom(stdout_, fds[0].revents, out_);
    readFrom(stderr_, fds[1].revents, err_);
    return true;
  }
  static void readFrom(int& fd, short events, std::string& into) {
    if (fd < 0 || !(events & (POLLIN | POLLHUP))) return;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else {
      close(fd);
      fd = -1;
    }
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string out_, err_;
};

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class HeadlessRunnerTest : public ::testing::Test {
 protected:
  HeadlessRunnerTest() {
    char pattern[] = "/tmp/vexor-run-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    settings_ = (dir_ / "rROPvn28M.ini").string();
    // Stations of the fake CMS replace the built-in ones.
    std::ofstream(dir_ / "stations.txt")
        << "站A|" << cms_.stationUrl(0) << "\n站B|" << cms_.stationUrl(1) << "\n";
  }
  ~HeadlessRunnerTest() override { fs::remove_all(dir_); }

  std::unique_ptr<Runner> start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--settings", settings_});
    return std::make_unique<Runner>(args, (dir_ / "config").string());
  }
  int runToEnd(std::vector<std::string> args, const std::string& input = "",
               std::string* out = nullptr) {
    auto runner = start(std::move(args));
    if (!input.empty()) runner->write(input);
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
  fs::path dir_;
  std::string settings_;
  std::string lastErr_;
};

}  // namespace

TEST_F(HeadlessRunnerTest, AddListAndRemoveKeepThePasswordOutOfSight) {
  ASSERT_EQ(addSite("演示站", "s3cret-Pass", "0#0$1#2"), 0) << lastErr_;
  EXPECT_THAT(lastErr_, HasSubstr(settings_));  // says where the settings live
  const std::string stored = readFile(settings_);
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
    EXPECT_FALSE(fs::exists(settings_));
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
  const std::regex stamped("(^|\n)\\d\\d/\\d\\d \\d\\d:\\d\\d 【演示站】，登录成功。\n");
  EXPECT_TRUE(std::regex_search(out, stamped)) << out;
  for (const char* line : {"获取【演示站】资源接口列表，成功。", "添加【无尽资源】播放器成功。",
                           "执行【演示站】一键创建分类，成功。", "绑定【演示站】分类，成功。",
                           "采集【站A】资源站成功。", "采集【站B】资源站成功。",
                           "同步【演示站】图片，成功。", "清理【演示站】缓存，成功。"})
    EXPECT_THAT(out, HasSubstr(line));
  EXPECT_EQ(cms_.site().collectionPagesAsked(cms_.stationUrl(1)), (std::vector<int>{1, 2, 3}));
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
                              "\"pagesRead\":3,\"page\":3,\"pageCount\":3,\"added\":" +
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

TEST_F(HeadlessRunnerTest, SigtermStopsPagingFinishesTheRunAndExits) {
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0$1#0"), 0) << lastErr_;
  cms_.site().setCollectionPages(cms_.stationUrl(0), 100000);
  cms_.site().setDelayMs(20);
  auto runner = start({"--clear-cache"});
  ASSERT_TRUE(runner->waitForOutput("正在采集【站A】资源站...")) << runner->out() << runner->err();
  while (cms_.site().collectionPagesAsked(cms_.stationUrl(0)).size() < 2) usleep(20'000);

  runner->sendSignal(SIGTERM);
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
  ASSERT_EQ(addSite("演示站", cms_.password(), "0#0$1#0"), 0) << lastErr_;
  cms_.site().addSource("站A", cms_.stationUrl(0));
  cms_.site().addSource("站B", cms_.stationUrl(1));
  cms_.site().setDelayMs(3000);  // every request is still in flight when the signals come
  auto runner = start({"--clear-cache"});
  ASSERT_TRUE(runner->waitForOutput("正在采集【站A】资源站...")) << runner->out() << runner->err();

  runner->sendSignal(SIGTERM);
  ASSERT_TRUE(runner->waitForOutput("收到停止信号")) << runner->out();
  runner->sendSignal(SIGTERM);
  const int status = runner->wait();

  EXPECT_EQ(status, 1);
  const std::string& out = runner->out();
  EXPECT_THAT(out, HasSubstr("再次收到停止信号"));
  // The CMS would have answered, only slowly: the failure is the abort's.
  EXPECT_THAT(out, HasSubstr("清理【演示站】缓存，失败！"));
}
