#include "text/json_document.h"

#include <functional>
#include <string>

namespace vexor {
namespace {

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

}  // namespace

std::size_t JsonDocument::ChildKeyHash::operator()(const ChildKey& key) const noexcept {
  return std::hash<std::string_view>()(key.name) ^
         (static_cast<std::size_t>(key.parent) * 0x9E3779B97F4A7C15ull);
}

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
  firstChild_.clear();
  nextSameName_.clear();
  childCount_.clear();
}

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

void JsonDocument::closeObject() {
  int level = depth_ - 1;
  growTo(memberCounters_, level);
  nodes_[取当前节点索引()].value = "{ " + std::to_string(memberCounters_[level]) + " }";
  memberCounters_[level] = 0;
  depth_--;
  pop();
  expectItem_ = false;
}

void JsonDocument::addNullElement() {
  openNode(awaitingValue);
  对象值_准备获取(',');
}

void JsonDocument::closeArray() {
  int index = 取当前节点索引();
  // A comma with no element after it stands for a null element.
  if (nodes_.size() == lastCommaNode_) addNullElement();
  int level = depth_ - 1;
  growTo(arrayCounters_, level);
  nodes_[index].value = "[ " + std::to_string(arrayCounters_[level]) + " ]";
  arrayCounters_[level] = 0;
  depth_--;
  pop();
  expectItem_ = false;
}

void JsonDocument::大括号(char c) {
  if (c == '"') {
    unquotedName_ = false;
    openNode(readingName);
  } else if (c == '}' || c == ']') {
    closeObject();
  } else if (isBlank(c)) {
  } else if (c == ',' && !expectItem_) {
    expectItem_ = true;
  } else {
    openNode(readingName);
    unquotedName_ = true;
    对象名_获取(c);
  }
}

void JsonDocument::方括号(char c) {
  if (c == '{') {
    expectItem_ = true;
    openNode(inObject);
  } else if (c == ']' || c == '}') {
    closeArray();
  } else if (c == ',') {
    expectItem_ = true;
    std::size_t n = nodes_.size();
    if (n == lastCommaNode_) {
      addNullElement();
      lastCommaNode_ = n + 1;
    } else {
      lastCommaNode_ = n;
    }
  } else if (isBlank(c)) {
  } else {
    openNode(awaitingValue);
    对象值_准备获取(c);
  }
}

void JsonDocument::对象名_获取(char c) {
  if (unquotedName_ && (c == ',' || c == '}' || c == ']')) {
    nodes_.back().name = token_;
    setState(awaitingValue);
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
    setState(awaitingValue);
    对象值_准备获取(c);
  }
}

void JsonDocument::对象值_准备获取(char c) {
  JsonNode& node = nodes_.back();
  if (c == '{' || c == '[') {
    expectItem_ = true;
    token_.clear();
    node.type = c == '{' ? typeObject : typeArray;
    setState(c == '{' ? inObject : inArray);
    depth_++;
  } else if (c == ',' || c == '}' || c == ']') {
    node.type = typeNull;
    node.value.clear();
    pop();
    if (c == '}') 大括号(c);
  } else if (isBlank(c)) {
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
  expectItem_ = c == ',';
  JsonNode& node = nodes_.back();
  if (isNumberLiteral(token_)) {
    node.type = typeNumber;
    node.value = token_;
  } else {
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
    方括号(c);
  }
}

void JsonDocument::buildIndex() const {
  if (indexed_) return;
  int count = static_cast<int>(nodes_.size());
  nextSameName_.assign(count, -1);
  childCount_.assign(count, 0);
  firstChild_.clear();
  firstChild_.reserve(count);
  std::vector<int> lastAtLevel;     // most recent node per level: the open ancestors
  std::vector<int> lastSameName(count, -1);  // per first occurrence: the latest one so far
  for (int i = 0; i < count; ++i) {
    int level = nodes_[i].level;
    growTo(lastAtLevel, level);
    lastAtLevel[level] = i;
    if (level < 2) continue;
    int parent = lastAtLevel[level - 1];
    childCount_[parent]++;
    auto [it, inserted] = firstChild_.try_emplace(ChildKey{parent, nodes_[i].name}, i);
    int first = it->second;
    if (!inserted) nextSameName_[lastSameName[first]] = i;
    lastSameName[first] = i;
  }
  indexed_ = true;
}

int JsonDocument::findNode(std::string_view path) const {
  if (nodes_.empty()) return -1;
  buildIndex();
  if (path.empty()) return 0;
  Text normalized = replaceAll(replaceAll(path, ".[", "["), "[", ".[");
  std::vector<Text> parts = splitText(normalized, ".");
  if (!parts.empty() && parts.front().empty()) parts.erase(parts.begin());
  if (parts.empty()) parts.emplace_back();
  if (path.back() == '.') parts.emplace_back();

  auto childNamed = [&](int parent, const Text& name) {
    auto it = firstChild_.find(ChildKey{parent, name});
    return it == firstChild_.end() ? -1 : it->second;
  };
  // Depth-first over the candidates in document order, so the first complete
  // match is the earliest node whose chain of names equals the parts.
  std::vector<int> chosen;  // the candidate taken for each matched part
  int candidate = childNamed(0, parts[0]);
  while (true) {
    if (candidate < 0) {
      if (chosen.empty()) return -1;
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
  return childCount_[node];
}

Text JsonDocument::getText(std::string_view path) const {
  int node = findNode(path);
  return node < 0 ? Text() : nodes_[node].value;
}

}  // namespace vexor
