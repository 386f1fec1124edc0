#include "app/gui/log_splitter.h"

#include <QEvent>
#include <algorithm>

namespace vexor {
namespace {

// What the list keeps however high the log is made: a few rows.
constexpr int leastListHeight = 80;

}  // namespace

LogSplitter::LogSplitter(QWidget* list, QWidget* log, int logHeight, QWidget* parent)
    : QSplitter(Qt::Vertical, parent), logHeight_(logHeight) {
  addWidget(list);
  addWidget(log);
  setChildrenCollapsible(false);
  connect(this, &QSplitter::splitterMoved, this, [this] { logHeight_ = sizes().value(1, logHeight_); });
}

void LogSplitter::keepLogHeight(int height) {
  logHeight_ = std::max(height, 1);
  divide();
}

void LogSplitter::resizeEvent(QResizeEvent* event) {
  QSplitter::resizeEvent(event);
  divide();
}

// A new size hint of either part makes the splitter share the room out
// anew by its own rule; the log's height goes back at once.
bool LogSplitter::event(QEvent* event) {
  const bool handled = QSplitter::event(event);
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) divide();
  return handled;
}

void LogSplitter::divide() {
  const int room = height() - handleWidth();
  if (room <= 0 || count() != 2) return;
  const int log = std::clamp(logHeight_, 1, std::max(room - leastListHeight, 1));
  if (sizes() != QList<int>{room - log, log}) setSizes({room - log, log});
}

}  // namespace vexor
