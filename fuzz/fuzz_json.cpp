// The JSON reader on arbitrary bytes. Besides never crashing, a path spelled
// from a node's own chain of names must find the first node with that chain;
// each line of the input is tried as a path as well.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "text/json_document.h"

using namespace vexor;

namespace {

// Names that a path can spell unambiguously: ASCII, no ".", "[" only in front.
bool spellable(const Text& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80 || c == '.' || (c == '[' && i > 0)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  JsonDocument doc;
  doc.parse(input);
  const std::vector<JsonNode>& nodes = doc.nodes();

  std::vector<std::vector<Text>> chains(nodes.size());  // names from below the root down
  const std::size_t checked = std::min<std::size_t>(nodes.size(), 300);
  for (std::size_t r = 1; r < checked; ++r) {
    std::size_t parent = r - 1;
    while (nodes[parent].level >= nodes[r].level) --parent;
    chains[r] = chains[parent];
    chains[r].push_back(nodes[r].name);
    if (chains[r].size() > 40 || chains[r].front().empty()) continue;
    bool usable = true;
    Text path;
    for (const Text& name : chains[r]) {
      usable = usable && spellable(name);
      path += (path.empty() ? "" : ".") + name;
    }
    if (!usable) continue;
    std::size_t first = 1;
    while (chains[first] != chains[r]) ++first;
    if (doc.getText(path) != nodes[first].value) std::abort();
    if (doc.getCount(path) > static_cast<int>(nodes.size())) std::abort();
  }

  std::size_t start = 0;
  for (int lines = 0; lines < 16 && start < input.size(); ++lines) {
    std::size_t end = std::min(input.find('\n', start), input.size());
    std::string_view path = input.substr(start, std::min<std::size_t>(end - start, 80));
    doc.getText(path);
    if (doc.getCount(path) < 0) std::abort();
    start = end + 1;
  }
  return 0;
}
