#include <winsock2.h>

#include "http/socket_input.h"

namespace vexor {

bool socketHasInput(curl_socket_t socket) {
  WSAPOLLFD waiting{socket, POLLRDNORM, 0};
  return ::WSAPoll(&waiting, 1, 0) != 0;  // an error counts too
}

}  // namespace vexor
