// The site menu's actions on the selected rows: the deletion with its
// confirmation and the list kept as it was, 立即运行 and 停止此站 through the
// run queue, and the address, admin, history and log of each selected site.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

#include "app/gui/history_window.h"
#include "app/gui/log_pane.h"
#include "app/gui/selection_actions.h"
#include "app/gui/site_list.h"
#include "fake_cms_sites.h"
#include "pipeline/run_identity.h"
#include "gui_test_support.h"

namespace vexor::testing {
namespace {

const std::string gated = "http://guard:s3cret@127.0.0.1:9/admin.php";

class SelectionActionsTest : public GuiTest {
 protected:
  void TearDown() override {
    closeWhenRunsEnd(window_);
    cms_.reset();
    GuiTest::TearDown();
  }
  void open() {
    window_ = openWindow();
    ASSERT_TRUE(window_);
  }
  // Sites on the fake CMS, each answering after `delayMs`, on their timers.
  void openOnFakeCms(int sites, int delayMs) {
    SiteTable table;
    cms_ = fakeCmsWithSites(sites, delayMs, 1, table);
    writeSites(table);
    open();
  }
  QAction* command(const QString& caption) {
    for (QAction* action : child<QMenu>(*window_, "右键")->actions())
      if (action->text() == caption) return action;
    ADD_FAILURE() << caption.toStdString();
    return nullptr;
  }
  void select(std::initializer_list<int> rows) {
    QTreeWidget& list = siteList(*window_);
    list.clearSelection();
    for (int row : rows) list.topLevelItem(row)->setSelected(true);
  }
  QString rowText(int row, int column = 0) { return siteList(*window_).topLevelItem(row)->text(column); }
  bool queued(int row) { return rowText(row, collectStatusColumn) == QStringLiteral("排队中"); }
  int running() { return window_->runControl().changeRunningCount(0); }
  int loginRequests(int k) { return int(cms_->site(k).requests("/admin/index/login.html").size()); }
  QByteArray fileBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  void setRunSlots(const QString& typed) {
    auto* limit = child<QLineEdit>(*window_, "同时运行");
    limit->setText(typed);
    emit limit->editingFinished();
  }

