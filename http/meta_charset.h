// The charset a page names in a meta tag near its start.
#pragma once

#include "text/gbk_text.h"

namespace vexor {

// Group 1 of the first match of "<meta.+?charset=[^\w]?([-\w]+)" (no case,
// "." stopping at line breaks) in `head`, read as GBK; "" when none.
Text metaCharset(std::string_view head);

}  // namespace vexor
