// One notice channel's fields in a small dialog of 通知设置: those its kind
// has, secrets (signing secrets, the bot token, the mail password) masked.
#pragma once

#include <QDialog>

#include "watch/notice_channels.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QSpinBox;

namespace vexor {

class ChannelEditor : public QDialog {
  Q_OBJECT
 public:
  ChannelEditor(const NoticeChannel& channel, QWidget* parent = nullptr);
  // The channel as the fields stand.
  NoticeChannel channel() const;

 private:
  void acceptIfUsable();

  const ChannelKind kind_;
  // Kept as it was while no new secret is typed (see NoticeChannel).
  const std::string unopenedSecret_;
  QFormLayout* form_;
  QLineEdit *name_, *url_, *command_, *secret_, *chat_, *api_;
  QLineEdit *server_, *account_, *password_, *from_, *to_;
  QSpinBox* port_;
  QComboBox* security_;
  QCheckBox *onFailure_, *onRecovery_, *onDigest_;
};

// How the dialog names a kind: "企业微信", "钉钉", ...
QString channelKindTitle(ChannelKind kind);

}  // namespace vexor
