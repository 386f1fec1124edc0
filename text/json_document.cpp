/*
 * Reads JSON one byte at a time into a flat list of nodes in document order, then finds nodes by
 * paths such as "list[2].name". A stack of states selects the handler for each byte, and a
 * parallel stack holds the index of the node each state belongs to; handlers pass a byte on when
 * it ends one item and also means something to the container. The reader is lenient about missing
 * colons, unquoted names and mismatched brackets. The first lookup builds an index of children and
 * repeated names. String values stay escaped until they are decoded on request.
 */
#include "text/json_document.h"

#include <cstdint>
#include <functional>
#include <string>

#include "text/text_convert.h"

namespace vexor {
namespace {

// States on the parser's stack; the top one decides in dispatch which handler gets the next byte.
// A member passes through readingName, awaitingColon and awaitingValue in the same stack entry,
// and a container below it keeps its own.
enum : std::uint8_t {
  inObject = 1,
  inArray = 2,
  readingName = 3,
  awaitingColon = 4,
  awaitingValue = 5,
  readingString = 6,
  readingLiteral = 7,
};

enum : int { typeOther = 0, typeNumber = 1, typeString = 2, typeBoolean = 3, typeObject = 4,
             typeArray = 5, typeNull = 6 };

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A leading "-" or digit, then digits with at most one "." (never last, never
// in the exponent) and at most one exponent, written with its sign: 1E+5.
bool isNumberLiteral(std::string_view s) {
  if (s.empty() || (s[0] != '-' && !isDigit(s[0]))) return false;
  bool point = false;
  bool exponent = false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (isDigit(c)) continue;
    if (c == '.') {
      if (point || exponent || i + 1 == s.size()) return false;
      point = true;
    } else if (c == 'e' || c == 'E') {
      // At least one character must follow the sign, so "1E+" is refused, as is "1E5" with no
      // sign. The extra step skips the sign, which would otherwise be refused on the next round.
      if (exponent || i + 2 >= s.size() || (s[i + 1] != '+' && s[i + 1] != '-')) return false;
      exponent = true;
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

void growTo(std::vector<int>& counters, int index) {
  if (static_cast<int>(counters.size()) <= index) counters.resize(index + 1, 0);
}

// Names and strings keep a TAB as the two characters \t and drop line breaks.
void appendTextByte(Text& token, char c) {
  if (c == '\t') {
    token += "\\t";
  } else if (c != '\r' && c != '\n') {
    token += c;
  }
}

// All large objects share one hash table, so the parent is mixed in to spread equal names from
// different objects. The final shift folds high bits into the low ones, which alone choose the
// slot.
std::uint64_t childHash(int parent, std::string_view name) {
  std::uint64_t h = std::hash<std::string_view>()(name) ^
                    (static_cast<std::uint64_t>(parent) + 1) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

// k for an element name "[k]"; anything else gives a position no array has.
std::size_t elementPosition(std::string_view name) {
  std::size_t position = 0;
  // These lengths leave room for one to ten digits between the brackets.
  if (name.size() < 3 || name.size() > 12 || name.front() != '[' || name.back() != ']')
    return SIZE_MAX;
  for (char c : name.substr(1, name.size() - 2)) {
    if (!isDigit(c)) return SIZE_MAX;
    position = position * 10 + (c - '0');
  }
  return position;
}

// The parts of a path: split at "." and before each "[" (".[" splits once);
// a leading separator is ignored once and a trailing "." names an empty part.
std::vector<std::string_view> pathParts(std::string_view path) {
  // "list[2].name" gives "list", "[2]" and "name"; "[0].x" first gives an empty part, which is
  // erased below. The parts are views into `path`, which must outlive them. The path must not be
  // empty, as its last byte is read at the end; findNode handles the empty path before calling.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '.' || (c == '[' && (i == 0 || path[i - 1] != '.'))) {
      parts.push_back(path.substr(start, i - start));
      start = c == '.' ? i + 1 : i;
    } else if (c >= 0x80) {
      ++i;  // a two-byte character: its trail byte may look like "["
    }
  }
  if (start < path.size()) parts.push_back(path.substr(start));
  if (!parts.empty() && parts.front().empty()) parts.erase(parts.begin());
  if (parts.empty()) parts.emplace_back();
  if (path.back() == '.') parts.emplace_back();
  return parts;
}

// The code unit of four hexadecimal digits at `at`; -1 when they are not all there.
long hexUnit(std::string_view raw, std::size_t at) {
  // Testing `at` first keeps the subtraction from wrapping round when it lies past the end.
  if (at > raw.size() || raw.size() - at < 4) return -1;
  long unit = 0;
  for (char c : raw.substr(at, 4)) {
    const int digit = isDigit(c) ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Expects a code point of 0x80 or above, since even the shortest form has two bytes. Each branch
// writes the leading bytes and the shared last line adds the lowest six bits: 0x4E2D becomes E4 B8
// AD.
Text utf8Of(unsigned long codePoint) {
  Text out;
  if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | codePoint >> 6);
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | codePoint >> 12);
    out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | codePoint >> 18);
    out += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
  }
  out += static_cast<char>(0x80 | (codePoint & 0x3F));
  return out;
}

// The GBK form of one character above ASCII. The converter writes "?" for a
// character it cannot hold, so only a conversion that comes back unchanged
// counts.
std::optional<Text> gbkOf(unsigned long codePoint) {
  const Text utf8 = utf8Of(codePoint);
  Text gbk = utf8ToText(utf8);
  if (gbk.empty() || textToUtf8(gbk) != utf8) return std::nullopt;
  return gbk;
}

}  // namespace

// Gives nothing, rather than a partial text, when an escape is malformed, a surrogate has no
// partner, a character has no GBK form or the result would hold a zero byte.
std::optional<Text> decodeJsonString(std::string_view raw) {
  Text out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == 0) return std::nullopt;
    // Both bytes are copied together so that a trail byte of 0x5C is not read as the start of an
    // escape. A lone lead byte at the end is copied by itself.
    if (c >= 0x80) {
      if (i + 1 < raw.size() && raw[i + 1] == '\0') return std::nullopt;
      out.append(raw.substr(i, 2));
      i += 2;
      continue;
    }
    if (c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (i + 1 >= raw.size()) return std::nullopt;
    const char escape = raw[i + 1];
    i += 2;
    switch (escape) {
      case '"': case '\\': case '/': out += escape; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      default: return std::nullopt;
    }
    long unit = hexUnit(raw, i);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return std::nullopt;
    i += 4;
    unsigned long codePoint = static_cast<unsigned long>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = raw.substr(i, 2) == "\\u" ? hexUnit(raw, i + 2) : -1;
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
      i += 6;
    }
    if (codePoint == 0) return std::nullopt;
    if (codePoint < 0x80) {
      out += static_cast<char>(codePoint);
      continue;
    }
    std::optional<Text> gbk = gbkOf(codePoint);
    if (!gbk) return std::nullopt;
    out += *gbk;
  }
  return out;
}

