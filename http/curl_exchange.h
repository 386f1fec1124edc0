// Internal to the two request engines: one HTTP exchange on libcurl, redirect
// hops included. Without a connection keeper each hop gets a fresh handle and
// connection and nothing (cookies, connections, DNS answers) outlives the
// call; with one, the keeper's connection carries the hops and stays open
// after them. No other state passes between exchanges either way.
#pragma once

#include "http/connection_keeper.h"
#include "http/http_method.h"
#include "text/gbk_text.h"

namespace vexor::curl_exchange {

// Hops followed before a further redirect reply is handed back as the final one.
inline constexpr int maxRedirectHops = 10;

enum class Failure {
  none,
  badUrl,      // curl refused the URL
  badHeaders,  // a header line without a colon or with a stray line break
  cannotSend,  // never got a connection (name, refused, TLS) or the send failed
  noReply,     // connected, but no status line of the final reply arrived
  brokenRead,  // the final reply broke off after its status line; body is partial
  abandoned,   // the stop switch or the size bound ended it; body dropped
};

struct Exchange {
  Text url;
  HttpMethod method = HttpMethod::get;  // a value outside the enum is sent as a GET
  Bytes body;
  // Lines separated by CR LF, sent in this order after Host; redirects to
  // another origin carry only what RedirectChain lets through.
  Text headerBlock;
  Text userAgent;    // sent only when the block has no User-Agent line; "" for none
  Text proxy;
  bool proxyForPlainHttpOnly = false;  // the "http=host:port" form: https hops go direct
  bool socksProxy = false;
  Text proxyUser, proxyPassword;  // Basic, sent only when both are set
  Text serverUser, serverPassword;  // Basic, when either is set; only to the first URL's origin
  int connectTimeoutSeconds = 30;
  int stallSeconds = 30;  // gives up when under 1 byte/s arrives for this long
  int totalSeconds = 0;   // > 0: gives up on a hop that takes longer, whatever arrives
  bool followRedirects = true;
  bool allowHttpsToHttp = false;
  ConnectionKeeper* connections = nullptr;  // null: a connection of its own
  bool repeatable = false;  // sending it twice does no harm, whatever its method
};

struct Outcome {
  Failure failure = Failure::none;
  // The final reply's raw header block, status line first, ending in an empty
  // line; "" when no status line arrived.
  Text headerBlock;
  Bytes body;
};

Outcome run(const Exchange& exchange);

}  // namespace vexor::curl_exchange
