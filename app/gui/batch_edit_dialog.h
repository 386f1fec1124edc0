// 批量修改…: one change of the sources and the timer for every marked site.
// Shows and checks; the main window applies the change and saves once.
#pragma once

#include <QDialog>

#include "sites/presets.h"
#include "sites/site_batch.h"

class QComboBox;
class QLineEdit;

namespace vexor {

class BatchEditDialog : public QDialog {
  Q_OBJECT
 public:
  BatchEditDialog(const Presets& presets, int siteCount, QWidget* parent = nullptr);

  // The change the operator chose; valid once the dialog is accepted.
  const BatchEdit& edit() const { return edit_; }

 private:
  void checkAndAccept();

  QComboBox* sourceAction_;
  QComboBox* station_;
  QComboBox* range_;
  QComboBox* timerAction_;
  QLineEdit* minutes_;
  BatchEdit edit_;
};

}  // namespace vexor
