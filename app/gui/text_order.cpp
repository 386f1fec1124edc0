#include "app/gui/text_order.h"

#include <QCollator>
#include <QLocale>

namespace vexor {
namespace {

// The system's locale where it is a Chinese one (its own order: pinyin on
// the mainland, other orders elsewhere); else the mainland's, since the
// program's texts are Chinese whatever the desktop's language.
QLocale collationLocale() {
  const QLocale system = QLocale::system();
  return system.language() == QLocale::Chinese ? system : QLocale(QLocale::Chinese, QLocale::China);
}

}  // namespace

int listTextOrder(const QString& a, const QString& b) {
  // One collator for the GUI thread, where every list sorts.
  static const QCollator collator = [] {
    QCollator made(collationLocale());
    made.setNumericMode(true);
    made.setCaseSensitivity(Qt::CaseInsensitive);
    return made;
  }();
  return collator.compare(a, b);
}

}  // namespace vexor