// Starts afresh; to read a document in several portions, call reset once and then 加入json字节集 for
// each, as the state between bytes lives in the members.
int JsonDocument::parse(std::string_view text) {
  reset();
  return 加入json字节集(text);
}

void JsonDocument::reset() {
  nodes_.clear();
  errorMessage_.clear();
  stateStack_.clear();
  集_节点索引组_.clear();
  depth_ = 0;
  memberCounters_.clear();
  arrayCounters_.clear();
  token_.clear();
  expectItem_ = false;
  unquotedName_ = false;
  backslashPending_ = false;
  lastCommaNode_ = 0;
  errorCode_ = 0;
  indexed_ = false;
  childStart_.clear();
  children_.clear();
  firstMember_.clear();
  nextSameName_.clear();
}

// Bytes before the first "{" or "[" are ignored. Once the root has closed, anything but a blank
// sets error 1, which stays until reset. A document that is still open gives no error, so a result
// of 0 doesn't prove that it is complete.
int JsonDocument::加入json字节集(std::string_view bytes) {
  for (char c : bytes) {
    if (!stateStack_.empty()) {
      dispatch(c);
    } else if (!nodes_.empty()) {
      if (isBlank(c)) continue;
      errorCode_ = 1;
      errorMessage_ = GBK(
          "JSON代码已经完毕，所有对象括号已匹配完毕，若要重新解析请先初始化。\r\n"
          "调用方法:加入json字节集()");
      return errorCode_;
    } else if (c == '{' || c == '[') {
      JsonNode root;
      root.level = 1;
      root.type = c == '{' ? typeObject : typeArray;
      nodes_.push_back(std::move(root));
      stateStack_.assign(1, c == '{' ? inObject : inArray);
      集_节点索引组_.assign(1, 0);
      // depth_ is the level the next child will get, so the innermost open container is at depth_
      // - 1. The root has level 1 and its children level 2.
      depth_ = 2;
      expectItem_ = true;
    }
  }
  return errorCode_;
}

