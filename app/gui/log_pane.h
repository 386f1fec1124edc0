// The window's log pane: the last lines up to a bound, so a week of many
// sites does not pile up in memory (the daily log file keeps them all; once
// lines are dropped the pane's first line says where it is), each line with
// the site whose run wrote it; 只看此站 shows one site's lines, today's from
// the daily file included; and a find field (Ctrl+F anywhere in the window,
// Enter forward, Shift+Enter back) that says which match of how many it is on.
#pragma once

#include <QString>
#include <QWidget>
#include <deque>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;

namespace vexor {

class LogPane : public QWidget {
  Q_OBJECT
 public:
  static constexpr int defaultBound = 20000;

  // One line and where it came from: the site's key (siteKey, empty for a
  // line of no site's run) and its place in the daily file (0: not written).
  struct Line {
    QString text;
    QString site;
    QString logFile;
    int logLine = 0;
  };

  explicit LogPane(QWidget* parent = nullptr);

  // Lines joined by '\n', as one append; they are of no site.
  void append(const QString& lines);
  void append(const std::vector<Line>& lines);
  void setBound(int lines);
  // Where the daily log files are: named in the first line once lines are
  // dropped, and read for a site's earlier lines of today.
  void setWholeLogFolder(const QString& folder) { folder_ = folder; }
  QPlainTextEdit& text() { return *text_; }
  // What is shown now: every line, or one site's.
  QPlainTextEdit& shownText();

  // The sites 只看此站 offers: each key and how the choice names it.
  void setSites(const std::vector<std::pair<QString, QString>>& sites);
  // Only that site's lines, today's from the daily file first; an empty key
  // shows every line again.
  void showSiteLog(const QString& siteKey);
  QString shownSite() const { return site_; }

  // The next (previous) match of the find field's text after (before) the
  // cursor, going round at the end; false when the text shown has none.
  bool findNext();
  bool findPrevious();

 private:
  struct Origin {
    QString site;
    QString logFile;
    int logLine = 0;
  };

  void dropOldest();
  bool find(bool forward);
  void showSiteLines();

  QPlainTextEdit* text_;
  QPlainTextEdit* siteText_;
  QStackedWidget* views_;
  QComboBox* sites_;
  QLabel* siteProblem_;
  QLineEdit* find_;
  QLabel* findResult_;
  QWidget* findRow_;
  QString folder_;
  QString site_;  // shown alone; empty for every line
  std::deque<Origin> origins_;  // one for each line of text_ after the dropped-lines notice
  int bound_ = defaultBound;
  bool dropped_ = false;
};

}  // namespace vexor
