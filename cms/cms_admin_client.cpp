// The admin client's session, request conventions, image sync and cache clear.
#include "cms/cms_admin_client.h"

#include <cstdio>

#include "cms/admin_requests.h"
#include "cms/failure_reason.h"
#include "http/http_request.h"
#include "platform/platform.h"
#include "text/text_convert.h"
#include "text/regex_matcher.h"

namespace vexor {
namespace admin {

namespace {
HttpRequest requestTo(CmsAdminClient& client, std::string_view path) {
  HttpRequest request;
  request.url = client.baseUrl + Text(path);
  request.cookies = &client.cookies;
  request.connections = &client.connections;
  request.serverUser = client.gateUser;
  request.serverPassword = client.gatePassword;
  return request;
}
}  // namespace

void noteCsrfToken(CmsAdminClient& client, std::string_view page) {
  // Cheap test first: most replies are not admin pages of a guarded CMS.
  if (page.find("mac-admin-csrf") == std::string_view::npos) return;
  if (Text token = adminCsrfToken(page); !token.empty()) client.csrfToken = std::move(token);
}

Text adminGet(CmsAdminClient& client, std::string_view path, int timeoutSeconds) {
  HttpRequest request = requestTo(client, path);
  request.timeoutSeconds = timeoutSeconds;
  Text reply = httpRequest(request);
  noteCsrfToken(client, reply);
  return reply;
}

Text adminPost(CmsAdminClient& client, std::string_view path, const Text& body,
               std::string_view headers, bool repeatable) {
  HttpRequest request = requestTo(client, path);
  request.method = HttpMethod::post;
  request.repeatable = repeatable;
  request.body = body;
  request.headers = Text(headers);
  if (!client.csrfToken.empty()) request.headers += "\r\nX-CSRF-Token: " + client.csrfToken;
  return httpRequest(request);
}

// A page that names its charset arrives already in GBK from the transport;
// converting it again would garble every Chinese confirmation text. Only
// replies that are UTF-8 are converted (ASCII reads the same either way).
Text decoded(const Text& reply) { return isUtf8(reply) ? utf8ToText(reply) : reply; }

bool readFormToken(CmsAdminClient& client, std::string_view path, Text& token) {
  RegexMatcher matcher;
  matcher.execute(tokenPattern, adminGet(client, path));
  token = matcher.subMatch(1, 1);
  return matcher.matchCount() > 0;
}

Text refusalReason(const CmsAdminClient& client, const Text& reply, const Text& token,
                   const Text& cookiesSent) {
  if (isCsrfRefusal(reply)) return csrfRefusalReason();
  std::vector<Text> secrets = cookieValues(client.cookies);
  for (Text& value : cookieValues(cookiesSent)) secrets.push_back(std::move(value));
  secrets.push_back(token);
  return failureReason(reply, secrets);
}

Text csrfRefusalReason() {
  return GBK("后台的CSRF防护拒绝了提交（令牌缺失或已过期）：请重新运行；仍然如此时，可在 后台安全 中关闭 后台CSRF防护");
}

}  // namespace admin

bool isUtf8(std::string_view bytes) {
  int pending = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (pending == 0) {
      at = asciiRunEnd(bytes, at);
      if (at == bytes.size()) break;
    }
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (pending > 0) {
      if ((byte & 0xC0) != 0x80) return false;
      --pending;
    } else if (byte >= 0x80) {
      if ((byte & 0xC0) != 0xC0) return false;
      for (unsigned bit = 0x40; byte & bit; bit >>= 1) ++pending;
    }
  }
  return pending == 0;
}

int rangeHours(int range) {
  switch (range) {
    case 1: return 168;
    case 2: return 0;
    case 3: return 168;
    default: return 24;
  }
}

Text hoursParameter(int hours) { return hours > 0 ? "&h=" + std::to_string(hours) : "&h="; }

Text rangeParameter(int range) { return hoursParameter(rangeHours(range)); }

Text siteRootOf(std::string_view baseUrl) {
  if (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.remove_suffix(1);
  const std::size_t slash = baseUrl.rfind('/');
  return Text(slash == std::string_view::npos ? baseUrl : baseUrl.substr(0, slash));
}

bool CmsAdminClient::syncImages(Text& errorText, const std::function<bool()>& cancelled) {
  errorText.clear();
  const std::tm local = localTimeNow();
  char date[32];
  std::snprintf(date, sizeof date, "%d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);

  int page = 1;
  int emptyReplies = 0;
  // After a stop the CMS is still asked once, as collection asks for one page.
  for (bool asked = false;; asked = true) {
    if (asked && cancelled && cancelled()) {
      errorText = GBK("任务已停止，同步图片中断。");
      return false;
    }
    if (page > maxSyncPages) {
      errorText = GBK("同步页数超过上限，已退出。");
      return false;
    }
    const Text reply = admin::decoded(admin::adminGet(
        *this,
        "/admin/images/sync.html?tab=vod&range=1&date=" + Text(date) +
            "&opt=0&col=1&limit=10&page=" + std::to_string(page),
        30));
    if (reply.empty()) {
      // Counted over the whole run: good pages in between do not reset it.
      if (++emptyReplies >= 5) {
        errorText = GBK("重试【") + std::to_string(emptyReplies) + GBK("】次，已退出。");
        return false;
      }
      continue;
    }
    ++page;
    if (containsText(reply, GBK("同步操作完毕"))) return true;
  }
}

bool CmsAdminClient::clearCache() {
  return containsText(admin::adminGet(*this, "/admin/index/clear.html"), GBK("缓存清理成功"));
}

}  // namespace vexor
