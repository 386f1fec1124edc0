// 通知设置: where the failure and recovery notices go (notify.ini beside the
// settings file, shared with the runner), and a 测试 button that sends a
// test notice. The test runs off the GUI thread, so a target that hangs
// holds up nothing but its own answer.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "watch/site_notices.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vexor {

class NoticeDialog : public QDialog {
  Q_OBJECT
 public:
  // `background` runs a job on a worker thread of the window.
  using Background = std::function<void(std::function<void()> job)>;
  NoticeDialog(std::string settingsDirectory, Background background, QWidget* parent = nullptr);

  // The targets as they stand in the fields.
  NoticeTargets targets() const;

 private:
  void sendTest();
  void showTestResult(const std::vector<std::string>& problems);
  void saveAndClose();

  const std::string settingsDirectory_;
  const Background background_;
  QLineEdit* url_;
  QLineEdit* command_;
  QPushButton* test_;
  QLabel* result_;
};

}  // namespace vexor
