/*
 * Builds a form for one site and turns it into a record in the store. The constructor lays out the
 * fields and then loads the site when editing; source rows carry the station index as item data
 * and the range as a caption, and both are read back on saving. Saving first goes through a series
 * of checks that leave the window open, and changes nothing until the last is passed. Then the
 * schedule goes to its own file, the whole table to the store, and the dialog closes.
 */
#include "app/gui/site_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeWidget>

#include "app/gui/prompter.h"
#include "app/gui/qt_text.h"
#include "app/gui/schedule_choice.h"
#include "app/gui/widget_layout.h"
#include "app/gui/window_memory.h"
#include "sites/address_credentials.h"
#include "sites/site_address.h"
#include "sites/site_schedules.h"

namespace vexor {

namespace {

constexpr QSize designSize(386, 413);

// The minutes box sits in the gap of the check box's caption, as designed:
// laid out inside the check box, after the caption's first word in the
// caption's own font, as wide as the gap.
void putInCaptionGap(QCheckBox* box, QLineEdit* edit, const QString& before, const QString& gap) {
  // The style decides how much room the tick box takes, so the caption's start is asked of it
  // rather than assumed.
  QStyleOptionButton option;
  option.initFrom(box);
  const int captionStart = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).left();
  const QFontMetrics metrics(box->font());
  auto* inside = new QHBoxLayout(box);
  // With the caption starting at 20 pixels and the leading text 50 wide, the edit starts at 70.
  // The layout belongs to the check box, so the edit becomes its child and moves with it.
  inside->setContentsMargins(captionStart + metrics.horizontalAdvance(before), 0, 0, 0);
  edit->setFixedWidth(metrics.horizontalAdvance(gap));
  inside->addWidget(edit, 0, Qt::AlignVCenter);
  inside->addStretch(1);
}

}  // namespace

SiteEditor::SiteEditor(SiteStore& store, const Presets& presets, int editIndex, QWidget* parent)
    : QDialog(parent), store_(store), presets_(presets), editIndex_(editIndex) {
  setModal(true);
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  setSizeGripEnabled(true);
  resize(designSize);
  setWindowTitle(editIndex_ > 0 ? QStringLiteral("编辑站点") : QStringLiteral("添加站点"));

  remark_ = named(new QLineEdit, "编辑框1");
  address_ = named(new QLineEdit, "编辑框2");
  account_ = named(new QLineEdit, "编辑框3");
  password_ = named(new QLineEdit, "编辑框4");
  password_->setEchoMode(QLineEdit::Password);
  auto* fields = new QGridLayout;
  fields->addWidget(namedLabel("标签1", QStringLiteral("备注")), 0, 0);
  fields->addWidget(remark_, 0, 1);
  fields->addWidget(namedLabel("标签2", QStringLiteral("地址")), 1, 0);
  fields->addWidget(address_, 1, 1);
  fields->addWidget(namedLabel("标签3", QStringLiteral("帐号")), 2, 0);
  fields->addWidget(account_, 2, 1);
  fields->addWidget(namedLabel("标签4", QStringLiteral("密码")), 3, 0);
  fields->addWidget(password_, 3, 1);
  fields->setVerticalSpacing(10);

  station_ = atLeastWide(named(new QComboBox, "组合框1"), 94);
  // The rows keep the order of the preset table without gaps, since addSource uses the row number
  // itself as the station index.
  for (std::size_t i = 0; i < presets_.resourceStations.size(); ++i)
    station_->addItem(toQString(presets_.resourceStations[i].name), int(i + 1));
  station_->setCurrentIndex(station_->count() > 0 ? 0 : -1);
  range_ = atLeastWide(named(new QComboBox, "组合框2"), 60);
  // The row number is the range code that addSource hands to rangeName.
  for (int range = 0; range <= 3; ++range) range_->addItem(toQString(rangeName(range)));
  range_->setCurrentIndex(-1);  // no range chosen until the operator picks one
  auto* addButton = atLeastWide(named(new QPushButton(QStringLiteral("添加采集")), "按钮2"), 68);
  auto* choice = new QHBoxLayout;
  choice->addWidget(namedLabel("标签5", QStringLiteral("采集资源站")));
  choice->addWidget(station_, 1);
  choice->addWidget(namedLabel("标签6", QStringLiteral("采集数据")));
  choice->addWidget(range_);
  choice->addWidget(addButton);

  sources_ = named(new QTreeWidget, "超级列表框1");
  sources_->setRootIsDecorated(false);
  sources_->setHeaderLabels({QStringLiteral("资源站名"), QStringLiteral("采集数据")});

  auto* deleteButton = atLeastWide(named(new QPushButton(QStringLiteral("删除勾选")), "按钮3"), 68);
  timerEnabled_ = named(new QCheckBox(QStringLiteral("开启定时            分钟")), "选择框8");
  timerMinutes_ = named(new QLineEdit(QStringLiteral("10")), "编辑框5");
  // The leading text includes one space and the edit covers ten more; changing the spaces in the
  // caption means changing these arguments too.
  putInCaptionGap(timerEnabled_, timerMinutes_, QStringLiteral("开启定时 "), QString(10, QLatin1Char(' ')));
  auto* okButton = named(new QPushButton(QStringLiteral("确  定")), "按钮1");
  okButton->setMinimumSize(72, 44);
  auto* bottom = new QGridLayout;
  bottom->addWidget(namedLabel("透明标签1", QStringLiteral("选择采集资源站,再选择是否当天,点添加采集即可")), 0, 0,
                    1, 3);
  bottom->addWidget(deleteButton, 1, 0);
  bottom->addWidget(timerEnabled_, 1, 1);
  bottom->setColumnStretch(2, 1);
  bottom->addWidget(okButton, 0, 3, 2, 1, Qt::AlignBottom);

  // ScheduleChoice calls this while it is being constructed, so both timer widgets must exist by
  // now. Ticked with 10 it gives 10; unticked, or with 0, it gives 0.
  schedule_ = new ScheduleChoice([this] {
    const int minutes = textToInt(toText(timerMinutes_->text()));
    return timerEnabled_->isChecked() && minutes >= 1 && minutes <= maxTimerMinutes ? minutes : 0;
  });

  auto* window = new QVBoxLayout(this);
  window->setContentsMargins(12, 12, 12, 12);
  window->addLayout(fields);
  window->addLayout(choice);
  window->addWidget(sources_, 1);
  window->addLayout(bottom);
  window->addWidget(schedule_);
  connect(timerEnabled_, &QCheckBox::toggled, schedule_, &ScheduleChoice::refreshSummary);
  connect(timerMinutes_, &QLineEdit::textChanged, schedule_, &ScheduleChoice::refreshSummary);

  // Comes after resize(designSize), which would otherwise undo a remembered size. done() writes
  // under the same name.
  restoreWindowMemory(windowMemoryPath(store_.path()), QStringLiteral("editor"), *this, *sources_);

  connect(addButton, &QPushButton::clicked, this, &SiteEditor::addSource);
  connect(deleteButton, &QPushButton::clicked, this, &SiteEditor::deleteMarkedSources);
  connect(okButton, &QPushButton::clicked, this, &SiteEditor::storeAndClose);

  // An index the store has no site for leaves the form blank.
  if (editIndex_ > 0) {
    if (const auto record = store_.site(editIndex_)) fillFrom(*record);
  }
}

