// What a request may carry on each hop of the redirects it follows, decided
// here for both request engines, as browsers decide it. The origin asked
// first (scheme, host and port) gets all the caller gave: its header block
// with the session's cookies and CSRF header, the server credentials and the
// body. Any other origin gets only the lines that describe the client
// (agent, accepted types and languages, caching, the referring origin) and
// never a body: a 307 or 308 that would post the form again elsewhere is
// not followed and its reply stands. Used by curl_exchange, one chain per
// call; nothing outlives the call.
#pragma once

#include <optional>

#include "http/http_method.h"
#include "text/gbk_text.h"

namespace vexor {

// "http|example.com|80|": scheme, host and port (the scheme's own when none
// is written), lower case; "" when the URL cannot be read.
Text requestOrigin(const Text& url);

// A reply's raw header block without its Set-Cookie lines: what another
// origin sets must never join the site's session and go back to the site.
Text withoutSetCookies(const Text& headerBlock);

class RedirectChain {
 public:
  struct Hop {
    Text url;
    HttpMethod method = HttpMethod::get;
    Bytes body;
    Text headerBlock;  // lines separated by CR LF
    bool sendCredentials = true;
  };

  RedirectChain(const Text& url, HttpMethod method, const Bytes& body, const Text& headerBlock);

  const Hop& hop() const { return hop_; }
  // False once the chain has left the origin asked first.
  bool atFirstOrigin() const { return hop_.sendCredentials; }

  // Moves on to `target` after a redirect reply of `status` to the current
  // hop. False when the redirect must not be followed (the current hop is
  // left as it was and its reply is the final one).
  bool follow(long status, const Text& target);

 private:
  std::optional<Text> firstOrigin_;
  Hop hop_;
};

}  // namespace vexor
