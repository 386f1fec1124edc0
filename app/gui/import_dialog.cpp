/*
 * Shows the parsed lines of an import file in a modal dialog and asks what to do with lines whose
 * address is already listed. The constructor does nearly all the work: it turns each preview line
 * into a tree row, counts the verdicts as it goes, and uses those counts for the summary and for
 * enabling the controls. The caller runs the dialog and, if it was accepted, reads duplicateChoice
 * to apply the preview itself.
 */
#include "app/gui/import_dialog.h"

#include <QComboBox>
#include <algorithm>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/gui/qt_text.h"
#include "app/gui/widget_layout.h"
#include "sites/address_credentials.h"
#include "sites/source_text.h"

namespace vexor {

namespace {

// The values index the header labels and the widths array in the constructor, so all three must
// keep the same order and length.
enum Column { LineColumn, VerdictColumn, RemarkColumn, AddressColumn, AccountColumn, PasswordColumn,
              SourcesColumn, MinutesColumn };

}  // namespace

ImportDialog::ImportDialog(const ImportPreview& preview, const QString& fileName, const Presets& presets,
                           QWidget* parent)
    : QDialog(parent) {
  setModal(true);
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  setSizeGripEnabled(true);
  setWindowTitle(QStringLiteral("导入站点"));
  resize(900, 440);

  int added = 0, same = 0, failed = 0;
  lines_ = named(new QTreeWidget, "导入预览");
  lines_->setRootIsDecorated(false);
  lines_->setUniformRowHeights(true);
  lines_->setHeaderLabels({QStringLiteral("行"), QStringLiteral("结果"), QStringLiteral("网站备注"),
                           QStringLiteral("网站地址"), QStringLiteral("网站账号"), QStringLiteral("网站密码"),
                           QStringLiteral("采集资源"), QStringLiteral("采集分钟")});
  const int widths[] = {40, 150, 90, 170, 70, 62, 120, 62};
  for (int column = 0; column < 8; ++column) lines_->setColumnWidth(column, widths[column]);
  QList<QTreeWidgetItem*> rows;
  for (const ImportLine& line : preview.lines) {
    auto* row = new QTreeWidgetItem;
    row->setText(LineColumn, QString::number(line.lineNumber));
    row->setText(VerdictColumn, toQString(verdictText(line)));
    row->setToolTip(VerdictColumn, row->text(VerdictColumn));
    // A failed line shows only its number and verdict; its record is not read, and the other cells
    // stay empty.
    if (line.verdict == ImportVerdict::error) {
      row->setForeground(VerdictColumn, QColor(0xC0, 0x1C, 0x1C));
      ++failed;
    } else {
      const SiteRecord& site = line.record;
      row->setText(RemarkColumn, toQString(site.remark));
      row->setText(AddressColumn, toQString(maskedAddress(site.address)));
      row->setText(AccountColumn, toQString(site.account));
      // The mask is six stars whatever the password's length; an empty cell tells that the line
      // has none.
      row->setText(PasswordColumn, site.password.empty() ? QString() : QStringLiteral("******"));
      row->setText(SourcesColumn, toQString(sourcesAsNames(site.sources, presets.resourceStations)));
      row->setText(MinutesColumn, site.timerEnabled == 1 ? QString::number(site.timerMinutes) : QStringLiteral("-"));
      // Errors were dealt with above, so whatever is not an add counts as an address already in
      // the list.
      if (line.verdict == ImportVerdict::add)
        ++added;
      else
        ++same;
    }
    rows.push_back(row);
  }
  lines_->addTopLevelItems(rows);
  // The reasons are what the operator reads first; they get the room they need.
  lines_->resizeColumnToContents(VerdictColumn);
  // Clamped between the preset 150 and 360 pixels: a text needing 500 gets 360, one needing 90
  // gets 150. The rows must already be in the tree for the measured width to include them.
  lines_->setColumnWidth(VerdictColumn, std::clamp(lines_->columnWidth(VerdictColumn), widths[VerdictColumn], 360));

  auto* summary = namedLabel(
      "导入统计", QStringLiteral("%1：新增%2个，地址相同%3个，错误%4行").arg(fileName).arg(added).arg(same).arg(failed));
  summary->setWordWrap(true);

  duplicates_ = named(new QComboBox, "地址相同");
  // Each entry carries its enum value as data, so duplicateChoice does not depend on the order of
  // the entries. The preselected index below does.
  duplicates_->addItem(QStringLiteral("更新原站点"), int(DuplicateChoice::update));
  duplicates_->addItem(QStringLiteral("跳过"), int(DuplicateChoice::skip));
  duplicates_->addItem(QStringLiteral("仍然新增"), int(DuplicateChoice::addAgain));
  duplicates_->setCurrentIndex(1);  // nothing already in the list changes unless asked
  // With no such line the box is disabled but keeps its selection, so duplicateChoice still
  // returns skip.
  duplicates_->setEnabled(same > 0);

  auto* buttons = new QDialogButtonBox;
  QPushButton* confirm = named(buttons->addButton(QStringLiteral("导入"), QDialogButtonBox::AcceptRole), "确定导入");
  named(buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole), "取消导入");
  // A file with nothing but errors can only be cancelled.
  confirm->setEnabled(added + same > 0);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* bottom = leftRow({namedLabel("地址相同标签", QStringLiteral("地址已在列表中的行：")), duplicates_});
  bottom->addWidget(buttons);
  auto* window = new QVBoxLayout(this);
  window->addWidget(summary);
  window->addWidget(lines_, 1);
  window->addLayout(bottom);
}

DuplicateChoice ImportDialog::duplicateChoice() const {
  return DuplicateChoice(duplicates_->currentData().toInt());
}

}  // namespace vexor
