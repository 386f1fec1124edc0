/*
 * Fetches a page as one visitor would and records each hop. visitPage walks the redirects itself:
 * performHop runs one request on a fresh curl handle, the callbacks fill a Received that lives for
 * that hop, and the loop then asks again with the gate's password, moves on or stops. curl follows
 * no redirect here, so a target is checked before it is asked.
 */
#include "frontend/page_visit.h"

#include <curl/curl.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "frontend/web_origin.h"
#include "http/http_request.h"

namespace vexor::frontend {
namespace {

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The body never grows past limit, so the subtraction in onBody cannot wrap below zero. limit must
// be set before the transfer: with its default of 0 the first byte would cut the body short.
struct Received {
  Bytes body;
  std::size_t limit = 0;
  bool cutShort = false;
  Text contentType;
};

// With limit 100 and 90 bytes held, a block of 25 adds 10 and sets cutShort; a body of exactly 100
// bytes ends normally.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  const size_t length = size * count;
  const size_t room = received->limit - received->body.size();
  if (length > room) {
    received->body.append(data, room);
    received->cutShort = true;
    return 0;  // ends the transfer: what was read is enough
  }
  received->body.append(data, length);
  return length;
}

// curl calls this on the thread that runs the transfer, so it is that thread's stop which is asked
// for; 1 makes the transfer end with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return thisThreadsTransfersStopped() ? 1 : 0;
}

bool isRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

Text failureText(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return GBK("域名无法解析");
    case CURLE_COULDNT_CONNECT: return GBK("连接被拒绝");
    case CURLE_OPERATION_TIMEDOUT: return GBK("超时无响应");
    case CURLE_PEER_FAILED_VERIFICATION: return GBK("证书无效");
    case CURLE_SSL_CONNECT_ERROR: return GBK("TLS握手失败");
    case CURLE_GOT_NOTHING: return GBK("连接后无响应");
    case CURLE_ABORTED_BY_CALLBACK: return GBK("已停止");
    default: return GBK("访问失败（") + curl_easy_strerror(code) + GBK("）");
  }
}

// Needs CURLOPT_CERTINFO set before the transfer. The list belongs to the handle and is not freed
// here. Entry 0 is the server's own certificate; the issuers follow it.
std::optional<int> certificateDays(CURL* handle) {
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CERTINFO, &info) != CURLE_OK || !info || info->num_of_certs < 1)
    return std::nullopt;
  for (curl_slist* item = info->certinfo[0]; item; item = item->next) {
    const std::string_view line(item->data);
    if (line.starts_with("Expire date:")) return daysUntilExpiry(line.substr(12), std::time(nullptr));
  }
  return std::nullopt;
}

struct HopOutcome {
  CURLcode code = CURLE_OK;
  long status = 0;
  Text location;
  std::int64_t ttfbMs = 0;
  std::optional<int> certificateDaysLeft;
};

HopOutcome performHop(const PageVisitRequest& request, const Text& url, bool withGate, Received& received) {
  HopOutcome outcome;
  std::unique_ptr<CURL, EasyCleanup> owned(curl_easy_init());
  CURL* h = owned.get();
  if (!h) {
    outcome.code = CURLE_OUT_OF_MEMORY;
    return outcome;
  }
  std::unique_ptr<curl_slist, ListCleanup> headers;
  const auto addHeader = [&headers](const Text& line) {
    // A failed append returns null and leaves the old list whole, so only that header is lost. A
    // list that has a head gets the same head back; releasing first keeps reset from freeing it.
    if (curl_slist* grown = curl_slist_append(headers.get(), line.c_str())) {
      headers.release();
      headers.reset(grown);
    }
  };
  addHeader("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  addHeader("Accept-Language: zh-CN,zh;q=0.9");
  if (const Text referer = visitorReferer(request.visitor, hostOf(request.url)); !referer.empty())
    addHeader("Referer: " + referer);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  // Offers each encoding curl was built with and has curl unpack the body, so maxBytes bounds the
  // unpacked bytes.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, visitorUserAgent(request.visitor).c_str());
  // curl keeps only the pointer: headers must live until the transfer is over.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.timeoutSeconds));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(request.timeoutSeconds));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle && *bundle) curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
  curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
  if (withGate) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(h, CURLOPT_USERNAME, request.gateUser.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, request.gatePassword.c_str());
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  // Without this curl never calls onProgress.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);

  outcome.code = curl_easy_perform(h);
  // When onBody ends the transfer, curl reports a write error; with cutShort set that is a
  // success, and the status still counts.
  if (outcome.code == CURLE_WRITE_ERROR && received.cutShort) outcome.code = CURLE_OK;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &outcome.status);
  curl_off_t ttfb = 0;
  if (curl_easy_getinfo(h, CURLINFO_STARTTRANSFER_TIME_T, &ttfb) == CURLE_OK) outcome.ttfbMs = ttfb / 1000;
  char* location = nullptr;
  // curl gives the redirect's target already made absolute against the url asked. The string
  // belongs to the handle, so it is copied before the handle goes.
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) outcome.location = location;
  char* type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) received.contentType = type;
  if (startsWithNoCase(url, "https://")) outcome.certificateDaysLeft = certificateDays(h);
  return outcome;
}

}  // namespace

