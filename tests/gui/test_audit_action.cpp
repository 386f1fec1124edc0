// The desktop's audit: 核对漏采 on the marked sites, and 采集后核对补采
// after each collection, against the fake CMS.
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <gmock/gmock.h>

#include "fake_cms.h"
#include "app/gui/history_window.h"
#include "cms/cms_admin_client.h"
#include "gui_test_support.h"
#include "text/text_convert.h"

namespace vexor::testing {
namespace {

// Runs the desktop window against a fake CMS held by the fixture and judges an audit by the log
// line it writes and by the CMS's library afterwards. SetUp prepares one station with three videos
// and one marked site whose timer is off, so a run starts only when a test triggers it. Each test
// first makes the library or the collection fall short, then expects the audit to count and fill
// exactly that gap.
class AuditActionTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // The station file and the site settings must be on disk before openWindow, which builds the
    // window from them.
    QFile stations(QString::fromStdString(directory() + "/stations.txt"));
    ASSERT_TRUE(stations.open(QIODevice::WriteOnly));
    stations.write(QStringLiteral("站A|%1\r\n").arg(QString::fromStdString(cms_.stationUrl(0))).toUtf8());
    stations.close();
    fake::StationCatalog catalog;
    // The videos are stamped 60, 120 and 180 before the CMS's own clock, so all three fall within
    // the 24 hours the audit reports on.
    for (int k = 1; k <= 3; ++k) catalog.videos.push_back({k, "影片" + std::to_string(k), 101, cms_.now() - k * 60});
    cms_.setStationCatalog(0, catalog);
    cms_.site().addSource("站A", cms_.stationUrl(0));
    CmsAdminClient client;
    Text error;
    ASSERT_TRUE(client.login(cms_.adminUrl(), cms_.account(), cms_.password()));
    ASSERT_TRUE(client.bindCategories(cms_.stationUrl(0), utf8ToText("电影=电影"), error));
    SiteRecord record = site(QStringLiteral("主站"), cms_.adminUrl(), 0, 10, "0#0");
    record.account = cms_.account();
    record.password = cms_.password();
    writeSites({record});
    window_ = openWindow();
    ASSERT_TRUE(window_);
    siteList(*window_).topLevelItem(0)->setCheckState(0, Qt::Checked);
  }
  void TearDown() override {
    closeWhenRunsEnd(window_);
    GuiTest::TearDown();
  }
  // A change of 0 leaves the running count as it is and just returns it.
  bool runsEnded() { return window_->runControl().changeRunningCount(0) == 0; }

  fake::FakeCms cms_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(AuditActionTest, TheMenuAuditsTheMarkedSitesWithoutCollecting) {
  // One of the three published videos is already in the library, so the audit should report 3 - 1
  // = 2 missing and add 2.
  cms_.site().addLibraryVideo({"影片1", 1, cms_.now()});
  QAction* audit = nullptr;
  for (QAction* action : child<QMenu>(*window_, "右键")->actions())
    if (action->text() == QStringLiteral("核对漏采")) audit = action;
  ASSERT_TRUE(audit);

  audit->trigger();

  const QString line =
      QStringLiteral("【主站】核对【站A】24小时：发布3条，已绑定分类3条，站内已有1条，漏采2条，补采新增2条");
  ASSERT_TRUE(waitFor([&] { return logText(*window_).contains(line); })) << logText(*window_).toStdString();
  // The checks below need a finished run: a log line still to come could make the absence check
  // pass too early.
  ASSERT_TRUE(waitFor([&] { return runsEnded(); }));
  EXPECT_FALSE(logText(*window_).contains(QStringLiteral("正在采集")));
  EXPECT_EQ(cms_.site().library().size(), 3u);

  // The history window shows the day's missing and repaired.
  siteList(*window_).setCurrentItem(siteList(*window_).topLevelItem(0));
  for (QAction* action : child<QMenu>(*window_, "右键")->actions())
    if (action->text() == QStringLiteral("历史记录…")) action->trigger();
  auto* history = window_->findChild<HistoryWindow*>();
  // The null check comes first, so a window that never opened fails here instead of being
  // dereferenced.
  ASSERT_TRUE(history && waitFor([&] { return history->isLoaded(); }));
  EXPECT_THAT(child<QLabel>(*history, "核对记录")->text().toStdString(),
              ::testing::EndsWith(" 漏采2条，补采2条"));
  history->close();
}

TEST_F(AuditActionTest, TheOptionAuditsEachSiteAfterItsCollection) {
  // Collection leaves out video 2 and stores the other two, so the audit that follows finds 2
  // present, 1 missing and adds 1.
  cms_.site().dropFromCollection(2);
  auto* option = child<QCheckBox>(*window_, "选择框10");
  ASSERT_EQ(option->text(), QStringLiteral("采集后核对补采"));
  option->setChecked(true);

  mainButton(*window_).click();

  const QString line =
      QStringLiteral("【主站】核对【站A】24小时：发布3条，已绑定分类3条，站内已有2条，漏采1条，补采新增1条");
  ASSERT_TRUE(waitFor([&] { return logText(*window_).contains(line); })) << logText(*window_).toStdString();
  EXPECT_LT(logText(*window_).indexOf(QStringLiteral("采集【站A】资源站成功。")), logText(*window_).indexOf(line));
}

}  // namespace
}  // namespace vexor::testing
