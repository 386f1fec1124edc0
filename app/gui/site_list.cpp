/*
 * Builds the site list with its filter row and checkable header, and keeps the marks, the filter
 * and the summary counts in step with the rows. rows_ and states_ run in parallel in load order,
 * whatever the sorting on screen. Cell edits arrive through itemChanged in rowChanged, while run,
 * failure and front states come through setters that use changeRow; both take a row's old counts
 * out and put the new ones in. Marks are written to the ini file by a zero-interval timer, and
 * fill reads them back when it rebuilds the rows.
 */
#include "app/gui/site_list.h"

#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QStyleOptionButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "app/gui/column_chooser.h"
#include "app/gui/qt_text.h"
#include "app/gui/site_glance.h"
#include "app/gui/widget_layout.h"
#include "pipeline/run_host.h"
#include "sites/address_credentials.h"

namespace vexor {

namespace {

// Positions in the header labels set in the constructor. The numbers left out belong to columns
// whose constants are defined elsewhere, such as addedTodayColumn (9) and lastCompleteColumn (10).
enum SiteColumn { RemarkColumn, AddressColumn, AccountColumn, PasswordColumn, MinutesColumn = 5, frontColumn = 12 };

// The load-order row of an item, whatever the sorting; the station names the filter reads.
constexpr int rowRole = Qt::UserRole + 2;
// Qt::UserRole itself holds the site index and the next number is SiteRow::sortRole, so the roles
// here start at + 2.
constexpr int stationsRole = Qt::UserRole + 3;

const QString marksGroup = QStringLiteral("marks");
const QString marksKey = QStringLiteral("sites");

// Cut in the middle, so the port and path at the end stay in sight.
class MiddleElided : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideMiddle;
  }
};

// How the glance says a row's last run failed.
bool failedByGlance(const QTreeWidgetItem& item) {
  // SiteGlanceColumns::apply writes this text. The station cell is asked because the collection
  // status cell keeps a tooltip of its own.
  return item.toolTip(stationColumn).startsWith(QStringLiteral("上次运行失败"));
}

}  // namespace

SiteList::SiteList(QString marksPath, QWidget* parent) : QWidget(parent), marksPath_(std::move(marksPath)) {
  filter_ = named(new QLineEdit, "筛选框");
  filter_->setPlaceholderText(QStringLiteral("筛选：备注、地址、资源站"));
  filter_->setClearButtonEnabled(true);
  status_ = named(new QComboBox, "状态筛选");
  // In the order of StatusFilter, because matches() switches on the bare index: 0 is 全部, 4 is
  // 前台异常.
  status_->addItems({QStringLiteral("全部"), QStringLiteral("失败"), QStringLiteral("运行中"),
                     QStringLiteral("未运行"), QStringLiteral("前台异常")});
  summary_ = namedLabel("列表摘要", QString());
  filterRow_ = new QHBoxLayout;
  filterRow_->setContentsMargins(0, 0, 0, 0);
  filterRow_->addWidget(atLeastWide(filter_, 180));
  filterRow_->addWidget(status_);
  filterRow_->addWidget(summary_, 1);

  tree_ = named(new QTreeWidget, "超级列表框1");
  header_ = new MarkHeader(tree_);
  // Set before the labels and widths, as the column widths live in the header and would go with
  // the old one.
  tree_->setHeader(header_);
  tree_->setRootIsDecorated(false);
  tree_->setUniformRowHeights(true);
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->setHeaderLabels({QStringLiteral("网站备注"), QStringLiteral("网站地址"), QStringLiteral("网站账号"),
                          QStringLiteral("网站密码"), QStringLiteral("登录状态"), QStringLiteral("采集分钟"),
                          QStringLiteral("采集目标"), QStringLiteral("采集类型"), QStringLiteral("采集状态"),
                          QStringLiteral("今日新增"), QStringLiteral("上次成功"), QStringLiteral("下次运行"),
                          QStringLiteral("前台"), QStringLiteral("序号")});
  // One width per label, columns 0 to 13; a new column needs an entry in both.
  const int widths[] = {96, 150, 70, 70, 62, 62, 80, 62, 70, 62, 84, 84, 62, 44};
  for (int column = 0; column < int(std::size(widths)); ++column) tree_->setColumnWidth(column, widths[column]);
  // What tells sites apart is often the end of the address.
  tree_->setItemDelegateForColumn(AddressColumn, new MiddleElided(tree_));
  offerColumnChoice(*tree_, RemarkColumn);
  // Rows come in the stored order; a click on a header sorts them by that column.
  header_->setSectionsClickable(true);
  // Enabling sorting sorts at once by the header's indicator. With no section chosen, the rows
  // stay in stored order until a header is clicked.
  header_->setSortIndicator(-1, Qt::AscendingOrder);
  tree_->setSortingEnabled(true);
  tree_->installEventFilter(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addLayout(filterRow_);
  layout->addWidget(tree_);

  saveMarks_ = new QTimer(this);
  saveMarks_->setSingleShot(true);
  saveMarks_->setInterval(0);  // one write for a whole 全选
  connect(saveMarks_, &QTimer::timeout, this, &SiteList::rememberMarks);
  // This fires for marks, for the glance's cells and for run texts alike, which is how the counts
  // follow without the writers knowing about them.
  connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { rowChanged(item); });
  connect(filter_, &QLineEdit::textChanged, this, &SiteList::applyFilter);
  connect(status_, &QComboBox::currentIndexChanged, this, &SiteList::applyFilter);
  connect(header_, &MarkHeader::toggled, this, &SiteList::markShown);
  updateHeaderAndSummary();
}

