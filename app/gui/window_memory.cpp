/*
 * Keeps window sizes, column widths, list views, switches and short texts in an ini file through
 * QSettings. Each function that reads or writes opens its own QSettings on the path given and the
 * changes reach the file when that object is destroyed, so calls share no state but the file
 * itself. A save and its restore meet through equal group and key names, which have to change
 * together. Range checks happen on reading: a value that fails leaves the widget as it was or
 * gives the fallback.
 */
#include "app/gui/window_memory.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QSettings>
#include <QTreeWidget>

namespace vexor {
namespace {

// Bounds on what is read back: a hand-edited or damaged file must not give a
// window larger than any screen, or a column wider than one.
constexpr int maxWindowSide = 16384;
constexpr int maxColumnWidth = 4096;
constexpr int defaultStaleHours = 24;
constexpr int maxStaleHours = 24 * 365;

}  // namespace

// For "/home/op/sites.ini" this gives "/home/op/vexor-window.ini".
QString windowMemoryPath(const std::string& settingsPath) {
  return QFileInfo(QString::fromStdString(settingsPath)).dir().filePath(QStringLiteral("vexor-window.ini"));
}

void restoreWindowMemory(const QString& path, const QString& group, QWidget& window,
                         QTreeWidget& list) {
  QSettings memory(path, QSettings::IniFormat);
  memory.beginGroup(group);
  // A missing key gives the invalid size -1 x -1, which fails the test against `least`.
  const QSize size = memory.value(QStringLiteral("size")).toSize();
  // The larger of the two in each direction: a hint of 600x400 with a minimum of 500x450 gives
  // 600x450. A kept size below it either way is dropped whole, not clamped.
  const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize());
  if (size.width() >= least.width() && size.height() >= least.height() &&
      size.width() <= maxWindowSide && size.height() <= maxWindowSide)
    window.resize(size);

