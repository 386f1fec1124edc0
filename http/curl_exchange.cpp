#include "http/curl_exchange.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "http/http_request.h"
#include "http/redirect_policy.h"
#include "http/socket_input.h"

namespace vexor {

namespace {
std::atomic<bool> cancelSwitch{false};
thread_local const std::atomic<bool>* threadStop = nullptr;
}  // namespace

void cancelAllTransfers(bool cancel) { cancelSwitch.store(cancel); }
bool transfersCancelled() { return cancelSwitch.load(); }
void stopThisThreadsTransfersWhen(const std::atomic<bool>* stop) { threadStop = stop; }
bool thisThreadsTransfersStopped() { return transfersCancelled() || (threadStop && threadStop->load()); }

namespace curl_exchange {

namespace {

// Indexed by HttpMethod.
constexpr const char* methodNames[] = {"GET",   "POST",  "HEAD",    "PUT",  "OPTIONS",
                                       "DELETE", "TRACE", "CONNECT", "PATCH"};

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
struct KeptHandleReset {
  CURL* handle;
  ~KeptHandleReset() {
    if (handle) curl_easy_reset(handle);
  }
};
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isHttps(std::string_view url) { return startsWithNoCase(url, "https://"); }
bool isHttpOrHttps(std::string_view url) { return isHttps(url) || startsWithNoCase(url, "http://"); }

struct HopState {
  Text headerBlock;
  Bytes body;
  bool finalStatusSeen = false;
  bool oversize = false;
  // A connection (new, or kept and still alive) was ready to take the request.
  bool reachedServer = false;
  // The request went out; curl may send it again only when this is false.
  bool sent = false;
  bool mustNotResend = false;
  bool resendRefused = false;
};

// Each status line starts a new block, so only the final reply's headers stay
// (interim 100 replies and proxy tunnels leave nothing behind).
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<HopState*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    state->headerBlock.clear();
    const size_t space = line.find(' ');
    state->finalStatusSeen = space != std::string_view::npos && space + 1 < line.size() && line[space + 1] != '1';
  }
  state->headerBlock.append(line);
  return line.size();
}

size_t onBodyPiece(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<HopState*>(user);
  const size_t length = size * count;
  if (state->body.size() + length > maxReplyBytes) {
    state->oversize = true;
    return 0;  // a short count makes curl abandon the transfer
  }
  state->body.append(data, length);
  return length;
}

// Curl calls this at least once a second, idle or not, on the thread that
// performs the transfer.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return thisThreadsTransfersStopped() ? 1 : 0;
}

