// URL encoding and the GBK / UTF-16 / UTF-8 conversions. None reports an error.
// The character tables are the platform's own: iconv on Linux
// (text_convert_posix.cpp), code pages 936 and 65001 on Windows
// (text_convert_windows.cpp).
#pragma once

#include "text/gbk_text.h"

namespace vexor {

Text urlEncode(std::string_view value, bool keepUnreserved = true, bool asUtf8 = true);

// UTF-16LE with one zero code unit at the end; empty for an empty text.
Bytes textToWide(std::string_view value);
// Reads UTF-16LE up to the first zero code unit.
Text wideToText(std::string_view wide);
Bytes textToUtf8(std::string_view value);
Text utf8ToText(std::string_view utf8);
// Whether the bytes are well-formed UTF-8 (pure ASCII is).
bool isValidUtf8(std::string_view text);

// Re-decodes bytes from a named charset (as a page's meta tag names it) into
// GBK. Returns false when the charset is unknown to the converter.
bool charsetToText(std::string_view bytes, const std::string& charset, Text& out);

// The text between `left` and the next `right`; "#引号" in the delimiters
// stands for a double quote. `start` is 1-based, 0 means from the beginning.
Text textBetween(std::string_view source, std::string_view left, std::string_view right,
                 int start = 0, bool ignoreCase = false);

}  // namespace vexor
