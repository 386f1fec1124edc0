/*
 * Builds a plain server. Either file name alone makes it throw, so a caller asking for HTTPS never
 * silently gets HTTP.
 */
#include <stdexcept>

#include "fake_server.h"

namespace vexor::fake {

std::unique_ptr<httplib::Server> makeHttpServer(const std::string& certificateFile, const std::string& keyFile) {
  if (!certificateFile.empty() || !keyFile.empty())
    throw std::runtime_error("fake CMS: this build serves plain HTTP only");
  return std::make_unique<httplib::Server>();
}

}  // namespace vexor::fake
