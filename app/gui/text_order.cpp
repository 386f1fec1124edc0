#include "app/gui/text_order.h"

#include <QCollator>
#include <QLocale>

#include "app/gui/qt_text.h"

namespace vexor {
namespace {

// The system's locale where it is a Chinese one (its own order: pinyin on
// the mainland, other orders elsewhere); else the mainland's, since the
// program's texts are Chinese whatever the desktop's language.
QLocale collationLocale() {
  const QLocale system = QLocale::system();
  return system.language() == QLocale::Chinese ? system : QLocale(QLocale::Chinese, QLocale::China);
}

const QCollator& collator() {
  static const QCollator made = [] {
    QCollator collator(collationLocale());
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
  }();
  return made;
}

// A collator that puts 阿 (ā) after 体 (tǐ) knows no pinyin (Wine's Windows
// API, for one). Chinese characters then go by their GBK codes, which for
// the 3,755 common ones (GB2312's first level) are in pinyin order.
bool collatorKnowsPinyin() {
  static const bool knows = collator().compare(QStringLiteral("阿"), QStringLiteral("体")) < 0 &&
                            collator().compare(QStringLiteral("备"), QStringLiteral("体")) < 0;
  return knows;
}

bool isHan(QChar c) { return c.script() == QChar::Script_Han; }

// The next run of Chinese characters, or of anything else, from `at`.
QStringView nextRun(const QString& text, qsizetype& at) {
  const qsizetype start = at;
  const bool han = isHan(text[at]);
  while (at < text.size() && isHan(text[at]) == han) ++at;
  return QStringView(text).mid(start, at - start);
}

}  // namespace

int orderByGbkRuns(const QString& a, const QString& b) {
  qsizetype atA = 0, atB = 0;
  while (atA < a.size() && atB < b.size()) {
    const QStringView runA = nextRun(a, atA), runB = nextRun(b, atB);
    const bool hanA = isHan(runA[0]), hanB = isHan(runB[0]);
    if (hanA != hanB) return hanA ? 1 : -1;
    const int order = hanA ? toText(runA.toString()).compare(toText(runB.toString()))
                           : collator().compare(runA, runB);
    if (order != 0) return order;
  }
  return atA < a.size() ? 1 : atB < b.size() ? -1 : 0;
}

int listTextOrder(const QString& a, const QString& b) {
  // On the GUI thread, where every list sorts.
  return collatorKnowsPinyin() ? collator().compare(a, b) : orderByGbkRuns(a, b);
}

}  // namespace vexor
