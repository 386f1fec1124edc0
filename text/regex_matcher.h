// Pattern matching over GBK texts, on characters rather than bytes: one CJK
// character is one character. Case-insensitive, multiline and global unless
// told otherwise; "." never crosses a line break; \w is ASCII.
#pragma once

#include <memory>

#include "text/gbk_text.h"

namespace vexor {

class RegexMatcher {
 public:
  RegexMatcher();
  ~RegexMatcher();
  RegexMatcher(const RegexMatcher&) = delete;
  RegexMatcher& operator=(const RegexMatcher&) = delete;

  // True when the pattern compiled and ran (no match included).
  bool execute(std::string_view pattern, std::string_view subject, bool caseSensitive = false,
               bool multiline = true, bool global = true, bool quotePlaceholder = false);
  int matchCount() const;
  // Both indexes count from 1; "" when out of range or the group took no part.
  Text subMatch(int matchIndex, int groupIndex) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexor
