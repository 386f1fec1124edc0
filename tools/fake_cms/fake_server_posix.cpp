/*
 * Builds the test server, plain unless both file names are given. An SSLServer is checked before
 * it is returned, so a bad certificate or key throws here.
 */
#include <stdexcept>

#include "fake_server.h"

namespace vexor::fake {

std::unique_ptr<httplib::Server> makeHttpServer(const std::string& certificateFile, const std::string& keyFile) {
  if (certificateFile.empty() || keyFile.empty()) return std::make_unique<httplib::Server>();
  auto server = std::make_unique<httplib::SSLServer>(certificateFile.c_str(), keyFile.c_str());
  if (!server->is_valid()) throw std::runtime_error("fake CMS: cannot use certificate " + certificateFile);
  return server;
}

}  // namespace vexor::fake
