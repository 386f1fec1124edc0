// The second request engine, used for collection pages: raw bytes out, its own
// header rules (Referer, Accept */*), no charset handling, no error texts.
#pragma once

#include "http/connection_keeper.h"
#include "http/http_method.h"
#include "text/gbk_text.h"

namespace vexor {

struct InetRequest {
  Text url;
  HttpMethod method = HttpMethod::get;
  Text body;
  Text* cookies = nullptr;  // given (even empty) when not null
  Text headers;
  bool noRedirect = false;
  Bytes bodyBytes;
  Text proxy;
  Text serverUser, serverPassword;  // Basic, as in HttpRequest: only to the first URL's origin
  bool mergeReplyCookies = true;
  bool addDefaultHeaders = true;
  bool normalizeNames = true;
  bool socksProxy = false;
  // Limits this engine adds of its own so a silent station never hangs a run.
  int connectTimeoutSeconds = 30;
  int stallSeconds = 120;   // abandoned when fewer than 1 byte/s arrives for this long
  ConnectionKeeper* connections = nullptr;  // as in HttpRequest
};

struct InetReply {
  Text responseCookies;
  Text responseHeaders;
};

Bytes httpRequestInet(const InetRequest& request, InetReply* reply = nullptr);

Text hostOf(std::string_view url, bool keepPort);
int portOf(std::string_view url);
Text pathOf(std::string_view url);

}  // namespace vexor
