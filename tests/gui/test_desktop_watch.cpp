// What the desktop program keeps and tells beside its log pane: the daily
// log file, the failure notices with their settings dialog, and closing with
// timers armed.
#include <QDate>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSystemTrayIcon>

#include "fake_cms.h"
#include "gui_test_support.h"
#include "tests/notice_receiver.h"

namespace vexor::testing {
namespace {

using DesktopWatchTest = GuiTest;

QAction* menuCommand(QWidget& window, const QString& caption) {
  for (QAction* action : child<QMenu>(window, "右键")->actions())
    if (action->text() == caption) return action;
  ADD_FAILURE() << caption.toStdString();
  return nullptr;
}

QString todaysLogPath(const std::string& directory) {
  return QString::fromStdString(directory) + QStringLiteral("/logs/vexor-") +
         QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
}

QString readUtf8(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A site whose sign-in the fake CMS refuses, run from the main button.
class RefusedRunTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    SiteRecord record = site(QStringLiteral("测试站"), cms_.adminUrl(), 0, 10, "0#0");
    record.account = cms_.account();
    record.password = "wrong-password";
    writeSites({record});
  }
  void runRefusedSite(MainWindow& window) {
    siteList(window).topLevelItem(0)->setCheckState(0, Qt::Checked);
    mainButton(window).click();
    ASSERT_TRUE(waitFor([&] { return logText(window).contains(QStringLiteral("账号或密码错误")); }))
        << logText(window).toStdString();
    ASSERT_TRUE(waitFor([&] { return window.runControl().changeRunningCount(0) == 0; }));
  }
  fake::FakeCms cms_;
};

// Every line of the pane is in today's file, in the same order, with its
// full date and the same minute; the failure also goes to notify.ini's URL,
// with the CMS's reason.
TEST_F(RefusedRunTest, TheRunIsKeptInTodaysLogFileAndNoticed) {
  NoticeReceiver receiver;
  {
    QFile notify(QString::fromStdString(directory() + "/notify.ini"));
    ASSERT_TRUE(notify.open(QIODevice::WriteOnly));
    notify.write(("url = " + receiver.url() + "\n").c_str());
  }
  auto window = openWindow();
  ASSERT_TRUE(window);
  runRefusedSite(*window);

  ASSERT_TRUE(receiver.waitFor(1, std::chrono::seconds(15)));
  const auto notices = receiver.received();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].body.find(R"("event":"failure")"), std::string::npos) << notices[0].body;
  EXPECT_NE(notices[0].body.find(R"("error":"测试站，登录失败！账号或密码错误")"), std::string::npos)
      << notices[0].body;
  EXPECT_EQ(notices[0].body.find("wrong-password"), std::string::npos);

  const QStringList pane = logText(*window).split('\n');
  const QStringList kept = readUtf8(todaysLogPath(directory())).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(kept.size(), pane.size()) << readUtf8(todaysLogPath(directory())).toStdString();
  const QRegularExpression paneLine(QStringLiteral("^(\\d\\d)/(\\d\\d) (\\d\\d:\\d\\d) (.*)$"));
  const QRegularExpression keptLine(QStringLiteral("^\\d{4}-(\\d\\d)-(\\d\\d) (\\d\\d:\\d\\d):\\d\\d (.*)$"));
  for (qsizetype k = 0; k < pane.size(); ++k) {
    const auto shown = paneLine.match(pane[k]);
    const auto written = keptLine.match(kept[k]);
    ASSERT_TRUE(shown.hasMatch() && written.hasMatch()) << pane[k].toStdString() << " | " << kept[k].toStdString();
    EXPECT_EQ(written.captured(4), shown.captured(4));
    EXPECT_EQ(written.captured(1) + written.captured(2), shown.captured(1) + shown.captured(2));
  }
  // The list's search matches whole lines.
  EXPECT_TRUE(kept.contains(QRegularExpression(QStringLiteral(".* 【测试站】登录失败，错误：账号或密码错误"))));
}

