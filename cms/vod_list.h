// Readers of the CMS's open list API (api.php/provide/vod/?ac=list), as a
// station serves it and as a site serves its own: every page of a window of
// hours (h=), and the videos whose name holds a text (wd=).
//
// Limits, enforced as each reply comes in:
// - a reply of more than maxListReplyBytes, or a page of more than
//   maxItemsPerPage videos, is refused, not read;
// - a listing that says it has more than maxListPages pages, or that brings
//   more than maxListedVideos videos, ends with an error;
// - a name lookup reads at most maxFindPages pages.
// Each video keeps its id, category and two names (as shown, and as
// compared), so a listing's memory is bounded by maxListedVideos.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "http/connection_keeper.h"
#include "text/gbk_text.h"

namespace vexor {

inline constexpr std::size_t maxListReplyBytes = 8u << 20;
inline constexpr int maxItemsPerPage = 1000;
inline constexpr int maxListPages = 5000;
inline constexpr int maxListedVideos = 200000;
inline constexpr int maxFindPages = 5;
// What both releases take as pagesize; a release that ignores it keeps its own.
inline constexpr int listPageSize = 100;

struct ListedVideo {
  int id = 0;
  int typeId = 0;
  Text name;  // decoded, as the list shows it
  Text key;   // as the CMS compares names: see nameKey
};

struct VodListPage {
  int page = 0;
  int pageCount = 0;
  int limit = 0;  // the page size the CMS used
  int total = 0;
  std::vector<ListedVideo> videos;
};

// The name as the CMS matches it when collecting: JSON escapes already
// decoded, HTML entities decoded (also entities of entities), tags removed,
// spaces, tabs, line breaks and full-width spaces trimmed from both ends.
Text nameKey(std::string_view name);

// The site's own renaming of collected names (its collection settings'
// 名称同义词 "A=B" pairs, applied in order when 替换名称 is on), as the CMS
// applies it before it matches or keeps a name.
struct NameRules {
  std::vector<std::pair<Text, Text>> replacements;
  // The name as the site keeps it: the replacements applied, then its key.
  Text siteKey(std::string_view key) const;
};
// Reads the rules from the collection settings page (GBK text); none when
// 替换名称 is off.
NameRules readNameRules(std::string_view settingsPage);

// Reads one reply of the list API (GBK text). False with `error` for a reply
// that is not such a list: "closed" (the API is off), the closed-site page,
// too large, or JSON without a "list" array.
bool readVodListPage(std::string_view reply, VodListPage& page, Text& error);

struct VodListing {
  std::vector<ListedVideo> videos;  // each id once, in list order
  int pagesRead = 0;
  int pageSize = 0;  // the page size the CMS used, as its first page gave it
  // The CMS's own page size, for requests without pagesize= (0: unknown).
  int ownPageSize = 0;
  bool stopped = false;  // the operator's stop ended it between pages
};

// One list API: a station's collection address, or a site's own root.
class VodListReader {
 public:
  // `listUrl`: the API's address, with or without a query. `bypassCache`
  // adds a parameter of its own to every request: the CMS keeps answers by
  // their whole query, so a new one is never served from an older answer.
  VodListReader(Text listUrl, bool bypassCache);
  // Sent with every request (the site's password gate, its kept connection).
  Text* cookies = nullptr;
  ConnectionKeeper* connections = nullptr;
  Text gateUser, gatePassword;
  int requestsSent() const { return requests_; }

  // Every page of the last `hours` hours (0: all). `stopped` is asked before
  // each page after the first. False with `error` when a page cannot be read.
  bool readWindow(int hours, VodListing& listing, Text& error,
                  const std::function<bool()>& stopped = {});
  // The page size the API uses when asked without pagesize=, as the CMS's
  // own collection asks it; 0 with `error` when it cannot be read.
  int ownPageSize(Text& error);
  // Whether the API lists a video whose name compares equal to `name`.
  // False with `error` when the lookup itself failed. A name that more than
  // maxFindPages pages of others hold cannot be told: with `tooMany` given
  // it is set and the lookup succeeds, `found` false; without, an error.
  bool findByName(const Text& name, bool& found, Text& error, bool* tooMany = nullptr);

 private:
  bool readPage(const Text& query, VodListPage& page, Text& error);

  Text listUrl_;
  bool bypassCache_;
  int requests_ = 0;
};

}  // namespace vexor
