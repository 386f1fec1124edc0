// A whole run from the main button against the fake CMS, as the operator sees it.
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include "fake_cms.h"
#include "gui_test_support.h"
#include "memory/collection_history.h"
#include "memory/run_memory.h"
#include "sites/site_store.h"
#include "watch/digest_sending.h"
#include "text/text_convert.h"

namespace vexor::testing {
namespace {

using FullRunTest = GuiTest;

TEST_F(FullRunTest, MarkedSiteCollectsEveryStationAndLogsEachStep) {
  fake::FakeCmsOptions options;
  options.collectionPages = 3;
  fake::FakeCms cms(options);
  // The operator's own station table, next to the settings file.
  {
    QFile stations(QString::fromStdString(directory() + "/stations.txt"));
    ASSERT_TRUE(stations.open(QIODevice::WriteOnly));
    stations.write(QStringLiteral("站A|%1\r\n站B|%2\r\n")
                       .arg(QString::fromStdString(cms.stationUrl(0)),
                            QString::fromStdString(cms.stationUrl(1)))
                       .toUtf8());
  }
  SiteRecord record = site(QStringLiteral("测试站"), cms.adminUrl(), 0, 10, "0#0$1#2");
  record.account = cms.account();
  record.password = cms.password();
  writeSites({record});
  auto window = openWindow();
  ASSERT_TRUE(window);

  QTreeWidgetItem* row = siteList(*window).topLevelItem(0);
  row->setCheckState(0, Qt::Checked);
  // Slow pages, so the progress look can be seen while station A is collected.
  cms.site().setDelayMs(300);
  QString progressSeen;
  QTimer watch;
  QString pageCountSeen;  // the status cell once the CMS has told the page total
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (progressSeen.isEmpty()) progressSeen = row->toolTip(8);
    if (pageCountSeen.isEmpty() && row->text(8).contains('/')) pageCountSeen = row->text(8);
  });
  watch.start(20);
  mainButton(*window).click();
  ASSERT_TRUE(waitFor([&] { return logText(*window).contains(QStringLiteral("采集【站B】资源站")); }, 60000))
      << logText(*window).toStdString();
  ASSERT_TRUE(waitFor([&] { return window->runControl().changeRunningCount(0) == 0; }));
  watch.stop();
  logText(*window);

  EXPECT_EQ(row->text(4), QStringLiteral("成功"));
  EXPECT_EQ(row->text(6), QStringLiteral("站B"));
  EXPECT_EQ(row->text(7), QStringLiteral("全部"));
  EXPECT_EQ(row->text(8), QStringLiteral("完成"));
  // The page progress gives way to the run's totals, kept until the next run.
  // Stations 站A and 站B: three pages of three videos each, none bound.
  EXPECT_TRUE(waitFor([&] { return row->toolTip(8).startsWith(QStringLiteral("上次运行")); }))
      << row->toolTip(8).toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral(
                  "^上次运行 \\d\\d/\\d\\d \\d\\d:\\d\\d：新增0条，更新0条，无需更新0条，跳过18条（分类未绑定18条）\n"
                  "站A：完成\n站B：完成$"))
                  .match(row->toolTip(8))
                  .hasMatch())
      << row->toolTip(8).toStdString();
  EXPECT_TRUE(progressSeen.contains(QRegularExpression("\\d")))
      << progressSeen.toStdString();
  EXPECT_TRUE(QRegularExpression("^采集中 [23]/3$").match(pageCountSeen).hasMatch())
      << pageCountSeen.toStdString();
  EXPECT_EQ(cms.site().collectionPagesAsked(cms.stationUrl(0)), (std::vector<int>{1, 2, 3}));

  const QStringList lines = logText(*window).split('\n');
  const QStringList expected = {"【测试站】，正在登录...",      "【测试站】，登录成功。",
                                "正在获取【测试站】资源接口列表...", "获取【测试站】资源接口列表，成功。",
                                "正在采集【站A】资源站...",      "采集【站A】资源站成功。",
                                // No binding stage: every video's category is unbound.
                                "【站A】新增0条，更新0条，无需更新0条，跳过9条（分类未绑定9条）",
                                "正在采集【站B】资源站...",      "采集【站B】资源站成功。"};
  const QRegularExpression stamp("^\\d\\d/\\d\\d \\d\\d:\\d\\d (.*)$");
  QStringList messages;
  for (const QString& line : lines) {
    const auto match = stamp.match(line);
    EXPECT_TRUE(match.hasMatch()) << line.toStdString();
    messages << match.captured(1);
  }
  // In this order, with other lines (the settings path, registrations) between.
  qsizetype at = 0;
  for (const QString& message : expected) {
    at = messages.indexOf(message, at);
    EXPECT_GE(at, 0) << message.toStdString();
    if (at < 0) break;
  }

  // The run memory beside the settings file kept both stations' collections.
  RunMemory memory(directory() + "/vexor.db");
  Text problem;
  const auto rows = memory.collectionsSince({}, "", problem);
  ASSERT_EQ(rows.size(), 2u) << textToUtf8(problem);
  EXPECT_EQ(rows[0].stationName, toText("站A"));
  EXPECT_EQ(rows[0].hours, 24);
  EXPECT_EQ(rows[1].stationName, toText("站B"));
  EXPECT_EQ(rows[1].hours, 0);
  for (const CollectionRecord& row : rows) EXPECT_EQ(row.outcome, CollectionOutcome::complete);
}

