// The page reader on arbitrary bytes: a page (its first byte picks the page's
// address, so relative references resolve against several), then the same
// bytes read as a script. Nothing it returns is outside the bounds it states.
#include <cstdint>
#include <cstdlib>

#include "frontend/page_reader.h"

using namespace vexor;
using namespace vexor::frontend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  static const Text bases[] = {"https://www.site.example/index.php/vod/detail/id/7.html", "http://127.0.0.1:8840/",
                               "http://[::1]:9/a/b/"};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Text& base = bases[size ? data[0] % 3 : 0];
  const PageReading page = readPage(input, base);
  if (page.references.size() > maxReferences) std::abort();
  for (const PageReference& reference : page.references)
    if (reference.url.rfind("http://", 0) != 0 && reference.url.rfind("https://", 0) != 0) std::abort();
  for (const Text& script : page.scriptFiles)
    if (script.empty()) std::abort();
  PageReading script;
  readScript(input, base, script, false);
  if (script.references.size() > maxReferences) std::abort();
  return 0;
}
