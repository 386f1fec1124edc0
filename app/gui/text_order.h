// How the lists order texts: by the locale's collation, so Chinese goes by
// pinyin, and digits by their value, so "s2" comes before "s10".
#pragma once

#include <QString>

namespace vexor {

// Below, at or above 0 as `a` sorts before, with or after `b`.
int listTextOrder(const QString& a, const QString& b);

}  // namespace vexor
