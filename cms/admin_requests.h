// Request conventions shared by every admin operation: where requests go, the
// two header sets, reply decoding and the form token.
#pragma once

#include "cms/cms_admin_client.h"

namespace vexor::admin {

inline constexpr std::string_view formHeaders =
    "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\nX-Requested-With: XMLHttpRequest";
inline constexpr std::string_view ajaxHeader = "x-requested-with: XMLHttpRequest";
inline constexpr std::string_view tokenPattern = R"re(name="__token__" value="(.*?)")re";

// Keeps the CSRF token an admin page publishes, for the posts after it.
void noteCsrfToken(CmsAdminClient& client, std::string_view page);
// GET of baseUrl + path with the session cookies, merging the reply's cookies.
Text adminGet(CmsAdminClient& client, std::string_view path, int timeoutSeconds = 0);
// Every post carries the CSRF token once a page published one.
// `repeatable`: the post sets a value, so arriving twice does no harm (and it
// may share the run's kept connection).
Text adminPost(CmsAdminClient& client, std::string_view path, const Text& body,
               std::string_view headers, bool repeatable = false);
// A reply sent as UTF-8, as GBK text.
Text decoded(const Text& reply);
// The form token of the page at `path`; false when the page holds none.
bool readFormToken(CmsAdminClient& client, std::string_view path, Text& token);
// Why the CMS refused a post, never showing the token or a cookie that went
// with it (`cookiesSent`) or that the reply set.
Text refusalReason(const CmsAdminClient& client, const Text& reply, const Text& token,
                   const Text& cookiesSent);
// The reason given when the CMS's CSRF guard refuses a post.
Text csrfRefusalReason();

}  // namespace vexor::admin
