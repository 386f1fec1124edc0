// Whether a socket has something to read right now: data, its end, or an
// error. A kept connection in that state between two requests holds
// something no request asked for, and no request is sent on it.
#pragma once

#include <curl/curl.h>

namespace vexor {

bool socketHasInput(curl_socket_t socket);

}  // namespace vexor
