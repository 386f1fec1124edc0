// How the lists order texts: by the locale's collation, so Chinese goes by
// pinyin, and digits by their value, so "s2" comes before "s10".
#pragma once

#include <QString>

namespace vexor {

// Below, at or above 0 as `a` sorts before, with or after `b`.
int listTextOrder(const QString& a, const QString& b);

// The order where the platform's collation knows no pinyin (Wine, for one):
// run by run, Chinese characters by their GBK codes (pinyin order for the
// 3,755 common ones), the rest by the collation, numbers by value; a Latin
// run before a Chinese one.
int orderByGbkRuns(const QString& a, const QString& b);

}  // namespace vexor
