// A fake CMS v10 back end for tests, demos and benchmarks: one HTTP server on
// 127.0.0.1 that hosts several independent sites (each with its own admin
// entry, sessions, sources, players, records and misbehaviour switches) and
// any number of resource-station collection APIs.
//
// Everything here speaks UTF-8: names, categories, passwords, recorded fields.
// As on the real CMS, admin HTML pages (lists, forms, the jump page of cache
// clearing and refused collections) declare <meta charset="utf-8">; JSON
// replies, image-sync pages and the closed-site notice declare no charset.
//
//   vexor::fake::FakeCms cms;                        // starts; the destructor stops
//   client.login(cms.adminUrl(), cms.account(), cms.password());
//   cms.site().addSource("站A", cms.stationUrl(0));
//   cms.site().setEmptyReply("/admin/collect/index.html");
//   EXPECT_EQ(cms.site().requests("/admin/collect/info.html").size(), 2u);
//
// A station whose videos are updated in a steady stream, on a clock the test
// sets, collected as the real CMS does: `h` picks the videos updated in the
// last h hours, `page` picks a page of them, newest first:
//   const std::int64_t day = 86400, t0 = 1'750'000'000;
//   cms.setNow(t0);
//   cms.site().setStationTimeline(cms.stationUrl(0), {.start = t0 - 7 * day, .updatesPerDay = 500,
//                                                     .videos = 2000});
//   ... a run collects; cms.setNow(t0 + 1800); the next run collects ...
//   cms.site().requests("/admin/collect/api.html");   // each page asked, with param("h"), param("page")
//   cms.site().missedUpdates(cms.stationUrl(0), t0 - day, cms.now()).size();  // videos missed
//
// Routes name a site's pages without the site prefix and without the admin
// entry script: "/admin/index/login.html", "/admin/collect/api.html", ... and
// "/api.php/provide/vod/" for the site's public API. The route "*" in a switch
// means every route of the site.
//
// The CMS's sign-in defences are off until switched on, each on its own:
//   cms.site().setCsrfGuard(true);                 // __token__, the meta token, 403s
//   cms.site().setVerificationCode(true);          // a picture with 4 digits at sign-in
//   cms.site().setSessionIdleSeconds(1800);        // sessions expire by FakeCms::now()
//   cms.site().setBasicAuth("guard", "p@ss:w%rd"); // the web server asks first
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexor::fake {

struct RecordedRequest {
  std::string method;  // "GET", "POST"
  std::string path;    // as received, e.g. "/s3/admin.php/admin/collect/api.html"
  std::string route;   // e.g. "/admin/collect/api.html"
  std::string query;   // raw, undecoded, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;    // raw bytes
  int clientPort = 0;  // the client's end: requests with one port came over one connection

  // First value of a header (case-insensitive name); "" when absent.
  std::string header(std::string_view name) const;
  // A query or form field, URL-decoded as UTF-8 ('+' is a space); "" when absent.
  std::string param(std::string_view name) const;
};

struct Source {
  std::string name;
  std::string url;
  std::string flag;  // 32 lower-case hex digits, the CMS's cjflag
};

struct Player {
  std::string code;  // the form's "from"
  std::string show;
  std::string des;
  std::string tip;
  std::string script;  // the form's "code"
};

struct Bind {
  std::string col;  // "<flag>_<station type_id>"
  std::string ids;
  std::string val;  // the site's type_id
};

struct Category {
  int id = 0;
  std::string name;
};

// What collection does with a video whose category is bound (or that has no
// category). Each kind is written in the CMS's own words, its variants taken
// in turn.
enum class VideoOutcome {
  Added,      // "新加入库，成功ok。"
  Updated,    // "播放组(X)，更新ok。" and the other play/download group texts
  Unchanged,  // "无需更新。", "播放组(X)，无需更新。", "下载组(X)，无需更新。"
  Skipped,    // the skip texts other than "分类未绑定，跳过err"
};

// What collection did to the videos of one source, summed over every page
// served; `unbound` is the part of `skipped` whose category had no binding.
struct CollectionTally {
  int added = 0;
  int updated = 0;
  int unchanged = 0;
  int skipped = 0;
  int unbound = 0;
  bool operator==(const CollectionTally&) const = default;
};

// The stream of updates of a station: update j (from 0) happens at
// start + j * 86400 / updatesPerDay seconds and updates video j % videos + 1
// (video j + 1 when `videos` is 0, every update a new video). The station lists
// each video once, at its latest update.
struct StationTimeline {
  std::int64_t start = 0;  // seconds since the epoch
  int updatesPerDay = 500;
  int videos = 0;
  int pageSize = 20;
};

struct TimelineUpdate {
  int video = 0;
  std::int64_t time = 0;  // seconds since the epoch
  bool operator==(const TimelineUpdate&) const = default;
};

// A video a station publishes, as its list shows it.
struct StationVideo {
  int id = 0;
  std::string name;
  int typeId = 0;         // the station's category id
  std::int64_t time = 0;  // its vod_time, seconds since the epoch
};

// A station that publishes videos. Its API answers ac=list (and videolist)
// with h= (the last h hours by FakeCms::now(), up to the start of the next
// UTC day), wd= (names holding it,
// URL-decoded twice as the CMS does), ids=, pg= and, when it takes it,
// pagesize= (at most 100), newest first, beside its "class" list.
struct StationCatalog {
  std::vector<StationVideo> videos;
  int pageSize = 20;
  bool takesPageSize = true;
  bool escapeNonAscii = false;
};

// A video a site holds, as its own API lists it.
struct LibraryVideo {
  std::string name;
  int typeId = 0;         // the site's category id
  std::int64_t time = 0;  // when it was collected or updated, by FakeCms::now()
};

// What the signed-in admin pages' <meta name="mac-admin-csrf"> carries while
// the CSRF guard is on; the broken kinds let a client meet a faulty CMS.
enum class CsrfMetaMode {
  Normal,    // the session's token, one per sign-in
  Empty,     // content="": no header the client sends is accepted
  Changing,  // a new token on every page, and only the latest is accepted
};

enum class ApiMode {
  Normal,      // JSON with the "class" list
  Closed,      // body exactly "closed"
  SiteClosed,  // an HTML page saying "站点暂时关闭"
};

// One CMS installation on the shared server. All methods are thread-safe.
class FakeSite {
 public:
  ~FakeSite();
  FakeSite(const FakeSite&) = delete;
  FakeSite& operator=(const FakeSite&) = delete;

  std::string adminUrl() const;  // "http://127.0.0.1:PORT/admin.php" or ".../s<k>/admin.php"
  std::string rootUrl() const;   // the same without "/admin.php"

  // Sign-in credentials: account "admin" and a random password by default.
  std::string account() const;
  std::string password() const;
  void setCredentials(std::string account, std::string password);

  // Registers a source directly (no form, no duplicate check); returns its flag.
  std::string addSource(const std::string& name, const std::string& url);
  std::vector<Source> sources() const;
  void addPlayer(const std::string& code);
  std::vector<Player> players() const;
  std::vector<std::string> sqlReceived() const;  // statements posted to the console, in order
  std::vector<Bind> binds() const;               // category binding posts, in order
  // Binds a station category as a binding post would ("<flag>_<type_id>").
  void addBind(const std::string& col, const std::string& val);

  // The site's public API: categories (default: defaultCategories()) and mode.
  // `escapeNonAscii` writes names as \uXXXX sequences, as PHP's json_encode does.
  void setCategories(std::vector<Category> categories, bool escapeNonAscii = false);
  void setApiMode(ApiMode mode);

  // Collection of one source (by its address). Without a script a source has
  // `pages` pages (default FakeCmsOptions::collectionPages): page >= pages is
  // the last one, carrying "数据采集完成。". Each page lists three videos; for a
  // station of this server they take its categories in turn (video k of the
  // source's run, counted from 0 over its pages, has category k modulo their
  // number), and, as on the real CMS, a video whose category was never bound
  // for that source is skipped ("分类未绑定，跳过err"). Videos of an address
  // outside this server carry no category and are never skipped as unbound.
  // Pages are written as the CMS writes them:
  //   当前采集任务<strong class="green">P</strong>/<span class="green">N</span>页 采集地址&nbsp;URL<br>
  //   K、NAME <font color='green'>OUTCOME</font><br>
  void setCollectionPages(const std::string& url, int pages);
  // Refused: every collection page of that source is the CMS's error page,
  // <p class="error">message</p> plus a location.href countdown script.
  void refuseCollection(const std::string& url, const std::string& message = "采集源无法访问，已拒绝采集");
  // Outcomes served in order, one per collection request, whatever page is asked:
  // 1 a valid page with more to come, 0 the last page, -1 an empty reply.
  // Once used up, every further request gets an empty reply.
  void setCollectionScript(const std::string& url, std::vector<int> outcomes);
  // Outcomes of the videos that are not skipped as unbound, by video index in
  // turn (video k gets outcomes[k modulo their number]); default all Added.
  void setVideoOutcomes(const std::string& url, std::vector<VideoOutcome> outcomes);
  CollectionTally collectionTally(const std::string& url) const;
  // Page numbers asked for that source, in order (every collection request).
  std::vector<int> collectionPagesAsked(const std::string& url) const;
  // Names of the videos collection added to the library, in order.
  std::vector<std::string> videosAdded() const;

  // Collection of that source follows the station's timeline instead of a
  // page count, script or outcomes (refusal and empty replies still apply).
  // A request collects the videos whose latest update, as of FakeCms::now(),
  // lies within the last `h` hours (all of them when `h` is empty or not a
  // positive whole number): page P of them, pageSize a page, newest first,
  // "P/N" counted from that set; page >= N carries "数据采集完成。", and an
  // empty set is one such page listing no video. A video is "新加入库" when
  // this site never collected it, updated when it collected an older update of
  // it, "无需更新" when it collected this one; categories and bindings work as
  // above, by video id, and a video skipped as unbound is not collected.
  void setStationTimeline(const std::string& url, StationTimeline timeline);
  // The updates in [from, to] (seconds) whose video this site never collected
  // at that update or a later one, oldest first.
  std::vector<TimelineUpdate> missedUpdates(const std::string& url, std::int64_t from,
                                            std::int64_t to) const;

  // Collection of a source whose station has a catalog (FakeCms::
  // setStationCatalog) takes its videos into this site's library: by window
  // (h=, page by page at the station's own page size) or by ids= (ac=cjsel:
  // one page, at most the station's page size of them). A video whose
  // category is unbound is skipped; one whose name the library holds is
  // "无需更新" when the library's copy is as new, else updated; any other is
  // added, with the name trimmed and &amp; decoded, as the CMS keeps it.
  // The site's own API lists the library (h= by the library's times, wd=,
  // pg=, pagesize=), 20 a page unless asked otherwise.
  // ac=list gives the CMS's list page of the station's categories, each
  // bound one showing the site's category in red.
  void addLibraryVideo(LibraryVideo video);
  void removeLibraryVideo(const std::string& name);
  std::vector<LibraryVideo> library() const;
  // The collection settings' 替换名称 with these 名称同义词 ("第2季=第二季#..."),
  // applied to every name a catalog collection keeps and prints, as the CMS
  // does; empty switches it off. The settings page shows both.
  void setNameWords(const std::string& words);
  // Collection says "新加入库" of the station's video `id` but keeps nothing,
  // the next `times` times it is collected (-1: always).
  void dropFromCollection(int stationVideoId, int times = 1);
  // Each page of the site's own list served moves the video listed right
  // after that page to the top, as an update during the read would.
  void setListShifting(bool on = true);
  // The site's API lists only videos of these categories (开放api配置's 分类过滤);
  // empty lists every one.
  void setApiTypeFilter(std::vector<int> typeIds);
  // The site's API answers a query it answered less than `seconds` ago with
  // that answer again, as the CMS's API cache does (by the whole query).
  void setApiCacheSeconds(int seconds);

  // Image sync: page >= pages carries "同步操作完毕"; pages <= 0 never finishes.
  // Default 3.
  void setSyncPages(int pages);

  // Misbehaviour, per route ("*" = all routes of the site).
  // Empty body for the next `times` requests of the route; -1 always, 0 off.
  void setEmptyReply(const std::string& route, int times = -1);
  // Form pages of the route come without the __token__ input.
  void setNoToken(const std::string& route, bool on = true);
  // Replies of the route come without their confirmation text.
  void setNoConfirmation(const std::string& route, bool on = true);
  // Posts to the route are refused with `message`: in the CMS's redirect page
  // (<p class="error">message</p> and a countdown), or as {"code":0,"msg":...}.
  // An empty message switches the refusal off.
  void refusePosts(const std::string& route, const std::string& message, bool asJson = false);
  // Posts to the route get the framework's error page of a site in debug
  // mode, which shows the posted form and the request's cookies.
  void echoPosts(const std::string& route, bool on = true);
  // A statement the console has already run fails, as a repeated insert does
  // on the real database, and the console answers with an empty body.
  void rejectRepeatedSql(bool on = true);
  // Each request to this site waits this long before it is answered.
  void setDelayMs(int ms);
  // A signed-in request to the route gets a fresh PHPSESSID in Set-Cookie and
  // the old session stops being valid.
  void rotateSessionOn(const std::string& route, bool on = true);
  // Forgets every session: admin pages answer with the sign-in page.
  void signOutAll();

  // ---- the sign-in defences, all off by default ----
  // Sessions: a GET of the sign-in page starts one (Set-Cookie PHPSESSID,
  // path=/, unless the request names a live one) while the CSRF guard or the
  // verification code is on; otherwise a session begins at sign-in, as above.
  // With either defence on, a successful sign-in signs in the session the
  // post carries and sets no cookie. A session belongs to its site: another
  // site of this server, or a forgotten or expired session, answers admin
  // pages with the sign-in page (what a client sees after the real CMS's 302
  // to it), starting a new session when a defence asks for one.

  // The CSRF guard, as the CMS's security_csrf_admin=1:
  // - the sign-in page carries <input type="hidden" name="__token__" value="T">,
  //   a fresh T on every GET, bound to that session;
  // - a sign-in gives its session a meta token M, which every admin page that
  //   session GETs as HTML carries in its head: <meta name="mac-admin-csrf" content="M">;
  // - every admin post, the sign-in included, needs the form field __token__
  //   equal to a token its session's sign-in page or form pages issued (the
  //   sign-in page's one is used up by a sign-in try, whatever its outcome; a
  //   form page's one by the post it is saved with), or the header
  //   X-CSRF-Token equal to M. Without one: HTTP 403 with
  //   {"code":1002,"msg":"请不要重复提交表单"} when the request has
  //   X-Requested-With: XMLHttpRequest (any case), else the bare text 请不要重复提交表单.
  // A signed-out admin post still gets the sign-in page, not the refusal.
  void setCsrfGuard(bool on = true);
  void setCsrfMetaMode(CsrfMetaMode mode);

  // The verification code, as admin_login_verify=1: the sign-in page shows
  // <input name="verify" type="text" ...> and <img src=".../index.php/verify/index.html">.
  // GET rootUrl() + "/index.php/verify/index.html" answers a small PNG showing
  // 4 random digits (image/png) and keeps them in the requesting session,
  // starting one when the request names none. The sign-in post must carry
  // verify=<those digits> with that session's cookie; a missing or wrong code
  // answers {"code":0,"msg":"验证码错误"} (HTTP 200). A sign-in try uses the
  // code up, right or wrong. The CSRF guard, when on, is checked first.
  void setVerificationCode(bool on = true);
  // The picture's route answers the framework's HTML error page (200,
  // text/html) instead, and keeps no code.
  void setVerificationImageBroken(bool on = true);
  std::string verificationCode() const;  // the latest code issued, any session; "" before
  int verificationImagesServed() const;   // pictures served, broken ones not counted

  // A session unused for `seconds` by FakeCms::now() is gone (0, the default:
  // never). Every request naming a session uses it.
  void setSessionIdleSeconds(int seconds);

  // The web server's password in front of the admin script: every request to
  // a path under "/admin.php" (or "/s<k>/admin.php") must carry
  // Authorization: Basic base64(user:password), split at the decoded pair's
  // first colon; otherwise HTTP 401 with WWW-Authenticate: Basic realm="admin"
  // and a short HTML page. Public routes (the API, the verification picture)
  // are not asked. An empty user switches it off.
  void setBasicAuth(std::string user, std::string password);

  // ---- the front end, as visitors get it ----
  // The home page "/" (and "/index.php"), a video page for any
  // "/index.php/vod/detail/id/<n>.html", and the template's scripts, by
  // default "/template/default/js/jquery.js" and "/template/default/js/home.js"
  // (harmless ones). Pages are UTF-8 HTML loading both scripts.
  // A template script's text (a new route, or a changed one).
  void setFrontScript(const std::string& route, std::string text);
  // The same for phones alone: they get this text, other visitors the usual.
  void setPhoneFrontScript(const std::string& route, std::string text);
  // Pages served to a phone (a User-Agent with "Mobile" or "Android") carry
  // <script src="url">; "" switches it off.
  void injectPhoneScript(const std::string& url);
  // A visitor from a search engine (a Referer of baidu.com, or Baiduspider's
  // User-Agent) is answered with a 302 to `url`; "" switches it off.
  void redirectSearchVisitors(const std::string& url);
  // Every front-end page and script answers with this status (502: the web
  // server's gateway fails while the admin works); 0 switches it off.
  void setFrontStatus(int status);
  // Front-end pages answer the CMS's error page ("页面错误！请稍后再试～") with 200.
  void setFrontErrorPage(bool on = true);
  // Front-end pages (not their scripts) wait this long before answering.
  void setFrontDelayMs(int ms);
  // The home page padded with a comment to this many bytes (0: as it is).
  void setFrontPageBytes(std::size_t bytes);
  // The home page's whole body (bytes as given, any charset); "" for the default.
  void setFrontHomeHtml(std::string html);
  // The public list names this video as the newest (0, the default: no list).
  void setFrontVideo(int id);

  // Every request this site received, in arrival order (optionally one route).
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& route) const;
  void clearRequests();

  struct State;

 private:
  friend class FakeCms;
  explicit FakeSite(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct FakeCmsOptions {
  int port = 0;  // 0 = ephemeral
  int siteCount = 1;
  int collectionPages = 3;
  int delayMs = 0;  // for every site and station
  int threads = 64;
  // Both set: HTTPS with this certificate and key (PEM files), and every
  // address above starts with "https://". Linux builds only.
  std::string certificateFile, keyFile;
};

class FakeCms {
 public:
  // Starts listening on 127.0.0.1 and serving in a background thread;
  // throws std::runtime_error when the port cannot be bound.
  explicit FakeCms(FakeCmsOptions options = {});
  // Stops the server and joins its thread.
  ~FakeCms();
  FakeCms(const FakeCms&) = delete;
  FakeCms& operator=(const FakeCms&) = delete;

  int port() const;
  int siteCount() const;
  // Site 0 lives at the server root ("/admin.php"), site k > 0 under "/s<k>".
  FakeSite& site(int k = 0);
  std::string adminUrl(int k = 0) const;
  std::string account(int k = 0) const;
  std::string password(int k = 0) const;

  // Resource station i (any i >= 0):
  // "http://127.0.0.1:PORT/station/<i>/api.php/provide/vod/?ac=list".
  std::string stationUrl(int i) const;
  // Default: defaultCategories() with type_id + 100 * (i + 1).
  // `escapeNonAscii` writes names as \uXXXX sequences, as PHP's json_encode does.
  void setStationCategories(int i, std::vector<Category> categories, bool escapeNonAscii = false);
  // Replaces the station's whole reply body (may be empty or broken JSON).
  void setStationReply(int i, std::string body);
  std::vector<RecordedRequest> stationRequests() const;
  // The station publishes these videos (see StationCatalog).
  void setStationCatalog(int i, StationCatalog catalog);
  // The station answers every request with HTTP 502 and an empty body.
  void setStationDown(int i, bool down = true);

  // The clock of the station timelines, in seconds since the epoch: the real
  // clock until setNow() fixes it; useRealClock() returns to it.
  void setNow(std::int64_t seconds);
  void useRealClock();
  std::int64_t now() const;

  // The 60 categories of the built-in category script with their type_ids
  // (电影 1, 连续剧 2, ..., 动作片 6, ...), names as the binding presets use them.
  static std::vector<Category> defaultCategories();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexor::fake
