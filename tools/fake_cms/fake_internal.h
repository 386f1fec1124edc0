// Shared between the server front (fake_cms.cpp) and the site logic.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include "fake_cms.h"

namespace vexor::fake {

struct Reply {
  std::string body;
  std::string contentType = "text/html; charset=utf-8";
  std::vector<std::string> setCookies;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond Set-Cookie
};

// A JSON body as the CMS sends it.
inline Reply jsonReply(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  reply.contentType = "application/json; charset=utf-8";
  return reply;
}

// Lower-case hex digits from a random source.
std::string randomHex(std::mt19937_64& random, int digits);
// A JSON string of UTF-8 text; `escapeNonAscii` as PHP's json_encode.
void appendJsonString(std::string& out, const std::string& utf8, bool escapeNonAscii);
// "class":[...] of a collection API's reply.
void appendClassList(std::string& out, const std::vector<Category>& categories, bool escapeNonAscii);
// The list API's reply: `page` of `videos` (already filtered, newest first)
// at `pageSize` a page, with the "class" list.
std::string listJson(const std::vector<StationVideo>& videos, int page, int pageSize,
                     const std::vector<Category>& categories, bool escapeNonAscii);
// The videos a list API request picks (h=, wd=, ids=), newest first.
std::vector<StationVideo> pickVideos(const std::vector<StationVideo>& videos, const RecordedRequest& request,
                                     std::int64_t now);
// pg= and pagesize= of a list API request (pagesize only when taken).
int listPage(const RecordedRequest& request);
int listPageSize(const RecordedRequest& request, int ownSize, bool takesPageSize);
// The "class" list reply of a collection API.
std::string categoryJson(const std::vector<Category>& categories, bool escapeNonAscii);
// Decoded query and form fields of a recorded request, in order.
std::vector<std::pair<std::string, std::string>> decodeFields(const RecordedRequest& request);

// The updates at or before `to` that are their video's latest, those from
// `from` on, newest first: what the station lists for that window.
std::vector<TimelineUpdate> latestUpdates(const StationTimeline& timeline, std::int64_t from,
                                          std::int64_t to);
// Every update in [from, to], oldest first.
std::vector<TimelineUpdate> updatesBetween(const StationTimeline& timeline, std::int64_t from,
                                           std::int64_t to);

struct FakeSite::State {
  std::string baseUrl;  // "http://127.0.0.1:PORT" plus the site prefix
  std::string prefix;   // "" or "/s<k>"
  std::atomic<int> delayMs{0};
  std::atomic<int> frontDelayMs{0};  // front-end pages and scripts only

  std::mutex mutex;
  std::mt19937_64 random{std::random_device{}()};
  std::string account = "admin";
  std::string password;
  std::vector<Source> sources;
  std::vector<Player> players;
  std::vector<std::string> sql;
  std::vector<Bind> binds;
  std::vector<Category> categories;
  bool escapeCategoryNames = false;
  // The categories of a station of this server by its address; empty for any
  // other address. Called with the site's mutex held.
  std::function<std::vector<Category>(const std::string& url)> stationCategories;
  // The catalog of a station of this server by its address, if it has one.
  std::function<std::optional<StationCatalog>(const std::string& url)> stationCatalog;
  std::vector<LibraryVideo> library;
  std::map<int, int> drops;  // station video id: times left, -1 always
  bool listShifting = false;
  std::int64_t shifts = 0;
  int apiCacheSeconds = 0;
  std::vector<int> apiTypeFilter;
  std::string nameWords;  // "from=to#...", empty: names kept as sent
  std::map<std::string, std::pair<std::int64_t, std::string>> apiCache;  // query: (when, body)
  std::vector<std::string> videosAdded;
  std::map<std::string, std::vector<VideoOutcome>> outcomesByUrl;
  std::map<std::string, CollectionTally> tallyByUrl;
  ApiMode apiMode = ApiMode::Normal;
  int defaultPages = 3;
  std::map<std::string, int> pagesByUrl;
  std::map<std::string, std::string> refusedByUrl;
  std::map<std::string, std::deque<int>> scriptByUrl;
  std::map<std::string, std::vector<int>> pagesAsked;
  struct Timeline {
    StationTimeline stream;
    std::map<int, std::int64_t> collected;  // video: the latest update of it collected
  };
  std::map<std::string, Timeline> timelines;
  // Seconds since the epoch by the server's clock.
  std::function<std::int64_t()> now;
  int syncPages = 3;
  std::map<std::string, int> emptyReplies;
  std::set<std::string> noToken, noConfirmation, rotateOn, echoOn;
  std::map<std::string, std::pair<std::string, bool>> refusals;  // route: message, as JSON
  bool rejectRepeatedSql = false;
  struct Session {
    bool signedIn = false;
    std::string signInToken;       // the sign-in page's __token__ until a sign-in try
    std::string metaToken;         // the admin pages' CSRF token, from the sign-in on
    std::string verificationCode;  // the latest picture's digits until a sign-in try
    std::set<std::string> formTokens;  // every form page's __token__ given to it
    std::int64_t lastUsed = 0;     // by now()
  };
  std::map<std::string, Session> sessions;  // by PHPSESSID
  std::set<std::string> tokens;             // form pages' __token__s not yet used
  bool csrfGuard = false;
  CsrfMetaMode csrfMetaMode = CsrfMetaMode::Normal;
  bool verification = false;
  bool verificationImageBroken = false;
  std::string lastVerificationCode;
  int verificationImages = 0;
  int sessionIdleSeconds = 0;
  std::string basicUser, basicPassword;
  std::vector<RecordedRequest> records;
  // The front end visitors get (fake_front.cpp).
  struct Front {
    std::map<std::string, std::string> scripts;  // route -> text
    std::map<std::string, std::string> phoneScripts;  // the same for phones
    std::string phoneScript;     // injected into pages for phones
    std::string searchRedirect;  // where search visitors are sent
    int status = 0;              // every front page answers with it; 0: 200
    bool errorPage = false;      // the CMS's error page, with 200
    std::size_t pageBytes = 0;   // the home page padded to this size
    std::string homeHtml;        // replaces the home page's HTML when set
    int videoId = 0;             // the public list's newest video; 0: no list
  } front;

