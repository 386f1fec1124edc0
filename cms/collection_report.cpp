// The collection page's own report. The CMS writes it as
//   当前采集任务<strong class="green">P</strong>/<span class="green">N</span>页 ...<br>
//   K、NAME <font color='green'>OUTCOME</font> ...<br>
// one video per line. Lines end at "<br" or a line break, which are ASCII and
// never the second byte of a GBK character, so the page is cut bytewise.
#include "cms/collection_report.h"

#include <algorithm>
#include <climits>

namespace vexor {
namespace {

// More digits than this and a page number is taken as unknown, not wrapped.
constexpr std::size_t maxNumberDigits = 9;

int saturatingAdd(int a, int b) { return a > INT_MAX - b ? INT_MAX : a + b; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Blanks and whole tags before `at`; a tag without its ">" runs to the end.
std::size_t skipBlanksAndTags(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
    } else if (c == '<') {
      const std::size_t end = text.find('>', at);
      at = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      break;
    }
  }
  return at;
}

// The digits at `at`, advancing past them; -1 without digits, 0 when too long.
int readNumber(std::string_view text, std::size_t& at) {
  const std::size_t from = at;
  while (at < text.size() && isDigit(text[at])) ++at;
  if (at == from) return -1;
  if (at - from > maxNumberDigits) return 0;
  int value = 0;
  for (std::size_t i = from; i < at; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

void readPosition(std::string_view page, CollectionPage& result) {
  const int marker = findText(page, GBK("当前采集任务"));
  if (marker < 0) return;
  std::size_t at = skipBlanksAndTags(page, marker - 1 + GBK("当前采集任务").size());
  const int current = readNumber(page, at);
  if (current < 0) return;
  result.page = current;
  at = skipBlanksAndTags(page, at);
  if (at >= page.size() || page[at] != '/') return;
  at = skipBlanksAndTags(page, at + 1);
  result.pageCount = std::max(readNumber(page, at), 0);
}

// The name and the text of the line's first <font> element, or nothing when
// the line is not "K、NAME <font ...>OUTCOME</font>".
bool outcomeOf(std::string_view line, std::string_view& outcome, std::string_view* name = nullptr) {
  std::size_t at = skipBlanksAndTags(line, 0);
  if (readNumber(line, at) < 0) return false;
  const std::string_view comma = GBK("、");
  if (line.substr(at, comma.size()) != comma) return false;
  const int font = findText(line, "<font", static_cast<int>(at + comma.size()) + 1, true);
  if (font < 0) return false;
  const std::size_t open = line.find('>', static_cast<std::size_t>(font - 1));
  if (open == std::string_view::npos) return false;
  const int close = findText(line, "</font", static_cast<int>(open) + 2, true);
  const std::size_t end = close < 0 ? line.size() : static_cast<std::size_t>(close - 1);
  outcome = line.substr(open + 1, end - open - 1);
  if (name) *name = line.substr(at + comma.size(), static_cast<std::size_t>(font - 1) - at - comma.size());
  return true;
}

// Skips first: "播放地址相同，跳过。" names no other outcome, but a skipped
// line must never count as anything else.
VideoResult resultOf(std::string_view outcome) {
  if (containsText(outcome, GBK("跳过")))
    return containsText(outcome, GBK("分类未绑定")) ? VideoResult::unbound : VideoResult::skipped;
  if (containsText(outcome, GBK("新加入库"))) return VideoResult::added;
  if (containsText(outcome, GBK("更新ok")) || containsText(outcome, GBK("新增ok"))) return VideoResult::updated;
  if (containsText(outcome, GBK("无需更新"))) return VideoResult::unchanged;
  return VideoResult::unknown;
}

void countLine(std::string_view line, CollectionCounts& counts) {
  std::string_view outcome;
  if (!outcomeOf(line, outcome)) return;
  CollectionCounts one;
  switch (resultOf(outcome)) {
    case VideoResult::unbound: one.unbound = 1; [[fallthrough]];
    case VideoResult::skipped: one.skipped = 1; break;
    case VideoResult::added: one.added = 1; break;
    case VideoResult::updated: one.updated = 1; break;
    case VideoResult::unchanged: one.unchanged = 1; break;
    case VideoResult::unknown: break;
  }
  counts += one;
}

bool isLineBreak(std::string_view page, std::size_t at) {
  if (page[at] == '\n') return true;
  return page[at] == '<' && at + 2 < page.size() && (page[at + 1] | 0x20) == 'b' &&
         (page[at + 2] | 0x20) == 'r';
}

}  // namespace

CollectionCounts& CollectionCounts::operator+=(const CollectionCounts& other) {
  added = saturatingAdd(added, other.added);
  updated = saturatingAdd(updated, other.updated);
  unchanged = saturatingAdd(unchanged, other.unchanged);
  skipped = saturatingAdd(skipped, other.skipped);
  unbound = saturatingAdd(unbound, other.unbound);
  return *this;
}

namespace {

// Calls `each` with every line of the page.
template <typename Each>
void forEachLine(std::string_view page, Each each) {
  std::size_t lineStart = 0;
  for (std::size_t at = 0; at <= page.size(); ++at) {
    if (at < page.size() && !isLineBreak(page, at)) continue;
    each(page.substr(lineStart, at - lineStart));
    // A "<br>" stays at the head of the next line, where it is skipped as a tag.
    lineStart = at < page.size() && page[at] == '<' ? at : at + 1;
  }
}

}  // namespace

CollectionPage readCollectionPage(std::string_view page) {
  CollectionPage result;
  readPosition(page, result);
  forEachLine(page, [&](std::string_view line) { countLine(line, result.counts); });
  return result;
}

std::vector<CollectedVideo> readCollectedVideos(std::string_view page) {
  std::vector<CollectedVideo> videos;
  forEachLine(page, [&](std::string_view line) {
    std::string_view outcome, name;
    if (!outcomeOf(line, outcome, &name)) return;
    videos.push_back({trimText(name), resultOf(outcome), trimText(outcome)});
  });
  return videos;
}

}  // namespace vexor
