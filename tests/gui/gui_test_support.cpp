/*
 * Gives each GUI test its own temporary settings and key, recorded answers in place of message
 * boxes, and helpers to drive a real main window. The fixture installs the shared settings before
 * a test and removes the prompter after it. The helpers run the Qt event loop while they wait, so
 * timers and queued calls go on in the test's own thread. The main function prepares the Qt
 * platform and font before any test runs.
 */
#include "gui_test_support.h"

#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QTimer>
#include <cstdlib>

#include "app/gui/program_font.h"
#include "http/http_request.h"
#include "sites/password_protect.h"
#include "tests/test_platform.h"

namespace vexor::testing {

void GuiTest::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  setPasswordKeyPath(dir_.filePath("key").toStdString());
  setEnvironment("VEXOR_UPDATE_URL", "");  // no update check unless a test asks for one
  setPrompter(&prompts_);
}

void GuiTest::TearDown() {
  // The prompter is a member of this fixture, so the global pointer must be cleared before the
  // fixture is destroyed.
  setPrompter(nullptr);
  cancelAllTransfers(false);
}

std::string GuiTest::settingsPath() const { return dir_.filePath("rROPvn28M.ini").toStdString(); }
std::string GuiTest::directory() const { return dir_.path().toStdString(); }

void GuiTest::writeSettings(const QString& content) {
  QFile file(QString::fromStdString(settingsPath()));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The file is opened without text mode, so the GBK bytes and line ends reach the disk unchanged.
  const Text gbk = toText(content);
  file.write(gbk.data(), qint64(gbk.size()));
}

void GuiTest::writeSites(const SiteTable& table) {
  SiteStore store(settingsPath());
  store.setTable(table);
  ASSERT_TRUE(store.saveSites()) << store.lastError();
}

std::unique_ptr<MainWindow> GuiTest::openWindow() {
  auto window = std::make_unique<MainWindow>(settingsPath(), directory());
  if (!window->start()) {
    // ASSERT macros need a void function, so the failure is recorded here and null is returned.
    ADD_FAILURE() << "the window would not start";
    return nullptr;
  }
  window->show();
  return window;
}

SiteRecord site(const QString& remark, const std::string& address, int timerEnabled,
                int timerMinutes, const std::string& sources) {
  SiteRecord record;
  record.remark = toText(remark);
  record.address = address;
  record.account = "admin";
  record.password = "secret";
  record.timerEnabled = timerEnabled;
  record.timerMinutes = timerMinutes;
  record.sources = sources;
  return record;
}

QTreeWidget& siteList(QWidget& window) { return *child<QTreeWidget>(window, "超级列表框1"); }
QPushButton& mainButton(QWidget& window) { return *child<QPushButton>(window, "按钮1"); }

QString logText(QWidget& window) {
  // Lets queued updates reach the log box before it is read.
  QCoreApplication::processEvents();
  return child<QPlainTextEdit>(window, "编辑框1")->toPlainText();
}

bool waitFor(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }

// A modal dialog usually blocks open() in its own event loop, so the timer is started first and
// fires inside that loop.
bool withModal(const std::function<void()>& open, const std::function<void(QWidget&)>& drive) {
  bool shown = false;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    // Stopped before drive runs, or events processed there could call drive a second time.
    poll.stop();
    shown = true;
    drive(*modal);
    if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog->isVisible()) dialog->reject();
  });
  poll.start();
  open();
  poll.stop();
  return shown;
}

void closeWhenRunsEnd(std::unique_ptr<MainWindow>& window) {
  if (window) {
    window->close();
    // Adding 0 reads the running count without changing it. Each wait ends after 30 seconds at the
    // latest, and the window is freed even then.
    waitFor([&] { return window->runControl().changeRunningCount(0) <= 0; }, 30000);
    waitFor([&] { return !window->hasLiveWorkers(); }, 30000);
  }
  window.reset();
}

int activeTimersWithInterval(QWidget& window, int intervalMs) {
  int count = 0;
  for (const QTimer* timer : window.findChildren<QTimer*>()) {
    if (timer->isActive() && timer->interval() == intervalMs) ++count;
  }
  return count;
}

std::string designedSizesUncheckable() {
  if (runningUnderWine() && !QFontDatabase::families().contains(QStringLiteral("WenQuanYi Micro Hei")))
    return "no CJK font for the test platform under Wine";
  return {};
}

}  // namespace vexor::testing

int main(int argc, char** argv) {
  // Set before QApplication, which reads it when constructed. A value from the caller is kept;
  // otherwise no display is needed.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  vexor::useProgramFont(app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
