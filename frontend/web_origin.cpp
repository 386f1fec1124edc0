/*
 * Takes web addresses apart with curl's URL parser and finds the registrable domain through
 * libpsl. originOf, hostOf and pathOf all go through parsed, which yields no handle for anything
 * but an absolute http(s) address, and they then return an empty text. resolveReference makes the
 * same scheme and host tests after joining two addresses.
 */
#include "frontend/web_origin.h"

#include <curl/curl.h>
#include <libpsl.h>

#include <memory>

namespace vexor::frontend {
namespace {

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

// curl_url_get allocates the string, so it is freed here after the copy. A part the URL lacks,
// such as a port not written out, comes back empty.
Text part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  Text text;
  if (curl_url_get(url, which, &value, flags) == CURLUE_OK && value) text = value;
  curl_free(value);
  return text;
}

// Whitespace and control bytes are never part of an address, and curl refuses
// them; pages often pad their attributes.
Text trimmedReference(const Text& reference) {
  // Where char is signed, GBK bytes from 0x80 up are negative and would be trimmed like blanks;
  // hence the casts.
  std::size_t first = 0, last = reference.size();
  while (first < last && static_cast<unsigned char>(reference[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(reference[last - 1]) <= ' ') --last;
  return reference.substr(first, last - first);
}

UrlHandle parsed(const Text& url) {
  UrlHandle handle(curl_url());
  if (!handle) return nullptr;
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) return nullptr;
  const Text scheme = asciiLower(part(handle.get(), CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") return nullptr;
  if (part(handle.get(), CURLUPART_HOST).empty()) return nullptr;
  return handle;
}

}  // namespace

Text originOf(const Text& url) {
  const UrlHandle handle = parsed(url);
  if (!handle) return {};
  const Text scheme = asciiLower(part(handle.get(), CURLUPART_SCHEME));
  Text origin = scheme + "://" + asciiLower(part(handle.get(), CURLUPART_HOST));
  const Text port = part(handle.get(), CURLUPART_PORT);
  // An https address with 443 written out gives the same text as one without it, while http on 443
  // keeps its port.
  if (!port.empty() && !(scheme == "http" && port == "80") && !(scheme == "https" && port == "443"))
    origin += ":" + port;
  return origin;
}

Text hostOf(const Text& url) {
  const UrlHandle handle = parsed(url);
  return handle ? asciiLower(part(handle.get(), CURLUPART_HOST)) : Text();
}

Text pathOf(const Text& url) {
  const UrlHandle handle = parsed(url);
  if (!handle) return {};
  const Text path = part(handle.get(), CURLUPART_PATH);
  return path.empty() ? Text("/") : path;
}

Text resolveReference(const Text& base, const Text& reference) {
  const Text wanted = trimmedReference(reference);
  if (wanted.empty()) return {};
  UrlHandle handle(curl_url());
  if (!handle) return {};
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
  if (curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK) return {};
  // curl reads a URL set on a handle that holds one as relative to it.
  if (curl_url_set(handle.get(), CURLUPART_URL, wanted.c_str(), flags) != CURLUE_OK) return {};
  const Text scheme = asciiLower(part(handle.get(), CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") return {};
  if (part(handle.get(), CURLUPART_HOST).empty()) return {};
  // A fragment is not sent to the server; without it a.js#1 and a.js#2 are one address.
  curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return part(handle.get(), CURLUPART_URL);
}

Text registrableDomain(const Text& host) {
  if (host.empty()) return {};
  const Text lower = asciiLower(host);
  // An address has no domain to share: 127.0.0.1 and [::1] stand for themselves.
  if (lower.find_first_not_of("0123456789.") == Text::npos || lower.find(':') != Text::npos) return lower;
  const char* domain = psl_registrable_domain(psl_builtin(), lower.c_str());
  // libpsl returns a pointer into lower, so the text is copied. Null, as for a host that is itself
  // a public suffix such as com.cn, gives the host.
  return domain ? Text(domain) : lower;
}

}  // namespace vexor::frontend