  const QStringList widths = memory.value(QStringLiteral("columns")).toStringList();
  // Widths are kept by position, without captions, so with another number of columns they could
  // land on the wrong ones and all are ignored.
  if (widths.size() == list.columnCount()) {
    for (int column = 0; column < widths.size(); ++column) {
      bool isNumber = false;
      const int width = widths[column].toInt(&isNumber);
      // A hidden column reports width 0 when saved, so `width > 0` also leaves its designed width
      // alone.
      if (isNumber && width > 0 && width <= maxColumnWidth) list.setColumnWidth(column, width);
    }
  }
  if (memory.value(QStringLiteral("maximized")).toString() == QStringLiteral("true"))
    window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void saveWindowMemory(const QString& path, const QString& group, const QWidget& window,
                      const QTreeWidget& list) {
  QSettings memory(path, QSettings::IniFormat);
  memory.beginGroup(group);
  const bool maximized = window.isMaximized();
  // A maximised window comes back maximised over the size it had before.
  const QSize size = maximized ? window.normalGeometry().size() : window.size();
  // Without a valid size the one kept earlier stays in the file.
  if (size.isValid()) memory.setValue(QStringLiteral("size"), size);
  memory.setValue(QStringLiteral("maximized"), maximized);
  QStringList widths;
  for (int column = 0; column < list.columnCount(); ++column)
    widths << QString::number(list.columnWidth(column));
  memory.setValue(QStringLiteral("columns"), widths);
}

namespace {

// The first column with this caption, or -1; both -1 and the marks' column 0 fail the `column > 0`
// test in restoreListView.
int columnCaptioned(const QTreeWidget& list, const QString& caption) {
  for (int column = 0; column < list.columnCount(); ++column)
    if (list.headerItem()->text(column) == caption) return column;
  return -1;
}

}  // namespace

void restoreListView(const QString& path, const QString& group, QTreeWidget& list) {
  QSettings memory(path, QSettings::IniFormat);
  memory.beginGroup(group);
  // This only hides: a column already hidden before the call stays hidden even when the list
  // doesn't name it.
  const QStringList hidden = memory.value(QStringLiteral("hiddenColumns")).toStringList();
  for (const QString& caption : hidden)
    // The first column holds the marks and always stays.
    if (const int column = columnCaptioned(list, caption); column > 0) list.header()->setSectionHidden(column, true);
  const QString sortedBy = memory.value(QStringLiteral("sortColumn")).toString();
  // An empty name means that no sort was kept; looked up, it could match a column without a
  // caption.
  const int column = sortedBy.isEmpty() ? -1 : columnCaptioned(list, sortedBy);
  if (column < 0) return;
  const QString order = memory.value(QStringLiteral("sortOrder")).toString();
  list.sortByColumn(column, order == QStringLiteral("descending") ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void saveListView(const QString& path, const QString& group, const QTreeWidget& list) {
  QSettings memory(path, QSettings::IniFormat);
  memory.beginGroup(group);
  QStringList hidden;
  for (int column = 0; column < list.columnCount(); ++column)
    if (list.header()->isSectionHidden(column)) hidden << list.headerItem()->text(column);
  // Written even when empty, so that columns shown again don't stay hidden next time.
  memory.setValue(QStringLiteral("hiddenColumns"), hidden);
  const int sorted = list.header()->sortIndicatorSection();
  // The header can hold an indicator section while sorting is off or outside the columns; then an
  // empty caption is kept, which restoreListView takes as no sort.
  const bool sorting = list.isSortingEnabled() && sorted >= 0 && sorted < list.columnCount();
  memory.setValue(QStringLiteral("sortColumn"), sorting ? list.headerItem()->text(sorted) : QString());
  memory.setValue(QStringLiteral("sortOrder"), list.header()->sortIndicatorOrder() == Qt::DescendingOrder
                                                   ? QStringLiteral("descending")
                                                   : QStringLiteral("ascending"));
}

int rememberedLowerHeight(const QString& path, const QString& group, int fallback) {
  bool isNumber = false;
  const int height =
      QSettings(path, QSettings::IniFormat).value(group + QStringLiteral("/logHeight")).toString().toInt(&isNumber);
  // Text such as "320px" fails toInt and gives the fallback, as do 0 and 20000.
  return isNumber && height > 0 && height <= maxWindowSide ? height : fallback;
}

void rememberLowerHeight(const QString& path, const QString& group, int height) {
  QSettings(path, QSettings::IniFormat).setValue(group + QStringLiteral("/logHeight"), height);
}

bool rememberedSwitch(const QString& path, const QString& name, bool fallback) {
  const QString value =
      QSettings(path, QSettings::IniFormat).value(QStringLiteral("switches/") + name).toString();
  // Only these two exact words count, the form in which an ini file holds a bool; a hand-written
  // "1" or "True" gives the fallback.
  if (value == QStringLiteral("true")) return true;
  if (value == QStringLiteral("false")) return false;
  return fallback;
}

void rememberSwitch(const QString& path, const QString& name, bool on) {
  QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("switches/") + name, on);
}

QString rememberedText(const QString& path, const QString& name) {
  // The cut to 64 characters is made here, on reading; rememberText stores the text whole.
  return QSettings(path, QSettings::IniFormat).value(QStringLiteral("fields/") + name).toString().left(64);
}

void rememberText(const QString& path, const QString& name, const QString& text) {
  QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("fields/") + name, text);
}

int staleHoursSetting(const QString& path) {
  QSettings memory(path, QSettings::IniFormat);
  const QString key = QStringLiteral("watch/staleHours");
  if (!memory.contains(key)) memory.setValue(key, defaultStaleHours);
  bool isNumber = false;
  const int hours = memory.value(key).toString().toInt(&isNumber);
  // An entry out of bounds, such as 0 or 9000, counts as 24 but is left in the file as the
  // operator wrote it.
  return isNumber && hours >= 1 && hours <= maxStaleHours ? hours : defaultStaleHours;
}

}  // namespace vexor
