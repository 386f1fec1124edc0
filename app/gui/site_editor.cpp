#include "app/gui/site_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "app/gui/prompter.h"
#include "app/gui/qt_text.h"
#include "app/gui/widget_layout.h"

namespace vexor {

SiteEditor::SiteEditor(SiteStore& store, const Presets& presets, int editIndex, QWidget* parent)
    : QDialog(parent), store_(store), presets_(presets), editIndex_(editIndex) {
  setModal(true);
  setFixedSize(386, 413);
  setWindowTitle(editIndex_ > 0 ? QStringLiteral("编辑站点") : QStringLiteral("添加站点"));

  placeLabel(this, "标签1", QStringLiteral("备注"), {10, 16});
  remark_ = placeWidget(new QLineEdit(this), "编辑框1", {40, 22, 328, 20});
  placeLabel(this, "标签2", QStringLiteral("地址"), {11, 53});
  address_ = placeWidget(new QLineEdit(this), "编辑框2", {40, 56, 328, 20});
  placeLabel(this, "标签3", QStringLiteral("帐号"), {13, 86});
  account_ = placeWidget(new QLineEdit(this), "编辑框3", {40, 88, 328, 20});
  placeLabel(this, "标签4", QStringLiteral("密码"), {13, 117});
  password_ = placeWidget(new QLineEdit(this), "编辑框4", {40, 120, 328, 20});
  password_->setEchoMode(QLineEdit::Password);

  placeLabel(this, "标签5", QStringLiteral("采集资源站"), {13, 148});
  station_ = placeWidget(new QComboBox(this), "组合框1", {78, 148, 94, 20});
  for (std::size_t i = 0; i < presets_.resourceStations.size(); ++i)
    station_->addItem(toQString(presets_.resourceStations[i].name), int(i + 1));
  station_->setCurrentIndex(station_->count() > 0 ? 0 : -1);

  placeLabel(this, "标签6", QStringLiteral("采集数据"), {179, 147});
  range_ = placeWidget(new QComboBox(this), "组合框2", {233, 149, 60, 20});
  for (int range = 0; range <= 2; ++range) range_->addItem(toQString(rangeName(range)));
  range_->setCurrentIndex(-1);  // no range chosen until the operator picks one

  auto* addButton = placeWidget(new QPushButton(QStringLiteral("添加采集"), this), "按钮2",
                                {301, 148, 68, 24});
  sources_ = placeWidget(new QTreeWidget(this), "超级列表框1", {14, 180, 354, 140});
  sources_->setRootIsDecorated(false);
  sources_->setHeaderLabels({QStringLiteral("资源站名"), QStringLiteral("采集数据")});

  auto* hint = placeWidget(new QLabel(QStringLiteral("选择采集资源站,再选择是否当天,点添加采集即可"), this),
                           "透明标签1", {13, 321, 347, 24});
  hint->setWordWrap(false);
  auto* deleteButton = placeWidget(new QPushButton(QStringLiteral("删除勾选"), this), "按钮3",
                                   {16, 348, 68, 24});
  timerEnabled_ = placeWidget(new QCheckBox(QStringLiteral("开启定时            分钟"), this),
                              "选择框8", {104, 347, 176, 24});
  // Created after the check box so it sits on top, in the gap of its caption.
  timerMinutes_ = placeWidget(new QLineEdit(QStringLiteral("10"), this), "编辑框5", {176, 348, 60, 20});
  auto* okButton = placeWidget(new QPushButton(QStringLiteral("确  定"), this), "按钮1",
                               {288, 332, 72, 44});

  connect(addButton, &QPushButton::clicked, this, &SiteEditor::addSource);
  connect(deleteButton, &QPushButton::clicked, this, &SiteEditor::deleteMarkedSources);
  connect(okButton, &QPushButton::clicked, this, &SiteEditor::storeAndClose);

  if (editIndex_ > 0) {
    if (const auto record = store_.site(editIndex_)) fillFrom(*record);
  }
}

QString SiteEditor::stationName(int stationIndex) const {
  if (stationIndex < 0 || std::size_t(stationIndex) >= presets_.resourceStations.size()) return {};
  return toQString(presets_.resourceStations[std::size_t(stationIndex)].name);
}

void SiteEditor::fillFrom(const SiteRecord& record) {
  remark_->setText(toQString(record.remark));
  address_->setText(toQString(record.address));
  account_->setText(toQString(record.account));
  password_->setText(toQString(record.password));
  timerMinutes_->setText(QString::number(record.timerMinutes));
  timerEnabled_->setChecked(record.timerEnabled == 1);
  for (const SiteSource& source : parseSources(record.sources))
    appendSourceRow(source.stationIndex, toQString(rangeName(source.range)));
}

void SiteEditor::appendSourceRow(int stationIndex, const QString& rangeCaption) {
  auto* row = new QTreeWidgetItem(sources_, {stationName(stationIndex), rangeCaption});
  row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
  row->setCheckState(0, Qt::Unchecked);
  row->setData(0, Qt::UserRole, stationIndex);
}

void SiteEditor::addSource() {
  const int station = station_->currentIndex();
  if (station < 0) {
    prompter().inform(this, QStringLiteral("未选中采集资源站！"));
    return;
  }
  // A station is listed once per site, whatever its range.
  for (int i = 0; i < sources_->topLevelItemCount(); ++i) {
    if (sources_->topLevelItem(i)->data(0, Qt::UserRole).toInt() == station) {
      prompter().inform(this, QStringLiteral("采集站也存在，不能重复添加！"));
      return;
    }
  }
  appendSourceRow(station, toQString(rangeName(range_->currentIndex())));
}

void SiteEditor::deleteMarkedSources() {
  for (int i = sources_->topLevelItemCount() - 1; i >= 0; --i) {
    if (sources_->topLevelItem(i)->checkState(0) == Qt::Checked) delete sources_->takeTopLevelItem(i);
  }
}

void SiteEditor::storeAndClose() {
  std::vector<SiteSource> sources;
  for (int i = 0; i < sources_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = sources_->topLevelItem(i);
    sources.push_back({row->data(0, Qt::UserRole).toInt(), rangeCode(toText(row->text(1)))});
  }
  SiteRecord record;
  record.remark = toText(remark_->text());
  record.address = toText(address_->text());
  record.account = toText(account_->text());
  record.password = toText(password_->text());
  record.timerEnabled = timerEnabled_->isChecked() ? 1 : 0;
  record.timerMinutes = textToInt(toText(timerMinutes_->text()));
  record.sources = formatSources(sources);

  // A record the stored list cannot hold would split wrongly on the next load
  // and take other sites with it; the operator fixes it here instead.
  if (const auto refusal = checkSiteRecord(record)) {
    prompter().inform(this, toQString(*refusal));
    return;
  }
  SiteTable table = store_.table();
  if (editIndex_ > 0 && editIndex_ <= int(table.size()))
    table[std::size_t(editIndex_ - 1)] = record;
  else
    table.push_back(record);
  store_.setTable(std::move(table));
  if (!store_.saveSites()) prompter().inform(this, toQString(store_.lastError()));
  accept();
}

}  // namespace vexor
