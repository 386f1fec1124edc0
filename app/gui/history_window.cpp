#include "app/gui/history_window.h"

#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/gui/added_chart.h"
#include "app/gui/memory_read.h"
#include "app/gui/qt_text.h"
#include "app/gui/site_glance.h"
#include "app/gui/widget_layout.h"

namespace vexor {
namespace {

// The hours are appended only when the record holds a positive count; otherwise the range's bare
// name is shown.
QString rangeText(const CollectionRecord& row) {
  const QString name = toQString(rangeName(row.range));
  return row.hours > 0 ? QStringLiteral("%1（%2小时）").arg(name).arg(row.hours) : name;
}

// A last page of 0 or less means there is no page span to show. Pages 1 to 12 of 40 read
// "1–12/40"; without a known page count the same run reads "1–12".
QString pagesText(const CollectionRecord& row) {
  if (row.lastPage <= 0) return QStringLiteral("-");
  QString text = QStringLiteral("%1–%2").arg(row.firstPage).arg(row.lastPage);
  if (row.pageCount > 0) text += QStringLiteral("/%1").arg(row.pageCount);
  return text;
}

// An outcome not listed here falls to the default and reads as still in progress, so a new enum
// value needs its own case.
QString outcomeText(CollectionOutcome outcome) {
  switch (outcome) {
    case CollectionOutcome::complete: return QStringLiteral("完成");
    case CollectionOutcome::stopped: return QStringLiteral("已停止");
    case CollectionOutcome::failed: return QStringLiteral("失败");
    case CollectionOutcome::interrupted: return QStringLiteral("中断");
    default: return QStringLiteral("进行中");
  }
}

// The scroll area takes ownership of the content. The area itself has no parent until the caller
// adds it to a layout.
QScrollArea* scrolled(QWidget* content) {
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(content);
  return area;
}

}  // namespace

HistoryWindow::HistoryWindow(std::shared_ptr<GuiRunHost> host, const Text& site,
                             const QString& remark, std::vector<ListedSite> listed,
                             const QString& knownProblem, QWidget* parent)
    : QDialog(parent), listed_(std::move(listed)), knownProblem_(knownProblem) {
  setObjectName(QStringLiteral("历史记录"));
  setWindowTitle(QStringLiteral("历史记录 - %1").arg(remark.isEmpty() ? toQString(site) : remark));

  summary_ = namedLabel("历史说明", QStringLiteral("正在读取运行记录…"));
  summary_->setWordWrap(true);
  audits_ = namedLabel("核对记录", QString());
  audits_->setWordWrap(true);

  table_ = named(new QTableWidget(0, 9), "历史表");
  table_->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("资源站"),
                                     QStringLiteral("范围"), QStringLiteral("页数"),
                                     QStringLiteral("新增"), QStringLiteral("更新"),
                                     QStringLiteral("跳过"), QStringLiteral("结果"),
                                     QStringLiteral("错误")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);

  stationChart_ = named(new AddedChart, "本站图表");
  siteChart_ = named(new AddedChart, "全部图表");

  auto* thisSite = new QWidget;
  auto* siteLayout = new QVBoxLayout(thisSite);
  siteLayout->addWidget(new QLabel(QStringLiteral("每天新增（按资源站）")));
  stationArea_ = scrolled(stationChart_);
  siteLayout->addWidget(stationArea_);
  siteLayout->addWidget(table_, 3);

  auto* allSites = new QWidget;
  auto* allLayout = new QVBoxLayout(allSites);
  allLayout->addWidget(new QLabel(QStringLiteral("每天新增（按站点，每行按本站最多的一天为满格）")));
  allLayout->addWidget(scrolled(siteChart_), 1);

