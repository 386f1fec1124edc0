// The site editor's 运行计划 row: repeat every 采集分钟 as before, only
// within a window of the day, or at listed times on listed weekdays; below
// it the plan in words, or what is wrong with what was typed.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "pipeline/site_schedule.h"
#include "text/gbk_text.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace vexor {

class ScheduleChoice : public QWidget {
  Q_OBJECT
 public:
  enum Kind { EveryInterval, WithinWindow, AtTimes };

  // `intervalMinutes` tells the editor's 采集分钟 (0 when switched off).
  explicit ScheduleChoice(std::function<int()> intervalMinutes, QWidget* parent = nullptr);

  // Shows a stored schedule (see pipeline/site_schedule.h); one that cannot
  // be read shows as the interval, with the reason.
  void showStored(const Text& stored);
  // The stored text of what is chosen (empty for the plain interval), or
  // nothing and `error` (GBK) when a time or a weekday list is not one.
  std::optional<Text> chosen(Text& error) const;
  // Says the plan again; the editor calls it when its 采集分钟 changes.
  void refreshSummary();

 private:
  void switchKind(int kind);
  std::optional<SiteSchedule> chosenSchedule(Text& error) const;

  std::function<int()> intervalMinutes_;
  QComboBox* kind_;
  QLineEdit* times_;
  QLineEdit* days_;
  QLabel* summary_;
  int shownKind_ = EveryInterval;
  QString typed_[3];  // what was typed for each kind, kept across switches
};

}  // namespace vexor
