// A site's collections of the last days: a table of every station
// collection the memory still keeps row by row, and a chart of videos added
// per day and station from its day totals, beside a chart of every site
// (全部站点) so one that stopped growing stands out.
// Read off the GUI thread; it says why when the memory could not be read.
#pragma once

#include <QDialog>
#include <memory>

#include "app/gui/gui_run_host.h"
#include "memory/collection_history.h"

class QLabel;
class QScrollArea;
class QTableWidget;

namespace vexor {

class AddedChart;

class HistoryWindow : public QDialog {
  Q_OBJECT
 public:
  // Address and remark of a site of the list.
  using ListedSite = std::pair<Text, QString>;
  // `site`: the site's address; `listed`: every site of the list in its
  // order, each a lane of 全部站点 (a site without collections too);
  // `knownProblem`: what the site list's last read of the memory said,
  // shown when this read finds nothing.
  HistoryWindow(std::shared_ptr<GuiRunHost> host, const Text& site, const QString& remark,
                std::vector<ListedSite> listed, const QString& knownProblem,
                QWidget* parent = nullptr);

  bool isLoaded() const { return loaded_; }

  struct History {
    std::vector<CollectionRecord> siteRows;  // newest first
    int runs = 0;  // the site's collections in the days charted
    AddedPerDay stations, sites;
    // The site's audits per day (dates "YYYY-MM-DD"), oldest first.
    std::vector<std::pair<std::string, AuditDay>> audits;
    Text problem;
  };

 private:
  void fill(History history);

  std::vector<ListedSite> listed_;
  QString knownProblem_;
  QLabel* summary_;
  QLabel* audits_;
  QTableWidget* table_;
  AddedChart* stationChart_;
  QScrollArea* stationArea_;
  AddedChart* siteChart_;
  bool loaded_ = false;
};

}  // namespace vexor
