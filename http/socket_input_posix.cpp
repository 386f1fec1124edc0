#include <poll.h>

#include "http/socket_input.h"

namespace vexor {

bool socketHasInput(curl_socket_t socket) {
  pollfd waiting{socket, POLLIN, 0};
  return ::poll(&waiting, 1, 0) != 0;  // an error counts too
}

}  // namespace vexor