void JsonDocument::dispatch(char c) {
  switch (stateStack_.back()) {
    case inObject: 大括号(c); break;
    case inArray: 方括号(c); break;
    case readingName: 对象名_获取(c); break;
    case awaitingColon: 对象值_等待冒号(c); break;
    case awaitingValue: 对象值_准备获取(c); break;
    case readingString: 对象值_获取文本(c); break;
    case readingLiteral: 对象值_获取其他(c); break;
  }
}

// kind: awaitingValue for an array element, inObject for an object that is an
// array element, readingName for an object member.
void JsonDocument::openNode(std::uint8_t kind) {
  JsonNode node;
  // Counters are kept per level, not per node, because only one container can be open at a level.
  // An element takes its name from the counter before it is raised, so the first is "[0]"; a
  // member's name is filled in later, when it has been read.
  int containerLevel = depth_ - 1;
  if (kind == readingName) {
    growTo(memberCounters_, containerLevel);
    memberCounters_[containerLevel]++;
    node.container = 4;
  } else {
    growTo(arrayCounters_, containerLevel);
    node.name = "[" + std::to_string(arrayCounters_[containerLevel]++) + "]";
    node.container = 5;
  }
  node.level = depth_;
  // An object inside an array skips awaitingValue, so its type and the deeper level are set here.
  // For a member's value, 对象值_准备获取 does both. The count in the value is provisional until
  // closeObject.
  if (kind == inObject) {
    node.type = typeObject;
    node.value = "{ 0 }";
    depth_++;
  }
  stateStack_.push_back(kind);
  token_.clear();
  nodes_.push_back(std::move(node));
  集_节点索引组_.push_back(static_cast<int>(nodes_.size()) - 1);
}

void JsonDocument::pop() {
  stateStack_.pop_back();
  集_节点索引组_.pop_back();
}

// Writes the member count as the object's value, so {"a":1} gets "{ 1 }". The counter must return
// to zero, or the next object at this level would start from this one's count.
void JsonDocument::closeObject() {
  int level = depth_ - 1;
  growTo(memberCounters_, level);
  nodes_[取当前节点索引()].value = "{ " + std::to_string(memberCounters_[level]) + " }";
  memberCounters_[level] = 0;
  depth_--;
  pop();
  expectItem_ = false;
}

// Opens an element and at once feeds it a comma, which 对象值_准备获取 takes as a missing value: the node
// becomes null and is popped, leaving the array on top again.
void JsonDocument::addNullElement() {
  openNode(awaitingValue);
  对象值_准备获取(',');
}

void JsonDocument::closeArray() {
  int index = 取当前节点索引();
  // A comma with no element after it stands for a null element.
  if (nodes_.size() == lastCommaNode_) addNullElement();
  // Read after any null element was added, so that it is counted: "[1,]" ends with the value "[ 2
  // ]", while "[]" gives "[ 0 ]" because no comma was seen.
  int level = depth_ - 1;
  growTo(arrayCounters_, level);
  nodes_[index].value = "[ " + std::to_string(arrayCounters_[level]) + " ]";
  arrayCounters_[level] = 0;
  depth_--;
  pop();
  expectItem_ = false;
}