// OK, Esc and the window's close button all arrive here. The memory is saved first, while the
// window is still up, since QDialog::done hides it.
void SiteEditor::done(int result) {
  saveWindowMemory(windowMemoryPath(store_.path()), QStringLiteral("editor"), *this, *sources_);
  QDialog::done(result);
}

// A stored source may name a station the presets do not have; its row then shows no name but still
// carries the index.
QString SiteEditor::stationName(int stationIndex) const {
  if (stationIndex < 0 || std::size_t(stationIndex) >= presets_.resourceStations.size()) return {};
  return toQString(presets_.resourceStations[std::size_t(stationIndex)].name);
}

void SiteEditor::fillFrom(const SiteRecord& record) {
  remark_->setText(toQString(record.remark));
  // The gate's password is shown masked; left so, saving keeps it.
  address_->setText(toQString(editorAddress(record.address)));
  account_->setText(toQString(record.account));
  password_->setText(toQString(record.password));
  timerMinutes_->setText(QString::number(record.timerMinutes));
  timerEnabled_->setChecked(record.timerEnabled == 1);
  for (const SiteSource& source : parseSources(record.sources))
    appendSourceRow(source.stationIndex, toQString(rangeName(source.range)));
  // Looked up by the record's address, not the field's, which may show a mask in place of the
  // gate's password. A site without an entry keeps the plain interval set by the constructor.
  SiteSchedules schedules(SiteSchedules::pathBeside(store_.path()));
  schedules.load();
  if (const auto stored = schedules.find(record.address)) schedule_->showStored(stored->schedule);
}

void SiteEditor::appendSourceRow(int stationIndex, const QString& rangeCaption) {
  // Constructing the row with the list as parent appends it and gives the list ownership.
  auto* row = new QTreeWidgetItem(sources_, {stationName(stationIndex), rangeCaption});
  row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
  // The tick marks a row for deletion and is not part of what is saved.
  row->setCheckState(0, Qt::Unchecked);
  // The index identifies the row for the duplicate check and for saving; the name may be empty and
  // cannot serve.
  row->setData(0, Qt::UserRole, stationIndex);
}

// To change a station's range, the operator deletes its row and adds it again.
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
  // Runs backwards because taking a row moves the later ones up: going forwards, after row 1 is
  // taken the old row 2 becomes row 1 and is skipped. takeTopLevelItem hands over ownership, hence
  // the delete.
  for (int i = sources_->topLevelItemCount() - 1; i >= 0; --i) {
    if (sources_->topLevelItem(i)->checkState(0) == Qt::Checked) delete sources_->takeTopLevelItem(i);
  }
}

