// The admin client's page scraping on arbitrary pages: the source list, the
// player list, the form token and the collection page's report, with the client's own patterns, over the
// page as it arrives and as decoded from UTF-8. Nothing crashes and every
// value picked out has the shape the client relies on.
#include <cstdint>
#include <cstdlib>

#include "cms/admin_requests.h"
#include "text/text_convert.h"
#include "cms/collection_report.h"
#include "text/regex_matcher.h"

using namespace vexor;

namespace {

// The client's patterns for the source and player lists, as the client
// writes them.
const Text& sourcePattern() {
  return GBK(R"(ac=list&cjflag=([0-9a-f]+)&cjurl=[^"]*"[^>]*title="进入资源库">【([^】]+)】(https?://[^<\s]+))");
}
constexpr std::string_view playerPattern = R"re(name="ids\[\]" value="([^"]+)")re";

void check(bool condition) {
  if (!condition) std::abort();
}

// Matching ignores case, so a flag may come in either.
bool hexDigits(const Text& text) {
  return !text.empty() && asciiLower(text).find_first_not_of("0123456789abcdef") == Text::npos;
}

void scrape(const Text& page) {
  RegexMatcher matcher;
  check(matcher.execute(sourcePattern(), page));
  for (int i = 1; i <= matcher.matchCount(); ++i) {
    check(hexDigits(matcher.subMatch(i, 1)));
    // In the matcher's own characters: to the converters a lone 0x80 is one
    // character, while the text helpers take it for the start of two.
    check(!matcher.subMatch(i, 2).empty() && textToUtf8(matcher.subMatch(i, 2)).find("】") == std::string::npos);
    check(asciiLower(matcher.subMatch(i, 3)).rfind("http", 0) == 0);
  }
  check(matcher.subMatch(matcher.matchCount() + 1, 1).empty());

  check(matcher.execute(playerPattern, page));
  for (int i = 1; i <= matcher.matchCount(); ++i) {
    const Text code = matcher.subMatch(i, 1);
    check(!code.empty() && code.find('"') == Text::npos);
  }

  check(matcher.execute(admin::tokenPattern, page));
  check(matcher.subMatch(1, 1).find('"') == Text::npos);

  const CollectionPage report = readCollectionPage(page);
  const CollectionCounts& c = report.counts;
  check(report.page >= 0 && report.pageCount >= 0);
  check(c.added >= 0 && c.updated >= 0 && c.unchanged >= 0 && c.unbound >= 0);
  check(c.unbound <= c.skipped);
  // Every counted line is one video with one outcome, at most one per "、".
  const long long counted = static_cast<long long>(c.added) + c.updated + c.unchanged + c.skipped;
  check(counted <= static_cast<long long>(page.size()) / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Text page(input.substr(0, input.find('\0')));
  scrape(page);
  scrape(admin::decoded(page));
  return 0;
}
