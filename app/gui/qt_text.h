// The GUI boundary: the system's GBK texts become QStrings only here.
#pragma once

#include <QString>

#include "text/gbk_text.h"

namespace vexor {

QString toQString(std::string_view text);
Text toText(const QString& text);

}  // namespace vexor
