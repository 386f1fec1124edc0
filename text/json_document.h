// Tolerant JSON reader: a byte-wise state machine that keeps raw value texts
// in a flat node list, answering path queries such as "class[3].type_name".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "text/gbk_text.h"

namespace vexor {

struct JsonNode {
  Text name;
  Text value;
  int level = 0;
  int type = 0;  // 0 other, 1 number, 2 string, 3 boolean, 4 object, 5 array, 6 null
  std::uint8_t container = 0;  // 4 object member, 5 array element, 0 root
};

// Decodes the escapes of a raw JSON string (\uXXXX with surrogate pairs,
// \" \\ \/ \b \f \n \r \t) into GBK text. Nothing for a text that no GBK
// text can stand for: an unknown or cut-off escape, a lone surrogate, a zero
// byte, or a character GBK cannot hold. Two-byte GBK characters pass as they
// are, even when their second byte is a backslash.
std::optional<Text> decodeJsonString(std::string_view raw);

class JsonDocument {
 public:
  // 0, or 1 when a non-blank byte followed the closed outermost container.
  // Every parse starts from an empty document; a text cut off inside the
  // root still gives the nodes completed so far.
  int parse(std::string_view text);
  // Paths such as "class[2].type_id" (also "class.[2]", a leading "." or "[").
  // With repeated names the first node in document order wins.
  // Direct children of the node; a path that names no node counts the top
  // level: 1, or 0 for an empty document.
  int getCount(std::string_view path) const;
  // The raw value text; empty when no node matches.
  Text getText(std::string_view path) const;
  // A string value with its escapes decoded (see decodeJsonString); other
  // values as getText gives them. Nothing when no node matches or the string
  // cannot be decoded, so a caller comparing names never matches such a node.
  std::optional<Text> getDecodedText(std::string_view path) const;
  const Text& errorMessage() const { return errorMessage_; }
  // In document order; nodes()[0] is the root.
  const std::vector<JsonNode>& nodes() const { return nodes_; }

 private:
  void reset();
  int 加入json字节集(std::string_view bytes);
  void openNode(std::uint8_t kind);
  int 取当前节点索引() const { return 集_节点索引组_.back(); }
  void pop();
  void setState(std::uint8_t state) { stateStack_.back() = state; }
  void closeObject();
  void closeArray();
  void addNullElement();
  void dispatch(char c);

  // The handlers of the parser's states, one per state number 1..7.
  void 大括号(char c);
  void 方括号(char c);
  void 对象名_获取(char c);
  void 对象值_等待冒号(char c);
  void 对象值_准备获取(char c);
  void 对象值_获取文本(char c);
  void 对象值_获取其他(char c);

  // Index of the node a path names, -1 for none.
  int findNode(std::string_view path) const;
  void buildIndex() const;
  void indexChildren() const;
  void linkSameNames(int object) const;
  void hashMembers(const std::vector<int>& objects) const;

  std::vector<JsonNode> nodes_;
  Text errorMessage_;

  std::vector<std::uint8_t> stateStack_;
  std::vector<int> 集_节点索引组_;  // node index per open state, innermost last
  int depth_ = 0;
  std::vector<int> memberCounters_;  // indexed by the level of the open object
  std::vector<int> arrayCounters_;   // indexed by the level of the open array
  Text token_;
  bool expectItem_ = false;
  bool unquotedName_ = false;
  bool backslashPending_ = false;
  std::size_t lastCommaNode_ = 0;
  int errorCode_ = 0;

  // Path lookups go through a child index built on the first query after a
  // parse, so reading every entry of a long list stays linear: array elements
  // by position, members of small objects by a scan of their neighbours, those
  // of large objects through a hash of (parent, name).
  struct MemberSlot {  // open addressing; node -1 is free
    std::uint64_t hash = 0;
    int parent = 0;
    int node = -1;
  };
  static constexpr int smallObjectSize = 8;
  bool isLargeObject(int node) const {
    return childStart_[node + 1] - childStart_[node] > smallObjectSize;
  }
  int childNamed(int parent, std::string_view name) const;
  mutable bool indexed_ = false;
  mutable std::vector<int> childStart_;  // children of node i: children_[childStart_[i] .. [i + 1])
  mutable std::vector<int> children_;
  mutable std::vector<MemberSlot> firstMember_;  // large objects: the first member of each name
  mutable std::vector<int> nextSameName_;  // next member with the same name, -1 at the end
};

}  // namespace vexor
