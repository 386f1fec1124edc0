/*
 * Reads per-site totals from the run memory in the background and writes them into the rows of the
 * site list, with a tint and a tooltip telling how the site is doing. A request is first noted in
 * readAll_ or pendingSites_; readPending then takes the notes and starts one read at a time. When
 * a read ends, its result is merged into known_, apply writes it to the rows, and requests that
 * came in meanwhile are started. runFailed_ holds this session's results by address and outranks
 * what was read.
 */
#include "app/gui/site_glance.h"

#include <QDateTime>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <vector>

#include "app/gui/memory_read.h"
#include "app/gui/qt_text.h"
#include "app/gui/text_order.h"

namespace vexor {
namespace {

// The same column as AddressColumn in site_list.cpp. Its text is the key into the glances, the
// kept results and runFailed_, so it has to stay as the list shows it.
constexpr int addressColumn = 1;
// The cells that take the row's colour; the collection status keeps its own
// tooltip (the last run's totals), the others say why.
constexpr int colouredColumns[] = {loginStatusColumn, stationColumn,    rangeColumn,
                                   collectStatusColumn, addedTodayColumn, lastCompleteColumn};
const QColor failedColour(0xf4, 0xc7, 0xc3);
const QColor staleColour(0xff, 0xe0, 0xa6);

QDateTime dateTimeOf(Clock::time_point time) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

}  // namespace

QString shortTime(Clock::time_point time) {
  return dateTimeOf(time).toString(QStringLiteral("MM/dd hh:mm"));
}

// Compares by sort key if either cell has one, then as numbers if both texts are numbers, else as
// list text. So "9" comes before "10", while "-" against "10" is decided by the text order.
bool SiteRow::operator<(const QTreeWidgetItem& other) const {
  const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
  const QVariant mine = data(column, sortRole), theirs = other.data(column, sortRole);
  if (mine.isValid() || theirs.isValid())
    return mine.isValid() && theirs.isValid() ? mine.toLongLong() < theirs.toLongLong()
                                              : !mine.isValid();  // empty cells first
  bool mineIsNumber = false, theirsIsNumber = false;
  const qlonglong a = text(column).toLongLong(&mineIsNumber);
  const qlonglong b = other.text(column).toLongLong(&theirsIsNumber);
  if (mineIsNumber && theirsIsNumber) return a < b;
  return listTextOrder(text(column), other.text(column)) < 0;
}

SiteGlanceColumns::SiteGlanceColumns(QTreeWidget& list, std::shared_ptr<GuiRunHost> host,
                                     int staleHours, QObject* parent)
    : QObject(parent), list_(list), host_(std::move(host)), staleHours_(staleHours),
      dayChange_(new QTimer(this)) {
  dayChange_->setSingleShot(true);
  // The timer is single-shot and armed anew each time, because the wait depends on the current
  // time. The totals must be read again at a new day, even when no run has ended.
  connect(dayChange_, &QTimer::timeout, this, [this] {
    refresh();
    armDayChange();
  });
  armDayChange();
}

void SiteGlanceColumns::armDayChange() {
  const QDateTime now = QDateTime::currentDateTime();
  const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
  // One second past midnight, so that the date has surely changed: at 23:59:30 the wait is 30,000
  // + 1,000 = 31,000 ms. If the upper bound of 24 hours makes it fire early on a longer day, that
  // costs one extra read, and the timer is armed again.
  dayChange_->start(int(std::clamp<qint64>(now.msecsTo(midnight) + 1000, 1000, 86'400'000)));
}

void SiteGlanceColumns::refresh() {
  readAll_ = true;
  // A full read covers these sites too.
  pendingSites_.clear();
  readPending();
}

void SiteGlanceColumns::runEnded(const QTreeWidgetItem& row, bool failed, const QString& why) {
  // Successes are stored here as well, with failed false; without them an older failure from the
  // memory would keep the row red.
  runFailed_[row.text(addressColumn)] = {failed, Clock::now(), toText(why)};
  pendingSites_.insert(toText(row.text(addressColumn)));
  readPending();
}

void SiteGlanceColumns::readPending() {
  // While a read is in hand the request just stays noted; the end of that read calls this method
  // again.
  if (reading_ || (!readAll_ && pendingSites_.empty())) return;
  reading_ = true;
  struct Read {
    Glances glances;
    bool all = false;
    std::set<Text> sites;  // read when not all
  };
  // The notes are taken over and cleared before the read starts, so whatever is noted from here on
  // belongs to the next read.
  Read pending{{}, readAll_, readAll_ ? std::set<Text>{} : std::move(pendingSites_)};
  readAll_ = false;
  pendingSites_.clear();
  readInBackground<Read>(
      this,
      [host = host_, pending = std::move(pending)]() mutable {
        Glances& glances = pending.glances;
        glances.now = Clock::now();
        // Without a memory the result goes back empty, and the cells of the sites asked for become
        // blank.
        RunMemory* memory = host->runMemory();
        if (!memory) return std::move(pending);
        // From the memory's day totals: a handful of rows per site, however
        // many collections they count.
        const std::string from = localDate(glances.now - std::chrono::hours(24 * (historyDays - 1)));
        // With historyDays at 30, the range starts 24 * 29 = 696 hours back, which makes 30 local
        // days with today counted.
        const std::string to = localDate(glances.now);
        if (pending.all) {
          glances.sites = glanceFromDays(memory->dayTotals({}, from, to, glances.problem), glances.now);
          // Read with a full read only. After a single run, runFailed_ already has the newer word
          // on that site.
          glances.results = memory->lastRunResults(glances.problem);
        }
        for (const Text& site : pending.sites) {
          auto one = glanceFromDays(memory->dayTotals(site, from, to, glances.problem), glances.now);
          if (const auto found = one.find(site); found != one.end()) glances.sites.insert(*found);
        }
        return std::move(pending);
      },
      [this](Read read) {
        // Must come before the readPending() below, which would otherwise return at once and leave
        // the waiting requests unread.
        reading_ = false;
        if (read.all) {
          known_ = std::move(read.glances);
        } else {
          // A site that was asked for but has no totals is erased, or its old numbers would stay
          // in the row.
          for (const Text& site : read.sites) {
            const auto found = read.glances.sites.find(site);
            if (found == read.glances.sites.end())
              known_.sites.erase(site);
            else
              known_.sites[site] = found->second;
          }
          // The time moves on for the sites not read as well, since apply judges by it whether
          // they have gone stale.
          known_.now = read.glances.now;
          known_.problem = read.glances.problem;
        }
        apply(known_);
        readPending();
      });
}

void SiteGlanceColumns::apply(const Glances& glances) {
  const QString problem = toQString(glances.problem);
  // Said once in the log, not after every run while it lasts.
  if (!problem.isEmpty() && problem != problem_) host_->appendLog(GBK("运行记录：") + glances.problem);
  // Stored when empty too, so a problem that returns after a good read is logged again.
  problem_ = problem;

  // Taken first: writing a cell of the sort column moves the rows.
  std::vector<QTreeWidgetItem*> rows;
  for (int index = 0; index < list_.topLevelItemCount(); ++index) rows.push_back(list_.topLevelItem(index));
  for (QTreeWidgetItem* row : rows) {
    const QString address = row->text(addressColumn);
    const auto found = glances.sites.find(toText(address));
    const SiteGlance* glance = found == glances.sites.end() ? nullptr : &found->second;

    // Each cell written here also reaches SiteList::rowChanged, which takes the day's count from
    // this text. No glance gives an empty cell, not a 0.
    row->setText(addedTodayColumn, glance ? QString::number(glance->addedToday) : QString());
    const bool complete = glance && glance->lastComplete;
    row->setText(lastCompleteColumn, complete ? shortTime(*glance->lastComplete) : QString());
    // The shown text has no year, so 12/31 would sort after 01/01 of the next year; the
    // milliseconds keep the true order.
    row->setData(lastCompleteColumn, SiteRow::sortRole,
                 complete ? QVariant(dateTimeOf(*glance->lastComplete).toMSecsSinceEpoch())
                          : QVariant());

    QColor colour;
    QString why;
    // This session's run, else the last run the memory kept, else what its
    // stations' last collections say.
    const auto ran = runFailed_.find(address);
    const auto kept = glances.results.find(toText(address));
    const SiteResult* last = ran != runFailed_.end()       ? &ran->second
                             : kept != glances.results.end() ? &kept->second
                                                             : nullptr;
    // A known last run decides alone, even when it went well and the glance says failed. If there
    // is none, failed can be true only with a glance, which is why glance is dereferenced below
    // without a check.
    const bool failed = last ? last->failed : glance && glance->lastFailed;
    if (failed) {
      colour = failedColour;
      const QString error = toQString(last ? last->reason : glance->lastError);
      // failedByGlance in site_list.cpp recognises a failed row by these opening words in the
      // station cell's tooltip. Changing them here alone would break the failed count and filter.
      why = error.isEmpty() ? QStringLiteral("上次运行失败") : QStringLiteral("上次运行失败：") + error;
      if (last) why += QStringLiteral("\n时间：") + shortTime(last->at);
    } else if (glance && addsNothingFor(*glance, glances.now, staleHours_)) {
      colour = staleColour;
      // Without a last addition the text names the whole range read, 30 days, as nothing older is
      // known.
      why = QStringLiteral("%1小时内没有新增视频（%2）")
                .arg(staleHours_)
                .arg(glance->lastAdded ? QStringLiteral("上次新增：") + shortTime(*glance->lastAdded)
                                       : QStringLiteral("%1天内没有新增").arg(historyDays));
    } else if (last) {
      why = QStringLiteral("上次运行成功：") + shortTime(last->at);
    }
    // An invalid QVariant removes the tint of an earlier state and gives the cell back its theme
    // colours.
    for (int column : colouredColumns) {
      // Dark text on the light tint, whatever the desktop's theme.
      row->setData(column, Qt::BackgroundRole, colour.isValid() ? QVariant(colour) : QVariant());
      row->setData(column, Qt::ForegroundRole, colour.isValid() ? QVariant(QColor(Qt::black)) : QVariant());
      if (column != collectStatusColumn) row->setToolTip(column, why);
    }
  }
}

}  // namespace vexor
