/*
 * Turns one choice for the sources and one for the timer into a BatchEdit. The constructor fills
 * the lists and lets the two action boxes decide which other fields are enabled. checkAndAccept
 * reads the fields, answers a missing station or a minute count out of range with a message, and
 * only after both checks stores edit_ and closes the dialog. List positions carry the meaning
 * throughout: those of the actions match the enums, and those of station and range go into the
 * edit as indexes.
 */
#include "app/gui/batch_edit_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/gui/prompter.h"
#include "app/gui/qt_text.h"
#include "app/gui/widget_layout.h"

namespace vexor {

namespace {

// The values are item positions in the constructor's lists, so an action must be added or moved in
// both places.
enum SourceAction { KeepSources, AddSource, RemoveSource, ChangeRange };
enum TimerAction { KeepTimer, SetTimer, ClearTimer };

}  // namespace

BatchEditDialog::BatchEditDialog(const Presets& presets, int siteCount, QWidget* parent) : QDialog(parent) {
  setModal(true);
  setWindowTitle(QStringLiteral("批量修改"));

  sourceAction_ = named(new QComboBox, "资源站操作");
  sourceAction_->addItems({QStringLiteral("不改资源站"), QStringLiteral("添加资源站"), QStringLiteral("删除资源站"),
                           QStringLiteral("修改采集数据")});
  station_ = atLeastWide(named(new QComboBox, "资源站"), 94);
  for (const ResourceStation& station : presets.resourceStations) station_->addItem(toQString(station.name));
  range_ = atLeastWide(named(new QComboBox, "采集数据"), 60);
  // The first number without a name ends the list, so the position of an item is its range number.
  for (int range = 0; !rangeName(range).empty(); ++range) range_->addItem(toQString(rangeName(range)));
  timerAction_ = named(new QComboBox, "定时操作");
  timerAction_->addItems({QStringLiteral("不改定时"), QStringLiteral("开启定时"), QStringLiteral("关闭定时")});
  minutes_ = atLeastWide(named(new QLineEdit(QStringLiteral("10")), "分钟"), 60);

  const auto follow = [this] {
    const int action = sourceAction_->currentIndex();
    station_->setEnabled(action != KeepSources);
    range_->setEnabled(action == AddSource || action == ChangeRange);
    minutes_->setEnabled(timerAction_->currentIndex() == SetTimer);
  };
  connect(sourceAction_, &QComboBox::currentIndexChanged, this, follow);
  connect(timerAction_, &QComboBox::currentIndexChanged, this, follow);
  // The lists were filled before the signals were connected, so the first enabled state has to be
  // set by hand.
  follow();

  auto* grid = new QGridLayout;
  grid->addWidget(sourceAction_, 0, 0);
  grid->addWidget(station_, 0, 1);
  grid->addWidget(range_, 0, 2);
  grid->addWidget(timerAction_, 1, 0);
  grid->addWidget(minutes_, 1, 1);
  grid->addWidget(namedLabel("分钟标签", QStringLiteral("分钟")), 1, 2);

  auto* buttons = new QDialogButtonBox;
  named(buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole), "确定修改");
  named(buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole), "取消修改");
  connect(buttons, &QDialogButtonBox::accepted, this, &BatchEditDialog::checkAndAccept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* window = new QVBoxLayout(this);
  window->addWidget(namedLabel("站点数", QStringLiteral("修改已勾选的%1个站点：").arg(siteCount)));
  window->addLayout(grid);
  window->addWidget(buttons);
}

void BatchEditDialog::checkAndAccept() {
  BatchEdit edit;
  const SiteSource source{station_->currentIndex(), range_->currentIndex()};
  switch (sourceAction_->currentIndex()) {
    case AddSource: edit.addSources.push_back(source); break;
    case RemoveSource: edit.removeStations.push_back(source.stationIndex); break;
    case ChangeRange: edit.changeRanges.push_back(source); break;
    default: break;
  }
  // With no station to choose the index is -1. The switch has already put it into the local edit,
  // but returning here leaves edit_ untouched and the dialog open.
  if (sourceAction_->currentIndex() != KeepSources && source.stationIndex < 0) {
    prompter().inform(this, QStringLiteral("未选中采集资源站！"));
    return;
  }
  if (timerAction_->currentIndex() == SetTimer) {
    const int minutes = textToInt(toText(minutes_->text()));
    if (minutes < 1 || minutes > maxTimerMinutes) {
      prompter().inform(this, QStringLiteral("采集分钟必须在1到%1之间").arg(maxTimerMinutes));
      return;
    }
    edit.timerMinutes = minutes;
  }
  edit.clearTimer = timerAction_->currentIndex() == ClearTimer;
  // Stored before accept, since a caller may read edit() as soon as the dialog reports that it was
  // accepted.
  edit_ = edit;
  accept();
}

}  // namespace vexor
