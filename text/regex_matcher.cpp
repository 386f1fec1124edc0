// Matching runs in PCRE2 over UTF-8, so classes and "." work on characters:
// pattern and subject are converted from GBK, captured groups back to GBK.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "text/regex_matcher.h"

#include <pcre2.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "text/text_convert.h"

namespace vexor {
namespace {

template <auto release>
struct Release {
  template <typename T>
  void operator()(T* p) const { release(p); }
};
using CodePtr = std::unique_ptr<pcre2_code, Release<pcre2_code_free>>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, Release<pcre2_match_data_free>>;
using CompileContextPtr =
    std::unique_ptr<pcre2_compile_context, Release<pcre2_compile_context_free>>;

// ECMAScript manners: \u escapes, a back-reference to an unset group matches
// nothing, and outside multiline mode "$" is the very end only. No UCP, so \w
// stays ASCII. MATCH_INVALID_UTF spares every match a validation pass.
std::uint32_t compileOptions(bool caseSensitive, bool multiline) {
  std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX |
                          PCRE2_MATCH_UNSET_BACKREF;
  if (!caseSensitive) options |= PCRE2_CASELESS;
  options |= multiline ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;
  return options;
}

// Any of CR, LF and CR LF ends a line: "$" matches before CR LF and "."
// never takes a line break.
CodePtr compilePattern(const Bytes& utf8Pattern, std::uint32_t options) {
  CompileContextPtr context(pcre2_compile_context_create(nullptr));
  if (!context) return nullptr;
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  return CodePtr(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8Pattern.data()), utf8Pattern.size(), options,
                               &error, &errorOffset, context.get()));
}

// A run matches the same few patterns against page after page, and compiling
// costs more than matching a page head: the process keeps what it compiled,
// JIT-compiled at once (without JIT the interpreter does the same work, only
// slower). A compiled pattern is never changed afterwards, so threads match
// it at the same time; only the list is locked.
class CompiledPatterns {
 public:
  std::shared_ptr<const pcre2_code> get(const Bytes& utf8Pattern, std::uint32_t options) {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_)
      if (entry.options == options && entry.pattern == utf8Pattern) return entry.code;
    CodePtr code = compilePattern(utf8Pattern, options);
    if (!code) return nullptr;
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    if (entries_.size() >= capacity) entries_.clear();  // a run uses far fewer
    entries_.push_back({utf8Pattern, options, std::shared_ptr<pcre2_code>(code.release(), pcre2_code_free)});
    return entries_.back().code;
  }

 private:
  static constexpr std::size_t capacity = 64;
  struct Entry {
    Bytes pattern;
    std::uint32_t options;
    std::shared_ptr<const pcre2_code> code;  // shared with the matchers using it
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

CompiledPatterns& compiledPatterns() {
  static CompiledPatterns patterns;
  return patterns;
}

std::size_t nextCharacter(const Bytes& utf8, std::size_t at) {
  ++at;
  while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) ++at;
  return at;
}

}  // namespace

struct RegexMatcher::Impl {
  std::shared_ptr<const pcre2_code> code;
  MatchDataPtr matchData;
  Bytes subject;  // UTF-8
  bool hasMatches = false;
  std::size_t groupCount = 0;
  // Per match, start and end of the whole match and of each group.
  std::vector<PCRE2_SIZE> offsets;

  std::size_t stride() const { return 2 * (groupCount + 1); }
  bool collectMatches(bool global);
};

bool RegexMatcher::Impl::collectMatches(bool global) {
  const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
  PCRE2_SIZE offset = 0;
  while (offset <= subject.size()) {
    int rc = pcre2_match(code.get(), text, subject.size(), offset, 0, matchData.get(), nullptr);
    // Deep backtracking can overflow the JIT's small machine stack; the
    // interpreter keeps its frames on the heap.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
      rc = pcre2_match(code.get(), text, subject.size(), offset, PCRE2_NO_JIT, matchData.get(),
                       nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return false;  // a resource limit: no trustworthy list
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData.get());
    offsets.insert(offsets.end(), ovector, ovector + stride());
    if (!global) break;
    PCRE2_SIZE next = ovector[1];
    // After an empty match the search goes on one character further.
    if (ovector[0] == ovector[1] || next <= offset) {
      next = std::max(next, offset);
      if (next >= subject.size()) break;
      next = nextCharacter(subject, next);
    }
    offset = next;
  }
  return true;
}

RegexMatcher::RegexMatcher() : impl_(std::make_unique<Impl>()) {}
RegexMatcher::~RegexMatcher() = default;

bool RegexMatcher::execute(std::string_view pattern, std::string_view subject, bool caseSensitive,
                           bool multiline, bool global, bool quotePlaceholder) {
  Impl& m = *impl_;
  m.hasMatches = false;
  m.offsets.clear();
  m.matchData.reset();
  m.subject = textToUtf8(subject);
  m.code = compiledPatterns().get(
      textToUtf8(quotePlaceholder ? replaceAll(pattern, GBK("#引号"), "\"") : Text(pattern)),
      compileOptions(caseSensitive, multiline));
  if (!m.code) return false;
  m.matchData.reset(pcre2_match_data_create_from_pattern(m.code.get(), nullptr));
  if (!m.matchData) return false;
  std::uint32_t captures = 0;
  pcre2_pattern_info(m.code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
  m.groupCount = captures;
  if (!m.collectMatches(global)) {
    m.offsets.clear();
    return false;
  }
  m.hasMatches = true;
  return true;
}

int RegexMatcher::matchCount() const {
  return impl_->hasMatches ? static_cast<int>(impl_->offsets.size() / impl_->stride()) : 0;
}

Text RegexMatcher::subMatch(int matchIndex, int groupIndex) const {
  const Impl& m = *impl_;
  if (matchIndex < 1 || matchIndex > matchCount() || groupIndex < 1 ||
      static_cast<std::size_t>(groupIndex) > m.groupCount)
    return Text();
  const PCRE2_SIZE* group = &m.offsets[(matchIndex - 1) * m.stride() + 2 * groupIndex];
  if (group[0] == PCRE2_UNSET || group[0] > group[1]) return Text();
  return utf8ToText(std::string_view(m.subject).substr(group[0], group[1] - group[0]));
}

}  // namespace vexor
