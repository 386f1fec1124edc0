// The daily digest: what every site's collections brought in on one local
// day, as a short UTF-8 text for the notice channels. Built from the run
// memory's rows and the site list alone, so the same rows always give the
// same text; when and to whom it goes is watch/digest_schedule.h's business.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "memory/run_memory.h"
#include "sites/site_record.h"

namespace vexor {

// One line of the digest: a site (or several list entries sharing an
// address, which the memory cannot tell apart) and its day.
struct DigestSite {
  Text name;         // GBK: the remarks, or the masked address of a site no longer listed
  Text address;      // masked, as the memory keys it
  int collections = 0;
  int failures = 0;  // collections that failed
  CollectionCounts counts{};
  bool problem() const { return failures > 0 || counts.added == 0; }
};

// The sites of `day` ("YYYY-MM-DD", local time of each collection's start):
// every listed site, even one with no collection that day, then sites the
// memory has for that day that are no longer listed, by their address.
// Problem sites (failed, or added nothing) come first, each group in list order.
std::vector<DigestSite> digestSites(const std::vector<CollectionRecord>& rows, const SiteTable& sites,
                                    const std::string& day);

// The digest's text (UTF-8): a title line with the day, one line per site as
// digestSites orders them, and the total line last.
std::string dailyDigest(const std::vector<CollectionRecord>& rows, const SiteTable& sites,
                        const std::string& day);

// How a channel counts its limit: UTF-8 bytes, or characters (code points).
enum class DigestLimitUnit { bytes, characters };

// The digest cut to `limit` at a line boundary: the title, as many site lines
// as fit, "……另有N个站点未列出" and the total line. A digest within the
// limit comes back unchanged; a limit too small for even that is met by
// cutting at a character boundary.
std::string cutDigest(const std::string& digest, std::size_t limit,
                      DigestLimitUnit unit = DigestLimitUnit::bytes);

}  // namespace vexor
