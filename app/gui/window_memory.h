// A window's size and its list's column widths between sessions, kept in an
// ini file of their own beside the settings file, never in the site list.
#pragma once

#include <QString>
#include <string>

class QTreeWidget;
class QWidget;

namespace vexor {

// "vexor-window.ini" in the directory of the settings file.
QString windowMemoryPath(const std::string& settingsPath);

// Gives the window and the list what saveWindowMemory kept under `group`
// (size, maximised, column widths). Anything missing or out of bounds keeps
// its designed value. Call before the window is shown.
void restoreWindowMemory(const QString& path, const QString& group, QWidget& window,
                         QTreeWidget& list);
void saveWindowMemory(const QString& path, const QString& group, const QWidget& window,
                      const QTreeWidget& list);

// A list's columns hidden and its sort (column and direction), by the
// columns' captions, so columns added or removed since leave the others as
// they were; a caption no longer there, or none kept, gives the designed view.
void restoreListView(const QString& path, const QString& group, QTreeWidget& list);
void saveListView(const QString& path, const QString& group, const QTreeWidget& list);

// The height the operator gave the lower part of a splitter; `fallback`
// when none is kept or it is out of bounds.
int rememberedLowerHeight(const QString& path, const QString& group, int fallback);
void rememberLowerHeight(const QString& path, const QString& group, int height);

// An operator's switch kept beside the window sizes (group "switches").
bool rememberedSwitch(const QString& path, const QString& name, bool fallback);
void rememberSwitch(const QString& path, const QString& name, bool on);

// A short text the operator typed, kept likewise (group "fields"); empty when none.
QString rememberedText(const QString& path, const QString& name);
void rememberText(const QString& path, const QString& name, const QString& text);

// Hours without a new video after which a site's row turns amber: "staleHours"
// of group "watch", 1 to 8760, written with its default when missing so
// operators find it there.
int staleHoursSetting(const QString& path);

}  // namespace vexor
