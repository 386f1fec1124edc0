// The fake site's front end: the pages and template scripts its visitors
// get, with the switches that make it misbehave as hacked or failing sites do.
#include <cctype>

#include "fake_internal.h"

namespace vexor::fake {
namespace {

const std::map<std::string, std::string>& defaultScripts() {
  static const std::map<std::string, std::string> scripts = {
      {"/template/default/js/jquery.js", "/*! a small library */ window.$ = function (s) { return document.querySelector(s); };\n"},
      {"/template/default/js/home.js", "$('.slide') && console.log('home');\n"},
  };
  return scripts;
}

bool contains(const std::string& text, const char* part) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(part) != std::string::npos;
}

bool isVideoRoute(const std::string& route) {
  static const std::string head = "/index.php/vod/detail/id/";
  return route.rfind(head, 0) == 0 && route.size() > head.size() + 5 && route.ends_with(".html");
}

}  // namespace

bool isFrontPage(const std::string& route) { return route == "/" || route == "/index.php" || isVideoRoute(route); }

bool isFrontRoute(const std::string& route) {
  return route == "/" || route == "/index.php" || isVideoRoute(route) || route.rfind("/template/", 0) == 0;
}

std::optional<Reply> FakeSite::State::frontEnd(const RecordedRequest& request) const {
  const std::string& route = request.route;
  if (!isFrontRoute(route)) return std::nullopt;
  Reply reply;
  if (front.status > 0) {
    reply.status = front.status;
    reply.body = "<html><body><h1>" + std::to_string(front.status) + " Bad Gateway</h1></body></html>";
    return reply;
  }
  const std::string agent = request.header("User-Agent");
  const bool phone = contains(agent, "mobile") || contains(agent, "android");
  if (route.rfind("/template/", 0) == 0) {
    auto found = front.scripts.find(route);
    std::string text;
    if (auto forPhone = front.phoneScripts.find(route); phone && forPhone != front.phoneScripts.end()) text = forPhone->second;
    else if (found != front.scripts.end()) text = found->second;
    else if (auto standard = defaultScripts().find(route); standard != defaultScripts().end()) text = standard->second;
    else {
      reply.status = 404;
      reply.body = "not found";
      return reply;
    }
    reply.body = text;
    reply.contentType = "application/javascript";
    return reply;
  }
  if (!front.searchRedirect.empty() && (contains(request.header("Referer"), "baidu.com") || contains(agent, "baiduspider"))) {
    reply.status = 302;
    reply.headers.emplace_back("Location", front.searchRedirect);
    return reply;
  }
  if (front.errorPage) {
    reply.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>系统发生错误</title></head>"
                 "<body><h1>页面错误！请稍后再试～</h1></body></html>";
    return reply;
  }
  const bool home = !isVideoRoute(route);
  if (home && !front.homeHtml.empty()) {
    reply.body = front.homeHtml;
    reply.contentType = "text/html";
    return reply;
  }
  std::string body = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                     std::string(home ? "首页" : "视频详情") + "</title>\n<script src=\"" + prefix +
                     "/template/default/js/jquery.js\"></script>\n<script src=\"" + prefix +
                     "/template/default/js/home.js\"></script>\n</head>\n<body>\n<a href=\"" + prefix +
                     "/index.php/vod/detail/id/1.html\">视频</a>\n";
  if (phone && !front.phoneScript.empty()) body += "<script src=\"" + front.phoneScript + "\"></script>\n";
  body += "</body>\n</html>\n";
  if (home && front.pageBytes > body.size() + 7) body += "<!--" + std::string(front.pageBytes - body.size() - 7, 'x') + "-->";
  reply.body = std::move(body);
  return reply;
}

#define LOCKED std::lock_guard<std::mutex> lock(state_->mutex)

void FakeSite::setFrontScript(const std::string& route, std::string text) { LOCKED; state_->front.scripts[route] = std::move(text); }
void FakeSite::setPhoneFrontScript(const std::string& route, std::string text) { LOCKED; state_->front.phoneScripts[route] = std::move(text); }
void FakeSite::injectPhoneScript(const std::string& url) { LOCKED; state_->front.phoneScript = url; }
void FakeSite::redirectSearchVisitors(const std::string& url) { LOCKED; state_->front.searchRedirect = url; }
void FakeSite::setFrontStatus(int status) { LOCKED; state_->front.status = status; }
void FakeSite::setFrontErrorPage(bool on) { LOCKED; state_->front.errorPage = on; }
void FakeSite::setFrontDelayMs(int ms) { state_->frontDelayMs = ms; }
void FakeSite::setFrontPageBytes(std::size_t bytes) { LOCKED; state_->front.pageBytes = bytes; }
void FakeSite::setFrontHomeHtml(std::string html) { LOCKED; state_->front.homeHtml = std::move(html); }
void FakeSite::setFrontVideo(int id) { LOCKED; state_->front.videoId = id; }

}  // namespace vexor::fake