TEST_F(RefusedRunTest, AnUnwritableLogFolderIsSaidOnceAndThePaneGoesOn) {
  QFile blocker(QString::fromStdString(directory() + "/logs"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
  blocker.close();
  auto window = openWindow();
  ASSERT_TRUE(window);
  runRefusedSite(*window);
  const QString pane = logText(*window);
  EXPECT_EQ(pane.count(QStringLiteral("日志文件无法写入：")), 1) << pane.toStdString();
  EXPECT_TRUE(pane.contains(QStringLiteral("【测试站】登录失败，错误：账号或密码错误")));
}

TEST_F(DesktopWatchTest, OpenLogFolderOpensTheLogsBesideTheSettings) {
  auto window = openWindow();
  ASSERT_TRUE(window);
  menuCommand(*window, QStringLiteral("打开日志文件夹"))->trigger();
  ASSERT_EQ(prompts_.opened.size(), 1u);
  EXPECT_EQ(prompts_.opened[0], QUrl::fromLocalFile(QString::fromStdString(directory() + "/logs")));
}

// The test button against real receivers: its answer, and a receiver that
// takes its time never holds up the dialog. 确定 keeps the targets.
TEST_F(DesktopWatchTest, NoticeSettingsTestButtonSendsATestNotice) {
  NoticeReceiver accepting, refusing(500), slow(200, std::chrono::milliseconds(2500));
  auto window = openWindow();
  ASSERT_TRUE(window);
  const struct {
    std::string url;
    QString result;  // how the result label starts
    QString detail;  // what else it says
  } cases[] = {
      {accepting.url(), QStringLiteral("测试通知已发送。"), {}},
      {refusing.url() + "?token=t0ken", QStringLiteral("测试通知未送达："), QStringLiteral("not delivered: 500")},
      {"ftp://127.0.0.1/hook", QStringLiteral("测试通知未送达："), QStringLiteral("not an http(s) address")},
      {slow.url(), QStringLiteral("测试通知已发送。"), {}},
  };
  const bool shown = withModal([&] { menuCommand(*window, QStringLiteral("通知设置…"))->trigger(); },
                               [&](QWidget& dialog) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("通知设置"));
    auto* url = child<QLineEdit>(dialog, "通知网址");
    auto* test = child<QPushButton>(dialog, "测试");
    auto* result = child<QLabel>(dialog, "测试结果");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.url);
      url->setText(QString::fromStdString(c.url));
      QElapsedTimer clicked;
      clicked.start();
      test->click();
      EXPECT_LT(clicked.elapsed(), 1000);  // delivery is off the GUI thread
      EXPECT_FALSE(test->isEnabled());
      ASSERT_TRUE(waitFor([&] { return test->isEnabled(); }, 20000));
      EXPECT_TRUE(result->text().startsWith(c.result)) << result->text().toStdString();
      EXPECT_TRUE(result->text().contains(c.detail)) << result->text().toStdString();
      EXPECT_FALSE(result->text().contains(QStringLiteral("t0ken")));
    }
    url->setText(QString::fromStdString(accepting.url()));
    child<QLineEdit>(dialog, "通知命令")->setText(QStringLiteral("logger -t vexor"));
    auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    ok->click();
  });
  ASSERT_TRUE(shown);
  ASSERT_EQ(accepting.received().size(), 1u);
  EXPECT_NE(accepting.received()[0].body.find(R"("event":"test")"), std::string::npos);
  EXPECT_EQ(slow.received().size(), 1u);
  EXPECT_EQ(refusing.received().size(), 1u);
  const QString saved = readUtf8(QString::fromStdString(directory() + "/notify.ini"));
  EXPECT_EQ(saved, QString::fromStdString("url = " + accepting.url() + "\ncommand = logger -t vexor\n"));
}

// Without a system tray (the offscreen test platform has none) closing stops
// everything as before; with one, the operator is asked and the window hides.
// With a tray the question offers to go on there; without one it asks
// whether to stop the timers, and a No keeps the window and its timers.
TEST_F(DesktopWatchTest, ClosingWithTimersArmedAsksFirst) {
  writeSites({site(QStringLiteral("定时站"), "http://127.0.0.1:9/admin.php", 1, 30)});
  auto window = openWindow();
  ASSERT_TRUE(window);
  window->runControl().runningFlag = 1;
  window->runControl().setSiteTimer(window->runHost(), 1, 30 * 60000);
  ASSERT_TRUE(waitFor([&] { return activeTimersWithInterval(*window, 30 * 60000) == 1; }));
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    prompts_.answerOk = true;
    window->close();
    QCoreApplication::processEvents();
    ASSERT_EQ(prompts_.questions.size(), 1u);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(activeTimersWithInterval(*window, 30 * 60000), 1);  // still running, in the tray
    return;
  }
  prompts_.answerOk = false;
  window->close();
  QCoreApplication::processEvents();
  ASSERT_EQ(prompts_.questions.size(), 1u);
  EXPECT_TRUE(prompts_.questions[0].second.contains(QStringLiteral("关闭窗口将停止它们")));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(activeTimersWithInterval(*window, 30 * 60000), 1);
  prompts_.answerOk = true;
  window->close();
  QCoreApplication::processEvents();
  EXPECT_EQ(prompts_.questions.size(), 2u);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(activeTimersWithInterval(*window, 30 * 60000), 0);

  auto idle = openWindow();  // nothing armed: no question
  ASSERT_TRUE(idle);
  idle->close();
  EXPECT_EQ(prompts_.questions.size(), 2u);
  EXPECT_FALSE(idle->isVisible());
}

}  // namespace
}  // namespace vexor::testing
