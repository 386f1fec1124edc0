// Cookie texts ("a=1; b=2") and header blocks ("Name: value\r\n...").
#pragma once

#include "text/gbk_text.h"

namespace vexor {

// The first item ("name=value") of each Set-Cookie line of a header block.
Text collectSetCookies(std::string_view headerBlock);
// Merges `fresh` into `jar`: fresh cookies replace old ones of the same name
// and come first. `jar` is set to the merged text, which is also returned;
// `fresh` is left trimmed.
Text mergeCookies(Text& jar, Text& fresh);
Text cookieName(std::string_view item);
Text removeDuplicates(std::string_view text, std::string_view separator);
Text normalizeHeaderNames(std::string_view block);
Text headerValue(std::string_view block, std::string_view name);

}  // namespace vexor
