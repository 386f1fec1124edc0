// The sign-in verification code: the CMS's picture, a field for its digits,
// and 确定 / 换一张 / 跳过. Closing it any other way counts as 跳过.
// CodeAskPrompts shows the host's asks in such dialogs, one at a time, over
// the window without blocking it: runs and the log go on meanwhile.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

#include "cms/sign_in_guard.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vexor {

class GuiRunHost;

class VerifyCodeDialog : public QDialog {
  Q_OBJECT
 public:
  // The result of done() for 换一张, beside Accepted (确定) and Rejected (跳过).
  static constexpr int NewImage = 2;

  // `reason` is shown in red above the field when not empty.
  VerifyCodeDialog(const QString& remark, const QByteArray& image, const QString& reason,
                   QWidget* parent = nullptr);

  // The operator's answer, read once the dialog has finished.
  CodeAnswer answer() const;

 private:
  QLabel* picture_;
  QLineEdit* digits_;
  QPushButton* ok_;
};

class CodeAskPrompts : public QObject {
  Q_OBJECT
 public:
  CodeAskPrompts(std::shared_ptr<GuiRunHost> host, QWidget* window);

  // After the host's asks changed: closes the dialog of an ask released
  // meanwhile, and opens the oldest waiting one when none is open.
  void refresh();

 private:
  std::shared_ptr<GuiRunHost> host_;
  QWidget* window_;
  QPointer<VerifyCodeDialog> dialog_;
  int askId_ = 0;  // the ask the open dialog answers
};

}  // namespace vexor
