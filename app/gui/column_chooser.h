// A right click on a list's header offers every column to show or hide; the
// column `keptColumn` (the one with the marks) is always shown.
#pragma once

class QTreeWidget;

namespace vexor {

void offerColumnChoice(QTreeWidget& list, int keptColumn);

}  // namespace vexor
