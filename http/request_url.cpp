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
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A number from 0 to `limit` in decimal, without leading zeros.
bool isPlainNumber(std::string_view digits, int limit) {
  if (digits.empty() || digits.size() > 5 || (digits[0] == '0' && digits.size() > 1) ||
      !std::all_of(digits.begin(), digits.end(), isDigit))
    return false;
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value <= limit;
}

// An address written as curl writes it back (four numbers 0-255): curl reads
// any host of numbers and dots ("127.1", "0x7f.1", "010.0.0.1") as an IPv4
// address and writes it out in this form.
bool isDottedQuad(std::string_view host) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = host.find('.');
    if ((part < 3) != (dot != std::string_view::npos)) return false;
    if (!isPlainNumber(host.substr(0, dot), 255)) return false;
    host = part < 3 ? host.substr(dot + 1) : std::string_view();
  }
  return true;
}

// A host curl's parser takes and writes back as it is: lower-case name bytes,
// and either a letter first (so never read as a number) or a dotted quad.
bool isPlainHost(std::string_view host) {
  if (host.empty() || !std::all_of(host.begin(), host.end(), isHostByte)) return false;
  return (host[0] >= 'a' && host[0] <= 'z') || isDottedQuad(host);
}

// Far below curl's own limit on a URL's length.
constexpr std::size_t plainUrlLimit = 8192;

// Printable ASCII that curl's parser keeps as it is in a path or query.
bool isPlainTargetByte(char c) { return c > ' ' && c < 0x7F && c != '#' && c != '\\'; }

bool hasDotSegment(std::string_view path) {
  for (std::string_view dot : {"/./", "/../"})
    if (path.find(dot) != std::string_view::npos) return true;
  return path.ends_with("/.") || path.ends_with("/..");
}

// A URL the parser would take and rebuild byte for byte: lower-case http(s)
// scheme, a plain host with an optional port (1-65535) and no user info, and
// a path of plain characters without dot segments. Nearly every URL a run
// sends looks so, and parsing and rebuilding one costs more than the rest of
// the work before the request goes out.
bool rebuildsUnchanged(std::string_view url) {
  if (url.size() > plainUrlLimit) return false;
  const std::size_t schemeEnd = url.starts_with("http://") ? 7 : url.starts_with("https://") ? 8 : 0;
  if (schemeEnd == 0) return false;
  const std::size_t pathStart = url.find('/', schemeEnd);
  if (pathStart == std::string_view::npos) return false;
  std::string_view host = url.substr(schemeEnd, pathStart - schemeEnd);
  if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    if (port == "0" || !isPlainNumber(port, 65535)) return false;
    host = host.substr(0, colon);
  }
  if (!isPlainHost(host)) return false;
  const std::string_view target = url.substr(pathStart);
  if (!std::all_of(target.begin(), target.end(), isPlainTargetByte)) return false;
  if (target.ends_with('?')) return false;  // an empty query is dropped
  return !hasDotSegment(target.substr(0, target.find('?')));
}

}  // namespace

Text requestUrl(const Text& url) {
  if (rebuildsUnchanged(url)) return url;
  std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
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
