// Which site each line of the daily log is of, kept beside the log so its
// lines stay exactly as they are: for every line of a site's run,
// vexor-YYYYMMDD.sites (next to vexor-YYYYMMDD.log) holds the line's number
// in the day's file, how many lines it spans, a check of its text and a tag
// of its site. A line whose check does not match (another program wrote the
// same file, a damaged index) is left out rather than given to a wrong site.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/gbk_text.h"

namespace vexor {

// Bounds on what is read back: the day's log as LogFile caps it, an index
// line far longer than any entry is skipped.
inline constexpr std::size_t siteLogMaxBytes = 256u << 20;
inline constexpr std::size_t siteIndexMaxLine = 128;

// 16 hex digits from the site's key (siteKey): the index names no address.
std::string siteLogTag(const Text& siteKey);
// "vexor-YYYYMMDD.sites" for "vexor-YYYYMMDD.log".
std::string siteIndexFileName(const std::string& logFileName);
// The index entry of a line that starts at line `first` (1-based) of the
// day's file; `line` is the UTF-8 text as LogFile was given it.
std::string siteIndexEntry(std::size_t first, std::string_view line, std::string_view tag);
// Lines of the file the text takes (one more for each line break in it).
std::size_t physicalLines(std::string_view line);

struct SiteLogLines {
  // Each as the file holds it: the full date, a blank, the UTF-8 text.
  std::vector<std::string> lines;
  // Why the file part is missing or short; empty when it was read whole.
  std::string problem;
};

// The lines of the site tagged `tag` in the day's log at `logPath` (its
// index beside it) that start before line `beforeLine`; 0 reads them all.
SiteLogLines readSiteLog(const std::string& logPath, const std::string& tag, std::size_t beforeLine = 0);

}  // namespace vexor
