#include "http/redirect_policy.h"

#include <curl/curl.h>

#include <memory>

namespace vexor {

namespace {

constexpr std::string_view lineBreak = "\r\n";

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

struct UrlParts {
  Text scheme, host, port;
};

bool readUrl(const Text& url, UrlParts& parts) {
  UrlHandle parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  const auto take = [&](CURLUPart part, Text& into) {
    char* value = nullptr;
    const bool found = curl_url_get(parsed.get(), part, &value, CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (found) into = asciiLower(value);
    curl_free(value);
    return found;
  };
  return take(CURLUPART_SCHEME, parts.scheme) && take(CURLUPART_HOST, parts.host) &&
         take(CURLUPART_PORT, parts.port);
}

// The lines that tell a server what the client is and accepts, and nothing
// of who is signed in or what was asked of the first server.
constexpr std::string_view plainLinePrefixes[] = {
    "user-agent:", "accept:", "accept-encoding:", "accept-language:", "cache-control:", "pragma:",
};

// A referring address becomes its origin alone, as browsers send it to
// another origin: its path and query may carry more than the server needs.
Text refererOrigin(std::string_view line) {
  const Text value(trimmedView(line.substr(line.find(':') + 1)));
  UrlParts parts;
  if (!readUrl(value, parts)) return {};
  const bool ownPort = (parts.scheme == "http" && parts.port == "80") || (parts.scheme == "https" && parts.port == "443");
  return "Referer: " + parts.scheme + "://" + parts.host + (ownPort ? Text() : ":" + parts.port) + "/";
}

Text blockForAnotherOrigin(const Text& block) {
  Text kept;
  TextPieces lines(block, lineBreak);
  for (std::string_view line; lines.next(line);) {
    Text sendable;
    if (startsWithNoCase(line, "referer:")) {
      sendable = refererOrigin(line);
    } else {
      for (std::string_view prefix : plainLinePrefixes)
        if (startsWithNoCase(line, prefix)) sendable = Text(line);
    }
    if (sendable.empty()) continue;
    if (!kept.empty()) kept += lineBreak;
    kept += sendable;
  }
  return kept;
}

// Browsers' rule: 303 always becomes a GET, 301/302 turn a POST into a GET;
// 307/308 repeat the request as it was.
void methodAfterRedirect(long status, RedirectChain::Hop& hop) {
  if ((status == 303 && hop.method != HttpMethod::head) ||
      ((status == 301 || status == 302) && hop.method == HttpMethod::post)) {
    hop.method = HttpMethod::get;
    hop.body.clear();
  }
}

}  // namespace

Text requestOrigin(const Text& url) {
  UrlParts parts;
  if (!readUrl(url, parts)) return {};
  return parts.scheme + "|" + parts.host + "|" + parts.port + "|";
}

Text withoutSetCookies(const Text& headerBlock) {
  Text kept;
  kept.reserve(headerBlock.size());
  size_t start = 0;
  while (start < headerBlock.size()) {
    const size_t end = headerBlock.find(lineBreak, start);
    const size_t next = end == Text::npos ? headerBlock.size() : end + lineBreak.size();
    const std::string_view line(headerBlock.data() + start, next - start);
    if (!startsWithNoCase(line, "set-cookie:")) kept += line;
    start = next;
  }
  return kept;
}

RedirectChain::RedirectChain(const Text& url, HttpMethod method, const Bytes& body, const Text& headerBlock)
    : hop_{url, method, body, headerBlock, true} {}

bool RedirectChain::follow(long status, const Text& target) {
  // Worked out at the first redirect, as only redirects need it.
  if (!firstOrigin_) firstOrigin_ = requestOrigin(hop_.url);
  Hop next = hop_;
  next.url = target;
  methodAfterRedirect(status, next);
  // Once the chain has left the first origin, a way back carries nothing of
  // the session either: the other server chose where it leads.
  const bool home = hop_.sendCredentials && !firstOrigin_->empty() && requestOrigin(target) == *firstOrigin_;
  if (!home) {
    if (next.method != HttpMethod::get && next.method != HttpMethod::head) return false;
    if (!next.body.empty()) return false;
    // Once away from home the block is already cut down; cutting it again
    // leaves it as it is.
    next.headerBlock = blockForAnotherOrigin(hop_.headerBlock);
  }
  next.sendCredentials = home;
  hop_ = std::move(next);
  return true;
}

}  // namespace vexor