std::optional<int> daysUntilExpiry(std::string_view text, std::int64_t now) {
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.size() < 20) return std::nullopt;
  int month = -1;
  for (int i = 0; i < 12; ++i)
    if (text.substr(0, 3) == months[i]) month = i + 1;
  if (month < 0) return std::nullopt;
  int day = 0, hour = 0, minute = 0, second = 0, year = 0;
  const Text rest(text.substr(3));
  if (std::sscanf(rest.c_str(), "%d %d:%d:%d %d", &day, &hour, &minute, &second, &year) != 5) return std::nullopt;
  if (day < 1 || day > 31 || year < 1970 || year > 9999) return std::nullopt;
  // Days since 1970 of a civil date (Howard Hinnant's algorithm): no time
  // zone function, which differs between the platforms.
  const int y = year - (month <= 2);
  // y counts years that begin in March, so a leap day falls at the end: 5 Jan 2027 gives y 2026,
  // era 5, yoe 26, doy 310, doe 9806 and days 20823.
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  const std::int64_t expires = days * 86400 + hour * 3600 + minute * 60 + second;
  const std::int64_t left = expires - now;
  // Plain division rounds toward zero and would show a certificate that expired a second ago as 0
  // days; here left -1 gives -1, and 86399 gives 0.
  return static_cast<int>(left >= 0 ? left / 86400 : -((-left + 86399) / 86400));
}

PageVisit visitPage(const PageVisitRequest& request) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  PageVisit visit;
  Text url = request.url;
  for (int redirects = 0;; ++redirects) {
    Received received;
    received.limit = request.maxBytes;
    VisitHop hop{url, originOf(url), 0};
    HopOutcome outcome = performHop(request, url, false, received);
    // The gate's password goes back only to its own origin, and only when asked.
    const bool gateAsks = outcome.code == CURLE_OK && outcome.status == 401 && !request.gateOrigin.empty() &&
                          hop.origin == request.gateOrigin &&
                          !(request.gateUser.empty() && request.gatePassword.empty());
    if (gateAsks) {
      received = Received{};
      received.limit = request.maxBytes;
      outcome = performHop(request, url, true, received);
    }
    // A transfer that fails midway counts as no reply, even if its status line came.
    hop.status = outcome.code == CURLE_OK ? outcome.status : 0;
    visit.hops.push_back(hop);
    if (outcome.code != CURLE_OK) {
      visit.failure = failureText(outcome.code);
      visit.finalUrl = url;
      return visit;
    }
    // A redirect without a usable http(s) target is taken as the final reply, body and all.
    if (isRedirect(outcome.status) && !outcome.location.empty() && !originOf(outcome.location).empty()) {
      // redirects counts those already followed: ten are, and the eleventh fails with 11 hops
      // listed.
      if (redirects == maxRedirects) {
        visit.failure = GBK("重定向超过") + std::to_string(maxRedirects) + GBK("次");
        visit.finalUrl = url;
        visit.status = outcome.status;
        return visit;
      }
      // siteDomain must be written as registrableDomain returns it, in lower case, or a redirect
      // within the site would look like leaving it. failure stays empty here.
      if (!request.siteDomain.empty() && registrableDomain(hostOf(outcome.location)) != request.siteDomain) {
        visit.hops.push_back({outcome.location, originOf(outcome.location), 0});
        visit.status = outcome.status;
        visit.finalUrl = outcome.location;
        return visit;
      }
      url = outcome.location;
      continue;
    }
    visit.status = outcome.status;
    visit.finalUrl = url;
    visit.ttfbMs = outcome.ttfbMs;
    visit.certificateDaysLeft = outcome.certificateDaysLeft;
    visit.bytes = received.body.size();
    visit.cutShort = received.cutShort;
    visit.contentType = std::move(received.contentType);
    visit.body = std::move(received.body);
    return visit;
  }
}

}  // namespace vexor::frontend
