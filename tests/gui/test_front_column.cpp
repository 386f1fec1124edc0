// The desktop's part of the front-end watch: after a run the 前台 cell says
// what visitors get, 前台异常 shows the sites with a problem, and
// 接受前台变化 takes a change as the site's baseline.
#include <QComboBox>
#include <QFile>
#include <QMenu>
#include <QTreeWidget>

#include "app/gui/main_window.h"
#include "fake_cms.h"
#include "gui_test_support.h"

namespace vexor::testing {
namespace {

// The test drives one window over a two-site list: the first site signs in to the fake CMS, the
// second never runs and is there for the filter to hide. A run writes its front-end verdict into
// the column with this index, and the test reads that cell, its tooltip and the log. The first run
// has to come before the page is altered, since its result is what the later run is compared with.
constexpr int frontColumn = 12;

class FrontColumnTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    QFile stations(QString::fromStdString(directory() + "/stations.txt"));
    ASSERT_TRUE(stations.open(QIODevice::WriteOnly));
    stations.write(QStringLiteral("站A|%1\r\n").arg(QString::fromStdString(cms_.stationUrl(0))).toUtf8());
    stations.close();
    SiteRecord watched = site(QStringLiteral("主站"), cms_.adminUrl(), 0, 10, "0#0");
    watched.account = cms_.account();
    watched.password = cms_.password();
    writeSites({watched, site(QStringLiteral("别站"))});
    window_ = openWindow();
    ASSERT_TRUE(window_);
  }
  // Runs are let finish before the base fixture is torn down.
  void TearDown() override {
    closeWhenRunsEnd(window_);
    GuiTest::TearDown();
  }
  QTreeWidgetItem& row(int k) { return *siteList(*window_).topLevelItem(k); }
  // Runs the main site and waits until its front-end check has been shown.
  void runMainSite(const QString& expected) {
    // A verdict left by an earlier run would satisfy the wait below at once, so the cell is
    // emptied first.
    row(0).setText(frontColumn, QString());
    row(0).setCheckState(0, Qt::Checked);
    mainButton(*window_).click();
    EXPECT_TRUE(waitFor([&] { return row(0).text(frontColumn) == expected; })) << row(0).text(frontColumn).toStdString();
    mainButton(*window_).click();  // 停止
    // A click on a disabled button does nothing, so the next call could not start its run before
    // this.
    waitFor([&] { return mainButton(*window_).isEnabled(); });
  }
  QStringList shown() {
    QStringList remarks;
    for (int k = 0; k < siteList(*window_).topLevelItemCount(); ++k)
      if (!row(k).isHidden()) remarks << row(k).text(0);
    return remarks;
  }

  // Declared before window_ and so destroyed after it.
  fake::FakeCms cms_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(FrontColumnTest, TheCellSaysWhatVisitorsGetAndAcceptingClearsIt) {
  EXPECT_EQ(siteList(*window_).headerItem()->text(frontColumn), QStringLiteral("前台"));
  runMainSite(QStringLiteral("正常"));

  cms_.site().injectPhoneScript("https://x.example/a.js");
  runMainSite(QStringLiteral("被篡改"));
  EXPECT_EQ(row(0).toolTip(frontColumn), QStringLiteral("【主站】手机访问首页出现新的外部脚本：https://x.example/a.js"));
  child<QComboBox>(*window_, "状态筛选")->setCurrentText(QStringLiteral("前台异常"));
  EXPECT_EQ(shown(), QStringList{QStringLiteral("主站")});
  child<QComboBox>(*window_, "状态筛选")->setCurrentText(QStringLiteral("全部"));

  // The command is triggered without opening the menu, so its row is made current by hand.
  siteList(*window_).setCurrentItem(&row(0));
  bool found = false;
  for (QAction* action : child<QMenu>(*window_, "右键")->actions()) {
    if (action->text() != QStringLiteral("接受前台变化")) continue;
    found = true;
    action->trigger();
  }
  EXPECT_TRUE(found);
  // Read without a wait or a new run: accepting must change the cell within the trigger call.
  EXPECT_EQ(row(0).text(frontColumn), QStringLiteral("正常"));
  EXPECT_TRUE(logText(*window_).contains(QStringLiteral("【主站】已接受前台的变化作为新的基准")));
}

}  // namespace
}  // namespace vexor::testing
