/*
 * Splits a URL into host, port and path, rebuilds it in one normal form and sends it through
 * curl_exchange::run, then passes back the body with the reply's headers and cookies. The host is
 * worked out first, because the port is read from it and the path is found by searching the URL
 * for it. portOf and pathOf share these helpers with httpRequestInet, which calls hostOf once for
 * both. No failure code reaches the caller of httpRequestInet.
 */
#include "http/http_request_inet.h"

#include <string>

#include "http/cookies.h"
#include "http/curl_exchange.h"
#include "text/text_convert.h"

namespace vexor {

namespace {

using curl_exchange::Failure;

constexpr std::string_view defaultUserAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
constexpr std::string_view httpPrefix = "http://";
constexpr std::string_view httpsPrefix = "https://";
constexpr std::string_view lineBreak = "\r\n";
// A reply header block this long or longer does not fit the platform's
// fixed buffer and yields no header lines (so no cookies).
constexpr std::size_t headerBlockLimit = 5000;
constexpr int defaultConnectTimeoutSeconds = 30;
constexpr int defaultStallSeconds = 120;

bool containsNoCase(std::string_view hay, std::string_view needle) { return findText(hay, needle, 1, true) > 0; }

bool isSecure(std::string_view url) { return asciiLower(url.substr(0, httpsPrefix.size())) == httpsPrefix; }

// Lines are joined by breaks placed in front of each addition, so the block ends without one.
Text requestHeaderBlock(const InetRequest& request, const Text& headerCopy) {
  Text block = headerCopy;
  if (request.addDefaultHeaders) {
    // The first line goes in bare, as the additions below each open with a line break and would
    // otherwise start the block with an empty line.
    if (block.empty()) block = "Accept: */*";
    if (!containsNoCase(block, "Accept:")) block += Text(lineBreak) + "Accept: */*";
    if (!containsNoCase(block, "Referer:")) block += Text(lineBreak) + "Referer: " + request.url;
    if (!containsNoCase(block, "Accept-Language:")) block += Text(lineBreak) + "Accept-Language: zh-cn";
    if (request.method == HttpMethod::post && !containsNoCase(block, "Content-Type:")) {
      block += Text(lineBreak) + "Content-Type: application/x-www-form-urlencoded";
    }
  }
  if (request.cookies && !request.cookies->empty()) {
    block += lineBreak;
    // The caller's text may already carry the header name; this check is case-sensitive, unlike
    // the ones above.
    if (!containsText(*request.cookies, "Cookie:")) block += "Cookie: ";
    block += *request.cookies;
  }
  return block;
}

Text withoutPort(const Text& hostAndPort) { return hostAndPort.substr(0, hostAndPort.find(':')); }

int portFrom(const Text& hostAndPort, std::string_view url) {
  const size_t colon = hostAndPort.rfind(':');
  if (colon != Text::npos) return textToInt(std::string_view(hostAndPort).substr(colon + 1));
  return asciiLower(url.substr(0, 5)) == "https" ? 443 : 80;
}

Text pathAfterHost(std::string_view url, const Text& host) {
  const int hostAt = findText(url, host, 1, true);
  if (hostAt < 1) return "/";
  const size_t slash = url.find('/', hostAt - 1);
  return slash == std::string_view::npos ? Text("/") : Text(url.substr(slash));
}

}  // namespace

Text hostOf(std::string_view url, bool keepPort) {
  Text lowered = asciiLower(url);
  if (!lowered.ends_with('/')) lowered += '/';
  std::string_view prefix = httpsPrefix;
  if (!lowered.starts_with(httpsPrefix)) {
    if (!containsText(lowered, httpPrefix)) lowered = Text(httpPrefix) + lowered;
    prefix = httpPrefix;
  }
  const Text host = textBetween(lowered, prefix, "/");
  return keepPort ? host : withoutPort(host);
}

int portOf(std::string_view url) { return portFrom(hostOf(url, true), url); }

Text pathOf(std::string_view url) { return pathAfterHost(url, hostOf(url, false)); }

Bytes httpRequestInet(const InetRequest& request, InetReply* replyOut) {
  InetReply localReply;
  InetReply& reply = replyOut ? *replyOut : localReply;

  // The URL is split once: host, port and path all start from its host part.
  const Text hostAndPort = hostOf(request.url, true);
  const Text host = withoutPort(hostAndPort);
  // Returning here, as on badUrl below, leaves the caller's reply object as it was passed in.
  if (host.empty()) return {};
  const bool secure = isSecure(request.url);
  // Port 0 (or none that reads as a number) means the scheme's own port.
  int port = portFrom(hostAndPort, request.url);
  if (port <= 0) port = secure ? 443 : 80;

  const Text headerCopy = request.normalizeNames ? normalizeHeaderNames(request.headers) : request.headers;
  curl_exchange::Exchange exchange;
  exchange.url = Text(secure ? httpsPrefix : httpPrefix) + host + ":" + std::to_string(port) +
                 pathAfterHost(request.url, host);
  exchange.method = request.method;
  exchange.body = request.bodyBytes.empty() ? request.body : request.bodyBytes;
  exchange.headerBlock = requestHeaderBlock(request, headerCopy);
  // A caller's own User-Agent line is the agent; curl then sends no second one.
  exchange.userAgent = defaultUserAgent;
  exchange.proxy = request.proxy;
  exchange.socksProxy = request.socksProxy;
  // Judged by the first URL: an http start sends later https hops direct, while an https start or
  // a SOCKS proxy keeps the proxy for every hop.
  exchange.proxyForPlainHttpOnly = !request.socksProxy && !secure;
  exchange.serverUser = request.serverUser;
  exchange.serverPassword = request.serverPassword;
  exchange.connectTimeoutSeconds =
      request.connectTimeoutSeconds > 0 ? request.connectTimeoutSeconds : defaultConnectTimeoutSeconds;
  exchange.stallSeconds = request.stallSeconds > 0 ? request.stallSeconds : defaultStallSeconds;
  exchange.followRedirects = !request.noRedirect;
  exchange.allowHttpsToHttp = true;
  exchange.connections = request.connections;

  curl_exchange::Outcome outcome = curl_exchange::run(exchange);
  // Other failures carry on, so a broken read still returns its partial body and headers.
  if (outcome.failure == Failure::badUrl) return {};

  // A block of 4999 bytes is kept; one of 5000 becomes "", leaving only the caller's cookies to
  // merge.
  reply.responseHeaders = outcome.headerBlock.size() < headerBlockLimit ? outcome.headerBlock : Text();
  reply.responseCookies = collectSetCookies(reply.responseHeaders);
  if (request.mergeReplyCookies && request.cookies) {
    reply.responseCookies = mergeCookies(*request.cookies, reply.responseCookies);
  }
  // The body is a member of outcome, so without the move it would be copied.
  return std::move(outcome.body);
}

}  // namespace vexor
