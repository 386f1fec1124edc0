// The version check at start against an update endpoint on loopback.
#include <httplib.h>

#include <thread>

#include "gui_test_support.h"
#include "tests/test_platform.h"

namespace vexor::testing {
namespace {

// Answers two addresses from a thread of its own: one gives the version, the other the download
// address and counts how often it was asked for.
class UpdateEndpoint {
 public:
  UpdateEndpoint(std::string version, std::string downloadAddress) {
    // The version is captured by value because the handler outlives the constructor's argument.
    server_.Get("/banben.txt", [version](const httplib::Request&, httplib::Response& res) {
      res.set_content(version, "text/plain");
    });
    server_.Get("/down.txt", [this, downloadAddress](const httplib::Request&, httplib::Response& res) {
      ++downloadFetches;
      res.set_content(downloadAddress, "text/plain");
    });
    // Binding happens here, before the thread starts, so port_ is set by the time url() is called.
    // The system picks the port, which keeps tests from clashing over a fixed one.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~UpdateEndpoint() {
    // stop() makes listen_after_bind() return so that join() can finish. Destroying a thread that
    // was not joined would end the whole process.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::atomic<int> downloadFetches{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class UpdateCheckTest : public GuiTest {
 protected:
  // Starts a window with the endpoint set; true when it went on to show itself.
  bool startsWith(const std::string& endpoint) {
    // The address is set before the window is made, as the check belongs to the start of the
    // program.
    setEnvironment("VEXOR_UPDATE_URL", endpoint);
    window_ = std::make_unique<MainWindow>(settingsPath(), directory());
    return window_->start();
  }
  std::unique_ptr<MainWindow> window_;
};

TEST_F(UpdateCheckTest, SameVersionStartsWithoutNotice) {
  UpdateEndpoint endpoint("1.1", "https://vexor.example.com/download");
  EXPECT_TRUE(startsWith(endpoint.url()));
  EXPECT_TRUE(prompts_.questions.empty());
  // With equal versions the download address is not even asked for.
  EXPECT_EQ(endpoint.downloadFetches.load(), 0);
}

TEST_F(UpdateCheckTest, DifferentVersionShowsTheNoticeAndEndsWhateverTheAnswer) {
  struct Case {
    bool answerOk;
    const char* downloadAddress;
    int opened;
  };
  // The first address ends in a line break, yet the browser is expected to get it without one, as
  // the comparison with opened[0] shows.
  const Case cases[] = {
      {true, "https://vexor.example.com/download\r\n", 1},
      {false, "https://vexor.example.com/download", 0},
      // Whatever the endpoint says, only a web address goes to the browser.
      {true, "file:///etc/passwd", 0},
      {true, "javascript:alert(1)", 0},
  };
  for (const Case& c : cases) {
    // Clears the questions and opened addresses of the previous case, which the counts below would
    // otherwise include.
    prompts_ = {};
    prompts_.answerOk = c.answerOk;
    UpdateEndpoint endpoint("1.1\n", c.downloadAddress);  // a trailing line break is another version
    EXPECT_FALSE(startsWith(endpoint.url())) << c.downloadAddress;
    ASSERT_EQ(prompts_.questions.size(), 1u);
    EXPECT_EQ(prompts_.questions[0].first, QStringLiteral(" 提示"));
    const QString notice = prompts_.questions[0].second;
    EXPECT_TRUE(notice.startsWith(QStringLiteral(
        "                     当前版本已更新,请及时更新软件             \r\n\r\n"
        "                         请下载最新版本为:1.1\n")));
    EXPECT_TRUE(notice.endsWith(
        QStringLiteral("\r\n\r\n官方地址:https://vexor.example.com\r\n\r\n请点击确定,立即下载")));
    // The address is fetched only after the operator agrees. The refused addresses are fetched
    // too, and stopped just before the browser.
    EXPECT_EQ(endpoint.downloadFetches.load(), c.answerOk ? 1 : 0) << c.downloadAddress;
    ASSERT_EQ(int(prompts_.opened.size()), c.opened) << c.downloadAddress;
    if (c.opened) {
      EXPECT_EQ(prompts_.opened[0], QUrl("https://vexor.example.com/download"));
    } else if (c.answerOk) {
      EXPECT_TRUE(logText(*window_).contains(QStringLiteral("已拒绝打开"))) << c.downloadAddress;
    }
  }
}

TEST_F(UpdateCheckTest, UnreachableOrEmptyEndpointIsLoggedAndTheProgramGoesOn) {
  // A reply without a version counts as a failed check. Taken as a different version, it would
  // show the notice and end the program.
  UpdateEndpoint empty("", "");
  int closedPort = 0;
  {
    httplib::Server probe;
    closedPort = probe.bind_to_any_port("127.0.0.1");
  }
  const std::string endpoints[] = {empty.url(), "http://127.0.0.1:" + std::to_string(closedPort)};
  for (const std::string& endpoint : endpoints) {
    prompts_ = {};
    ASSERT_TRUE(startsWith(endpoint)) << endpoint;
    EXPECT_TRUE(prompts_.questions.empty());
    // Each start makes a new window with its own log, so one line means one failure reported per
    // start.
    EXPECT_EQ(logText(*window_).count(QStringLiteral("检查更新失败，继续运行。")), 1) << endpoint;
  }
}

TEST_F(UpdateCheckTest, NoAddressMeansNoCheck) {
  EXPECT_TRUE(startsWith(""));
  EXPECT_TRUE(prompts_.questions.empty());
  // This text is also the beginning of the failure line, so a check that was tried and failed
  // would be caught here as well.
  EXPECT_FALSE(logText(*window_).contains(QStringLiteral("检查更新")));
}

}  // namespace
}  // namespace vexor::testing