void SiteEditor::storeAndClose() {
  std::vector<SiteSource> sources;
  for (int i = 0; i < sources_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = sources_->topLevelItem(i);
    // The range lives only in the caption, so rangeCode must understand every text rangeName
    // produces.
    sources.push_back({row->data(0, Qt::UserRole).toInt(), rangeCode(toText(row->text(1)))});
  }
  // The settings file is GBK: a character it has not would come back as "?".
  const std::pair<QLineEdit*, const char*> typed[] = {
      {remark_, "网站备注"}, {address_, "网站地址"}, {account_, "网站账号"}, {password_, "网站密码"}};
  for (const auto& [edit, name] : typed) {
    // An emoji in the remark comes back from GBK as a different string, and the first such field
    // is named to the operator.
    if (toQString(toText(edit->text())) != edit->text()) {
      prompter().inform(this, toQString(notInGbkRefusal(gbkFromUtf8Literal(name))));
      return;
    }
  }
  Text scheduleError;
  const std::optional<Text> schedule = schedule_->chosen(scheduleError);
  // An empty text means the plain interval and passes; only a missing one stops the save.
  if (!schedule) {
    prompter().inform(this, QStringLiteral("运行计划：") + toQString(scheduleError));
    return;
  }
  SiteRecord record;
  record.remark = toText(remark_->text());
  // The old address supplies the gate's password when the field still shows the mask. A new site
  // has no record here and passes an empty old address.
  const std::optional<SiteRecord> before = store_.site(editIndex_);
  record.address = addressAfterEdit(toText(address_->text()), before ? before->address : Text());
  record.account = toText(account_->text());
  record.password = toText(password_->text());
  // The minutes are stored even when the timer is off, so they are there again when the site is
  // next edited.
  record.timerEnabled = timerEnabled_->isChecked() ? 1 : 0;
  record.timerMinutes = textToInt(toText(timerMinutes_->text()));
  record.sources = formatSources(sources);

  // A record the stored list cannot hold would split wrongly on the next load
  // and take other sites with it; the operator fixes it here instead.
  if (const auto refusal = checkSiteRecord(record)) {
    prompter().inform(this, toQString(*refusal));
    return;
  }
  // The edit is made on a copy, so refusing the question below leaves the store as it was.
  SiteTable table = store_.table();
  // A second site with the same address is most often the same site typed
  // twice; the operator says whether it is meant.
  const bool addressChanged = editIndex_ <= 0 || editIndex_ > int(table.size()) ||
                              !sameSiteAddress(table[std::size_t(editIndex_ - 1)].address, record.address);
  // Editing site 3 without changing its address asks nothing, even if site 5 has the same one;
  // changing it to site 5's address asks. The number is 1-based, hence same - 1 for the remark.
  if (const int same = findSameAddress(table, record.address, editIndex_); same > 0 && addressChanged) {
    const QString question = QStringLiteral("站点%1【%2】的地址与此相同，仍要保存吗？")
                                 .arg(same)
                                 .arg(toQString(table[std::size_t(same - 1)].remark));
    if (!prompter().confirm(this, QStringLiteral("地址重复"), question)) return;
  }
  // With 4 sites, index 4 replaces table[3]; an index outside the table, such as -1 for a new
  // site, appends.
  if (editIndex_ > 0 && editIndex_ <= int(table.size()))
    table[std::size_t(editIndex_ - 1)] = record;
  else
    table.push_back(record);
  // The schedule first, so the list's reload on saving shows it.
  storeSchedule(record.address, *schedule);
  store_.setTable(std::move(table));
  // The store already holds the new table in memory, so a failed write is reported and the window
  // still closes.
  if (!store_.saveSites()) prompter().inform(this, toQString(store_.lastError()));
  accept();
}

// Beside the settings file, keyed by the address after the edit, so a changed
// address takes its schedule along; a site that never had one leaves no line.
void SiteEditor::storeSchedule(const Text& address, const Text& schedule) {
  SiteSchedules schedules(SiteSchedules::pathBeside(store_.path()));
  // Loaded afresh rather than kept from fillFrom, so the change is made to what the file holds
  // now.
  schedules.load();
  const auto stored = schedules.find(address);
  // Nothing is written when the same text is stored already, or when none is stored and the plain
  // interval is chosen. Going back to the interval from a stored plan does pass, with an empty
  // text.
  if (stored ? stored->schedule == schedule : schedule.empty()) return;
  schedules.setSchedule(address, schedule);
  std::string reason;
  // A failure here is only reported; the caller goes on to save the site itself.
  if (!schedules.save(reason))
    prompter().inform(this, QStringLiteral("运行计划未能保存：") + QString::fromStdString(reason));
}

}  // namespace vexor
