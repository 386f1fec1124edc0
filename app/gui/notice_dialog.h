// 通知设置: where the failure and recovery notices go (notify.ini beside the
// settings file, shared with the runner): the JSON URL and the command, and a
// list of channels (group bots, Telegram, Bark, mail) added, edited and
// removed one by one. 测试 sends a test message everywhere and shows each
// service's answer. The test runs off the GUI thread, so a target that hangs
// holds up nothing but its own answer.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "watch/site_notices.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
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
  // The channels as they stand in the list.
  const std::vector<NoticeChannel>& channels() const { return channels_; }

 private:
  void sendTest();
  void showTestResult(const std::vector<std::string>& problems, const std::vector<ChannelResult>& results);
  void saveAndClose();
  void addChannel();
  void editChannel();
  void removeChannel();
  void showChannels(int current);

  const std::string settingsDirectory_;
  const Background background_;
  std::vector<NoticeChannel> channels_;
  QLineEdit* url_;
  QLineEdit* command_;
  QListWidget* channelList_;
  QComboBox* newKind_;
  QPushButton *add_, *edit_, *remove_;
  QPushButton* test_;
  QLabel* result_;
};

}  // namespace vexor
