// A site's collections of the last days: a table of every station
// collection and a chart of videos added per day and station, beside a
// chart of every site (全部站点) so one that stopped growing stands out.
// Read off the GUI thread; it says why when the memory could not be read.
#pragma once

#include <QDialog>
#include <map>
#include <memory>

#include "app/gui/gui_run_host.h"
#include "memory/collection_history.h"

class QLabel;
class QTableWidget;

namespace vexor {

class AddedChart;

class HistoryWindow : public QDialog {
  Q_OBJECT
 public:
  // `site`: the site's address; `remarks`: every site's remark by address,
  // for the names in 全部站点; `knownProblem`: what the site list's last
  // read of the memory said, shown when this read finds nothing.
  HistoryWindow(std::shared_ptr<GuiRunHost> host, const Text& site, const QString& remark,
                std::map<Text, QString> remarks, const QString& knownProblem,
                QWidget* parent = nullptr);

  bool isLoaded() const { return loaded_; }

  struct History {
    std::vector<CollectionRecord> siteRows;  // newest first
    AddedPerDay stations, sites;
    Text problem;
  };

 private:
  void fill(History history);

  std::map<Text, QString> remarks_;
  QString knownProblem_;
  QLabel* summary_;
  QTableWidget* table_;
  AddedChart* stationChart_;
  AddedChart* siteChart_;
  bool loaded_ = false;
};

}  // namespace vexor
