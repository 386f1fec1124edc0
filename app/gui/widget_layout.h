// Both windows are built from layouts, so they keep their look under other
// fonts, DPI and platforms and grow with the window; every control carries
// the name of its design, which is how the tests find it.
#pragma once

#include <QBoxLayout>
#include <QLabel>
#include <initializer_list>

namespace vexor {

template <class Widget>
Widget* named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromUtf8(name));
  return widget;
}

inline QLabel* namedLabel(const char* name, const QString& text) { return named(new QLabel(text), name); }

// Widgets side by side, packed to the left.
inline QHBoxLayout* leftRow(std::initializer_list<QWidget*> widgets) {
  auto* row = new QHBoxLayout;
  for (QWidget* widget : widgets) row->addWidget(widget);
  row->addStretch(1);
  return row;
}

// A design width that the widget keeps as its least, growing when its text needs more.
template <class Widget>
Widget* atLeastWide(Widget* widget, int width) {
  widget->setMinimumWidth(width);
  return widget;
}

}  // namespace vexor
