/*
 * Turns one day's collection records into a digest: plain text, an HTML table, or text cut to a
 * channel's limit. Records are folded into station days, digestSites merges these with the site
 * list, failed runs and front-end results into one DigestSite per address, and digestText renders
 * a line per site under group headings. The sort in digestSites carries all the way through:
 * grouping relies on sites of one group being adjacent, and cutting on the least urgent group
 * being last. Names and reasons stay GBK Text until a line is built; measuring and cutting work on
 * the finished UTF-8.
 */
#include "watch/daily_digest.h"

#include <algorithm>
#include <map>

#include "memory/collection_history.h"
#include "sites/address_credentials.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

// A failure's reason is one line of the digest, not the CMS's page: its first
// line, at most this many characters.
constexpr std::size_t maxReasonCharacters = 60;

// The log's bracket around a site's name, "【站A】".
Text bracketed(const Text& name) { return GBK("【") + name + GBK("】"); }

// Characters are counted by skipping UTF-8 continuation bytes (10xxxxxx), so "站A" measures 4 in
// bytes and 2 in characters.
std::size_t measured(std::string_view text, DigestLimitUnit unit) {
  if (unit == DigestLimitUnit::bytes) return text.size();
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The longest start of `text` within `limit`, ending at a character boundary.
std::string headWithin(const std::string& text, std::size_t limit, DigestLimitUnit unit) {
  // `end` sits on a character boundary throughout, so stopping at any point leaves valid text.
  // With a limit of 4 bytes, "站点" gives "站": the first character uses 3, the second would make it
  // 6.
  std::size_t end = 0, used = 0;
  while (end < text.size()) {
    std::size_t next = end + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    used += unit == DigestLimitUnit::bytes ? next - end : 1;
    if (used > limit) break;
    end = next;
  }
  return text.substr(0, end);
}

// The ellipsis comes on top of the limit, so a shortened reason has 61 characters. Text after the
// first line end is dropped without an ellipsis; only the length cut adds one.
std::string shortReason(const Text& error) {
  std::string reason = textToUtf8(error.substr(0, error.find_first_of("\r\n")));
  const std::string head = headWithin(reason, maxReasonCharacters, DigestLimitUnit::characters);
  return head.size() < reason.size() ? head + textToUtf8(GBK("…")) : reason;
}

// Empty when the audits found nothing missing, so callers can append it unconditionally. Three
// missing and two collected again give "，漏采3条（已补采2条）".
Text auditPart(const DigestSite& site) {
  if (site.missing == 0) return {};
  return GBK("，漏采") + std::to_string(site.missing) + GBK("条（已补采") + std::to_string(site.repaired) +
         GBK("条）");
}

std::string siteLine(const DigestSite& site) {
  // A site without a collection can still have audit results or a front-end problem, so both are
  // appended here too.
  if (site.collections == 0)
    return textToUtf8(bracketed(site.name) + GBK("没有采集") + auditPart(site) +
                      (site.frontProblem.empty() ? Text() : GBK("，前台") + site.frontProblem));
  Text line = bracketed(site.name) + GBK("采集") + std::to_string(site.collections) + GBK("次，新增") +
              std::to_string(site.counts.added) + GBK("条，更新") + std::to_string(site.counts.updated) +
              GBK("条");
  if (site.failures > 0) line += GBK("，失败") + std::to_string(site.failures) + GBK("次");
  if (!site.idleStation.empty()) line += GBK("，") + site.idleStation + GBK("无新增");
  line += auditPart(site);
  if (!site.frontProblem.empty()) line += GBK("，前台") + site.frontProblem;
  std::string shown = textToUtf8(line);
  // The reason is added after the conversion because shortReason already returns UTF-8; it must
  // not pass through textToUtf8 a second time.
  if (site.failures > 0 && !site.lastError.empty())
    shown += textToUtf8(GBK("，最后原因：")) + shortReason(site.lastError);
  return shown;
}

// How the left-out note and the headings name each group.
Text groupWord(DigestGroup group) {
  switch (group) {
    case DigestGroup::frontend: return GBK("前台异常");
    case DigestGroup::failed: return GBK("失败");
    case DigestGroup::nothingAdded: return GBK("无新增");
    case DigestGroup::notRun: return GBK("停止运行");
    case DigestGroup::fine: break;
  }
  return GBK("正常");
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

// The first test that holds decides, so the order of the tests is the order of urgency. A site
// with a front-end problem stays in that group even if its collections failed as well.
DigestGroup DigestSite::group() const {
  if (!frontProblem.empty()) return DigestGroup::frontend;
  // Missing videos count only while some are still not collected again: 3 missing and 3 repaired
  // do not put the site here, 3 and 2 do.
  if (failures > 0 || missing > repaired) return DigestGroup::failed;
  if (collections > 0 && (counts.added == 0 || !idleStation.empty())) return DigestGroup::nothingAdded;
  // Without a repeat timer a day with no run is expected, so such a site falls through to fine.
  if (collections == 0 && timed) return DigestGroup::notRun;
  return DigestGroup::fine;
}

// Station days come out in the order their first row appears. Where several rows have a name or an
// error, the last non-empty one in `rows` wins, so the order of the rows matters.
std::vector<StationDay> stationDaysOf(const std::vector<CollectionRecord>& rows, const std::string& day) {
  std::vector<StationDay> days;
  std::map<std::pair<Text, Text>, std::size_t> byStation;
  for (const CollectionRecord& row : rows) {
    if (localDate(row.startedAt) != day) continue;
    // The map holds positions in `days`, not pointers, because push_back may move the elements.
    // days.size() is the position the new entry is about to take.
    const auto [at, added] = byStation.try_emplace({row.site, row.station}, days.size());
    if (added) {
      StationDay fresh;
      fresh.site = row.site;
      fresh.station = row.station;
      fresh.totals.date = day;
      days.push_back(std::move(fresh));
    }
    StationDay& station = days[at->second];
    if (!row.stationName.empty()) station.stationName = row.stationName;
    ++station.totals.runs;
    station.totals.counts += row.counts;
    if (row.outcome == CollectionOutcome::failed) {
      ++station.failed;
      if (!row.error.empty()) station.lastError = row.error;
    }
  }
  return days;
}

std::vector<DigestSite> digestSites(const std::vector<StationDay>& days, const SiteTable& sites,
                                    const std::string& day, const std::vector<SiteFailedRuns>& failedRuns,
                                    const std::vector<FrontDay>& front) {
  // One entry per address: list entries that share one share its rows, so
  // they are one line with their remarks joined rather than counted twice.
  std::vector<DigestSite> all;
  std::map<Text, std::size_t> byAddress;  // a day of 500 sites has tens of thousands of rows
  // Finds the entry of an address or appends one under `name`. The reference lasts only until the
  // next call that appends, so callers use it at once and do not keep it.
  const auto entryOf = [&](const Text& address, const Text& name) -> DigestSite& {
    const auto [at, added] = byAddress.try_emplace(address, all.size());
    if (added) all.push_back({name, address});
    return all[at->second];
  };
  for (const SiteRecord& site : sites) {
    const Text address = maskedAddress(site.address);
    const Text& name = site.remark.empty() ? address : site.remark;
    DigestSite& entry = entryOf(address, name);
    // Both sides are wrapped in separators so that only a whole remark matches: "站A" is still
    // added to an entry named "站AB", giving "站AB、站A". A newly made entry already holds its own
    // name and is left as it is.
    if (!containsText(GBK("、") + entry.name + GBK("、"), GBK("、") + name + GBK("、")))
      entry.name += GBK("、") + name;
    // One entry with a running timer is enough to make the whole address timed.
    entry.timed = entry.timed || (site.timerEnabled == 1 && site.timerMinutes > 0);
  }
  // Videos added per station, for a station that stopped bringing anything in
  // while the site's others still do.
  std::map<std::pair<Text, Text>, std::pair<Text, int>> stationAdded;
  // A site removed from the list still collected that day; the operator sees
  // by its address what came in, rather than totals that do not add up.
  for (const StationDay& row : days) {
    if (row.totals.date != day) continue;
    DigestSite& entry = entryOf(row.site, row.site);
    // Runs include the failed ones, so failures are a part of collections and are not added to
    // them.
    entry.collections += row.totals.runs;
    entry.failures += row.failed;
    if (row.failed > 0 && !row.lastError.empty()) entry.lastError = row.lastError;
    entry.counts += row.totals.counts;
    entry.missing += row.totals.audit.missing;
    entry.repaired += row.totals.audit.repaired;
    // A day the station was only audited says nothing of what it brings in.
    if (row.totals.runs == 0) continue;
    // Summed by site and station before anything is judged, so several rows of one station count
    // as one.
    auto& station = stationAdded[{row.site, row.station}];
    station.first = row.stationName.empty() ? row.station : row.stationName;
    station.second += row.totals.counts.added;
  }
  for (const SiteFailedRuns& failed : failedRuns) {
    if (failed.date != day) continue;
    DigestSite& entry = entryOf(failed.site, failed.site);
    entry.collections += failed.runs;
    // These runs are added to both counts, keeping failures within collections. Coming after the
    // station rows, their reason replaces one taken from a station.
    entry.failures += failed.runs;
    if (!failed.lastReason.empty()) entry.lastError = failed.lastReason;
  }
  // Needs the site's final sum, so it runs after all rows are in. With one station adding 5 and
  // another 0, the second is named; if the whole site added 0, none is. Of several idle stations
  // the first in key order is kept. The lookup cannot fail, since each key's site went through
  // entryOf above.
  for (const auto& [key, station] : stationAdded) {
    DigestSite& entry = all[byAddress.at(key.first)];
    if (station.second == 0 && entry.counts.added > 0 && entry.idleStation.empty())
      entry.idleStation = station.first;
  }
  for (const FrontDay& frontDay : front) {
    // Looked up without creating an entry: a front-end result alone does not bring an unlisted
    // site into the digest.
    const auto at = byAddress.find(frontDay.site);
    if (frontDay.day == day && frontDay.problems > 0 && !frontDay.lastProblem.empty() && at != byAddress.end())
      all[at->second].frontProblem = frontDay.lastProblem;
  }
  // Stability matters: groups other than failed and fine compare equal inside, as do ties, and so
  // keep the order in which entries were made, listed sites first.
  std::stable_sort(all.begin(), all.end(), [](const DigestSite& a, const DigestSite& b) {
    if (a.group() != b.group()) return a.group() < b.group();
    if (a.group() == DigestGroup::failed) return a.failures > b.failures;
    if (a.group() == DigestGroup::fine) return a.counts.added > b.counts.added;
    return false;
  });
  return all;
}

DigestText digestText(const std::vector<CollectionRecord>& rows, const SiteTable& sites,
                      const std::string& day) {
  // Only the rows are known on this path, so failed runs and front-end days take their empty
  // defaults.
  return digestText(stationDaysOf(rows, day), sites, day);
}

DigestText digestText(const std::vector<StationDay>& days, const SiteTable& sites, const std::string& day,
                      const std::vector<SiteFailedRuns>& failedRuns, const std::vector<FrontDay>& front) {
  const std::vector<DigestSite> lines = digestSites(days, sites, day, failedRuns, front);
  DigestText digest;
  digest.title = textToUtf8(GBK("Vexor采集日报 ")) + day;
  CollectionCounts total;
  int nothingAdded = 0, failed = 0, collections = 0;
  for (const DigestSite& site : lines) {
    // A new group opens whenever the group changes; this gives one group each only because the
    // sites arrive sorted. It also means a group in the digest has at least one site, which cut
    // relies on.
    if (digest.groups.empty() || digest.groups.back().group != site.group())
      digest.groups.push_back({site.group(), {}, {}, {}});
    digest.groups.back().sites.push_back(siteLine(site));
    digest.groups.back().entries.push_back(site);
    total += site.counts;
    collections += site.collections;
    // Counts sites whose whole day added nothing, whatever their group. It can differ from the
    // size of the nothingAdded group, which also takes sites with a single idle station.
    if (site.counts.added == 0) ++nothingAdded;
    if (site.group() == DigestGroup::failed) ++failed;
  }
  // Headings carry the number of sites, so they wait until the groups are filled.
  for (DigestText::Group& group : digest.groups)
    group.heading =
        textToUtf8(groupWord(group.group) + GBK("：") + std::to_string(group.sites.size()) + GBK("个站点"));
  // Runs that failed before collecting are counted too, so a day with nothing but those is not
  // called quiet.
  if (collections == 0) digest.quietDay = textToUtf8(GBK("这一天没有任何采集"));
  digest.total = textToUtf8(GBK("合计：") + std::to_string(lines.size()) + GBK("个站点，新增") +
                            std::to_string(total.added) + GBK("条，更新") + std::to_string(total.updated) +
                            GBK("条，") + std::to_string(nothingAdded) + GBK("个站点无新增，") +
                            std::to_string(failed) + GBK("个站点失败"));
  return digest;
}

std::string dailyDigest(const std::vector<CollectionRecord>& rows, const SiteTable& sites,
                        const std::string& day) {
  return digestText(rows, sites, day).whole();
}

// Shared by whole, html and cut, so that a line added here appears in all three and is counted
// against the limit.
std::vector<std::string> DigestText::underTitle() const {
  std::vector<std::string> lines;
  for (const std::string* line : {&memoryNote, &quietDay})
    if (!line->empty()) lines.push_back(*line);
  return lines;
}

std::string DigestText::whole() const {
  std::vector<std::string> lines = {title};
  for (const std::string& line : underTitle()) lines.push_back(line);
  for (const Group& group : groups) {
    lines.push_back(group.heading);
    lines.insert(lines.end(), group.sites.begin(), group.sites.end());
  }
  lines.push_back(total);
  return joinedLines(lines);
}

std::string DigestText::html() const {
  // Remarks and reasons are the operator's and the CMS's text, never markup.
  const auto escaped = [](const std::string& text) {
    std::string safe;
    // Going byte by byte is sound for UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above and never equal one of these ASCII signs.
    for (const char c : text) {
      switch (c) {
        case '&': safe += "&amp;"; break;
        case '<': safe += "&lt;"; break;
        case '>': safe += "&gt;"; break;
        case '"': safe += "&quot;"; break;
        default: safe += c;
      }
    }
    return safe;
  };
  const auto cell = [&escaped](const std::string& text) { return "<td>" + escaped(text) + "</td>"; };
  std::string page = "<html><body><h3>" + escaped(title) + "</h3>\n";
  for (const std::string& line : underTitle()) page += "<p>" + escaped(line) + "</p>\n";
  page += "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">\n<tr>";
  // The headings must stay in step with the cells written for each site below.
  for (const Text& heading :
       {GBK("站点"), GBK("状态"), GBK("采集"), GBK("新增"), GBK("更新"), GBK("失败"), GBK("说明")})
    page += "<th>" + textToUtf8(heading) + "</th>";
  page += "</tr>\n";
  for (const Group& group : groups) {
    for (const DigestSite& site : group.entries) {
      // One note per row, the first that applies: the failure's reason, then the idle station,
      // then that nothing ran.
      std::string note;
      if (site.failures > 0 && !site.lastError.empty()) note = shortReason(site.lastError);
      else if (!site.idleStation.empty()) note = textToUtf8(site.idleStation + GBK("无新增"));
      else if (site.collections == 0) note = textToUtf8(GBK("没有采集"));
      page += "<tr>" + cell(textToUtf8(site.name)) + cell(textToUtf8(groupWord(group.group))) +
              cell(std::to_string(site.collections)) + cell(std::to_string(site.counts.added)) +
              cell(std::to_string(site.counts.updated)) + cell(std::to_string(site.failures)) + cell(note) +
              "</tr>\n";
    }
  }
  return page + "</table>\n<p>" + escaped(total) + "</p></body></html>\n";
}

std::string DigestText::cut(std::size_t limit, DigestLimitUnit unit) const {
  const std::string all = whole();
  if (measured(all, unit) <= limit) return all;
  // How many of each group's lines are shown; lines go from the end of the
  // last group with any left, so the failures go last.
  std::vector<std::size_t> shown;
  // The running size of the text without the left-out note. Each line is measured with its line
  // end, so the sum equals the measure of the joined text and a dropped line can simply be
  // subtracted.
  std::size_t size = measured(title + "\n" + total + "\n", unit);
  for (const std::string& line : underTitle()) size += measured(line + "\n", unit);
  for (const Group& group : groups) {
    shown.push_back(group.sites.size());
    size += measured(group.heading + "\n", unit);
    for (const std::string& line : group.sites) size += measured(line + "\n", unit);
  }
  // Built anew from `shown` at each call, because the note grows as lines go: new digits, or
  // another group. It is empty while nothing has been dropped.
  const auto leftOut = [&] {
    Text said;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (shown[g] == groups[g].sites.size()) continue;
      said += (said.empty() ? Text() : GBK("、")) + std::to_string(groups[g].sites.size() - shown[g]) +
              GBK("个站点") + groupWord(groups[g].group);
    }
    return said.empty() ? std::string() : textToUtf8(GBK("……另有") + said + GBK("，未列出")) + "\n";
  };
  // `last` is the number of groups that still show a line. From 2 failed and 3 fine sites, `shown`
  // goes 2,3 to 2,2 to 2,1 to 2,0, and only then to 1,0.
  std::size_t last = groups.size();
  while (last > 0 && size + measured(leftOut(), unit) > limit) {
    const std::size_t g = last - 1;
    size -= measured(groups[g].sites[shown[g] - 1] + "\n", unit);
    // A group's heading goes with its last line, which frees its size too. Moving `last` down at
    // that moment keeps shown[g] - 1 from going below zero on the next turn.
    if (--shown[g] == 0) {
      size -= measured(groups[g].heading + "\n", unit);
      --last;
    }
  }
  // Reached with the note still too long only when every site line is gone, so the start of the
  // full text is used instead, without note or totals.
  if (size + measured(leftOut(), unit) > limit) return headWithin(all, limit, unit);
  std::string text = title + "\n";
  for (const std::string& line : underTitle()) text += line + "\n";
  // Groups are emptied from the end, so the first one showing nothing ends the list.
  for (std::size_t g = 0; g < groups.size() && shown[g] > 0; ++g) {
    text += groups[g].heading + "\n";
    for (std::size_t i = 0; i < shown[g]; ++i) text += groups[g].sites[i] + "\n";
  }
  return text + leftOut() + total + "\n";
}

}  // namespace vexor