// Five sites on the fake CMS, one with a wrong password: the desktop
// program's digest of the day names that one among the failed sites.
TEST_F(FullRunTest, ASiteRefusedAtSignInIsAFailedSiteInTheDesktopDigest) {
  fake::FakeCmsOptions options;
  options.siteCount = 5;
  options.collectionPages = 1;
  fake::FakeCms cms(options);
  {
    QFile stations(QString::fromStdString(directory() + "/stations.txt"));
    ASSERT_TRUE(stations.open(QIODevice::WriteOnly));
    stations.write(QStringLiteral("站A|%1\r\n").arg(QString::fromStdString(cms.stationUrl(0))).toUtf8());
  }
  SiteTable table;
  for (int k = 0; k < 5; ++k) {
    SiteRecord record = site(QStringLiteral("站%1").arg(k + 1), cms.adminUrl(k), 0, 10, "0#0");
    record.account = cms.account(k);
    record.password = k == 2 ? "wrong" : cms.password(k);
    table.push_back(record);
  }
  writeSites(table);
  auto window = openWindow();
  ASSERT_TRUE(window);
  for (int row = 0; row < 5; ++row) siteList(*window).topLevelItem(row)->setCheckState(0, Qt::Checked);
  mainButton(*window).click();
  ASSERT_TRUE(waitFor([&] { return logText(*window).count(QStringLiteral("】新增")) == 4; }, 60000))
      << logText(*window).toStdString();
  ASSERT_TRUE(waitFor([&] { return window->runControl().changeRunningCount(0) == 0; }));
  ASSERT_TRUE(logText(*window).contains(QStringLiteral("站3，登录失败！")));

  // What the window's digest timer reads: the memory beside the list, and the listed sites.
  SiteStore store(settingsPath());
  store.loadSites();
  RunMemory memory(RunMemory::pathBeside(settingsPath()));
  std::string problem;
  const std::string digest =
      digestOfDay(&memory, store.listedSites(), localDate(Clock::now()), problem).value().whole();
  EXPECT_EQ(problem, "");
  EXPECT_NE(digest.find("失败：1个站点\n【站3】采集1次，新增0条，更新0条，失败1次，最后原因：登录失败："),
            std::string::npos)
      << digest;
  EXPECT_NE(digest.find("合计：5个站点，"), std::string::npos) << digest;
  EXPECT_NE(digest.find("1个站点失败\n"), std::string::npos) << digest;
}

}  // namespace
}  // namespace vexor::testing
