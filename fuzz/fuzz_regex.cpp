// The pattern matcher on arbitrary subjects: the system's own patterns over
// the whole input, then the input's first line as a pattern over the rest,
// with the flags taken from the first byte.
#include <cstdint>
#include <cstdlib>

#include "text/regex_matcher.h"

using namespace vexor;

namespace {

void readEveryGroup(const RegexMatcher& matcher, int groups) {
  int count = matcher.matchCount();
  if (count < 0) std::abort();
  for (int i = 1; i <= std::min(count, 64); ++i)
    for (int g = 1; g <= groups + 1; ++g) matcher.subMatch(i, g);
  if (!matcher.subMatch(count + 1, 1).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  RegexMatcher matcher;
  static const struct {
    const Text& pattern;
    int groups;
  } systemPatterns[] = {
      {GBK("<meta.+?charset=[^\\w]?([-\\w]+)"), 1},
      {GBK("name=\"__token__\" value=\"(.*?)\""), 1},
      {GBK("ac=list&cjflag=([0-9a-f]+)&cjurl=[^\"]*\"[^>]*title=\"进入资源库\">【([^】]+)】(https?://[^<\\s]+)"), 3},
      {GBK("name=\"ids\\[\\]\" value=\"([^\"]+)\""), 1},
  };
  for (const auto& system : systemPatterns) {
    if (!matcher.execute(system.pattern, input) && matcher.matchCount() != 0) std::abort();
    readEveryGroup(matcher, system.groups);
  }

  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view rest = input.substr(1);
  const std::size_t split = std::min(rest.find('\n'), rest.size());
  const bool ran = matcher.execute(rest.substr(0, split), rest.substr(std::min(split + 1, rest.size())),
                                   flags & 1, flags & 2, flags & 4, flags & 8);
  if (!ran && matcher.matchCount() != 0) std::abort();
  readEveryGroup(matcher, 9);
  return 0;
}
