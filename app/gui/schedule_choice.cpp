/*
 * Turns a kind, a times box and a weekday box into a schedule text and back. A change in any of
 * them ends in refreshSummary, which parses the fields through chosenSchedule, as chosen does for
 * saving, so the plan in words and the stored text cannot disagree. One times box serves all
 * kinds, and typed_ holds the text of those not shown.
 */
#include "app/gui/schedule_choice.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "app/gui/qt_text.h"
#include "app/gui/widget_layout.h"

namespace vexor {

namespace {

// Indexed by Kind, like typed_ and the combo box rows; a new kind needs its place in all of them.
const char* const placeholders[] = {"", "08:00-24:00", "03:00,15:30"};

}  // namespace

ScheduleChoice::ScheduleChoice(std::function<int()> intervalMinutes, QWidget* parent)
    : QWidget(parent), intervalMinutes_(std::move(intervalMinutes)) {
  kind_ = named(new QComboBox, "组合框3");
  kind_->addItems(
      {QStringLiteral("按采集分钟"), QStringLiteral("采集分钟，限时段"), QStringLiteral("定时")});
  times_ = named(new QLineEdit, "编辑框6");
  days_ = atLeastWide(named(new QLineEdit(QStringLiteral("1-7")), "编辑框7"), 48);
  days_->setMaximumWidth(72);
  days_->setToolTip(QStringLiteral("1-7 为周一到周日，如 1-5 或 1,3,6-7"));
  summary_ = namedLabel("标签8", QString());
  summary_->setWordWrap(true);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(namedLabel("标签7", QStringLiteral("运行计划")), 0, 0);
  grid->addWidget(kind_, 0, 1);
  grid->addWidget(times_, 0, 2);
  grid->addWidget(namedLabel("标签9", QStringLiteral("星期")), 0, 3);
  grid->addWidget(days_, 0, 4);
  grid->addWidget(summary_, 1, 1, 1, 4);
  grid->setColumnStretch(2, 1);

  connect(kind_, &QComboBox::currentIndexChanged, this, &ScheduleChoice::switchKind);
  connect(times_, &QLineEdit::textChanged, this, &ScheduleChoice::refreshSummary);
  connect(days_, &QLineEdit::textChanged, this, &ScheduleChoice::refreshSummary);
  // The combo box took its first row before the signals were connected, so the first state is set
  // by hand. This already calls intervalMinutes_, which must work during construction.
  switchKind(EveryInterval);
}

void ScheduleChoice::switchKind(int kind) {
  // The old text is put away under the old kind before shownKind_ changes. Going from a window
  // "08:00-24:00" to listed times stores it in typed_[1] and shows typed_[2]; going back restores
  // it.
  typed_[shownKind_] = times_->text();
  shownKind_ = kind;
  times_->setText(typed_[kind]);
  times_->setPlaceholderText(QString::fromUtf8(placeholders[kind]));
  times_->setEnabled(kind != EveryInterval);
  days_->setEnabled(kind == AtTimes);
  // setText emits nothing when both kinds hold the same text, so the summary is refreshed here
  // too.
  refreshSummary();
}

void ScheduleChoice::showStored(const Text& stored) {
  Text error;
  const std::optional<SiteSchedule> schedule = parseSchedule(stored, error);
  if (!schedule) {
    kind_->setCurrentIndex(EveryInterval);
    // Set after the index, whose change runs refreshSummary and would overwrite the reason.
    summary_->setText(QStringLiteral("运行计划无法读取，按采集分钟运行：") + toQString(error));
    return;
  }
  if (schedule->atTimes()) {
    std::vector<Text> times;
    for (int time : schedule->timesOfDay) times.push_back(formatTimeOfDay(time));
    typed_[AtTimes] = toQString(joinText(times, ","));
    days_->setText(toQString(formatWeekdays(schedule->weekdays)));
  } else if (schedule->window) {
    typed_[WithinWindow] =
        toQString(formatTimeOfDay(schedule->window->start) + "-" + formatTimeOfDay(schedule->window->end));
  }
  // The times are already in typed_[kind], and switchKind saves the box under the old kind, so
  // they are not lost. Choosing the current index again emits no signal, which is why that case
  // fills the box directly.
  const int kind = schedule->atTimes() ? AtTimes : schedule->window ? WithinWindow : EveryInterval;
  if (kind == kind_->currentIndex())
    times_->setText(typed_[kind]);
  else
    kind_->setCurrentIndex(kind);
  refreshSummary();
}

std::optional<Text> ScheduleChoice::chosen(Text& error) const {
  const std::optional<SiteSchedule> schedule = chosenSchedule(error);
  if (!schedule) return std::nullopt;
  return formatSchedule(*schedule);
}

// The weekdays are read for listed times only, so a bad weekday text left in the disabled box does
// not block the other kinds. The plain interval reads neither box and returns the default
// schedule.
std::optional<SiteSchedule> ScheduleChoice::chosenSchedule(Text& error) const {
  SiteSchedule schedule;
  const Text times = toText(times_->text());
  if (kind_->currentIndex() == WithinWindow) {
    const auto window = parseDayWindow(times, error);
    if (!window) return std::nullopt;
    schedule.window = *window;
  } else if (kind_->currentIndex() == AtTimes) {
    const auto listed = parseTimesOfDay(times, error);
    if (!listed) return std::nullopt;
    const auto weekdays = parseWeekdays(toText(days_->text()), error);
    if (!weekdays) return std::nullopt;
    schedule.timesOfDay = *listed;
    schedule.weekdays = *weekdays;
  }
  return schedule;
}

void ScheduleChoice::refreshSummary() {
  Text error;
  const std::optional<SiteSchedule> schedule = chosenSchedule(error);
  summary_->setText(toQString(schedule ? scheduleSummary(*schedule, intervalMinutes_()) : error));
}

}  // namespace vexor
