// One check of a site's front end: its home page and one video page, each as
// every visitor gets it, with the outside domains the page loads or sends to
// (from the page and from the site's own scripts it loads), the hash of each
// of those scripts, and each visit's health (status, time to first byte,
// size, certificate).
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "frontend/page_reader.h"
#include "frontend/page_visit.h"

namespace vexor::frontend {

enum class FrontPage { home, video };
const char* pageKey(FrontPage page);  // "home", "video"
bool pageOfKey(std::string_view key, FrontPage& page);
Text pageName(FrontPage page);        // "首页", "视频页"
// "脚本", "框架", "跳转", "地址": what kind of outside reference was found.
Text referenceKindName(ReferenceKind kind);
const char* referenceKindKey(ReferenceKind kind);
bool referenceKindOfKey(std::string_view key, ReferenceKind& kind);

// An outside domain one visitor met on one page, with the first address that
// named it and where that stood: "" the page's own tags, else the path of the
// site's script (or "页面内联脚本").
struct OutsideOrigin {
  Text domain;
  Text url;
  ReferenceKind kind = ReferenceKind::address;
  Text where;
};

struct FrontView {
  Visitor visitor = Visitor::desktop;
  FrontPage page = FrontPage::home;
  PageVisit visit;              // its body dropped once read
  Text landingDomain;           // of the final hop
  bool cmsErrorPage = false;    // the CMS's own error page, whatever the status
  std::vector<OutsideOrigin> outside;  // one per domain, first met first
  std::map<Text, Text> scriptHashes;   // the site's own scripts: path -> hash
  bool answered() const;        // a reply under 500 that is no CMS error page
};

struct FrontTarget {
  Text homeUrl;   // the front end's root, "https://example.com/"
  Text videoUrl;  // "" when no video page is known
  Text gateOrigin, gateUser, gatePassword;
};

struct FrontCheck {
  Text siteDomain;
  // In visitor order, home then video; the desktop's home alone when it could
  // not be reached at all.
  std::vector<FrontView> views;
  std::size_t bytesRead = 0;     // pages and scripts together
};

// The site's own scripts a page loads are fetched as the same visitor, at
// most this many per page, each read up to scriptBytes.
inline constexpr std::size_t maxScriptsPerPage = 16;
inline constexpr std::size_t scriptBytes = 1u << 20;

// A view keeps at most this many outside domains (the first met), each
// address and the path where it stood cut to maxAddressBytes, so a page that
// names thousands (a spam injection) keeps the site's state within what the
// baseline store reads back (maxStateBytes).
inline constexpr std::size_t maxOutsidePerView = 150;
inline constexpr std::size_t maxAddressBytes = 256;
Text boundedAddress(const Text& address);

FrontCheck checkFrontEnd(const FrontTarget& target);

// The front end's home page for an admin entry address
// ("https://example.com/admin.php" -> "https://example.com/"; a CMS under a
// folder keeps it); "" when the address cannot be read.
Text frontHomeUrl(const Text& adminAddress);
// The first vod_id in the site's public list reply, as its video page
// ("<home>index.php/vod/detail/id/<id>.html"); "" when there is none.
Text videoPageFromList(const Text& homeUrl, std::string_view listReply);

// A stable hex hash of a script's bytes.
Text contentHash(std::string_view bytes);

}  // namespace vexor::frontend