SiteList::~SiteList() {
  // An active timer means a mark change not yet written. The tree is a child widget and still
  // exists at this point, so its rows can be read.
  if (saveMarks_->isActive()) rememberMarks();
}

void SiteList::addToFilterRow(QWidget* widget) {
  // The window's own fields stand apart from the list's counts.
  if (!separator_) {
    // Made on the first call only; later widgets line up behind the same line.
    separator_ = named(new QFrame, "摘要分隔");
    separator_->setFrameShape(QFrame::VLine);
    separator_->setFrameShadow(QFrame::Sunken);
    filterRow_->addWidget(separator_);
  }
  filterRow_->addWidget(widget);
}

std::vector<int> SiteList::fill(const SiteTable& table, const std::vector<bool>& hasRow, const Presets& presets) {
  // The marks are restored from the file below, so a change still waiting for the timer has to
  // reach it first or the reload would undo it.
  if (saveMarks_->isActive()) rememberMarks();
  QSettings memory(marksPath_, QSettings::IniFormat);
  const QStringList keptList = memory.value(marksGroup + QLatin1Char('/') + marksKey).toStringList();
  const std::set<QString> kept(keptList.begin(), keptList.end());

  // Runs go on through a reload, and what the rows last said of them stays
  // for the filter and the summary: by place when the rows kept their
  // number, by address and account when they came or went.
  const auto keyOf = [](const QTreeWidgetItem& row) {
    return row.text(AddressColumn) + QLatin1Char('\n') + row.text(AccountColumn);
  };
  std::size_t rowsNow = 0;
  // An entry past the end of hasRow counts as having no row, the same test as in the building loop
  // below.
  for (std::size_t k = 1; k <= table.size(); ++k) rowsNow += k - 1 < hasRow.size() && hasRow[k - 1];
  // Equal numbers are taken as the same rows in the same places: with 5 rows before and after, a
  // third row whose address was edited still keeps its state. With 5 before and 6 now, the states
  // are looked up by key.
  const bool samePlaces = rows_.size() == rowsNow;
  // Both this copy and the keyed one must be made before the tree is cleared, which deletes the
  // items the keys are read from.
  const std::vector<RowState> before = samePlaces ? states_ : std::vector<RowState>();
  std::multimap<QString, RowState> beforeByKey;
  if (!samePlaces)
    for (std::size_t row = 0; row < rows_.size(); ++row) beforeByKey.emplace(keyOf(*rows_[row]), states_[row]);
  const auto carry = [&](std::size_t row, const QTreeWidgetItem& item, RowState& state) {
    std::optional<RowState> was;
    if (samePlaces) {
      was = before[row];
    } else if (const auto found = beforeByKey.find(keyOf(item)); found != beforeByKey.end()) {
      was = found->second;
      // Each old state is handed out once, so two rows with the same address and account get one
      // each.
      beforeByKey.erase(found);
    }
    if (!was) return;
    // Only these two are carried. glanceFailed starts as false because a new row has no station
    // tooltip yet; the next glance that reports a failure then counts as a change.
    state.failed = was->failed;
    state.ranThisSession = was->ranThisSession;
    // Runs are put back on their rows by their identity (site_timers).
  };

  // Silences rowChanged while rows are half built; the loop after this one counts them in a single
  // pass.
  filling_ = true;
  tree_->setSortingEnabled(false);  // each row placed once, sorted once at the end
  tree_->clear();
  // The pointers in here died with tree_->clear() and must go before anything looks up a row.
  rows_.clear();
  states_.clear();
  // recount only adds and subtracts, so the totals have to start from zero together with the empty
  // states.
  marked_ = running_ = failed_ = addedToday_ = queued_ = shown_ = shownMarked_ = 0;
  std::vector<int> rowIndexes;
  std::size_t keptFound = 0;
  for (std::size_t k = 1; k <= table.size(); ++k) {
    // Row numbers and site indexes part here: with hasRow {true, false, true}, rows 0 and 1 stand
    // for sites 1 and 3, and {1, 3} is returned.
    if (k - 1 >= hasRow.size() || !hasRow[k - 1]) continue;
    const SiteRecord& site = table[k - 1];
    auto* row = new SiteRow(tree_);
    // The masked form is what the marks, the glance and the row keys all go by.
    const QString address = toQString(maskedAddress(site.address));
    row->setText(RemarkColumn, toQString(site.remark));
    row->setText(AddressColumn, address);
    row->setToolTip(AddressColumn, address);
    row->setText(listOrderColumn, QString::number(rows_.size() + 1));
    // The key counts from 0 while the cell shows 1 for the first row; only the order matters.
    row->setData(listOrderColumn, SiteRow::sortRole, qlonglong(rows_.size()));
    row->setText(AccountColumn, toQString(site.account));
    // Always six asterisks, so neither the password nor its length shows, only that there is one.
    row->setText(PasswordColumn, site.password.empty() ? QString() : QStringLiteral("******"));
    row->setText(MinutesColumn, site.timerEnabled == 1 ? QString::number(site.timerMinutes) : QStringLiteral("-"));
    QStringList stations;
    // Sources whose station index lies outside the presets are left out of the filter text.
    for (const SiteSource& source : parseSources(site.sources))
      if (source.stationIndex >= 0 && source.stationIndex < int(presets.resourceStations.size()))
        stations << toQString(presets.resourceStations[std::size_t(source.stationIndex)].name);
    row->setData(RemarkColumn, stationsRole, stations.join(QLatin1Char(' ')));
    // Marks go by address alone, so rows that show the same address are restored alike.
    const bool marked = kept.count(address) > 0;
    keptFound += marked ? 1 : 0;
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, marked ? Qt::Checked : Qt::Unchecked);
    row->setData(0, Qt::UserRole, int(k));
    // Taken before the push_back below, so it equals the index the row is about to get. rowOf
    // relies on that after the list has been sorted.
    row->setData(0, rowRole, int(rows_.size()));
    rows_.push_back(row);
    RowState state;
    carry(rows_.size() - 1, *row, state);
    state.marked = marked;
    states_.push_back(state);
    rowIndexes.push_back(int(k));
  }
  // A second pass, because matches() needs both the row and its state in place.
  for (int row = 0; row < int(rows_.size()); ++row) {
    states_[std::size_t(row)].shown = matches(row);
    rows_[std::size_t(row)]->setHidden(!states_[std::size_t(row)].shown);
    recount(states_[std::size_t(row)], 1);
  }
  // Sorts once by the column the header indicates, if there is one.
  tree_->setSortingEnabled(true);
  filling_ = false;
  // A kept mark whose site is gone is dropped with the next write; a list
  // that could not be read leaves them all as they are.
  if (!rows_.empty() && keptFound != kept.size()) rememberMarksSoon();
  updateHeaderAndSummary();
  return rowIndexes;
}

