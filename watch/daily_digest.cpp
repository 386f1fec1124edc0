/*
 * Collection records and the site list become one UTF-8 text here. digestSites joins the two by
 * masked address and counts each site's day, and dailyDigest writes those entries as GBK lines,
 * adds the totals and converts the result. cutDigest works on the finished text and depends on its
 * layout: the title is the first line, the total is the last, and the lines between are one per
 * site.
 */
#include "watch/daily_digest.h"

#include <algorithm>

#include "memory/collection_history.h"
#include "sites/address_credentials.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

// The log's bracket around a site's name, "【站A】".
Text bracketed(const Text& name) { return GBK("【") + name + GBK("】"); }

// Three collections with 5 added, 2 updated and 1 failed read "采集3次，新增5条，更新2条，失败1次" after the
// name; the failure part is left out at zero.
Text siteLine(const DigestSite& site) {
  if (site.collections == 0) return bracketed(site.name) + GBK("没有采集");
  Text line = bracketed(site.name) + GBK("采集") + std::to_string(site.collections) + GBK("次，新增") +
              std::to_string(site.counts.added) + GBK("条，更新") + std::to_string(site.counts.updated) +
              GBK("条");
  if (site.failures > 0) line += GBK("，失败") + std::to_string(site.failures) + GBK("次");
  return line;
}

// A line end at the very end adds no empty line: "a\nb\n" gives two lines. cutDigest needs this to
// find the total in the last one.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Characters are counted by skipping UTF-8 continuation bytes (10xxxxxx), so "站" measures 3 in
// bytes and 1 in characters.
std::size_t measured(std::string_view text, DigestLimitUnit unit) {
  if (unit == DigestLimitUnit::bytes) return text.size();
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The longest start of `text` within `limit`, ending at a character boundary.
std::string headWithin(const std::string& text, std::size_t limit, DigestLimitUnit unit) {
  std::size_t end = 0, used = 0;
  while (end < text.size()) {
    // Moves over one whole character before measuring it. With "a站" and a limit of 3 bytes, "a"
    // uses 1 and "站" would make 4, so only "a" is returned.
    std::size_t next = end + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    used += unit == DigestLimitUnit::bytes ? next - end : 1;
    if (used > limit) break;
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace

std::vector<DigestSite> digestSites(const std::vector<CollectionRecord>& rows, const SiteTable& sites,
                                    const std::string& day) {
  // One entry per address: list entries that share one share its rows, so
  // they are one line with their remarks joined rather than counted twice.
  std::vector<DigestSite> all;
  // The iterator it returns holds only until the next insertion into `all`, so each use looks the
  // address up afresh.
  const auto entryOf = [&all](const Text& address) {
    return std::find_if(all.begin(), all.end(), [&](const DigestSite& s) { return s.address == address; });
  };
  for (const SiteRecord& site : sites) {
    const Text address = maskedAddress(site.address);
    const Text& name = site.remark.empty() ? address : site.remark;
    // Separators are put around both sides of the test below so that whole names are compared:
    // "站1" is not taken as present in "站10".
    const auto entry = entryOf(address);
    if (entry == all.end())
      all.push_back({name, address});
    else if (!containsText(GBK("、") + entry->name + GBK("、"), GBK("、") + name + GBK("、")))
      entry->name += GBK("、") + name;
  }
  // A site removed from the list still collected that day; the operator sees
  // by its address what came in, rather than totals that do not add up.
  for (const CollectionRecord& row : rows) {
    // The start alone decides the day: a collection begun at 23:50 counts wholly for that day even
    // if it ends after midnight.
    if (localDate(row.startedAt) != day) continue;
    auto entry = entryOf(row.site);
    if (entry == all.end()) entry = all.insert(all.end(), {row.site, row.site});
    // A failed collection counts here as well as in failures, and whatever it brought in is still
    // added to the counts.
    ++entry->collections;
    if (row.outcome == CollectionOutcome::failed) ++entry->failures;
    entry->counts += row.counts;
  }
  // Stable, so list order survives within both groups. A site without collections has added
  // nothing and therefore lands in the first group.
  std::stable_partition(all.begin(), all.end(), [](const DigestSite& s) { return s.problem(); });
  return all;
}

std::string dailyDigest(const std::vector<CollectionRecord>& rows, const SiteTable& sites,
                        const std::string& day) {
  const std::vector<DigestSite> lines = digestSites(rows, sites, day);
  Text text = GBK("Vexor采集日报 ") + day + "\n";
  CollectionCounts total;
  // The two tallies overlap: a site that failed and added nothing is counted in both.
  int nothingAdded = 0, failed = 0;
  for (const DigestSite& site : lines) {
    text += siteLine(site) + "\n";
    total += site.counts;
    if (site.counts.added == 0) ++nothingAdded;
    if (site.failures > 0) ++failed;
  }
  text += GBK("合计：") + std::to_string(lines.size()) + GBK("个站点，新增") + std::to_string(total.added) +
          GBK("条，更新") + std::to_string(total.updated) + GBK("条，") + std::to_string(nothingAdded) +
          GBK("个站点无新增，") + std::to_string(failed) + GBK("个站点失败") + "\n";
  return textToUtf8(text);
}

std::string cutDigest(const std::string& digest, std::size_t limit, DigestLimitUnit unit) {
  if (measured(digest, unit) <= limit) return digest;
  const std::vector<std::string> lines = splitLines(digest);
  // The title and the total line are what the digest is for; site lines give way.
  if (lines.size() >= 3) {
    // With fewer than three lines there is no site line to give up, and the text is simply cut at
    // the end.
    const std::size_t siteCount = lines.size() - 2;
    const std::string title = lines.front() + "\n", totalLine = lines.back() + "\n";
    const auto leftOut = [](std::size_t count) {
      return textToUtf8(GBK("……另有") + std::to_string(count) + GBK("个站点未列出")) + "\n";
    };
    std::string kept;
    std::size_t shown = 0;
    while (shown < siteCount) {
      const std::string more = kept + lines[shown + 1] + "\n";
      // Each trial includes the left-out line as it would then read: with 5 sites and 2 shown,
      // trying the third counts 2 left out. The loop stops at the first line that does not fit, so
      // the sites shown are always the first ones. They cannot all fit, because the whole digest
      // was already over the limit.
      if (measured(title + more + leftOut(siteCount - shown - 1) + totalLine, unit) > limit) break;
      kept = more;
      ++shown;
    }
    const std::string cut = title + kept + leftOut(siteCount - shown) + totalLine;
    // Title, left-out line and total may exceed the limit even with no site shown.
    if (measured(cut, unit) <= limit) return cut;
  }
  return headWithin(digest, limit, unit);
}

}  // namespace vexor
