// Why the CMS refused something, in a few words for the log, when the
// operation has no fixed error text of its own.
#pragma once

#include <string_view>
#include <vector>

#include "text/gbk_text.h"

namespace vexor {

// Characters of a reply's visible text shown when the CMS gives no message;
// its own messages are cut at maxMessageChars.
inline constexpr int maxVisibleChars = 80;
inline constexpr int maxMessageChars = 200;
// Only the start of a reply is read for its reason: a page of many megabytes
// must not hold up the run.
inline constexpr std::size_t maxReasonReplyBytes = 64 * 1024;

// The CMS's own message when the reply carries one (the "msg" of a JSON reply,
// the <p class="error"> paragraph of its redirect page), "后台未返回内容" for
// an empty reply, else the start of the reply's visible text (tags, scripts
// and styles dropped, blanks collapsed). Every secret in `secrets` (a
// password, cookie values, a form token) that shows up in it, as it is or
// URL-encoded, is masked before the text is cut, so no part of one is shown.
Text failureReason(std::string_view reply, const std::vector<Text>& secrets);

// The text of the CMS's <p class="error"> paragraph, tags dropped; false when
// the page has none.
bool errorParagraph(std::string_view page, Text& message);

// The values of a cookie text ("a=1; b=2" gives "1" and "2").
std::vector<Text> cookieValues(std::string_view cookies);

}  // namespace vexor