void JsonDocument::大括号(char c) {
  if (isBlank(c)) return;
  if (c == '"') {
    unquotedName_ = false;
    openNode(readingName);
  } else if (c == '}' || c == ']') {
    // Either bracket closes the object. A literal or a null value ended by "}" also passes that
    // byte here, so one byte ends both the value and its object.
    closeObject();
  } else if (c == ',' && !expectItem_) {
    expectItem_ = true;
  } else {
    // Anything else starts an unquoted name, and its first byte must be handed on or it would be
    // lost. A second comma in a row lands here too and makes a null member with an empty name.
    openNode(readingName);
    unquotedName_ = true;
    对象名_获取(c);
  }
}

void JsonDocument::方括号(char c) {
  if (isBlank(c)) return;
  if (c == '{') {
    expectItem_ = true;
    openNode(inObject);
  } else if (c == ']' || c == '}') {
    closeArray();
  } else if (c == ',') {
    expectItem_ = true;
    std::size_t n = nodes_.size();
    // lastCommaNode_ holds the node count at the latest comma; if it hasn't grown, no element came
    // between. In "[1,,2]" the first comma stores 2, the second finds 2 again, adds a null and
    // stores 3, the count including that null.
    if (n == lastCommaNode_) {
      addNullElement();
      lastCommaNode_ = n + 1;
    } else {
      lastCommaNode_ = n;
    }
  } else {
    openNode(awaitingValue);
    对象值_准备获取(c);
  }
}

void JsonDocument::对象名_获取(char c) {
  if (unquotedName_ && (c == ',' || c == '}' || c == ']')) {
    nodes_.back().name = token_;
    setState(awaitingValue);
    // A name without a colon becomes a null member: {a} holds one member, "a". The "]" is turned
    // into "}" because 对象值_准备获取 passes only "}" on to close the object.
    对象值_准备获取(c == ']' ? '}' : c);
  } else if (c == '"' || (unquotedName_ && c == ':')) {
    nodes_.back().name = token_;
    setState(awaitingColon);
  } else {
    appendTextByte(token_, c);
  }
}

void JsonDocument::对象值_等待冒号(char c) {
  if (c == ':') {
    setState(awaitingValue);
  } else if (!isBlank(c)) {
    // A missing colon is tolerated: in {"a" 1} the byte "1" is already the value's first and must
    // be passed on.
    setState(awaitingValue);
    对象值_准备获取(c);
  }
}

void JsonDocument::对象值_准备获取(char c) {
  if (isBlank(c)) return;
  JsonNode& node = nodes_.back();
  if (c == '{' || c == '[') {
    expectItem_ = true;
    token_.clear();
    // The member or element node itself becomes the container, so no new node is added. Its state
    // is replaced rather than pushed, and one pop on closing leaves both the container and the
    // member.
    node.type = c == '{' ? typeObject : typeArray;
    setState(c == '{' ? inObject : inArray);
    depth_++;
  } else if (c == ',' || c == '}' || c == ']') {
    node.type = typeNull;
    node.value.clear();
    pop();
    if (c == '}') 大括号(c);
  } else if (c == '"') {
    token_.clear();
    node.type = typeString;
    setState(readingString);
  } else {
    token_.clear();
    token_ += c;
    setState(readingLiteral);
  }
}

void JsonDocument::对象值_获取文本(char c) {
  if (c == '"' && !backslashPending_) {
    nodes_.back().value = token_;
    pop();
    expectItem_ = false;
    return;
  }
  if (c == '\t' || c == '\r' || c == '\n') {
    appendTextByte(token_, c);
    return;
  }
  token_ += c;
  // A GBK trail byte of 0x5C counts too: the reader never decodes characters.
  backslashPending_ = c == '\\' ? !backslashPending_ : false;
}

