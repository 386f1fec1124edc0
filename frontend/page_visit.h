// One visitor's fetch of one front-end address: each hop of its redirects
// with its origin, the final status, time to first byte, the size read and
// the certificate's days left. A connection of its own for every hop, no
// cookie and no admin session: the visitor is a stranger to the site.
//
// Bounds: at most maxRedirects redirects are followed (the next one is a
// failure); at most `maxBytes` of a body are read, the rest dropped and the
// visit marked cut short; each hop gives up after `timeoutSeconds`.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "frontend/visitors.h"
#include "text/gbk_text.h"

namespace vexor::frontend {

inline constexpr int maxRedirects = 10;
inline constexpr std::size_t maxPageBytes = 2u << 20;

struct VisitHop {
  Text url;
  Text origin;
  long status = 0;  // 0: no reply
};

struct PageVisitRequest {
  Text url;
  Visitor visitor = Visitor::desktop;
  // A web server's password in front of the site: sent only to `gateOrigin`
  // and only when that origin asks for one (a 401), never elsewhere.
  Text gateOrigin, gateUser, gatePassword;
  std::size_t maxBytes = maxPageBytes;
  int timeoutSeconds = 20;
  // A redirect out of this registrable domain is not followed: where it
  // sends the visitor is what counts, and a hijacker's site is not visited.
  // Its target is the last hop (status 0) and the visit's final address.
  Text siteDomain;
};

struct PageVisit {
  std::vector<VisitHop> hops;  // the address asked first, then each redirect's target
  long status = 0;             // the final reply's; 0 when none came
  Text failure;                // GBK, "" when a reply came: refused, timed out, too many redirects
  Text finalUrl;
  std::int64_t ttfbMs = 0;     // the final hop's time to its first byte
  std::size_t bytes = 0;       // of the body read
  bool cutShort = false;       // the body went on past maxBytes
  std::optional<int> certificateDaysLeft;  // https: the final hop's certificate
  Text contentType;
  Bytes body;
};

PageVisit visitPage(const PageVisitRequest& request);

// Days from `now` (seconds since 1970) to an OpenSSL "Expire date" text
// ("Jan  5 00:00:00 2027 GMT"), rounded down; nothing when it cannot be read.
std::optional<int> daysUntilExpiry(std::string_view expireDate, std::int64_t now);

}  // namespace vexor::frontend
