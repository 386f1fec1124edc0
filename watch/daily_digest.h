// The daily digest: what every site's collections brought in on one local
// day, as a short UTF-8 text for the notice channels. Built from the run
// memory's rows and the site list alone, so the same rows always give the
// same text; when and to whom it goes is watch/digest_schedule.h's business.
//
// An operator of hundreds of sites reads the first screen only, so the sites
// that need a look come first, and a channel's limit drops the sites that
// were fine, never the failures, the title or the totals.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "memory/run_memory.h"
#include "sites/site_record.h"

namespace vexor {

// What a site's day asks of the operator, most urgent first.
enum class DigestGroup {
  frontend,      // its front end had a problem (a hacked page costs the most each hour)
  failed,        // collections failed, or an audit left videos missing
  nothingAdded,  // it ran and a station (or all of them) brought in nothing
  notRun,        // its timer is on and it did not run that day
  fine,
};

// One line of the digest: a site (or several list entries sharing an
// address, which the memory cannot tell apart) and its day.
struct DigestSite {
  Text name;         // GBK: the remarks, or the masked address of a site no longer listed
  Text address;      // masked, as the memory keys it
  bool timed = false;  // a listed entry's repeat timer is on, so a day without a run is a fault
  int collections = 0;
  int failures = 0;  // collections that failed
  CollectionCounts counts{};
  Text lastError{};  // GBK: the reason of the day's last failed collection
  Text idleStation{};  // GBK: a station that ran and added nothing while another added videos
  Text frontProblem{};  // GBK: the front-end watch's last problem of the day ("被篡改"); "" when fine
  int missing = 0;   // the day's audits: videos found missing, and of them collected again
  int repaired = 0;
  // The site's worst station decides.
  DigestGroup group() const;
};

// The sites of `day` ("YYYY-MM-DD", local time of each collection's start):
// every listed site, even one with no collection that day, then sites the
// memory has for that day that are no longer listed, by their address.
// Ordered by group; failed sites by most failures, the fine ones by most
// videos added, the others in list order. A run in `failedRuns` (it failed
// before collecting) is a collection of its site that failed, and its reason
// is the one shown: no station of the site got so far.
std::vector<DigestSite> digestSites(const std::vector<StationDay>& days, const SiteTable& sites,
                                    const std::string& day,
                                    const std::vector<SiteFailedRuns>& failedRuns = {},
                                    const std::vector<FrontDay>& front = {});
// The rows of `day` folded into per-station days, as the memory keeps them.
std::vector<StationDay> stationDaysOf(const std::vector<CollectionRecord>& rows, const std::string& day);

// How a channel counts its limit: UTF-8 bytes, or characters (code points).
enum class DigestLimitUnit { bytes, characters };

// The digest's lines (UTF-8, without line ends), kept apart so a channel's
// limit can drop the least important ones.
struct DigestText {
  struct Group {
    DigestGroup group;
    std::string heading;  // "失败：2个站点"
    std::vector<std::string> sites;
    std::vector<DigestSite> entries;  // what each of `sites` says
  };
  std::string title;
  std::string quietDay;  // said under the title when no site collected that day; else empty
  // Said first under the title when the memory was found damaged while the
  // digest was made: what it says may be less than the day brought.
  std::string memoryNote;
  std::vector<Group> groups;  // in DigestGroup order, the empty ones left out
  std::string total;

  // The lines between the title and the first group.
  std::vector<std::string> underTitle() const;

  // Every line, as mail and the JSON URL get it.
  std::string whole() const;
  // Every site as one table, in the same order with the same columns, for
  // mail programs that show HTML.
  std::string html() const;
  // Within `limit`: site lines go from the end of the last group first, and
  // "……另有420个站点正常，未列出" says what went; the title, the totals and
  // the failed sites stay as long as they fit. A limit too small for even
  // that is met by cutting the whole text at a character boundary.
  std::string cut(std::size_t limit, DigestLimitUnit unit = DigestLimitUnit::bytes) const;
};

// From the memory's per-day totals, which outlive each collection's own row.
// `front`: the front-end watch's days, whose sites with a problem come first.
DigestText digestText(const std::vector<StationDay>& days, const SiteTable& sites, const std::string& day,
                      const std::vector<SiteFailedRuns>& failedRuns = {}, const std::vector<FrontDay>& front = {});
DigestText digestText(const std::vector<CollectionRecord>& rows, const SiteTable& sites,
                      const std::string& day);

// The whole digest's text: digestText(...).whole().
std::string dailyDigest(const std::vector<CollectionRecord>& rows, const SiteTable& sites,
                        const std::string& day);

}  // namespace vexor
