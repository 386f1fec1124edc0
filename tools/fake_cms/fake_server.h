// The HTTP server under the fake CMS: plain, or HTTPS where the build's
// cpp-httplib has TLS (Debian's does; the header-only Windows one does not).
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

namespace vexor::fake {

// HTTPS with the certificate and key files when both are given; throws
// std::runtime_error when they cannot be used.
std::unique_ptr<httplib::Server> makeHttpServer(const std::string& certificateFile, const std::string& keyFile);

}  // namespace vexor::fake