  // Records the request and answers it; `admin` tells whether the path was
  // under the admin entry script.
  Reply handle(RecordedRequest request, bool admin);

 private:
  Reply route(const RecordedRequest& request, bool admin);
  bool refusedPost(const RecordedRequest& request, Reply& reply);
  Reply adminPage(const RecordedRequest& request, bool post, Session& session);
  Reply signInPage(const std::string& fields = {}) const;
  // The sign-in page a GET (or a signed-out admin page) answers with, starting
  // a session and issuing its tokens while a defence asks for them.
  Reply signInPageFor(const RecordedRequest& request);
  Reply sourceListPage() const;
  Reply playerListPage() const;
  bool switchedOn(const std::set<std::string>& routes, const std::string& route) const;
  bool takeEmptyReply(const std::string& route);
  std::string issueToken(Session& session);
  bool takeToken(const std::string& token);
  std::string formPage(const std::string& route, const std::string& title, const std::string& fields,
                       Session& session);
  // `session` is the live one the post names, or null.
  Reply signIn(const RecordedRequest& request, Session* session);
  // The live session the request's PHPSESSID names, marked used; null when
  // it names none, or one idle too long (which is forgotten).
  Session* liveSession(const RecordedRequest& request, std::string* id = nullptr);
  // A new session; its cookie goes into `reply`.
  std::string startSession(Reply& reply);
  // ---- the sign-in defences (fake_defences.cpp) ----
  bool basicAuthPasses(const RecordedRequest& request) const;
  Reply basicAuthRefusal() const;
  // Whether a post carries a token the CSRF guard takes for `session` (may be
  // null); a sign-in post uses the session's sign-in token up.
  bool csrfPasses(const RecordedRequest& request, Session* session, bool signIn);
  Reply csrfRefusal(const RecordedRequest& request) const;
  // Puts the meta token into a signed-in admin page's head.
  void addCsrfMeta(Reply& reply, Session& session);
  Reply verificationImage(const RecordedRequest& request);
  Reply saveSource(const RecordedRequest& request);
  Reply collect(const RecordedRequest& request);
  Reply collectTimeline(const RecordedRequest& request, const std::string& flag, const std::string& url,
                        Timeline& timeline);
  std::string collectionHead(int page, int pages, const std::string& url) const;
  std::string collectionEnd(const std::string& flag, int page, bool last) const;
  // One video's line, counted in the source's tally; `variant` picks the words.
  std::string videoLine(int line, const std::string& name, bool bound, VideoOutcome outcome,
                        std::size_t variant, CollectionTally& tally);
  bool isBound(const std::string& flag, int stationTypeId) const;
  Reply savePlayer(const RecordedRequest& request);
  Reply runSql(const RecordedRequest& request);
  Reply syncPage(const RecordedRequest& request);
  Reply publicApi(const RecordedRequest& request);
  // A page or template script of the front end; nothing for other routes.
  std::optional<Reply> frontEnd(const RecordedRequest& request) const;
  // ---- catalogs and the library (fake_catalog.cpp) ----
  Reply libraryList(const RecordedRequest& request);
  Reply collectionListPage(const std::string& flag, const std::string& url);
  Reply collectSettingsPage() const;
  std::string renamed(const std::string& name) const;
  Reply collectCatalog(const RecordedRequest& request, const std::string& flag, const std::string& url,
                       const StationCatalog& catalog);
  // One video's line of a catalog collection, taking it into the library.
  std::string catalogLine(int line, const std::string& flag, const StationVideo& video, CollectionTally& tally);
};

// Whether the route is one of the front end's pages or scripts; pages alone.
bool isFrontRoute(const std::string& route);
bool isFrontPage(const std::string& route);

}  // namespace vexor::fake