bool appendLine(HeaderList& list, const Text& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

// Curl drops a custom header written "Name:" with no value; "Name;" sends it empty.
bool appendSendable(HeaderList& list, std::string_view line, Text& scratch) {
  const size_t colon = line.find(':');
  const bool hasValue = line.find_first_not_of(' ', colon + 1) != std::string_view::npos;
  scratch.assign(hasValue ? line : line.substr(0, colon));
  if (!hasValue) scratch += ';';
  return appendLine(list, scratch);
}

// Curl's own header lines that go only when the caller's block names them.
struct CurlOwnHeader {
  std::string_view name;
  std::string_view lowerNameAndColon;
  bool bodyOnly;
};
constexpr CurlOwnHeader curlOwnHeaders[] = {
    {"Accept", "accept:", false},
    {"Expect", "expect:", false},
    {"Proxy-Connection", "proxy-connection:", false},
    {"Content-Type", "content-type:", true},
};

// Exactly the caller's lines go out, plus Host and Content-Length: curl's own
// Accept, Expect, Proxy-Connection (and Content-Type for bodies) are removed
// unless the block names them itself.
bool buildHeaderList(const Text& block, bool sendsBody, HeaderList& list) {
  bool named[std::size(curlOwnHeaders)] = {};
  Text scratch;
  TextPieces lines(block, "\r\n");
  for (std::string_view line; lines.next(line);) {
    if (line.empty()) continue;
    if (line.find(':') == Text::npos || line.find_first_of("\r\n") != Text::npos) return false;
    for (std::size_t i = 0; i < std::size(curlOwnHeaders); ++i)
      named[i] = named[i] || startsWithNoCase(line, curlOwnHeaders[i].lowerNameAndColon);
    if (!appendSendable(list, line, scratch)) return false;
  }
  for (std::size_t i = 0; i < std::size(curlOwnHeaders); ++i) {
    const CurlOwnHeader& header = curlOwnHeaders[i];
    if (named[i] || (header.bodyOnly && !sendsBody)) continue;
    if (!appendLine(list, Text(header.name) + ":")) return false;
  }
  return true;
}

// Curl calls this once the connection is up (TLS handshake and proxy tunnel
// included), or a kept one found alive, just before the request goes out.
int onRequestReady(void* user, char*, char*, int, int) {
  auto* state = static_cast<HopState*>(user);
  state->reachedServer = true;
  state->sent = true;
  return CURL_PREREQFUNC_OK;
}

// A new socket after the request went out: the kept connection it was sent on
// died unanswered and curl means to send it again on a new one. A request
// that must not arrive twice fails here instead, as it would have failed on a
// connection of its own.
int onNewSocket(void* user, curl_socket_t, curlsocktype) {
  auto* state = static_cast<HopState*>(user);
  if (state->sent && state->mustNotResend) {
    state->resendRefused = true;
    return CURL_SOCKOPT_ERROR;
  }
  state->reachedServer = false;
  return CURL_SOCKOPT_OK;
}

// curl failures in the terms the engines report:
//   URL refused                                 -> badUrl
//   stop switch, size bound                     -> abandoned
//   anything after the final status line        -> brokenRead (partial body kept)
//   no connection / TLS handshake / send failed -> cannotSend (name lookup,
//                                                  refused port, certificate)
//   connected, then silence or a closed socket  -> noReply
Failure classify(CURLcode code, const HopState& state) {
  if (code == CURLE_OK) return Failure::none;
  if (state.resendRefused) return Failure::noReply;
  if (state.oversize || code == CURLE_ABORTED_BY_CALLBACK) return Failure::abandoned;
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) return Failure::badUrl;
  if (state.finalStatusSeen) return Failure::brokenRead;
  if (code == CURLE_SEND_ERROR || !state.reachedServer) return Failure::cannotSend;
  return Failure::noReply;
}

using Hop = RedirectChain::Hop;

struct HopResult {
  Outcome outcome;
  long responseCode = 0;
  Text redirectUrl;
};

// A POST always carries its (maybe empty) body; other methods only a non-empty one.
bool sendsBody(const Hop& hop) {
  return hop.method == HttpMethod::post || (hop.method != HttpMethod::head && !hop.body.empty());
}

// Curl silently sends a request again when the kept connection it went out on
// turns out dead before any reply; a form the server took just before the
// connection dropped would be posted twice. A request that must not arrive
// twice therefore rides the kept connection only when the server has kept it
// open after a reply before and it has just carried one (no idle time-out can
// be closing it), with nothing waiting on it; curl's second attempt is then
// refused (onNewSocket). Otherwise it opens a new connection, which stays.
bool safeToSendTwice(const Exchange& exchange, const Hop& hop) {
  return exchange.repeatable || ((hop.method == HttpMethod::get || hop.method == HttpMethod::head) && !sendsBody(hop));
}

// Bytes waiting on the kept connection before a request is sent belong to no
// request (a stray or late reply, or the server's goodbye); the request would
// read them as its answer.
bool keptConnectionHasInput(CURL* handle) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  return curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD &&
         socketHasInput(socket);
}

void setConnectionUse(CURL* handle, const Exchange& exchange, const Hop& hop, bool kept, HopState& state) {
  state.mustNotResend = !safeToSendTwice(exchange, hop);
  if (kept) {
    curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 1L);  // the newest connection stays, older ones close
    const bool mayRide = !state.mustNotResend || exchange.connections->answeredLately();
    if (!mayRide || keptConnectionHasInput(handle)) curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  }
}

void setMethodAndBody(CURL* handle, const Hop& hop) {
  const bool withBody = sendsBody(hop);
  if (hop.method == HttpMethod::head) {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (withBody) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, hop.body.data());
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  if (hop.method != HttpMethod::get && hop.method != HttpMethod::post && hop.method != HttpMethod::head) {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, methodNames[static_cast<int>(hop.method)]);
  } else if (hop.method == HttpMethod::get && withBody) {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "GET");
  }
}

