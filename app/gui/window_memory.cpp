#include "app/gui/window_memory.h"

#include <QDir>
#include <QFileInfo>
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

QString windowMemoryPath(const std::string& settingsPath) {
  return QFileInfo(QString::fromStdString(settingsPath)).dir().filePath(QStringLiteral("vexor-window.ini"));
}

void restoreWindowMemory(const QString& path, const QString& group, QWidget& window,
                         QTreeWidget& list) {
  QSettings memory(path, QSettings::IniFormat);
  memory.beginGroup(group);
  const QSize size = memory.value(QStringLiteral("size")).toSize();
  const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize());
  if (size.width() >= least.width() && size.height() >= least.height() &&
      size.width() <= maxWindowSide && size.height() <= maxWindowSide)
    window.resize(size);

  const QStringList widths = memory.value(QStringLiteral("columns")).toStringList();
  if (widths.size() == list.columnCount()) {
    for (int column = 0; column < widths.size(); ++column) {
      bool isNumber = false;
      const int width = widths[column].toInt(&isNumber);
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
  if (size.isValid()) memory.setValue(QStringLiteral("size"), size);
  memory.setValue(QStringLiteral("maximized"), maximized);
  QStringList widths;
  for (int column = 0; column < list.columnCount(); ++column)
    widths << QString::number(list.columnWidth(column));
  memory.setValue(QStringLiteral("columns"), widths);
}

bool rememberedSwitch(const QString& path, const QString& name, bool fallback) {
  const QString value =
      QSettings(path, QSettings::IniFormat).value(QStringLiteral("switches/") + name).toString();
  if (value == QStringLiteral("true")) return true;
  if (value == QStringLiteral("false")) return false;
  return fallback;
}

void rememberSwitch(const QString& path, const QString& name, bool on) {
  QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("switches/") + name, on);
}

QString rememberedText(const QString& path, const QString& name) {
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
  return isNumber && hours >= 1 && hours <= maxStaleHours ? hours : defaultStaleHours;
}

}  // namespace vexor
