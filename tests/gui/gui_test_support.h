// What every GUI test needs: a QApplication, a temp settings file, a window
// built on it, answers for its message boxes, and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "app/gui/main_window.h"
#include "app/gui/prompter.h"
#include "app/gui/qt_text.h"

namespace vexor::testing {

// Records every message box and browser launch instead of showing them.
class RecordingPrompter : public Prompter {
 public:
  void inform(QWidget*, const QString& text) override { messages.push_back(text); }
  bool confirm(QWidget*, const QString& caption, const QString& text) override {
    questions.push_back({caption, text});
    return answerOk;
  }
  void openUrl(const QUrl& url) override { opened.push_back(url); }
  QString chooseFile(QWidget*, const QString& caption, bool forSaving) override {
    chosen.push_back({caption, forSaving});
    return fileToChoose;
  }

  bool answerOk = true;
  std::vector<QString> messages;
  std::vector<std::pair<QString, QString>> questions;
  std::vector<QUrl> opened;
  QString fileToChoose;  // what every file chooser answers
  std::vector<std::pair<QString, bool>> chosen;
};

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string settingsPath() const;
  std::string directory() const;
  // Writes the settings file as given (UTF-8 source, stored as GBK).
  void writeSettings(const QString& content);
  void writeSites(const SiteTable& table);
  // A window on the temp settings, started; null (with a failure) if it would not start.
  std::unique_ptr<MainWindow> openWindow();

  QTemporaryDir dir_;
  RecordingPrompter prompts_;
};

SiteRecord site(const QString& remark, const std::string& address = "http://127.0.0.1:9/admin.php",
                int timerEnabled = 0, int timerMinutes = 10, const std::string& sources = {});

template <class Widget>
Widget* child(QWidget& window, const char* name) {
  auto* found = window.findChild<Widget*>(QString::fromUtf8(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

QTreeWidget& siteList(QWidget& window);
QPushButton& mainButton(QWidget& window);
QString logText(QWidget& window);
// Closes the window, waits for its runs and workers to end, and frees it.
void closeWhenRunsEnd(std::unique_ptr<MainWindow>& window);
// Processes events until `done` holds or `ms` pass; true when it held.
bool waitFor(const std::function<bool()>& done, int ms = 15000);
// Calls `open`, which shows a modal window, and hands that window to `drive`;
// a window `drive` leaves open is rejected. False when no window showed.
bool withModal(const std::function<void()>& open, const std::function<void(QWidget&)>& drive);
// The window's site timers that are running with this interval.
int activeTimersWithInterval(QWidget& window, int intervalMs);

// Why the designed window sizes cannot be checked here, or empty. Under Wine
// the test platform finds no CJK font, so Chinese captions are measured in a
// fallback far wider than any real font and the windows open wider to fit
// them; scripts/windows/gui-test.sh checks the sizes on a real window there.
std::string designedSizesUncheckable();

}  // namespace vexor::testing