  auto* tabs = named(new QTabWidget, "历史视图");
  tabs->addTab(thisSite, QStringLiteral("本站"));
  tabs->addTab(allSites, QStringLiteral("全部站点"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(summary_);
  layout->addWidget(audits_);
  layout->addWidget(tabs, 1);
  const QFontMetrics metrics = fontMetrics();
  // Never wider or taller than the screen it opens on, as on a small laptop.
  resize(QSize(metrics.averageCharWidth() * 130, metrics.height() * 36)
             .boundedTo(screen()->availableGeometry().size() * 9 / 10));

  readInBackground<History>(
      this,
      [host, site] {
        History history;
        const Clock::time_point now = Clock::now();
        RunMemory* memory = host->runMemory();
        if (!memory) return history;
        // The charts and the count from the day totals; the table from the
        // rows themselves, kept for the memory's recent days.
        const auto days = memory->dayTotals({}, localDate(now - std::chrono::hours(24 * (historyDays - 1))),
                                            localDate(now), history.problem);
        std::vector<StationDay> ofSite;
        for (const StationDay& day : days)
          if (day.site == site) {
            ofSite.push_back(day);
            history.runs += day.totals.runs;
          }
        for (const StationHistory& station : historyFromDays(ofSite))
          for (const DayTotals& day : station.days) {
            if (day.audit.audits == 0) continue;
            auto at = std::find_if(history.audits.begin(), history.audits.end(),
                                   [&](const auto& d) { return d.first == day.date; });
            if (at == history.audits.end()) at = history.audits.insert(history.audits.end(), {day.date, {}});
            at->second.audits += day.audit.audits;
            at->second.missing += day.audit.missing;
            at->second.repaired += day.audit.repaired;
          }
        std::sort(history.audits.begin(), history.audits.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        history.stations = addedFromDays(ofSite, SeriesOf::station, now, historyDays);
        history.sites = addedFromDays(days, SeriesOf::site, now, historyDays);
        if (!history.problem.empty()) return history;
        auto rows = memory->collectionsSince(now - std::chrono::hours(24 * RunMemory::fineDays), site,
                                             history.problem);
        markInterrupted(rows);
        // Rows come in the order they were begun; a clock set back may disagree.
        history.siteRows.assign(rows.rbegin(), rows.rend());
        std::stable_sort(history.siteRows.begin(), history.siteRows.end(),
                         [](const CollectionRecord& a, const CollectionRecord& b) {
                           return a.startedAt > b.startedAt;
                         });
        return history;
      },
      [this](History history) { fill(std::move(history)); });
}

void HistoryWindow::fill(History history) {
  // Lanes in the list's order, by remark; sites no longer listed follow by address.
  std::vector<AddedSeries> lanes;
  for (const auto& [address, remark] : listed_) {
    auto found = std::find_if(history.sites.series.begin(), history.sites.series.end(),
                              [&](const AddedSeries& s) { return s.key == address; });
    if (found == history.sites.series.end()) {
      lanes.push_back({address, address, std::vector<int>(history.sites.dates.size(), 0)});
    } else {
      lanes.push_back(std::move(*found));
      history.sites.series.erase(found);
    }
    if (!remark.isEmpty()) lanes.back().name = toText(remark);
  }
  for (AddedSeries& series : history.sites.series) lanes.push_back(std::move(series));
  history.sites.series = std::move(lanes);
  stationChart_->setChart(std::move(history.stations));
  // The station lanes take what they need, up to about six of them; the table the rest.
  stationArea_->setFixedHeight(std::min(stationChart_->sizeHint().height(), fontMetrics().height() * 16) +
                               2 * stationArea_->frameWidth());
  siteChart_->setChart(std::move(history.sites));

  table_->setRowCount(int(history.siteRows.size()));
  for (int index = 0; index < int(history.siteRows.size()); ++index) {
    const CollectionRecord& row = history.siteRows[std::size_t(index)];
    const QString cells[] = {shortTime(row.startedAt),
                             toQString(row.stationName),
                             rangeText(row),
                             pagesText(row),
                             QString::number(row.counts.added),
                             QString::number(row.counts.updated),
                             QString::number(row.counts.skipped),
                             outcomeText(row.outcome),
                             toQString(row.error)};
    for (int column = 0; column < 9; ++column) {
      auto* cell = new QTableWidgetItem(cells[column]);
      if (column >= 4 && column <= 6) cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      table_->setItem(index, column, cell);
    }
  }
  table_->resizeColumnsToContents();

  QStringList audited;
  for (const auto& [date, audit] : history.audits)
    audited << QStringLiteral("%1 漏采%2条，补采%3条").arg(QString::fromStdString(date)).arg(audit.missing).arg(audit.repaired);
  audits_->setText(audited.isEmpty() ? QString() : QStringLiteral("核对漏采：") + audited.join(QStringLiteral("；")));
  audits_->setVisible(!audited.isEmpty());

  const QString problem = toQString(history.problem);
  if (!problem.isEmpty())
    summary_->setText(QStringLiteral("运行记录读取失败：") + problem);
  else if (history.siteRows.empty() && history.runs == 0 && !knownProblem_.isEmpty())
    summary_->setText(QStringLiteral("运行记录读取失败：") + knownProblem_);
  else if (history.runs == 0 && history.siteRows.empty())
    summary_->setText(QStringLiteral("近%1天没有本站的采集记录。").arg(historyDays));
  else if (history.runs <= int(history.siteRows.size()))
    summary_->setText(QStringLiteral("近%1天本站共采集%2次。").arg(historyDays).arg(history.siteRows.size()));
  else
    summary_->setText(QStringLiteral("近%1天本站共采集%2次，下表列出近%3天的每一次。")
                          .arg(historyDays)
                          .arg(history.runs)
                          .arg(RunMemory::fineDays));
  loaded_ = true;
}

}  // namespace vexor
