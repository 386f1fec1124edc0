#include "http/request_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace vexor {

namespace {

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool isHostByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// Printable ASCII that curl's parser keeps as it is in a path or query.
bool isPlainTargetByte(char c) { return c > ' ' && c < 0x7F && c != '#' && c != '\\'; }

bool hasDotSegment(std::string_view path) {
  for (std::string_view dot : {"/./", "/../"})
    if (path.find(dot) != std::string_view::npos) return true;
  return path.ends_with("/.") || path.ends_with("/..");
}

// A URL the parser would rebuild byte for byte: lower-case http(s) scheme,
// a lower-case name or address with an optional port and no user info, and a
// path of plain characters without dot segments. Nearly every URL a run
// sends looks so, and rebuilding one costs more than the rest of the work
// before the request goes out.
bool rebuildsUnchanged(std::string_view url) {
  const std::size_t schemeEnd = url.starts_with("http://") ? 7 : url.starts_with("https://") ? 8 : 0;
  if (schemeEnd == 0) return false;
  const std::size_t pathStart = url.find('/', schemeEnd);
  if (pathStart == std::string_view::npos) return false;
  std::string_view host = url.substr(schemeEnd, pathStart - schemeEnd);
  if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port[0] == '0' ||
        port.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    host = host.substr(0, colon);
  }
  if (host.empty() || !std::all_of(host.begin(), host.end(), isHostByte)) return false;
  const std::string_view target = url.substr(pathStart);
  if (!std::all_of(target.begin(), target.end(), isPlainTargetByte)) return false;
  if (target.ends_with('?')) return false;  // an empty query is dropped
  return !hasDotSegment(target.substr(0, target.find('?')));
}

}  // namespace

Text requestUrl(const Text& url) {
  std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  if (rebuildsUnchanged(url)) return url;
  char* scheme = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  const bool httpScheme = scheme && (Text(scheme) == "http" || Text(scheme) == "https");
  curl_free(scheme);
  if (!httpScheme) return {};
  const size_t authority = url.find("://") + 3;
  const size_t pathStart = url.find_first_of("/?#", authority);
  if (pathStart == Text::npos || url[pathStart] != '/') curl_url_set(parsed.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
  char* rebuilt = nullptr;
  Text result;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &rebuilt, 0) == CURLUE_OK) result = rebuilt;
  curl_free(rebuilt);
  return result;
}

}  // namespace vexor
