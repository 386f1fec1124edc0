// One signed-in session with a CMS administration back end.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "cms/collection_report.h"
#include "cms/sign_in_guard.h"
#include "cms/vod_list.h"
#include "http/connection_keeper.h"
#include "text/gbk_text.h"

namespace vexor {

struct CollectSource {
  Text name;
  Text url;
  Text flag;  // hexadecimal id, sent back as cjflag
};

struct CategoryBinding {
  Text localName;
  int localId = 0;
  Text remoteName;
  int remoteId = 0;
};

// Structural UTF-8 test: lead bytes announce their continuation bytes; an
// empty string is valid, a string ending inside a sequence is not.
bool isUtf8(std::string_view bytes);
// The hours a range asks the station for: 24 (today, and any unknown code),
// 168 (this week, and the incremental range with nothing to go by), 0 (all).
int rangeHours(int range);
// "&h=N", or "&h=" (all) for 0 hours.
Text hoursParameter(int hours);
// "&h=24" (today, and any unknown code), "&h=168" (this week), "&h=" (all).
Text rangeParameter(int range);
// The public root of a site from its admin entry address: one trailing "/"
// dropped, then everything from the last "/" on.
Text siteRootOf(std::string_view baseUrl);

class CmsAdminClient {
 public:
  Text baseUrl;  // without the credentials the address may carry
  Text cookies;
  int signedIn = 0;
  // A password gate's credentials from the address ("http://user:pass@..."),
  // sent as basic authentication with every request to the site.
  Text gateUser, gatePassword;
  // The admin pages' CSRF token (their mac-admin-csrf meta), sent as
  // X-CSRF-Token with every post once a page has published one.
  Text csrfToken;
  // The last sign-in met a page that asks for a verification code.
  bool askedForCode = false;
  // Image-sync pages requested before syncImages gives up on a CMS that never
  // says it is done.
  int maxSyncPages = 10000;
  // Every request of the client goes over this connection while the server
  // keeps it open; it closes with the client, at the end of the run.
  ConnectionKeeper connections;

  bool login(const Text& address, const Text& account, const Text& password);
  // The same; a refused sign-in also tells why, in the CMS's words where it
  // gives them, never showing the password.
  bool login(const Text& address, const Text& account, const Text& password, Text& reason);
  // The same past the CMS's defences: the login form's token when the CSRF
  // guard refuses the plain post, and a verification code from `askCode`
  // when the page asks for one (without an asker such a site is refused).
  bool login(const Text& address, const Text& account, const Text& password, Text& reason,
             const CodeAsker& askCode);
  // Takes up a kept session by asking one admin page with its cookies.
  // `gone` only when the CMS itself answers with its sign-in page (or a
  // redirect to it); a site that cannot be reached, a 5xx or a gate's 401
  // say nothing about the session, so those are `unanswered` with `reason`.
  // Cookies are cleared unless the session is alive.
  enum class Resumed { alive, gone, unanswered };
  Resumed resumeSession(const Text& address, const Text& keptCookies, Text& reason);
  // Stops between pages when `cancelled` says so (after one request at
  // least), and after maxSyncPages pages, each with an error text of its own.
  bool syncImages(Text& errorText, const std::function<bool()>& cancelled = {});
  bool clearCache();
  int listCollectSources(std::vector<CollectSource>& sourceList, Text& errorText);
  bool addCollectSource(const Text& name, const Text& url, Text& errorText);
  int listPlayers(std::vector<Text>& codes);
  bool addPlayer(const Text& code, const Text& name, const Text& script, Text& errorText);
  // `report`, when given, receives what a valid page says it did; it never
  // changes the result.
  int runCollection(const Text& sourceUrl, int range, int page, Text& errorText,
                    CollectionPage* report = nullptr);
  // The same for a window of `hours` (0: all) that the run memory chose.
  int runCollectionHours(const Text& sourceUrl, int hours, int page, Text& errorText,
                         CollectionPage* report = nullptr);
  // The station categories this site binds, by the station's type_id, as
  // the CMS's own collection list page marks them. False with `errorText`
  // when the page cannot be read.
  bool listBoundTypes(const Text& sourceUrl, std::vector<int>& boundTypeIds, Text& errorText);
  // How the site renames collected names, from its collection settings;
  // none when the page cannot be read or renames nothing.
  NameRules nameRules();
  // Collects exactly the station's videos `ids` with one collection page;
  // the CMS takes as many of them as one page of the station holds.
  // `videos` receives what the page said of each. False with `errorText`
  // when the page is no valid collection page.
  bool collectByIds(const Text& sourceUrl, const std::vector<int>& ids,
                    std::vector<CollectedVideo>& videos, Text& errorText);
  bool executeSql(const Text& sql, Text& errorText);
  // `unbound`, when given, receives the names of the station's categories
  // that no binding was posted for, in the station's order.
  bool bindCategories(const Text& stationUrl, const Text& rules, Text& errorText,
                      std::vector<Text>* unbound = nullptr);
};

}  // namespace vexor
