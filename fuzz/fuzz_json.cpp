// The JSON reader on arbitrary bytes. Besides never crashing, a path spelled
// from a node's own chain of names must find the first node with that chain;
// each line of the input is tried as a path as well. Decoded strings never
// hold a zero byte, never grow, leave text without a backslash alone, and
// the escapes that no GBK text can stand for decode to nothing.
#include <cstdint>
#include <cstdlib>
#include <optional>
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

// What decoding a raw string may give, whatever the bytes.
void checkDecoded(std::string_view raw) {
  const std::optional<Text> decoded = decodeJsonString(raw);
  if (!decoded) return;
  if (decoded->find('\0') != Text::npos || decoded->size() > raw.size()) std::abort();
  if (raw.find('\\') == std::string_view::npos && *decoded != raw) std::abort();
}

// Names one repair away from a real one: a zero byte, a character GBK cannot
// hold, lone or broken surrogates, cut-off and unknown escapes.
void checkUndecodable() {
  static const char* const undecodable[] = {
      R"(\u7535\u0000)", R"(\u7535\u0e01)", R"(\ud840\udc00)", R"(\ud840)",   R"(\ud840\u0041)",
      R"(\udc00\u7535)", R"(\u12)",         R"(\u12zz)",       R"(\x41)",    "\\"};
  static const bool checked = [] {
    for (const char* raw : undecodable)
      if (decodeJsonString(raw)) std::abort();
    return true;
  }();
  (void)checked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  JsonDocument doc;
  doc.parse(input);
  const std::vector<JsonNode>& nodes = doc.nodes();
  checkUndecodable();
  checkDecoded(input.substr(0, 4096));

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
    const std::optional<Text> decoded = doc.getDecodedText(path);
    if (nodes[first].type == 2) {
      checkDecoded(nodes[first].value);
      if (decoded != decodeJsonString(nodes[first].value)) std::abort();
    } else if (decoded != nodes[first].value) {
      std::abort();
    }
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
