// The address the first request engine hands to curl for a caller's URL.
#pragma once

#include "text/gbk_text.h"

namespace vexor {

// Scheme, host, port, path and query of `url` only (no user info, no
// fragment), as curl's URL parser rebuilds them. A URL with no path asks for
// "/" and loses its query, as the platform URL splitter this engine stands in
// for does. "" when it cannot be split or is not http(s).
Text requestUrl(const Text& url);

}  // namespace vexor
