/*
 * Sets a fixed size of 9 points, and leaves Qt's default font alone where the family is missing.
 */
#include "app/gui/program_font.h"

#include <QApplication>
#include <QFontDatabase>

namespace vexor {

void useProgramFont(QApplication& app) {
  const QString chineseFont = QStringLiteral("WenQuanYi Micro Hei");
  if (QFontDatabase::families().contains(chineseFont)) app.setFont(QFont(chineseFont, 9));
}

}  // namespace vexor
