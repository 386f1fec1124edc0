// The first request engine (libcurl): one self-contained HTTP(S) exchange per
// call with the default browser-like headers, the caller's cookie text, and
// the reply decoded into GBK text.
#pragma once

#include <atomic>

#include "http/connection_keeper.h"
#include "http/http_method.h"
#include "text/gbk_text.h"

namespace vexor {

struct HttpRequest {
  Text url;
  HttpMethod method = HttpMethod::get;
  Text body;
  Text* cookies = nullptr;  // the caller's cookie text, read and merged in place
  Text headers;             // extra lines separated by CR LF
  bool noRedirect = false;
  Text serverUser, serverPassword;
  Text proxy, proxyUser, proxyPassword;
  int timeoutSeconds = 0;   // <= 0 means 30
  int totalSeconds = 0;     // > 0: the exchange is abandoned after this long, however it goes
  bool mergeReplyCookies = true;
  bool addDefaultHeaders = true;
  Bytes bodyBytes;
  bool normalizeNames = true;
  // The run's kept connection to send on; null: a connection of its own,
  // closed when the call returns.
  ConnectionKeeper* connections = nullptr;
  // A post that changes nothing when it arrives twice (it sets a value) may
  // go out on the kept connection too; other posts open a fresh one.
  bool repeatable = false;
};

struct HttpReply {
  Text responseCookies;
  Text responseHeaders;
  Text location;
  Text status;  // "200 OK", or a numbered error text
  Bytes rawBody;
};

// The reply body as GBK text; "" after any failure except a broken read (713).
Text httpRequest(const HttpRequest& request, HttpReply* reply = nullptr);

// Process-wide stop switch: aborts the transfers in flight of both engines
// within a second and fails new ones at once until cleared.
void cancelAllTransfers(bool cancel);
bool transfersCancelled();

// The same for the calling thread's transfers alone, while `stop` (which
// must outlive the setting; null clears it) is true: for a thread that sends
// on behalf of something closing down, as the notice sender at exit.
void stopThisThreadsTransfersWhen(const std::atomic<bool>* stop);
// True when the process-wide switch or this thread's is on.
bool thisThreadsTransfersStopped();

// Both engines verify server certificates and host names against the system's
// trusted certificates, or against the file named by CURL_CA_BUNDLE when set.

// Largest reply body either engine accepts before abandoning the transfer.
inline constexpr std::size_t maxReplyBytes = 64u << 20;

}  // namespace vexor