  std::unique_ptr<fake::FakeCms> cms_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(SelectionActionsTest, DeletingThreeSelectedRowsAsksKeepsTheListAsItWasAndSaysWhatWent) {
  writeSites({site("甲站"), site("乙站"), site("丙站", gated), site("丁站"), site("戊站")});
  open();
  const QByteArray before = fileBytes(settingsPath());
  const std::string backup = SelectionActions::backupPath(settingsPath());
  EXPECT_TRUE(backup.ends_with("rROPvn28M.ini.bak"));
  select({0, 2, 4});

  prompts_.answerOk = false;
  command("删除站点")->trigger();
  ASSERT_EQ(prompts_.questions.size(), 1u);
  const QString question = prompts_.questions[0].second;
  EXPECT_TRUE(question.contains(QStringLiteral("3个站点"))) << question.toStdString();
  for (const char* named : {"【甲站】", "【丙站】http://****@127.0.0.1:9/admin.php", "【戊站】", "rROPvn28M.ini.bak"})
    EXPECT_TRUE(question.contains(QString::fromUtf8(named))) << named;
  EXPECT_FALSE(question.contains(QStringLiteral("s3cret")));
  EXPECT_EQ(siteList(*window_).topLevelItemCount(), 5);  // cancelled: nothing changed
  EXPECT_FALSE(QFile::exists(QString::fromStdString(backup)));

  prompts_.answerOk = true;
  command("删除站点")->trigger();
  ASSERT_EQ(siteList(*window_).topLevelItemCount(), 2);
  EXPECT_EQ(rowText(0), QStringLiteral("乙站"));
  EXPECT_EQ(rowText(1), QStringLiteral("丁站"));
  EXPECT_EQ(window_->store().size(), 2);
  EXPECT_EQ(fileBytes(backup), before);
  EXPECT_TRUE(waitFor([&] { return logText(*window_).contains(QStringLiteral("共删除3个站点")); }));
  const QString log = logText(*window_);
  for (const char* line : {"删除站点：【甲站】", "删除站点：【丙站】http://****@127.0.0.1:9/admin.php", "删除站点：【戊站】"})
    EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
  EXPECT_FALSE(log.contains(QStringLiteral("s3cret")));

  // Undone by hand, as the README says: the .bak put back in place.
  closeWhenRunsEnd(window_);
  ASSERT_TRUE(QFile::remove(QString::fromStdString(settingsPath())));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(backup), QString::fromStdString(settingsPath())));
  open();
  ASSERT_EQ(siteList(*window_).topLevelItemCount(), 5);
  EXPECT_EQ(window_->store().site(3)->address, gated);
}

// The selected sites run while they are deleted: their runs end, their ends
// land on no other row, and the site left keeps its own run and results.
TEST_F(SelectionActionsTest, DeletingRunningRowsEndsTheirRunsWithoutTouchingTheRest) {
  openOnFakeCms(3, 1200);
  for (int row = 0; row < 3; ++row) siteList(*window_).topLevelItem(row)->setCheckState(0, Qt::Checked);
  mainButton(*window_).click();
  ASSERT_TRUE(waitFor([&] { return running() == 3 && loginRequests(0) == 1 && loginRequests(2) == 1; }));
  select({0, 2});
  command("删除站点")->trigger();
  ASSERT_EQ(siteList(*window_).topLevelItemCount(), 1);
  EXPECT_EQ(window_->siteList().runState(0), SiteList::RunState::Running);
  ASSERT_TRUE(waitFor([&] { return running() == 0; }, 60000));
  QTest::qWait(100);
  EXPECT_EQ(window_->siteList().runState(0), SiteList::RunState::Idle);
  // Its own end's totals, once: the deleted runs' ends went nowhere.
  EXPECT_TRUE(siteList(*window_).topLevelItem(0)->toolTip(collectStatusColumn).startsWith(QStringLiteral("上次运行")));
  // Only the site left arms its timer; the deleted ones stopped.
  EXPECT_EQ(activeTimersWithInterval(*window_, 600000), 1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(loginRequests(k), 1) << k;
  mainButton(*window_).click();
}

// 立即运行 from idle: the selected sites go through the queue (同时运行 1)
// and arm no timer; 停止此站 takes a waiting one out and stops a running one.
TEST_F(SelectionActionsTest, RunNowAndStopThisSiteGoThroughTheQueue) {
  openOnFakeCms(3, 1200);
  setRunSlots(QStringLiteral("1"));
  select({0, 1, 2});
  command("立即运行")->trigger();
  EXPECT_EQ(mainButton(*window_).text(), QStringLiteral("停止"));
  ASSERT_TRUE(waitFor([&] { return running() == 1 && queued(1) && queued(2); }));
  EXPECT_EQ(window_->siteList().runState(0), SiteList::RunState::Running);

  select({0});
  command("立即运行")->trigger();  // already running: said, not run twice
  select({1});
  command("停止此站")->trigger();
  EXPECT_FALSE(queued(1));
  EXPECT_TRUE(queued(2));
  select({0});
  command("停止此站")->trigger();
  EXPECT_TRUE(waitFor([&] {
    const QString log = logText(*window_);
    return log.contains(QStringLiteral("【站0】已在运行或排队中")) && log.contains(QStringLiteral("【站1】已移出排队")) &&
           log.contains(QStringLiteral("【站0】正在停止"));
  }));

  // The stopped run's slot goes to the site still waiting.
  ASSERT_TRUE(waitFor([&] { return loginRequests(2) == 1 && running() == 0; }, 60000));
  QTest::qWait(100);
  EXPECT_EQ(loginRequests(0), 1);
  EXPECT_EQ(loginRequests(1), 0);
  EXPECT_EQ(activeTimersWithInterval(*window_, 600000), 0);  // run by hand: no timer armed
  for (int row = 0; row < 3; ++row) EXPECT_EQ(window_->siteList().runState(row), SiteList::RunState::Idle) << row;
  select({2});
  command("停止此站")->trigger();
  EXPECT_TRUE(waitFor([&] { return logText(*window_).contains(QStringLiteral("【站2】没有在运行")); }));
  mainButton(*window_).click();
}

TEST_F(SelectionActionsTest, AddressAdminHistoryAndLogOfTheSelectedSites) {
  writeSites({site("甲站", "https://a.example/admin.php"), site("乙站"), site("丙站", gated)});
  open();
  for (QAction* action : child<QMenu>(*window_, "右键")->actions()) action->setEnabled(true);
  select({0, 2});
  command("复制地址")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("https://a.example/admin.php\nhttp://127.0.0.1:9/admin.php"));
  command("打开后台")->trigger();
  ASSERT_EQ(prompts_.opened.size(), 2u);
  EXPECT_EQ(prompts_.opened[0].toString(), QStringLiteral("https://a.example/admin.php"));
  EXPECT_EQ(prompts_.opened[1].toString(), QStringLiteral("http://127.0.0.1:9/admin.php"));
  command("查看历史")->trigger();
  EXPECT_EQ(window_->findChildren<HistoryWindow*>().size(), 2);
  window_->logPane().append(QStringLiteral("01/05 09:00 【丙站】，正在登录..."));
  command("查看日志")->trigger();
  // The first selected site's lines alone.
  EXPECT_EQ(window_->logPane().shownSite(), toQString(siteKey(site("甲站", "https://a.example/admin.php"))));
  EXPECT_FALSE(window_->logPane().shownText().toPlainText().contains(QStringLiteral("【丙站】")));
  EXPECT_FALSE(logText(*window_).contains(QStringLiteral("s3cret")));
}

}  // namespace
}  // namespace vexor::testing
