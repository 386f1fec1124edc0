// The desktop program's daily digest: a window opened after the digest time
// with yesterday's unsent sends it at once, to the channels of notify.ini
// that take it, and the next window of that day does not send it again.
#include <QDate>
#include <fstream>

#include "gui_test_support.h"
#include "memory/collection_history.h"
#include "tests/notice_receiver.h"
#include "watch/digest_schedule.h"

namespace vexor::testing {
namespace {

using DigestTimerTest = GuiTest;

TEST_F(DigestTimerTest, AWindowOpenedAfterTheTimeSendsYesterdaysOnce) {
  NoticeReceiver receiver;
  writeSites({site(QStringLiteral("主站"), "http://a.example/admin.php", 0, 10, "0#0")});
  // Midnight has always passed: the digest is due the moment the window opens.
  std::ofstream(directory() + "/notify.ini") << "digest = 00:00\n[url]\nurl = " << receiver.url() << "\n";
  const std::string yesterday =
      QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  {
    auto window = openWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitFor([&] { return !receiver.received().empty(); }));
    const std::string body = receiver.received()[0].body;
    EXPECT_NE(body.find(R"("day":")" + yesterday + "\""), std::string::npos) << body;
    EXPECT_NE(body.find("【主站】没有采集"), std::string::npos) << body;
    const QString sent = QStringLiteral("日报（%1）已发送到 url").arg(QString::fromStdString(yesterday));
    EXPECT_TRUE(waitFor([&] { return logText(*window).contains(sent); })) << logText(*window).toStdString();
  }
  auto again = openWindow();
  ASSERT_TRUE(again);
  QTest::qWait(1500);
  EXPECT_EQ(receiver.received().size(), 1u);
}

// An empty piece in the stored list has no row: the digest counts the sites
// the list shows, as the runner does, with no nameless line.
TEST_F(DigestTimerTest, TheDigestCountsTheSitesTheListShows) {
  NoticeReceiver receiver;
  writeSettings(QStringLiteral("[CONFIG]\r\nsites=主站|http://a.example/admin.php|admin||0#0|0|10$$$$"
                               "副站|http://b.example/admin.php|admin||0#0|0|10\r\n"));
  std::ofstream(directory() + "/notify.ini") << "digest = 00:00\n[url]\nurl = " << receiver.url() << "\n";
  auto window = openWindow();
  ASSERT_TRUE(window);
  ASSERT_EQ(siteList(*window).topLevelItemCount(), 2);
  ASSERT_TRUE(waitFor([&] { return !receiver.received().empty(); }));
  const std::string body = receiver.received()[0].body;
  EXPECT_NE(body.find("合计：2个站点"), std::string::npos) << body;
  EXPECT_EQ(body.find("【】"), std::string::npos) << body;
  EXPECT_NE(body.find("【副站】没有采集"), std::string::npos) << body;
}

// A bot that refuses: the log says when it is tried again, the day stays
// unsent, and a window opened meanwhile keeps that pace.
TEST_F(DigestTimerTest, ARefusedDigestStaysUnsentAndTheLogSaysWhenItIsTriedAgain) {
  NoticeReceiver refusing(503);
  writeSites({site(QStringLiteral("主站"), "http://a.example/admin.php", 0, 10, "0#0")});
  std::ofstream(directory() + "/notify.ini") << "digest = 00:00\n[url]\nurl = " << refusing.url() << "\n";
  const std::string yesterday =
      QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  {
    auto window = openWindow();
    ASSERT_TRUE(window);
    const QString later = QStringLiteral("日报（%1）没有渠道收下，5分钟后再试").arg(QString::fromStdString(yesterday));
    EXPECT_TRUE(waitFor([&] { return logText(*window).contains(later); })) << logText(*window).toStdString();
  }
  EXPECT_EQ(DigestClaims(directory()).lastSentDay(localDate(Clock::now())), "");
  auto again = openWindow();
  ASSERT_TRUE(again);
  QTest::qWait(1500);
  EXPECT_EQ(refusing.received().size(), 1u);
}

}  // namespace
}  // namespace vexor::testing
