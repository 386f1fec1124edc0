// The site list as the operator works it with many sites: the rows, the
// marks (kept by address beside the settings, so they outlast a restart),
// a filter field and a status choice above it that hide the rows they do not
// match, a check box in the first column's header, and a summary line. The
// summary's counts follow each row as its cells change, never by a rescan;
// marking all and the header box act on the rows shown.
#pragma once

#include <QHeaderView>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "sites/presets.h"
#include "sites/site_record.h"

class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QTimer;

namespace vexor {

class MarkHeader;

// The row's place in the list as loaded, which is the order runs queue in.
inline constexpr int listOrderColumn = 13;  // "序号"

class SiteList : public QWidget {
  Q_OBJECT
 public:
  enum class RunState { Idle, Queued, Running };
  // The status choice, in the order it offers them.
  enum StatusFilter { AllSites, FailedSites, RunningSites, NotRunSites, FrontProblemSites };

  // `marksPath`: the ini file the marks are kept in (beside the window sizes).
  explicit SiteList(QString marksPath, QWidget* parent = nullptr);
  // Writes marks changed since the last write.
  ~SiteList() override;

  QTreeWidget& tree() { return *tree_; }
  // Room beside the filter for the window's own fields.
  void addToFilterRow(QWidget* widget);

  // Rebuilds the rows of the entries that have one, marked as kept. Station
  // names come from `presets`, for the filter. Each row's 1-based site index.
  std::vector<int> fill(const SiteTable& table, const std::vector<bool>& hasRow, const Presets& presets);
  // A row as runs number them: the order of loading, whatever the sorting.
  QTreeWidgetItem* rowItem(int row) const;
  int rowCount() const { return int(rows_.size()); }
  std::vector<int> markedRows() const;
  // The site index of the current row, 0 without one.
  int selectedSiteIndex() const;
  // The selected rows that are shown, as runs number them, in that order.
  std::vector<int> selectedRows() const;

  // 全选, 全不选, 反选: the rows shown. 勾选失败的站点: the failed rows, and
  // only them; with none failed the marks stay. How many it marked.
  void markShown(bool on);
  void invertShown();
  int markFailed();

  // What a run is doing now; the status choice and the summary follow.
  void setRunState(int row, RunState state);
  void setFailed(int row, bool failed);
  RunState runState(int row) const;
  // The 前台 cell: 正常 or the problem, its lines in the tooltip.
  void setFrontState(int row, const QString& problem, const QString& details);

  QString summary() const;

  // How the log tells the row's site (siteKey: the address as shown, a
  // line break, the account); empty without the row.
  QString siteKeyOfRow(int row) const;
  // Every row's key and a caption for choosing it, in the list's order.
  std::vector<std::pair<QString, QString>> siteChoices() const;

 private:
  struct RowState {
    bool marked = false;
    bool failed = false;
    bool glanceFailed = false;  // as the glance last said
    bool shown = true;
    bool ranThisSession = false;
    RunState state = RunState::Idle;
    int addedToday = 0;
    bool frontProblem = false;
  };

  void rowChanged(QTreeWidgetItem* item);
  // Takes the row's counts out, changes its state, puts them back.
  void changeRow(int row, const std::function<void(RowState&)>& change);
  // Adds a row's counts (sign 1) or takes them out (-1).
  void recount(const RowState& state, int sign);
  bool matches(int row) const;
  void applyFilter();
  void showRowFilter(int row);
  void updateHeaderAndSummary();
  void rememberMarksSoon();
  void rememberMarks();
  void setMarks(const std::vector<int>& rows, bool on);
  int rowOf(const QTreeWidgetItem* item) const;
  bool eventFilter(QObject* watched, QEvent* event) override;

  const QString marksPath_;
  QLineEdit* filter_;
  QComboBox* status_;
  QLabel* summary_;
  QHBoxLayout* filterRow_;
  QFrame* separator_ = nullptr;  // before the first of the window's fields
  QTreeWidget* tree_;
  MarkHeader* header_;
  QTimer* saveMarks_;
  std::vector<QTreeWidgetItem*> rows_;
  std::vector<RowState> states_;
  bool filling_ = false;
  // The summary's counts, kept as rows change.
  int marked_ = 0, running_ = 0, failed_ = 0, addedToday_ = 0, queued_ = 0;
  int shown_ = 0, shownMarked_ = 0;
};

// The header of the list, with a check box in the first section that marks
// or clears every row shown; a click beside the box still sorts.
class MarkHeader : public QHeaderView {
  Q_OBJECT
 public:
  explicit MarkHeader(QWidget* parent);
  void setState(Qt::CheckState state);
  Qt::CheckState state() const { return state_; }
  // Where the box is drawn, in the header's viewport.
  QRect boxRect() const;

 signals:
  void toggled(bool on);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Qt::CheckState state_ = Qt::Unchecked;
  bool pressedOnBox_ = false;
};

}  // namespace vexor
