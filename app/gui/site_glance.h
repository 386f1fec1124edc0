// The site list's two columns after the status cells, 今日新增 and 上次成功,
// from the run memory's day totals, and the row's colour when a site failed
// its last run or added nothing for a while. Read off the GUI thread: every
// site at start, when the list changes and at midnight; after a run only that
// site's days, which the run has just added to. A memory that cannot be read
// leaves them empty.
#pragma once

#include <QObject>
#include <QTreeWidgetItem>
#include <map>
#include <memory>
#include <set>

#include "app/gui/gui_run_host.h"
#include "memory/collection_history.h"

class QTimer;

namespace vexor {

inline constexpr int addedTodayColumn = 9;
inline constexpr int lastCompleteColumn = 10;
// How many local days, today's included, the glance and the history window read.
inline constexpr int historyDays = 30;

// "MM/DD hh:mm" in local time, as the log's lines start.
QString shortTime(Clock::time_point time);

// A site-list row that sorts numbers as numbers and times by their sort key.
class SiteRow : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  static constexpr int sortRole = Qt::UserRole + 1;
  bool operator<(const QTreeWidgetItem& other) const override;
};

class SiteGlanceColumns : public QObject {
  Q_OBJECT
 public:
  // `staleHours`: no video added for that long turns a row amber.
  SiteGlanceColumns(QTreeWidget& list, std::shared_ptr<GuiRunHost> host, int staleHours,
                    QObject* parent);

  // Reads every site's glance again.
  void refresh();
  // How the site's run in this session went; it outranks what the memory
  // says of the site until the next run.
  void runEnded(const QTreeWidgetItem& row, bool failed, const QString& why);
  // What the last read of the memory reported, empty when it went well.
  QString problem() const { return problem_; }

  struct Glances {
    std::map<Text, SiteGlance> sites;
    // Each site's last run as the memory kept it (this program's or a runner's).
    std::map<Text, SiteResult> results;
    Text problem;
    Clock::time_point now;
  };

 private:
  void readPending();
  void apply(const Glances& glances);
  void armDayChange();

  QTreeWidget& list_;
  std::shared_ptr<GuiRunHost> host_;
  const int staleHours_;
  QTimer* dayChange_;
  Glances known_;  // every site's, as last read
  bool reading_ = false;
  bool readAll_ = false;          // waiting for the read in hand to end
  std::set<Text> pendingSites_;   // likewise, sites whose run ended
  QString problem_;
  std::map<QString, SiteResult> runFailed_;  // by address: this session's last run
};

}  // namespace vexor
