#include "http/http_request.h"

#include "http/cookies.h"
#include "http/curl_exchange.h"
#include "http/meta_charset.h"
#include "http/request_url.h"
#include "text/text_convert.h"

namespace vexor {

namespace {

using curl_exchange::Failure;

constexpr int defaultTimeoutSeconds = 30;
constexpr std::size_t charsetSearchLength = 1024;
constexpr std::string_view lineBreak = "\r\n";

struct DefaultHeader {
  const char* line;
  const char* presentWhen;  // the block already holds this text (any letter case)
  bool postOnly;
};

constexpr DefaultHeader defaultHeaders[] = {
    {"User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)", "User-Agent: ", false},
    {"Accept: text/html, application/xhtml+xml, */*", "Accept: ", false},
    {"Accept-Encoding: identity", "Accept-Encoding: ", false},
    {"Accept-Language: zh-cn", "Accept-Language: ", false},
    {"Content-Type: application/x-www-form-urlencoded", "Content-Type:", true},
    {"Cache-Control: no-cache", "Cache-Control: ", false},
};

const Text& errorText(int code) {
  switch (code) {
    case 701: return GBK("701 解析URL地址失败!");
    case 710: return GBK("710 设置协议头失败!");
    case 711: return GBK("711 发送请求失败!");
    case 712: return GBK("712 服务器未响应!");
    default: return GBK("713 读取数据失败!");
  }
}

bool containsNoCase(std::string_view hay, std::string_view needle) { return findText(hay, needle, 1, true) > 0; }

Text requestHeaderBlock(const HttpRequest& request, const Text& cookies) {
  Text block;
  block.reserve(request.headers.size() + 512 + cookies.size());
  if (!request.headers.empty()) {
    block += request.headers;
    block += lineBreak;
  }
  // No default line holds another's name or a cookie line, so only the
  // caller's lines need searching (not the block as it grows).
  if (request.addDefaultHeaders) {
    for (const DefaultHeader& header : defaultHeaders) {
      if (header.postOnly && request.method != HttpMethod::post) continue;
      if (containsNoCase(request.headers, header.presentWhen)) continue;
      block += header.line;
      block += lineBreak;
    }
  }
  if (request.normalizeNames) block = normalizeHeaderNames(block);
  // Whether a connection is kept is the engine's choice, not the caller's: a
  // keep-alive request from the caller is dropped rather than sent.
  if (containsText(block, "Connection") && headerValue(block, "Connection") == "keep-alive") {
    block = replaceAll(block, "Connection: keep-alive\r\n", "");
  }
  if (!cookies.empty() && !containsNoCase(request.headers, "Cookie:")) {
    block += lineBreak;
    if (!containsNoCase(cookies, "Cookie:")) block += "Cookie: ";
    block += cookies + Text(lineBreak);
  }
  return block;
}

Text upToFirstZero(std::string_view bytes) { return Text(bytes.substr(0, bytes.find('\0'))); }

// A page naming a charset other than GBK in a meta tag near its start is
// re-decoded from it; everything else is taken as GBK bytes.
Text decodeBody(const Bytes& body) {
  Text text = upToFirstZero(body);
  const std::string_view head = std::string_view(text).substr(0, charsetSearchLength);
  // Without a meta tag (as the text's characters are told apart here) no
  // charset is read; most replies (JSON) have none and skip the pattern.
  if (!containsNoCase(head, "<meta")) return text;
  const Text charset = metaCharset(head);
  if (charset.empty() || charset == "gbk" || charset == "gb2312") return text;
  Text converted;
  if (!charsetToText(body, charset, converted)) return text;
  return upToFirstZero(converted);
}

void takeReplyHeaders(const Text& block, bool failedRead, const HttpRequest& request, HttpReply& reply) {
  reply.responseHeaders = block;
  if (!failedRead) {
    const size_t lineEnd = block.find(lineBreak, 9);
    reply.status = block.size() > 9 ? block.substr(9, lineEnd - 9) : Text();
  }
  reply.responseCookies = collectSetCookies(block);
  TextPieces lines(block, lineBreak);
  for (std::string_view line; lines.next(line);) {
    if (startsWithNoCase(line, "location: ")) reply.location = line.substr(10);
  }
  if (request.mergeReplyCookies && request.cookies && !request.cookies->empty()) {
    reply.responseCookies = mergeCookies(*request.cookies, reply.responseCookies);
  }
}

}  // namespace

Text httpRequest(const HttpRequest& request, HttpReply* replyOut) {
  HttpReply localReply;
  HttpReply& reply = replyOut ? *replyOut : localReply;
  reply = HttpReply{};

  const Text url = requestUrl(request.url);
  if (url.empty()) {
    reply.status = errorText(701);
    return {};
  }
  const int timeoutSeconds = request.timeoutSeconds > 0 ? request.timeoutSeconds : defaultTimeoutSeconds;
  curl_exchange::Exchange exchange;
  exchange.url = url;
  exchange.method = request.method;
  exchange.body = request.bodyBytes.empty() ? request.body : request.bodyBytes;
  exchange.headerBlock = requestHeaderBlock(request, request.cookies ? *request.cookies : Text());
  exchange.proxy = request.proxy;
  exchange.proxyForPlainHttpOnly = !url.starts_with("https:");
  exchange.proxyUser = request.proxyUser;
  exchange.proxyPassword = request.proxyPassword;
  exchange.serverUser = request.serverUser;
  exchange.serverPassword = request.serverPassword;
  exchange.connectTimeoutSeconds = timeoutSeconds;
  exchange.stallSeconds = timeoutSeconds;
  exchange.totalSeconds = request.totalSeconds;
  exchange.followRedirects = !request.noRedirect;
  exchange.allowHttpsToHttp = false;
  exchange.connections = request.connections;
  exchange.repeatable = request.repeatable;

  curl_exchange::Outcome outcome = curl_exchange::run(exchange);
  switch (outcome.failure) {
    case Failure::none: break;
    case Failure::badUrl: reply.status = errorText(701); break;
    case Failure::badHeaders: reply.status = errorText(710); break;
    case Failure::cannotSend: reply.status = errorText(711); break;
    case Failure::noReply: reply.status = errorText(712); break;
    // A stopped or oversized transfer counts as a failed read whose body is dropped.
    case Failure::brokenRead:
    case Failure::abandoned: reply.status = errorText(713); break;
  }
  if (outcome.headerBlock.empty()) return {};
  const bool failedRead = outcome.failure != Failure::none;
  takeReplyHeaders(upToFirstZero(outcome.headerBlock), failedRead, request, reply);
  reply.rawBody = std::move(outcome.body);
  if (outcome.failure == Failure::abandoned) return {};
  return decodeBody(reply.rawBody);
}

}  // namespace vexor
