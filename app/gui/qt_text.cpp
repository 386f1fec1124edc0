/*
 * Converts both ways by way of UTF-8; a character GBK lacks does not survive toText, so comparing
 * a round trip finds it.
 */
#include "app/gui/qt_text.h"

#include "text/text_convert.h"

namespace vexor {

QString toQString(std::string_view text) {
  const Bytes utf8 = textToUtf8(text);
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

Text toText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return utf8ToText(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

}  // namespace vexor
