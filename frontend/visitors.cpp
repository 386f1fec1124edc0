/*
 * Turns a visitor into its key, its name and the request lines that play it, and a key back into a
 * visitor. The search visitor sends the desktop User-Agent and differs from it only by its
 * Referer.
 */
#include "frontend/visitors.h"

namespace vexor::frontend {

const char* visitorKey(Visitor visitor) {
  switch (visitor) {
    case Visitor::phone: return "phone";
    case Visitor::search: return "search";
    case Visitor::spider: return "spider";
    default: return "desktop";
  }
}

// The match is exact, case included; an unknown key returns false and leaves visitor as it was.
bool visitorOfKey(std::string_view key, Visitor& visitor) {
  for (Visitor each : allVisitors) {
    if (key == visitorKey(each)) {
      visitor = each;
      return true;
    }
  }
  return false;
}

Text visitorName(Visitor visitor) {
  switch (visitor) {
    case Visitor::phone: return GBK("手机");
    case Visitor::search: return GBK("从百度搜索");
    case Visitor::spider: return GBK("百度蜘蛛");
    default: return GBK("电脑");
  }
}

Text visitorUserAgent(Visitor visitor) {
  switch (visitor) {
    case Visitor::phone:
      return "Mozilla/5.0 (iPhone; CPU iPhone OS 18_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
             "Version/18.1 Mobile/15E148 Safari/604.1";
    case Visitor::spider:
      return "Mozilla/5.0 (compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)";
    default:
      return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
             "Chrome/131.0.0.0 Safari/537.36";
  }
}

// Empty for the others, which performHop takes as no Referer header at all.
Text visitorReferer(Visitor visitor, const Text& host) {
  if (visitor != Visitor::search) return {};
  return "https://www.baidu.com/s?wd=" + host;
}

}  // namespace vexor::frontend