void JsonDocument::对象值_获取其他(char c) {
  if (c == ' ' || c == '\t') return;
  if (c != ',' && c != '}' && c != ']' && c != '\r' && c != '\n') {
    token_ += c;
    return;
  }
  // In an object this comma is consumed here and 大括号 never sees it, so the flag must record that a
  // separator was read. After a line break the flag is false, and a comma on the next line still
  // counts as the separator.
  expectItem_ = c == ',';
  JsonNode& node = nodes_.back();
  if (isNumberLiteral(token_)) {
    node.type = typeNumber;
    node.value = token_;
  } else {
    // Makes TRUE or Null recognised as well. Numbers keep their spelling, and any other word is
    // stored in lower case without getting a type here.
    node.value = asciiLower(token_);
    if (node.value == "true" || node.value == "false") {
      node.type = typeBoolean;
    } else if (node.value == "null" || node.value.empty()) {
      node.type = typeNull;
    }
  }
  // A literal closed by the wrong bracket closes its container all the same.
  if ((c == '}' || c == ']') && stateStack_.size() >= 2) {
    std::uint8_t outer = stateStack_[stateStack_.size() - 2];
    if (outer == inObject) c = '}';
    if (outer == inArray) c = ']';
  }
  pop();
  if (c == '}') {
    大括号(c);
  } else if (c == ']') {
    方括号(c);
  } else if (c == ',' && stateStack_.back() == inArray) {
    // The array must see the comma to update lastCommaNode_; otherwise a missing element after it
    // would go unnoticed.
    方括号(c);
  }
}

// Built at the first lookup and kept until reset, so all bytes must be fed before that lookup.
// Arrays are skipped because their element names are unique. Small objects are compared pair by
// pair; large ones go through the hash table to avoid quadratic work.
void JsonDocument::buildIndex() const {
  if (indexed_) return;
  indexChildren();
  nextSameName_.assign(nodes_.size(), -1);
  std::vector<int> largeObjects;
  for (int node = 0; node < static_cast<int>(nodes_.size()); ++node) {
    if (nodes_[node].type == typeArray) continue;
    if (isLargeObject(node)) {
      largeObjects.push_back(node);
    } else {
      linkSameNames(node);
    }
  }
  hashMembers(largeObjects);
  indexed_ = true;
}

// Children lists in document order, all in one vector.
void JsonDocument::indexChildren() const {
  int count = static_cast<int>(nodes_.size());
  std::vector<int> parents(count, -1);
  std::vector<int> lastAtLevel;  // the open ancestors, one per level
  childStart_.assign(count + 1, 0);
  for (int i = 0; i < count; ++i) {
    int level = nodes_[i].level;
    growTo(lastAtLevel, level);
    lastAtLevel[level] = i;
    if (level < 2) continue;
    // A parent comes before its children in nodes_, so the latest node one level up is the parent.
    parents[i] = lastAtLevel[level - 1];
    childStart_[parents[i] + 1]++;
  }
  // Turns counts into start positions: the children of node i lie in children_ from childStart_[i]
  // up to childStart_[i + 1]. For {"a":[1,2],"b":3} the starts are 0, 2, 4, 4, 4, 4 and children_
  // is 1, 4, 2, 3.
  for (int i = 0; i < count; ++i) childStart_[i + 1] += childStart_[i];
  children_.assign(childStart_[count], 0);
  std::vector<int> filled(childStart_.begin(), childStart_.end() - 1);
  for (int i = 0; i < count; ++i)
    if (parents[i] >= 0) children_[filled[parents[i]]++] = i;
}

void JsonDocument::linkSameNames(int object) const {
  int end = childStart_[object + 1];
  for (int a = childStart_[object]; a < end; ++a) {
    for (int b = a + 1; b < end; ++b) {
      // Stopping at the nearest later match makes each link lead to the next duplicate in document
      // order; the last one keeps -1.
      if (nodes_[children_[a]].name == nodes_[children_[b]].name) {
        nextSameName_[children_[a]] = children_[b];
        break;
      }
    }
  }
}

