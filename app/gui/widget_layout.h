// Both windows place their controls where the designs put them: absolute
// positions, fixed sizes, each control named as in the design.
#pragma once

#include <QLabel>
#include <QRect>

namespace vexor {

template <class Widget>
Widget* placeWidget(Widget* widget, const char* name, QRect geometry) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(geometry);
  return widget;
}

// For controls designed with a place only: they take their natural size.
template <class Widget>
Widget* placeAt(Widget* widget, const char* name, QPoint position) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->adjustSize();
  widget->move(position);
  return widget;
}

inline QLabel* placeLabel(QWidget* parent, const char* name, const QString& text, QPoint position) {
  return placeAt(new QLabel(text, parent), name, position);
}

}  // namespace vexor
