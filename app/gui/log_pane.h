// The window's log pane: the last lines up to a bound, so a week of many
// sites does not pile up in memory (the daily log file keeps them all; once
// lines are dropped the pane's first line says where it is), and Ctrl+F to
// find text in it, so one site's lines can be followed.
#pragma once

#include <QWidget>

#include "text/gbk_text.h"

class QLineEdit;
class QPlainTextEdit;

namespace vexor {

class LogPane : public QWidget {
  Q_OBJECT
 public:
  static constexpr int defaultBound = 20000;

  explicit LogPane(QWidget* parent = nullptr);

  // Lines joined by '\n', as one append.
  void append(const QString& lines);
  void setBound(int lines);
  // Where the daily log files are, for the first line once lines are dropped.
  void setWholeLogFolder(const QString& folder) { folder_ = folder; }
  QPlainTextEdit& text() { return *text_; }

  // The next match of the find field's text after the cursor, from the top
  // when none is left; false when the pane has none.
  bool findNext();
  // Follows one site's lines (its key: pipeline/run_identity's siteKey). For
  // now by finding its remark in the pane, as lines do not yet carry their site.
  void showSiteLog(const Text& siteKey, const QString& remark = {});

 private:
  void dropOldest();

  QPlainTextEdit* text_;
  QLineEdit* find_;
  QWidget* findRow_;
  QString folder_;
  int bound_ = defaultBound;
  bool dropped_ = false;
};

}  // namespace vexor
