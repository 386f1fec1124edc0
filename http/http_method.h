// The request method of both engines. A value outside the list (only reachable
// by a cast) is sent as a GET.
#pragma once

namespace vexor {

enum class HttpMethod { get, post, head, put, options, del, trace, connect, patch };

}  // namespace vexor