QTreeWidgetItem* SiteList::rowItem(int row) const {
  return row >= 0 && row < int(rows_.size()) ? rows_[std::size_t(row)] : nullptr;
}

// Returns -1 for an item that is not in rows_. Comparing the pointer as well as the stored number
// keeps an item from being taken for another row. The item must not be null.
int SiteList::rowOf(const QTreeWidgetItem* item) const {
  const QVariant row = item->data(0, rowRole);
  return row.isValid() && row.toInt() < int(rows_.size()) && rows_[std::size_t(row.toInt())] == item ? row.toInt()
                                                                                                      : -1;
}

std::vector<int> SiteList::markedRows() const {
  std::vector<int> marked;
  for (int row = 0; row < int(rows_.size()); ++row)
    if (states_[std::size_t(row)].marked) marked.push_back(row);
  return marked;
}

int SiteList::selectedSiteIndex() const {
  const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  // The current item can be unselected, for instance after a Ctrl+click that clears it; then the
  // first selected row counts. Site indexes start at 1, which leaves 0 free for none.
  if (QTreeWidgetItem* current = tree_->currentItem(); current && current->isSelected())
    return current->data(0, Qt::UserRole).toInt();
  return selected.isEmpty() ? 0 : selected.first()->data(0, Qt::UserRole).toInt();
}

