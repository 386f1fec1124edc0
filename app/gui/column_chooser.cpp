#include "app/gui/column_chooser.h"

#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>

namespace vexor {

void offerColumnChoice(QTreeWidget& list, int keptColumn) {
  QHeaderView* header = list.header();
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* menu = new QMenu(header);
  menu->setObjectName(QStringLiteral("列选择"));
  QObject::connect(header, &QHeaderView::customContextMenuRequested, header, [&list, header, menu, keptColumn](QPoint at) {
    menu->clear();
    // In the order the header shows them.
    for (int visual = 0; visual < header->count(); ++visual) {
      const int column = header->logicalIndex(visual);
      QAction* action = menu->addAction(list.headerItem()->text(column));
      action->setCheckable(true);
      action->setChecked(!header->isSectionHidden(column));
      action->setEnabled(column != keptColumn);
      QObject::connect(action, &QAction::toggled, header,
                       [header, column](bool shown) { header->setSectionHidden(column, !shown); });
    }
    menu->popup(header->viewport()->mapToGlobal(at));
  });
}

}  // namespace vexor