void JsonDocument::hashMembers(const std::vector<int>& objects) const {
  std::size_t members = 0;
  for (int object : objects) members += childStart_[object + 1] - childStart_[object];
  // A power of two lets a mask replace the division. At least twice as many slots as members
  // leaves empty ones, which the probing loops need in order to end: 40 members give 128 slots.
  std::size_t capacity = 16;
  while (capacity < 2 * members) capacity *= 2;
  firstMember_.assign(members ? capacity : 0, MemberSlot());
  std::vector<int> lastSameName(members ? nodes_.size() : 0, -1);  // per first of a name
  for (int object : objects) {
    for (int at = childStart_[object]; at < childStart_[object + 1]; ++at) {
      int member = children_[at];
      std::uint64_t hash = childHash(object, nodes_[member].name);
      for (std::size_t probe = hash & (capacity - 1);; probe = (probe + 1) & (capacity - 1)) {
        MemberSlot& slot = firstMember_[probe];
        if (slot.node < 0) {
          slot = {hash, object, member};
          lastSameName[member] = member;
          break;
        }
        if (slot.hash == hash && slot.parent == object &&
            nodes_[slot.node].name == nodes_[member].name) {
          // The slot keeps the first member of a name; later ones are appended to its chain.
          // lastSameName remembers the chain's tail, so appending takes one step however many
          // duplicates there are.
          nextSameName_[lastSameName[slot.node]] = member;
          lastSameName[slot.node] = member;
          break;
        }
      }
    }
  }
}

// Elements of an array are named "[0]", "[1]" ... in order, so "[k]" is the
// k-th child.
int JsonDocument::childNamed(int parent, std::string_view name) const {
  if (nodes_[parent].type == typeArray) {
    std::size_t position = elementPosition(name);
    std::size_t first = childStart_[parent];
    if (position >= childStart_[parent + 1] - first) return -1;
    int child = children_[first + position];
    // The position alone isn't enough: "[00]" also reads as 0, but the element is named "[0]", so
    // the lookup gives -1.
    return nodes_[child].name == name ? child : -1;
  }
  if (!isLargeObject(parent)) {
    for (int at = childStart_[parent]; at < childStart_[parent + 1]; ++at)
      if (nodes_[children_[at]].name == name) return children_[at];
    return -1;
  }
  std::uint64_t hash = childHash(parent, name);
  std::size_t mask = firstMember_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const MemberSlot& slot = firstMember_[at];
    // Nothing is ever removed from the table, so an empty slot proves that the name is absent.
    if (slot.node < 0) return -1;
    if (slot.hash == hash && slot.parent == parent && nodes_[slot.node].name == name)
      return slot.node;
  }
}

int JsonDocument::findNode(std::string_view path) const {
  if (nodes_.empty()) return -1;
  buildIndex();
  if (path.empty()) return 0;
  std::vector<std::string_view> parts = pathParts(path);
  // Depth-first over the candidates in document order, so the first complete
  // match is the earliest node whose chain of names equals the parts.
  std::vector<int> chosen;  // the candidate taken for each matched part
  // In the loop, `candidate` is a node tried for part number chosen.size(), or -1 when that part
  // has no further candidate.
  int candidate = childNamed(0, parts[0]);
  while (true) {
    if (candidate < 0) {
      if (chosen.empty()) return -1;
      // Goes back one part and tries the next member of the same name. For "a.y" in
      // {"a":{"x":1},"a":{"y":2}} the first "a" has no "y", so the search moves to the second and
      // returns its member.
      candidate = nextSameName_[chosen.back()];
      chosen.pop_back();
    } else if (chosen.size() + 1 == parts.size()) {
      return candidate;
    } else {
      chosen.push_back(candidate);
      candidate = childNamed(candidate, parts[chosen.size()]);
    }
  }
}

int JsonDocument::getCount(std::string_view path) const {
  int node = findNode(path);
  // A path that names nothing counts the top level: the root, if there is one.
  if (node < 0) return nodes_.empty() ? 0 : 1;
  return childStart_[node + 1] - childStart_[node];
}

// A missing node and an empty value both give empty text. Containers give their count, such as "{
// 2 }", and strings keep their escapes.
Text JsonDocument::getText(std::string_view path) const {
  int node = findNode(path);
  return node < 0 ? Text() : nodes_[node].value;
}

// Nothing is returned both for a path that names no node and for a string that can't be decoded;
// other types give the stored value unchanged.
std::optional<Text> JsonDocument::getDecodedText(std::string_view path) const {
  int node = findNode(path);
  if (node < 0) return std::nullopt;
  const JsonNode& found = nodes_[node];
  return found.type == typeString ? decodeJsonString(found.value) : found.value;
}

}  // namespace vexor
