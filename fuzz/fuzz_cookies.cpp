// Cookie and header handling on arbitrary reply bytes. The input's first line
// break splits it into the jar and a reply header block.
#include <cstdint>
#include <cstdlib>
#include <unordered_set>

#include "http/cookies.h"

using namespace vexor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = std::min(input.find('\n'), input.size());
  Text jar(input.substr(0, split));
  const Text block(input.substr(std::min(split + 1, input.size())));

  const std::vector<Text> lines = splitText(block, "\r\n");
  Text fresh = collectSetCookies(block);
  const Text merged = mergeCookies(jar, fresh);
  if (merged != jar) std::abort();

  // The merged text never repeats an item and never keeps a deleted cookie.
  std::unordered_set<Text> seen;
  for (const Text& item : splitText(merged, "; ")) {
    if (!seen.insert(item).second) std::abort();
    if (item.size() >= 8 && item.compare(item.size() - 8, 8, "=deleted") == 0) std::abort();
  }

  const Text normalized = normalizeHeaderNames(block);
  if (normalizeHeaderNames(normalized) != normalized) std::abort();
  for (const Text& line : lines) headerValue(block, cookieName(line));
  removeDuplicates(block, jar.empty() ? Text("; ") : jar.substr(0, 2));
  return 0;
}