std::vector<int> SiteList::selectedRows() const {
  std::vector<int> rows;
  for (const QTreeWidgetItem* item : tree_->selectedItems())
    if (const int row = rowOf(item); row >= 0 && !item->isHidden()) rows.push_back(row);
  // The selection does not come in load order, which is the order runs queue in.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Rows must be valid, as they are not checked here. Each mark that really changes comes back
// through rowChanged, which updates the counts and schedules the write.
void SiteList::setMarks(const std::vector<int>& rows, bool on) {
  for (int row : rows) rows_[std::size_t(row)]->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

void SiteList::markShown(bool on) {
  std::vector<int> shown;
  for (int row = 0; row < int(rows_.size()); ++row)
    if (states_[std::size_t(row)].shown) shown.push_back(row);
  setMarks(shown, on);
  updateHeaderAndSummary();  // a header click on a list with no rows shown
}

// Hidden rows keep their marks. With rows 0 and 1 shown and only row 0 marked, row 0 is cleared
// and row 1 set.
void SiteList::invertShown() {
  std::vector<int> on, off;
  for (int row = 0; row < int(rows_.size()); ++row) {
    const RowState& state = states_[std::size_t(row)];
    if (state.shown) (state.marked ? off : on).push_back(row);
  }
  setMarks(off, false);
  setMarks(on, true);
}

// Unlike 全选 and 反选, this goes over hidden rows too, so a failed site is marked even when the
// filter hides it.
int SiteList::markFailed() {
  std::vector<int> on, off;
  for (int row = 0; row < int(rows_.size()); ++row) (states_[std::size_t(row)].failed ? on : off).push_back(row);
  if (on.empty()) return 0;  // the marks stay as the operator left them
  setMarks(off, false);
  setMarks(on, true);
  return int(on.size());
}

void SiteList::setRunState(int row, RunState state) {
  if (row < 0 || row >= int(rows_.size())) return;
  QTreeWidgetItem& item = *rows_[std::size_t(row)];
  const QString queued = QStringLiteral("排队中");
  // The cell is the row's own while it waits; a run writes it once it starts.
  if (state == RunState::Queued)
    item.setText(collectStatusColumn, queued);
  else if (item.text(collectStatusColumn) == queued)
    item.setText(collectStatusColumn, QString());
  changeRow(row, [state](RowState& changed) {
    changed.state = state;
    // Queuing alone sets this, so a waiting site already leaves the 未运行 choice. Going back to Idle
    // does not reset it.
    if (state != RunState::Idle) changed.ranThisSession = true;
  });
}

SiteList::RunState SiteList::runState(int row) const {
  return row >= 0 && row < int(rows_.size()) ? states_[std::size_t(row)].state : RunState::Idle;
}

// Holds until the glance changes its word on the row, see rowChanged.
void SiteList::setFailed(int row, bool failed) {
  if (row < 0 || row >= int(rows_.size())) return;
  changeRow(row, [failed](RowState& changed) { changed.failed = failed; });
}

void SiteList::setFrontState(int row, const QString& problem, const QString& details) {
  if (row < 0 || row >= int(rows_.size())) return;
  rows_[std::size_t(row)]->setText(frontColumn, problem.isEmpty() ? QStringLiteral("正常") : problem);
  rows_[std::size_t(row)]->setToolTip(frontColumn, details);
  // An empty problem means the front is fine: the cell reads 正常 and the row drops out of the 前台异常
  // choice.
  changeRow(row, [on = !problem.isEmpty()](RowState& changed) { changed.frontProblem = on; });
}

// The row must be valid; the setters check it. The old counts come out before the change because
// recount reads the state as it stands at that moment. The filter is asked again, so a row can
// vanish or appear as its run state changes.
void SiteList::changeRow(int row, const std::function<void(RowState&)>& change) {
  RowState& state = states_[std::size_t(row)];
  recount(state, -1);
  change(state);
  state.shown = matches(row);
  rows_[std::size_t(row)]->setHidden(!state.shown);
  recount(state, 1);
  updateHeaderAndSummary();
}

// One row's cells changed: its counts are taken out as they were and put
// back as they are.
void SiteList::rowChanged(QTreeWidgetItem* item) {
  // fill counts the rows itself once they are all there.
  if (filling_) return;
  const int row = rowOf(item);
  if (row < 0) return;
  // A copy, while the next line is a reference into states_: the old values are still needed for
  // taking the counts out.
  const RowState before = states_[std::size_t(row)];
  RowState& after = states_[std::size_t(row)];
  after.marked = item->checkState(0) == Qt::Checked;
  // An empty or non-numeric cell gives 0, so a site without a glance adds nothing to the day's
  // total.
  after.addedToday = item->text(addedTodayColumn).toInt();
  // The glance's word counts when it changes; a run's end in between counts until then.
  if (const bool glanceFailed = failedByGlance(*item); glanceFailed != before.glanceFailed) {
    // Say the glance reported a failure and a new run went well: setFailed(false) clears failed
    // while glanceFailed stays true. Other cell changes then leave failed alone, and when the
    // tooltip loses its failure text both are false.
    after.glanceFailed = glanceFailed;
    after.failed = glanceFailed;
  }
  after.shown = matches(row);
  if (after.shown != before.shown) item->setHidden(!after.shown);
  recount(before, -1);
  recount(after, 1);
  if (after.marked != before.marked) rememberMarksSoon();
  updateHeaderAndSummary();
}

// Marking a shown row takes out shown 1, marked 0 and puts back shown 1, marked 1, so marked_ and
// shownMarked_ rise by one and shown_ stays. A new count must be handled here and also reset in
// fill, or it drifts.
void SiteList::recount(const RowState& state, int sign) {
  marked_ += sign * int(state.marked);
  running_ += sign * int(state.state == RunState::Running);
  queued_ += sign * int(state.state == RunState::Queued);
  failed_ += sign * int(state.failed);
  addedToday_ += sign * state.addedToday;
  shown_ += sign * int(state.shown);
  shownMarked_ += sign * int(state.shown && state.marked);
}

bool SiteList::matches(int row) const {
  const RowState& state = states_[std::size_t(row)];
  switch (status_->currentIndex()) {
    case FailedSites:
      if (!state.failed) return false;
      break;
    case RunningSites:
      // Queued sites count as running for this choice, though the summary lists them apart.
      if (state.state == RunState::Idle) return false;
      break;
    case NotRunSites:
      // Goes by this session only, not by what the memory knows of earlier runs.
      if (state.ranThisSession) return false;
      break;
    case FrontProblemSites:
      if (!state.frontProblem) return false;
      break;
    // 全部 lets every state through; the text below can still hide the row.
    default:
      break;
  }
  const QString wanted = filter_->text().trimmed();
  if (wanted.isEmpty()) return true;
  const QTreeWidgetItem& item = *rows_[std::size_t(row)];
  // One hit in the remark, the shown address or the station names is enough, in either case of
  // letters.
  for (const QString& text : {item.text(RemarkColumn), item.text(AddressColumn),
                              item.data(RemarkColumn, stationsRole).toString()})
    if (text.contains(wanted, Qt::CaseInsensitive)) return true;
  return false;
}

void SiteList::applyFilter() {
  for (int row = 0; row < int(rows_.size()); ++row) {
    RowState& state = states_[std::size_t(row)];
    const bool shown = matches(row);
    // Skipping unchanged rows spares the tree a hide or show for each row at every key typed.
    if (shown == state.shown) continue;
    const RowState before = state;
    state.shown = shown;
    rows_[std::size_t(row)]->setHidden(!shown);
    recount(before, -1);
    recount(state, 1);
  }
  updateHeaderAndSummary();
}

void SiteList::updateHeaderAndSummary() {
  // The order of the tests matters: with no rows shown both counts are 0, and the first test gives
  // an empty box where the second would give a ticked one. With 5 shown and 2 marked the box is
  // partial.
  header_->setState(shownMarked_ == 0 ? Qt::Unchecked
                    : shownMarked_ == shown_ ? Qt::Checked
                                             : Qt::PartiallyChecked);
  summary_->setText(summary());
  // The day's total stays at hand without widening the row.
  summary_->setToolTip(QStringLiteral("今日新增%1").arg(addedToday_));
}

QString SiteList::summary() const {
  return QStringLiteral("显示%1/%2 · 已勾选%3 · 运行中%4 · 排队中%5 · 失败%6")
      .arg(shown_)
      .arg(rows_.size())
      .arg(marked_)
      .arg(running_)
      .arg(queued_)
      .arg(failed_);
}

QString SiteList::siteKeyOfRow(int row) const {
  const QTreeWidgetItem* item = rowItem(row);
  // The line break keeps the two parts apart: address "a" with account "bc" differs from "ab" with
  // "c".
  return item ? item->text(AddressColumn) + QLatin1Char('\n') + item->text(AccountColumn) : QString();
}

std::vector<std::pair<QString, QString>> SiteList::siteChoices() const {
  std::vector<std::pair<QString, QString>> choices;
  for (int row = 0; row < rowCount(); ++row)
    choices.emplace_back(siteKeyOfRow(row), rows_[std::size_t(row)]->text(RemarkColumn) + QLatin1Char(' ') +
                                                rows_[std::size_t(row)]->text(AddressColumn));
  return choices;
}

// Starting a timer that already runs merely restarts it, so many marks changed in one go end in
// one write. While it is active, fill and the destructor know that a write is due.
void SiteList::rememberMarksSoon() { saveMarks_->start(); }

// By the address as the list shows it, so a gate's password is never written here.
void SiteList::rememberMarks() {
  // fill and the destructor call this directly, and the pending timer must not write a second
  // time.
  saveMarks_->stop();
  QStringList marked;
  // The whole list is replaced by the marks of the present rows, hidden ones included.
  for (int row : markedRows()) marked << rows_[std::size_t(row)]->text(AddressColumn);
  QSettings memory(marksPath_, QSettings::IniFormat);
  memory.setValue(marksGroup + QLatin1Char('/') + marksKey, marked);
}

// Space sets or clears the mark of every selected row at once: set when any
// of them is clear.
bool SiteList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tree_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    // With nothing selected the key is left to the tree's own handling.
    if (selected.isEmpty()) return false;
    bool anyClear = false;
    for (const QTreeWidgetItem* item : selected) anyClear = anyClear || item->checkState(0) != Qt::Checked;
    for (QTreeWidgetItem* item : selected) item->setCheckState(0, anyClear ? Qt::Checked : Qt::Unchecked);
    // Consumed here, or the tree would also handle the key and could toggle the current row once
    // more.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

MarkHeader::MarkHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

void MarkHeader::setState(Qt::CheckState state) {
  // The list calls this after every row change, and most of those leave the box as it is; no
  // repaint is needed then.
  if (state == state_) return;
  state_ = state;
  viewport()->update();
}

QRect MarkHeader::boxRect() const {
  QStyleOptionButton option;
  const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
  // Asked of the header each time, so the box follows the first section when the list is scrolled
  // sideways. It sits 4 pixels in and centred: a 14 pixel box in a 24 pixel header starts at 5.
  const int left = sectionViewportPosition(0);
  return QRect(QPoint(left + 4, (height() - box.height()) / 2), box.size());
}

void MarkHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  // The base class may change the painter's settings; restoring them keeps the box from being
  // drawn with those.
  painter->save();
  QHeaderView::paintSection(painter, rect, logicalIndex);
  painter->restore();
  if (logicalIndex != 0) return;
  QStyleOptionButton option;
  // The same 4 pixel inset as in boxRect(), so the box is drawn where clicks are tested.
  option.rect = QRect(rect.left() + 4, boxRect().top(), boxRect().width(), boxRect().height());
  option.state = QStyle::State_Enabled | (state_ == Qt::Checked            ? QStyle::State_On
                                          : state_ == Qt::PartiallyChecked ? QStyle::State_NoChange
                                                                           : QStyle::State_Off);
  style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter);
}

void MarkHeader::mousePressEvent(QMouseEvent* event) {
  pressedOnBox_ = boxRect().contains(event->position().toPoint());
  // A press on the box is kept from the base class, which would otherwise begin a click on the
  // section and sort by it.
  if (!pressedOnBox_) QHeaderView::mousePressEvent(event);
}

// A click on the box marks or clears; it does not sort.
void MarkHeader::mouseReleaseEvent(QMouseEvent* event) {
  // The release goes where its press went, even if the pointer has since moved over the box; the
  // base class needs both halves.
  if (!pressedOnBox_) {
    QHeaderView::mouseReleaseEvent(event);
    return;
  }
  pressedOnBox_ = false;
  // Releasing outside the box cancels the click. An empty or partial box asks for marking, a
  // ticked one for clearing; the box itself changes only when the list answers through setState.
  if (boxRect().contains(event->position().toPoint())) emit toggled(state_ != Qt::Checked);
}

}  // namespace vexor
