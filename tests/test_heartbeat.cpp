// The watcher's heartbeat: a ping after each round of runs with the round's
// failures, against a receiver on 127.0.0.1 that answers as a push monitor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "notice_receiver.h"
#include "temp_directory.h"
#include "watch/heartbeat.h"
#include "watch/notify_file.h"

namespace vexor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PingReceiver;

// The report's lines, kept for the test to read once the heartbeat is gone.
struct Lines {
  std::mutex mutex;
  std::condition_variable added;
  std::vector<std::string> said;
  Heartbeat::Report report() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      said.push_back(line);
      added.notify_all();
    };
  }
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    return added.wait_for(lock, std::chrono::seconds(20), [this, count] { return said.size() >= count; });
  }
};

std::vector<std::string> failsOf(const std::vector<PingReceiver::Ping>& pings) {
  std::vector<std::string> fails;
  for (const auto& ping : pings) fails.push_back(ping.fails);
  return fails;
}

TEST(HeartbeatUrl, FailuresEndTheQueryAndTheTokenIsNeverShown) {
  struct Case {
    const char* url;
    const char* ping;
    const char* shown;
  } cases[] = {
      // Uptime Kuma's push URL as its page gives it.
      {"https://kuma.example:3001/api/push/Tk9x?status=up&msg=OK&ping=",
       "https://kuma.example:3001/api/push/Tk9x?status=up&msg=OK&ping=&fails=2", "https://kuma.example:3001/****"},
      // healthchecks.io, by UUID and by ping key and slug.
      {"https://hc-ping.com/0f3c-uuid", "https://hc-ping.com/0f3c-uuid?fails=2", "https://hc-ping.com/****"},
      {"https://hc-ping.com/pingkey/vexor-main", "https://hc-ping.com/pingkey/vexor-main?fails=2",
       "https://hc-ping.com/****"},
      {"http://mon.example/hb?", "http://mon.example/hb?fails=2", "http://mon.example/****"},
      {"http://mon.example/hb?a=1&", "http://mon.example/hb?a=1&fails=2", "http://mon.example/****"},
      {"http://mon.example/hb#part", "http://mon.example/hb?fails=2", "http://mon.example/****"},
      {"http://mon.example/", "http://mon.example/?fails=2", "http://mon.example/"},
      {"http://user:secret@mon.example/", "http://user:secret@mon.example/?fails=2", "http://mon.example/"},
      {"ftp://mon.example/hb", "ftp://mon.example/hb?fails=2", ""},
      {"not a url", "not a url?fails=2", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(heartbeatPingUrl(c.url, 2), c.ping) << c.url;
    EXPECT_EQ(maskedHeartbeatUrl(c.url), c.shown) << c.url;
  }
}

TEST(Heartbeat, EachRoundPingsOnceWithItsFailures) {
  PingReceiver receiver;
  Lines lines;
  {
    Heartbeat heartbeat(receiver.base() + "/api/push/Tk9x?status=up&msg=OK&ping=", lines.report());
    heartbeat.roundEnded();  // a round without a run says nothing
    heartbeat.runEnded(true);
    heartbeat.runEnded(false);
    heartbeat.runEnded(true);
    heartbeat.roundEnded();
    ASSERT_TRUE(receiver.waitFor(1));
    heartbeat.runEnded(false);
    heartbeat.roundEnded();
    ASSERT_TRUE(receiver.waitFor(2));
    // The last round's ping, due as the program ends (a one-shot run), still goes.
    heartbeat.runEnded(true);
    heartbeat.roundEnded();
  }
  const auto pings = receiver.pings();
  EXPECT_THAT(failsOf(pings), ElementsAre("2", "0", "1"));
  for (const auto& ping : pings) {
    EXPECT_EQ(ping.path, "/api/push/Tk9x");
    EXPECT_THAT(ping.target, HasSubstr("status=up&msg=OK&ping=&fails="));
  }
  EXPECT_THAT(lines.said, ElementsAre());
}

TEST(Heartbeat, AFailingReceiverIsSaidOnceAndItsRecoveryOnce) {
  // Down for the first three pings, then up.
  PingReceiver receiver([](std::size_t n) { return n <= 3 ? 503 : 200; });
  Lines lines;
  {
    Heartbeat heartbeat(receiver.base() + "/ping/Tk9x-secret", lines.report());
    for (std::size_t round = 1; round <= 6; ++round) {
      heartbeat.runEnded(false);
      heartbeat.roundEnded();
      ASSERT_TRUE(receiver.waitFor(round));  // one ping per round, none merged
    }
  }
  const std::string shown = receiver.base() + "/****";
  EXPECT_THAT(lines.said, ElementsAre("心跳未能送达 " + shown + "：HTTP 503 Service Unavailable（恢复前不再提示）",
                                      "心跳已恢复送达 " + shown));
  for (const std::string& line : lines.said) EXPECT_THAT(line, Not(HasSubstr("Tk9x")));
}

TEST(Heartbeat, AnUnreachableReceiverIsSaidOnce) {
  std::string base;
  {
    PingReceiver gone;
    base = gone.base();
  }
  Lines lines;
  {
    Heartbeat heartbeat(base + "/ping/Tk9x-secret", lines.report(), std::chrono::seconds(2));
    heartbeat.runEnded(true);
    heartbeat.roundEnded();
    ASSERT_TRUE(lines.waitFor(1));
    // The next rounds' pings fail as well, and say nothing more.
    for (int round = 0; round < 3; ++round) {
      heartbeat.runEnded(true);
      heartbeat.roundEnded();
    }
  }
  ASSERT_EQ(lines.said.size(), 1u);
  EXPECT_THAT(lines.said[0], HasSubstr("心跳未能送达 " + base + "/****："));
  EXPECT_THAT(lines.said[0], Not(HasSubstr("Tk9x")));
}

// A receiver that hangs must not pile pings up: the rounds that end meanwhile
// go as one ping, with all their failures.
TEST(Heartbeat, RoundsEndingWhileAPingHangsGoAsOne) {
  PingReceiver receiver;
  receiver.hold();
  {
    Heartbeat heartbeat(receiver.base() + "/hb", {});
    heartbeat.runEnded(true);
    heartbeat.roundEnded();
    ASSERT_TRUE(receiver.waitFor(1));  // and left hanging
    heartbeat.runEnded(true);
    heartbeat.runEnded(true);
    heartbeat.roundEnded();
    heartbeat.runEnded(false);
    heartbeat.runEnded(true);
    heartbeat.roundEnded();
    receiver.release();
    ASSERT_TRUE(receiver.waitFor(2));
  }
  EXPECT_THAT(failsOf(receiver.pings()), ElementsAre("1", "3"));
}

// More sites than run slots: the runs never pause, and the heartbeat must not
// fall silent for it.
TEST(Heartbeat, ARoundWithoutAPausePingsAtLeastEveryLongestRound) {
  PingReceiver receiver;
  std::atomic<Heartbeat::Clock::rep> ticks{0};
  const auto now = [&ticks] { return Heartbeat::Clock::time_point(Heartbeat::Clock::duration(ticks.load())); };
  const auto advance = [&ticks](std::chrono::minutes by) {
    ticks += std::chrono::duration_cast<Heartbeat::Clock::duration>(by).count();
  };
  {
    Heartbeat heartbeat(receiver.base() + "/hb", {}, Heartbeat::timeLimit, now);
    heartbeat.runEnded(true);
    advance(Heartbeat::longestRound - std::chrono::minutes(1));
    heartbeat.runEnded(false);
    EXPECT_TRUE(receiver.pings().empty());
    advance(std::chrono::minutes(1));
    heartbeat.runEnded(true);  // the longest round has passed: ping now
    ASSERT_TRUE(receiver.waitFor(1));
    advance(std::chrono::minutes(3));
    heartbeat.runEnded(true);
    heartbeat.roundEnded();  // the pause comes: its ping counts from the last one
    ASSERT_TRUE(receiver.waitFor(2));
  }
  EXPECT_THAT(failsOf(receiver.pings()), ElementsAre("2", "1"));
}

TEST(Heartbeat, StartsFromNotifyIni) {
  struct Case {
    const char* notifyIni;
    bool starts;
    std::vector<std::string> said;
  } cases[] = {
      {"url = https://hooks.example/x\n", false, {}},
      {"heartbeat = https://hc-ping.com/0f3c-uuid\n", true, {}},
      {"[notify]\nheartbeat = https://hc-ping.com/0f3c-uuid\n", true, {}},
      // A channel's section has no heartbeat of its own.
      {"[wecom]\nheartbeat = https://hc-ping.com/0f3c-uuid\n", false, {}},
      {"heartbeat = hc-ping.com/0f3c-uuid\n", false, {"notify.ini 的 heartbeat 不是 http(s) 地址，不发送心跳"}},
  };
  for (const Case& c : cases) {
    testing::TempDirectory folder;
    std::ofstream(testing::pathFromUtf8(folder.file("notify.ini")), std::ios::binary) << c.notifyIni;
    Lines lines;
    EXPECT_EQ(Heartbeat::start(folder.path(), lines.report()) != nullptr, c.starts) << c.notifyIni;
    EXPECT_EQ(lines.said, c.said) << c.notifyIni;
  }
}

// 通知设置 rewrites the targets and the channels: the hand-written heartbeat stays.
TEST(Heartbeat, TheLineOutlivesTheNoticeSettingsSaves) {
  testing::TempDirectory folder;
  std::ofstream(testing::pathFromUtf8(folder.file("notify.ini")), std::ios::binary)
      << "url = https://hooks.example/old\nheartbeat = https://hc-ping.com/0f3c-uuid\n[bark]\nurl = https://api.day.app/K\n";
  std::string reason;
  ASSERT_TRUE(saveNoticeTargets(folder.path(), {"https://hooks.example/new", ""}, reason)) << reason;
  NoticeChannel wecom;
  wecom.kind = ChannelKind::wecom;
  wecom.url = "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k";
  ASSERT_TRUE(saveNotifyChannels(folder.path(), {wecom}, reason)) << reason;
  const NotifyFile file = readNotifyFile(folder.path());
  EXPECT_EQ(file.heartbeatUrl, "https://hc-ping.com/0f3c-uuid");
  EXPECT_EQ(file.targets.url, "https://hooks.example/new");
  ASSERT_EQ(file.channels.size(), 1u);
  EXPECT_EQ(file.channels[0].kind, ChannelKind::wecom);
}

}  // namespace
}  // namespace vexor
