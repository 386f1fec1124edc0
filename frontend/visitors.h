// The visitors the front-end watch sends to each site: a desktop browser, a
// phone, a visitor who arrives from a Baidu search, and Baidu's crawler.
// Hacked templates tend to hide from the first and show to the others.
#pragma once

#include "text/gbk_text.h"

namespace vexor::frontend {

enum class Visitor { desktop, phone, search, spider };
inline constexpr Visitor allVisitors[] = {Visitor::desktop, Visitor::phone, Visitor::search, Visitor::spider};

// "desktop", "phone", "search", "spider": as files and JSON name them.
const char* visitorKey(Visitor visitor);
bool visitorOfKey(std::string_view key, Visitor& visitor);
// As the operator reads it before "访问": "电脑", "手机", "从百度搜索", "百度蜘蛛".
Text visitorName(Visitor visitor);

// The request lines that make the visitor: User-Agent and, for the search
// visitor, the Referer of a Baidu results page for the site's host.
Text visitorUserAgent(Visitor visitor);
Text visitorReferer(Visitor visitor, const Text& host);

}  // namespace vexor::frontend
