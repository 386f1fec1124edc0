/*
 * Visits a site's home page and, when one is known, its video page as each visitor, and turns
 * every reply into a view of where it landed, which outside domains it met and what its own
 * scripts hash to. checkFrontEnd runs one Checker over the visitors; Checker::view reads the page
 * with readPage, then adds what fetchScript finds in the site's scripts, which one visitor's two
 * pages share. The small functions around them turn pages and reference kinds into stored words
 * and back, and derive the home and video addresses that a target needs.
 */
#include "frontend/front_check.h"

#include <sodium.h>

#include <algorithm>
#include <set>

#include "frontend/web_origin.h"

namespace vexor::frontend {

// These words stand inside change keys, which viewOfChange splits at blanks, so a word with a
// space in it would make the key unreadable.
const char* pageKey(FrontPage page) { return page == FrontPage::video ? "video" : "home"; }

// An unknown word leaves `page` as it was; viewOfChange relies on the false to reject the key.
bool pageOfKey(std::string_view key, FrontPage& page) {
  if (key == "home") page = FrontPage::home;
  else if (key == "video") page = FrontPage::video;
  else return false;
  return true;
}

Text pageName(FrontPage page) { return page == FrontPage::video ? GBK("视频页") : GBK("首页"); }

Text referenceKindName(ReferenceKind kind) {
  switch (kind) {
    case ReferenceKind::script: return GBK("脚本");
    case ReferenceKind::frame: return GBK("框架");
    case ReferenceKind::redirect: return GBK("跳转");
    default: return GBK("地址");
  }
}

const char* referenceKindKey(ReferenceKind kind) {
  switch (kind) {
    case ReferenceKind::script: return "script";
    case ReferenceKind::frame: return "frame";
    case ReferenceKind::redirect: return "redirect";
    default: return "address";
  }
}

// Compares with referenceKindKey's own words, so writing and reading cannot drift apart; a new
// kind must join this list or its key cannot be read back.
bool referenceKindOfKey(std::string_view key, ReferenceKind& kind) {
  for (ReferenceKind each : {ReferenceKind::script, ReferenceKind::frame, ReferenceKind::redirect, ReferenceKind::address}) {
    if (key == referenceKindKey(each)) {
      kind = each;
      return true;
    }
  }
  return false;
}

// A 404 counts as answered here; snapshotOf drops the 4xx views itself before anything is
// compared.
bool FrontView::answered() const { return visit.failure.empty() && visit.status > 0 && visit.status < 500 && !cmsErrorPage; }

// An unkeyed 16-byte hash written as 32 hex digits. Baselines keep these strings, so another
// length or algorithm would make each known script look changed.
Text contentHash(std::string_view bytes) {
  unsigned char hash[16];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
  static constexpr char digits[] = "0123456789abcdef";
  Text hex;
  for (unsigned char byte : hash) {
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

Text boundedAddress(const Text& address) {
  return address.size() <= maxAddressBytes ? address : address.substr(0, maxAddressBytes);
}

Text frontHomeUrl(const Text& adminAddress) {
  const Text origin = originOf(adminAddress);
  if (origin.empty()) return {};
  Text path = pathOf(adminAddress);
  // The admin entry is a script of the CMS's root folder: "/madmin.php", "/s3/admin.php".
  if (const std::size_t script = asciiLower(path).find(".php"); script != Text::npos) {
    // Searched in lower case but cut from the original: in "/s3/admin.php" the ".php" is at 9, the
    // last slash before it at 3, so "/s3/" stays. Whatever follows the script's name goes too.
    path = path.substr(0, path.rfind('/', script) + 1);
  } else if (path.empty() || path.back() != '/') {
    path += '/';
  }
  return origin + path;
}

// A plain text search, no JSON parsing: `"vod_id": "37"` skips the blank and the quote and takes
// 37, up to 12 digits. A value that starts with anything else, such as null, gives "". homeUrl
// must end in a slash.
Text videoPageFromList(const Text& homeUrl, std::string_view listReply) {
  const std::size_t key = listReply.find("\"vod_id\"");
  if (key == std::string_view::npos) return {};
  std::size_t at = listReply.find(':', key);
  if (at == std::string_view::npos) return {};
  ++at;
  while (at < listReply.size() && (listReply[at] == ' ' || listReply[at] == '"')) ++at;
  std::size_t end = at;
  while (end < listReply.size() && end - at < 12 && listReply[end] >= '0' && listReply[end] <= '9') ++end;
  if (end == at) return {};
  return homeUrl + "index.php/vod/detail/id/" + Text(listReply.substr(at, end - at)) + ".html";
}

namespace {

// The CMS's own error page, in UTF-8 or in GBK.
bool isCmsErrorPage(std::string_view body) {
  for (const char* mark : {"页面错误！请稍后再试", "系统发生错误"}) {
    if (body.find(mark) != std::string_view::npos) return true;
    if (body.find(gbkFromUtf8Literal(mark)) != std::string_view::npos) return true;
  }
  return false;
}

// `fetched` stays false after a failure or a status outside 2xx, and hash and reading are then
// empty.
struct ScriptFetched {
  Text hash;
  PageReading reading;
  bool fetched = false;
};

class Checker {
 public:
  explicit Checker(const FrontTarget& target) : target_(target) {}

  FrontView view(Visitor visitor, FrontPage page, const Text& url, const Text& siteDomain) {
    FrontView view;
    view.visitor = visitor;
    view.page = page;
    view.visit = visitPage(request(visitor, url, maxPageBytes, siteDomain));
    bytesRead += view.visit.bytes;
    view.landingDomain = registrableDomain(hostOf(view.visit.finalUrl));
    view.cmsErrorPage = isCmsErrorPage(view.visit.body);
    if (!view.visit.failure.empty()) return view;

    std::set<Text> domainsSeen;
    // The first meeting of a domain fixes its address and place, so the order of the calls below
    // matters: redirect hops, then the page's references, then its scripts.
    const auto note = [&](const PageReference& reference, const Text& where) {
      const Text domain = registrableDomain(hostOf(reference.url));
      if (domain.empty() || domain == siteDomain || view.outside.size() >= maxOutsidePerView ||
          !domainsSeen.insert(domain).second)
        return;
      view.outside.push_back({domain, boundedAddress(reference.url), reference.kind, boundedAddress(where)});
    };
    // A visitor sent to another domain is judged by where it lands, not by
    // what that other site's page loads.
    if (view.landingDomain != siteDomain) {
      // Swapping with an empty one gives the memory back now, since the view lives until the whole
      // check is done.
      Bytes().swap(view.visit.body);
      return view;
    }
    // Hops through another domain on the way back count as outside origins.
    for (std::size_t i = 0; i + 1 < view.visit.hops.size(); ++i)
      note({ReferenceKind::redirect, view.visit.hops[i].url, false}, Text());
    const PageReading reading = readPage(view.visit.body, view.visit.finalUrl);
    for (const PageReference& reference : reading.references)
      note(reference, reference.inlineScript ? GBK("页面内联脚本") : Text());
    std::size_t scripts = 0;
    for (const Text& scriptUrl : reading.scriptFiles) {
      if (registrableDomain(hostOf(scriptUrl)) != siteDomain) continue;
      // Counts the site's own scripts, failed fetches included; the seventeenth ends the loop.
      if (scripts++ == maxScriptsPerPage) break;
      const ScriptFetched& script = fetchScript(visitor, scriptUrl);
      // Leaves no hash behind, and compareWithBaseline looks at the scripts of the latest check,
      // so a failed fetch is not taken for a change.
      if (!script.fetched) continue;
      const Text path = boundedAddress(pathOf(scriptUrl));
      view.scriptHashes.emplace(path, script.hash);
      for (const PageReference& reference : script.reading.references) note(reference, path);
    }
    Bytes().swap(view.visit.body);
    return view;
  }

  std::size_t bytesRead = 0;

 private:
  PageVisitRequest request(Visitor visitor, const Text& url, std::size_t maxBytes, const Text& siteDomain) const {
    PageVisitRequest request;
    request.siteDomain = siteDomain;
    request.url = url;
    request.visitor = visitor;
    request.gateOrigin = target_.gateOrigin;
    request.gateUser = target_.gateUser;
    request.gatePassword = target_.gatePassword;
    request.maxBytes = maxBytes;
    return request;
  }

  // Each visitor gets a script once per check, whichever page loads it.
  const ScriptFetched& fetchScript(Visitor visitor, const Text& url) {
    const auto key = std::make_pair(visitor, url);
    if (auto found = scripts_.find(key); found != scripts_.end()) return found->second;
    // The entry is made before the visit, so a failed script is remembered too and not asked for
    // again by the visitor's other page.
    ScriptFetched& script = scripts_[key];
    const PageVisit visit = visitPage(request(visitor, url, scriptBytes, registrableDomain(hostOf(url))));
    bytesRead += visit.bytes;
    // Stricter than answered(): the body of an error reply would otherwise be hashed as the script
    // and reported as a change.
    if (visit.failure.empty() && visit.status >= 200 && visit.status < 300) {
      script.fetched = true;
      script.hash = contentHash(visit.body);
      readScript(visit.body, visit.finalUrl, script.reading, false);
    }
    return script;
  }

  const FrontTarget& target_;
  std::map<std::pair<Visitor, Text>, ScriptFetched> scripts_;
};

}  // namespace

FrontCheck checkFrontEnd(const FrontTarget& target) {
  FrontCheck check;
  check.siteDomain = registrableDomain(hostOf(target.homeUrl));
  Checker checker(target);
  for (Visitor visitor : allVisitors) {
    check.views.push_back(checker.view(visitor, FrontPage::home, target.homeUrl, check.siteDomain));
    // A server that cannot be reached (refused, silent, no such name) is so
    // for every visitor: the others would only wait out the same time-outs.
    if (visitor == Visitor::desktop && !check.views.back().visit.failure.empty()) break;
    if (!target.videoUrl.empty())
      check.views.push_back(checker.view(visitor, FrontPage::video, target.videoUrl, check.siteDomain));
  }
  check.bytesRead = checker.bytesRead;
  return check;
}

}  // namespace vexor::frontend