void setProxy(CURL* handle, const Exchange& exchange, const Hop& hop) {
  const bool useProxy = !exchange.proxy.empty() && !(exchange.proxyForPlainHttpOnly && isHttps(hop.url));
  // An empty proxy also keeps curl away from the *_proxy environment variables.
  curl_easy_setopt(handle, CURLOPT_PROXY, useProxy ? exchange.proxy.c_str() : "");
  if (!useProxy) return;
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  curl_easy_setopt(handle, CURLOPT_PROXYTYPE, exchange.socksProxy ? CURLPROXY_SOCKS4 : CURLPROXY_HTTP);
  if (!exchange.proxyUser.empty() && !exchange.proxyPassword.empty()) {
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, exchange.proxyUser.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, exchange.proxyPassword.c_str());
  }
}

HopResult performHop(const Exchange& exchange, const Hop& hop) {
  HopResult result;
  HopState state;
  HeaderList headers;
  if (!buildHeaderList(hop.headerBlock, sendsBody(hop), headers)) {
    result.outcome.failure = Failure::badHeaders;
    return result;
  }
  // A kept handle is set up in full below, as a fresh one is, and reset to
  // curl's defaults after the hop (dropping its pointers into this frame);
  // only its connection, DNS answers and TLS sessions carry over.
  CURL* kept = exchange.connections ? static_cast<CURL*>(exchange.connections->transferHandle()) : nullptr;
  const KeptHandleReset resetAfterHop{kept};
  EasyHandle own(kept ? nullptr : curl_easy_init());
  CURL* h = kept ? kept : own.get();
  if (!h) {
    result.outcome.failure = Failure::cannotSend;
    return result;
  }
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  setConnectionUse(h, exchange, hop, kept != nullptr, state);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (!exchange.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, exchange.userAgent.c_str());
  setMethodAndBody(h, hop);
  setProxy(h, exchange, hop);
  // A gate may be only a token ("http://:token@host") or only a user
  // ("http://user@host"): what was given goes, the missing half empty.
  if (hop.sendCredentials && !(exchange.serverUser.empty() && exchange.serverPassword.empty())) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(h, CURLOPT_USERNAME, exchange.serverUser.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, exchange.serverPassword.c_str());
  }

  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(exchange.connectTimeoutSeconds));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(exchange.stallSeconds));
  if (exchange.totalSeconds > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(exchange.totalSeconds));

  // Certificate and host name are always verified; an operator (or a test)
  // may name its own trusted certificates.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle && *bundle) {
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
  }

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBodyPiece);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onRequestReady);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &state);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, onNewSocket);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &state);

  const CURLcode code = curl_easy_perform(h);
  result.outcome.failure = classify(code, state);
  if (kept) {
    long newConnections = 0;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &newConnections);
    exchange.connections->noteHop(result.outcome.failure == Failure::none, newConnections > 0);
  }
  // Gives the abandoned buffer back now: cleared, it would keep up to the size
  // bound reserved in whatever reply the body is handed on to.
  if (result.outcome.failure == Failure::abandoned) Bytes().swap(state.body);
  if (state.finalStatusSeen) result.outcome.headerBlock = std::move(state.headerBlock);
  result.outcome.body = std::move(state.body);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.responseCode);
  char* redirect = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) result.redirectUrl = redirect;
  return result;
}

HttpMethod knownMethod(HttpMethod method) {
  const int index = static_cast<int>(method);
  return index >= 0 && index < static_cast<int>(std::size(methodNames)) ? method : HttpMethod::get;
}

bool isRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

}  // namespace

Outcome run(const Exchange& exchange) {
  initialiseCurlOnce();
  if (thisThreadsTransfersStopped()) return Outcome{Failure::cannotSend, {}, {}};
  RedirectChain chain(exchange.url, knownMethod(exchange.method), exchange.body, exchange.headerBlock);
  for (int redirects = 0;; ++redirects) {
    const Hop& hop = chain.hop();
    HopResult result = performHop(exchange, hop);
    const Text& next = result.redirectUrl;
    const bool follow = result.outcome.failure == Failure::none && exchange.followRedirects &&
                        redirects < maxRedirectHops && isRedirect(result.responseCode) && isHttpOrHttps(next) &&
                        (exchange.allowHttpsToHttp || !isHttps(hop.url) || isHttps(next)) &&
                        chain.follow(result.responseCode, next);
    if (!follow) {
      if (!chain.atFirstOrigin()) result.outcome.headerBlock = withoutSetCookies(result.outcome.headerBlock);
      return std::move(result.outcome);
    }
  }
}

}  // namespace curl_exchange
}  // namespace vexor
