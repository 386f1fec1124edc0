// Tolerant JSON reader: a byte-wise state machine that keeps raw value texts
// in a flat node list, answering path queries such as "class[3].type_name".
#pragma once

#include <cstdint>

#include "text/gbk_text.h"

namespace vexor {

struct JsonNode {
  Text name;
  Text value;
  int level = 0;
  int type = 0;  // 0 other, 1 number, 2 string, 3 boolean, 4 object, 5 array, 6 null
  std::uint8_t container = 0;  // 4 object member, 5 array element, 0 root
};

class JsonDocument {
 public:
  // 0, or 1 when a non-blank byte followed the closed outermost container.
  int parse(std::string_view text);
  int getCount(std::string_view path) const;
  Text getText(std::string_view path) const;
  const Text& errorMessage() const { return errorMessage_; }
  const std::vector<JsonNode>& nodes() const { return nodes_; }

 private:
  // Implementation state (the parser's states and stacks) lives in the .cpp;
  // declared members are filled in by it.
  std::vector<JsonNode> nodes_;
  Text errorMessage_;
};

}  // namespace vexor
