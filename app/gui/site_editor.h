// The modal window that adds or changes one site, and composes its
// collection sources from the resource-station table.
#pragma once

#include <QDialog>

#include "sites/presets.h"
#include "sites/site_store.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTreeWidget;

namespace vexor {

class ScheduleChoice;

class SiteEditor : public QDialog {
  Q_OBJECT
 public:
  // editIndex: the 1-based entry to change, or -1 to add a site.
  SiteEditor(SiteStore& store, const Presets& presets, int editIndex, QWidget* parent = nullptr);

 protected:
  // Every way the editor closes keeps its size and column widths.
  void done(int result) override;

 private:
  void fillFrom(const SiteRecord& record);
  void appendSourceRow(int stationIndex, const QString& rangeCaption);
  void addSource();
  void deleteMarkedSources();
  void storeAndClose();
  void storeSchedule(const Text& address, const Text& schedule);
  QString stationName(int stationIndex) const;

  SiteStore& store_;
  const Presets& presets_;
  int editIndex_;
  QLineEdit* remark_;
  QLineEdit* address_;
  QLineEdit* account_;
  QLineEdit* password_;
  QComboBox* station_;
  QComboBox* range_;
  QTreeWidget* sources_;
  QCheckBox* timerEnabled_;
  QLineEdit* timerMinutes_;
  ScheduleChoice* schedule_;
};

}  // namespace vexor
