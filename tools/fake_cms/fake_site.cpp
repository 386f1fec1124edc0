// One fake CMS installation: its pages, sessions, tokens and misbehaviour.
#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "fake_internal.h"

namespace vexor::fake {
namespace {

// These must match, character for character, the phrases written by the replies below. One
// reworded there but not here would survive stripConfirmations. The bind route's 操作成功 is not in
// the list, so that reply keeps its wording.
constexpr const char* confirmationTexts[] = {"登录成功",     "保存成功",     "执行成功",
                                          "同步操作完毕", "缓存清理成功", "数据采集完成。"};

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, because an empty string is found at every position.
std::string replaceAllOf(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Only the wording goes: {"code":1,"msg":"登录成功"} becomes {"code":1,"msg":"已处理"}, with the code
// left as it was.
std::string stripConfirmations(std::string body) {
  for (const char* text : confirmationTexts) body = replaceAllOf(std::move(body), text, "已处理");
  return body;
}

// The message goes in verbatim, so it must hold no quote, backslash or line break if the body is
// to stay valid JSON.
Reply json(int code, const std::string& message) {
  Reply reply;
  reply.contentType = "application/json; charset=utf-8";
  reply.body = "{\"code\":" + std::to_string(code) + ",\"msg\":\"" + message + "\"}";
  return reply;
}

Reply html(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

// Admin pages name their charset, as the real back end's do; the closed-site
// notice, written straight to the output, names none.
std::string page(const std::string& title, const std::string& content) {
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
         "</title>\n</head>\n<body>\n" + content + "\n</body>\n</html>\n";
}

std::string plainPage(const std::string& content) {
  return "<style>body{font-size:12px;}</style>\n" + content + "\n";
}

// Text that is not a number, or one too big for int, makes stoi throw and counts as page 1. Zero
// and negatives are raised to 1, which keeps the callers' (page - 1) offsets from going below
// zero. Trailing text is ignored: "3abc" is page 3.
int pageNumber(const RecordedRequest& request) {
  try {
    return std::max(1, std::stoi(request.param("page")));
  } catch (...) {
    return 1;
  }
}

// Splits the header at semicolons and drops the spaces before each item. The comparison includes
// the '=', so a cookie whose name merely begins with `name` does not match. A missing cookie and
// an empty one both give an empty string.
std::string cookieValue(const RecordedRequest& request, const std::string& name) {
  const std::string line = request.header("Cookie");
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end = line.find(';', at);
    if (end == std::string::npos) end = line.size();
    std::string item = line.substr(at, end - at);
    item.erase(0, item.find_first_not_of(' '));
    if (item.compare(0, name.size() + 1, name + "=") == 0) return item.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

// The CMS's redirect page for a plain (non-ajax) request: the message in a
// <p class="success"> or <p class="error"> and a countdown that moves on.
std::string jumpPage(const std::string& kind, const std::string& message) {
  // Only the exact kind "error" gets the sad face; other kinds get the smile. The kind also
  // becomes the paragraph's class, which is what tells success from failure in the markup.
  return page("跳转提示",
              "<div class=\"system-message\">\n<h1>" + std::string(kind == "error" ? ":(" : ":)") +
                  "</h1>\n<p class=\"" + kind + "\">" + message +
                  "</p>\n<p class=\"detail\"></p>\n<p class=\"jump\">页面自动 <a id=\"href\" "
                  "href=\"javascript:history.back(-1);\">跳转</a> 等待时间： <b id=\"wait\">3</b></p>\n"
                  "</div>\n<script type=\"text/javascript\">(function(){var wait = "
                  "document.getElementById('wait'),href = document.getElementById('href').href;"
                  "var interval = setInterval(function(){var time = --wait.innerHTML;"
                  "if(time <= 0) {location.href = href;clearInterval(interval);};}, 1000);})();"
                  "</script>");
}

// Working byte by byte is fine for UTF-8: the bytes of a multi-byte character are all above the
// ASCII range and fall through to the default. Single quotes are left alone.
std::string escapedHtml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The framework's exception page in debug mode, the request first: its
// cookie line, the posted form as sent, then field by field.
std::string debugPage(const RecordedRequest& request) {
  // Everything echoed is escaped, so a posted value holding & or < shows up in its HTML form and
  // not byte for byte as it was sent.
  std::string rows;
  for (const auto& [name, value] : decodeFields(request))
    rows += "<tr><td>" + escapedHtml(name) + "</td><td>" + escapedHtml(value) + "</td></tr>\n";
  return page("系统发生错误", "<div class=\"exception\">\n<pre>Cookie: " +
                                  escapedHtml(request.header("Cookie")) + "</pre>\n<pre>" +
                                  escapedHtml(request.body) + "</pre>\n<table>\n" + rows +
                                  "</table>\n<h1>[0] ErrorException in Index.php line 42</h1>\n</div>");
}

// The CMS's words for an outcome; `k` picks among its variants.
std::string outcomeText(VideoOutcome outcome, std::size_t k) {
  // The variant wraps round the array: k = 5 gives 5 % 4 = 1, the second text. The last text holds
  // both 无需更新 and 新增ok yet counts as Updated, so a line cannot be classed by its first phrase
  // alone.
  static const char* const updated[] = {"播放组(wjm3u8)，更新ok。", "播放组(wjm3u8)，新增ok。",
                                        "下载组(xunlei)，更新ok。",
                                        "播放组(wjm3u8)，无需更新。下载组(xunlei)，新增ok。"};
  static const char* const unchanged[] = {"无需更新。", "播放组(wjm3u8)，无需更新。",
                                          "下载组(xunlei)，无需更新。"};
  // Only the first two end in err; the others name a skip without it.
  static const char* const skipped[] = {"数据在过滤单中，跳过err", "数据不完整，跳过err",
                                        "数据操作没有勾选新增，跳过。", "数据操作没有勾选更新，跳过。",
                                        "数据已经锁定，跳过。", "播放地址相同，跳过。"};
  switch (outcome) {
    case VideoOutcome::Added: return "新加入库，成功ok。";
    case VideoOutcome::Updated: return updated[k % std::size(updated)];
    case VideoOutcome::Unchanged: return unchanged[k % std::size(unchanged)];
    case VideoOutcome::Skipped: return skipped[k % std::size(skipped)];
  }
  return {};
}

// The target lands inside a single-quoted script string, so it must hold no single quote. The move
// happens in script after three seconds; a client that runs none has to read the address out of
// the text.
std::string redirectScript(const std::string& target) {
  return "<script>setTimeout(function(){location.href='" + target + "';},3000);</script>";
}

}  // namespace

FakeSite::FakeSite(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is a complete type, because destroying the unique_ptr needs that.
FakeSite::~FakeSite() = default;

// baseUrl is read without the mutex here and in rootUrl, so it must stay fixed once other threads
// use the site.
std::string FakeSite::adminUrl() const { return state_->baseUrl + "/admin.php"; }
std::string FakeSite::rootUrl() const { return state_->baseUrl; }

// The guard lasts to the end of the method, so it has to come before the first use of guarded
// state. std::mutex is not recursive: a method that uses LOCKED must not call another that does,
// or it deadlocks.
#define LOCKED std::lock_guard<std::mutex> lock(state_->mutex)

// The getters return by value, and the copy is made before the guard lets go, so callers hold a
// snapshot that later requests cannot change.
std::string FakeSite::account() const { LOCKED; return state_->account; }
std::string FakeSite::password() const { LOCKED; return state_->password; }
// Both change under one lock, so a sign-in never sees the new account with the old password.
// Sessions already signed in stay so, since credentials are compared only in signIn.
void FakeSite::setCredentials(std::string account, std::string password) {
  LOCKED;
  state_->account = std::move(account);
  state_->password = std::move(password);
}

// Skips the token and duplicate checks that saveSource makes. The returned flag is what collect
// looks the source up by and what isBound puts in front of the category number.
std::string FakeSite::addSource(const std::string& name, const std::string& url) {
  LOCKED;
  std::string flag = randomHex(state_->random, 32);
  state_->sources.push_back({name, url, flag});
  return flag;
}
std::vector<Source> FakeSite::sources() const { LOCKED; return state_->sources; }
void FakeSite::addPlayer(const std::string& code) {
  LOCKED;
  state_->players.push_back({code, code, code, "", ""});
}
std::vector<Player> FakeSite::players() const { LOCKED; return state_->players; }
std::vector<std::string> FakeSite::sqlReceived() const { LOCKED; return state_->sql; }
std::vector<Bind> FakeSite::binds() const { LOCKED; return state_->binds; }

// Shows only while the public API is in Normal mode; the closed modes never look at the
// categories.
void FakeSite::setCategories(std::vector<Category> categories, bool escapeNonAscii) {
  LOCKED;
  state_->categories = std::move(categories);
  state_->escapeCategoryNames = escapeNonAscii;
}
void FakeSite::setApiMode(ApiMode mode) { LOCKED; state_->apiMode = mode; }

// Counts only for an address without a timeline, which works out its own number of pages. An
// address not set here uses defaultPages.
void FakeSite::setCollectionPages(const std::string& url, int pages) {
  LOCKED;
  state_->pagesByUrl[url] = pages;
}
// Wins over a timeline, script or page count for the same address, because collect tests refusals
// first.
void FakeSite::refuseCollection(const std::string& url, const std::string& message) {
  LOCKED;
  state_->refusedByUrl[url] = message;
}
// One value is used up per collection request: negative answers with a bare Reply, 0 ends the run,
// and a positive value points to the next page. With {1, 0} the first request continues, the
// second finishes, and later ones get a bare Reply because the script has run out.
void FakeSite::setCollectionScript(const std::string& url, std::vector<int> outcomes) {
  LOCKED;
  state_->scriptByUrl[url] = std::deque<int>(outcomes.begin(), outcomes.end());
}
// Lists pages in the order asked, repeats and refused requests included.
std::vector<int> FakeSite::collectionPagesAsked(const std::string& url) const {
  LOCKED;
  auto found = state_->pagesAsked.find(url);
  return found == state_->pagesAsked.end() ? std::vector<int>{} : found->second;
}
std::vector<std::string> FakeSite::videosAdded() const { LOCKED; return state_->videosAdded; }
// The outcomes repeat over the listing when there are fewer of them than videos; an empty list
// makes each bound video Added.
void FakeSite::setVideoOutcomes(const std::string& url, std::vector<VideoOutcome> outcomes) {
  LOCKED;
  state_->outcomesByUrl[url] = std::move(outcomes);
}
CollectionTally FakeSite::collectionTally(const std::string& url) const {
  LOCKED;
  auto found = state_->tallyByUrl.find(url);
  return found == state_->tallyByUrl.end() ? CollectionTally{} : found->second;
}
// The page size divides in collectTimeline, so it must be at least 1. The clamping touches only
// the caller's copy and needs no lock. Setting a timeline again also forgets what the site had
// collected from it.
void FakeSite::setStationTimeline(const std::string& url, StationTimeline timeline) {
  timeline.updatesPerDay = std::max(1, timeline.updatesPerDay);
  timeline.videos = std::max(0, timeline.videos);
  timeline.pageSize = std::max(1, timeline.pageSize);
  LOCKED;
  state_->timelines[url] = State::Timeline{timeline, {}};
}
// An update is missed when the site has no copy of the video or only an older one. If video 7
// changed at 100 and 200, holding the 100 copy misses the second update, while holding the 200
// copy misses neither, as the newer covers the older. An address without a timeline gives an empty
// list.
std::vector<TimelineUpdate> FakeSite::missedUpdates(const std::string& url, std::int64_t from,
                                                    std::int64_t to) const {
  LOCKED;
  auto found = state_->timelines.find(url);
  if (found == state_->timelines.end()) return {};
  const auto& collected = found->second.collected;
  std::vector<TimelineUpdate> missed;
  for (const TimelineUpdate& update : updatesBetween(found->second.stream, from, to)) {
    auto latest = collected.find(update.video);
    if (latest == collected.end() || latest->second < update.time) missed.push_back(update);
  }
  return missed;
}
// Zero or less means the sync never reports that it has finished.
void FakeSite::setSyncPages(int pages) { LOCKED; state_->syncPages = pages; }

// A positive count runs down with each blank answer, zero cancels, and a negative count never runs
// down. The route "*" covers all routes.
void FakeSite::setEmptyReply(const std::string& route, int times) {
  LOCKED;
  if (times == 0)
    state_->emptyReplies.erase(route);
  else
    state_->emptyReplies[route] = times;
}

static void toggle(std::set<std::string>& routes, const std::string& route, bool on) {
  if (on)
    routes.insert(route);
  else
    routes.erase(route);
}
void FakeSite::setNoToken(const std::string& route, bool on) { LOCKED; toggle(state_->noToken, route, on); }
void FakeSite::setNoConfirmation(const std::string& route, bool on) {
  LOCKED;
  toggle(state_->noConfirmation, route, on);
}
// An empty message withdraws the refusal. The route must match exactly: unlike the switches that
// go through switchedOn, "*" has no special meaning here.
void FakeSite::refusePosts(const std::string& route, const std::string& message, bool asJson) {
  LOCKED;
  if (message.empty())
    state_->refusals.erase(route);
  else
    state_->refusals[route] = {message, asJson};
}
void FakeSite::echoPosts(const std::string& route, bool on) { LOCKED; toggle(state_->echoOn, route, on); }
void FakeSite::rejectRepeatedSql(bool on) { LOCKED; state_->rejectRepeatedSql = on; }
void FakeSite::rotateSessionOn(const std::string& route, bool on) {
  LOCKED;
  toggle(state_->rotateOn, route, on);
}
void FakeSite::setDelayMs(int ms) { state_->delayMs = ms; }
// Drops the sessions only. Form tokens already issued stay in the site-wide set and can still be
// spent after a new sign-in.
void FakeSite::signOutAll() { LOCKED; state_->sessions.clear(); }

void FakeSite::setCsrfGuard(bool on) { LOCKED; state_->csrfGuard = on; }
void FakeSite::setCsrfMetaMode(CsrfMetaMode mode) { LOCKED; state_->csrfMetaMode = mode; }
void FakeSite::setVerificationCode(bool on) { LOCKED; state_->verification = on; }
void FakeSite::setVerificationImageBroken(bool on) { LOCKED; state_->verificationImageBroken = on; }
std::string FakeSite::verificationCode() const { LOCKED; return state_->lastVerificationCode; }
int FakeSite::verificationImagesServed() const { LOCKED; return state_->verificationImages; }
// Zero turns expiry off, and negative values are taken as zero.
void FakeSite::setSessionIdleSeconds(int seconds) { LOCKED; state_->sessionIdleSeconds = std::max(0, seconds); }
void FakeSite::setBasicAuth(std::string user, std::string password) {
  LOCKED;
  state_->basicUser = std::move(user);
  state_->basicPassword = std::move(password);
}

std::vector<RecordedRequest> FakeSite::requests() const { LOCKED; return state_->records; }
std::vector<RecordedRequest> FakeSite::requests(const std::string& route) const {
  LOCKED;
  std::vector<RecordedRequest> picked;
  for (const auto& record : state_->records)
    if (record.route == route) picked.push_back(record);
  return picked;
}
// Forgets the request log alone; pages asked, tallies, bindings and received SQL keep building up.
void FakeSite::clearRequests() { LOCKED; state_->records.clear(); }

#undef LOCKED

// ---- request handling (called with the site's mutex held) ----

bool FakeSite::State::switchedOn(const std::set<std::string>& routes, const std::string& route) const {
  return routes.count(route) > 0 || routes.count("*") > 0;
}

// The route's own entry is tried before "*", and only one of them is charged per request. A count
// of 2 gives two blank answers: it drops to 1, then to 0 and is erased, so the third request is
// handled normally.
bool FakeSite::State::takeEmptyReply(const std::string& route) {
  for (const std::string& key : {route, std::string("*")}) {
    auto found = emptyReplies.find(key);
    if (found == emptyReplies.end()) continue;
    if (found->second > 0 && --found->second == 0) emptyReplies.erase(found);
    return true;
  }
  return false;
}

// The token is kept twice: in the site-wide set, where takeToken spends it, and in the session,
// whose copy spending does not remove.
std::string FakeSite::State::issueToken(Session& session) {
  std::string token = randomHex(random, 32);
  tokens.insert(token);
  session.formTokens.insert(token);
  return token;
}

// Erasing is both the check and the spending, so a token works once. It is not tied to the session
// it was issued to.
bool FakeSite::State::takeToken(const std::string& token) { return tokens.erase(token) > 0; }

// With tokens switched off for the route, none is issued and the form simply lacks the field.
std::string FakeSite::State::formPage(const std::string& route, const std::string& title,
                                      const std::string& fields, Session& session) {
  std::string token;
  if (!switchedOn(noToken, route))
    token = "<input type=\"hidden\" name=\"__token__\" value=\"" + issueToken(session) + "\" />\n";
  return page(title, "<form class=\"layui-form\" method=\"post\" action=\"" + prefix + "/admin.php" +
                         route + "\">\n" + token + fields + "\n</form>");
}

Reply FakeSite::State::handle(RecordedRequest request, bool admin) {
  // Logged before anything can turn the request away, so requests() also shows those that got a
  // password refusal or a blank answer.
  records.push_back(request);
  // The web server asks for its password before the CMS sees the request.
  if ((admin || request.route == "/admin.php") && !basicAuthPasses(request)) return basicAuthRefusal();
  // A blank answer comes before routing, so nothing else happens: no token is spent, no session
  // refreshed, nothing saved.
  if (takeEmptyReply(request.route)) return html("");
  Reply reply = route(request, admin);
  // Runs after the route has done its work, so a save still takes effect and only its success
  // wording is lost.
  if (switchedOn(noConfirmation, request.route)) reply.body = stripConfirmations(std::move(reply.body));
  return reply;
}

// Runs ahead of the real handlers, so a refused or echoed post changes nothing and its form token
// stays unspent. A refusal beats an echo on the same route. `reply` is written only when the
// result is true.
bool FakeSite::State::refusedPost(const RecordedRequest& request, Reply& reply) {
  if (request.method != "POST") return false;
  if (auto refusal = refusals.find(request.route); refusal != refusals.end()) {
    const auto& [message, asJson] = refusal->second;
    reply = asJson ? json(0, message) : html(jumpPage("error", message));
    return true;
  }
  if (switchedOn(echoOn, request.route)) {
    reply = html(debugPage(request));
    return true;
  }
  return false;
}

Reply FakeSite::State::route(const RecordedRequest& request, bool admin) {
  if (!admin) {
    if (auto page = frontEnd(request)) return *std::move(page);
    if (request.route == "/api.php/provide/vod/") return publicApi(request);
    if (verification && request.route == "/index.php/verify/index.html") return verificationImage(request);
    return html(page("404", "<h1>页面不存在</h1>"));
  }
  const bool post = request.method == "POST";
  Reply refusal;
  if (request.route == "/admin/index/login.html") {
    if (!post) return signInPageFor(request);
    Session* session = liveSession(request);
    if (csrfGuard && !csrfPasses(request, session, true)) return csrfRefusal(request);
    return refusedPost(request, refusal) ? refusal : signIn(request, session);
  }

  std::string id;
  Session* session = liveSession(request, &id);
  if (session == nullptr || !session->signedIn) return signInPageFor(request);
  // The guard looks at the tokens before a rotation moves the session.
  const bool csrfRefused = post && csrfGuard && !csrfPasses(request, session, false);
  std::vector<std::string> setCookies;
  if (switchedOn(rotateOn, request.route)) {
    Session moved = std::move(*session);
    sessions.erase(id);
    id = randomHex(random, 26);
    session = &(sessions[id] = std::move(moved));
    setCookies.push_back("PHPSESSID=" + id + "; path=/");
  }
  // A refusal of a signed-in post still rotates the session when asked to.
  Reply reply = csrfRefused                     ? csrfRefusal(request)
                : refusedPost(request, refusal) ? refusal
                                                : adminPage(request, post, *session);
  if (csrfGuard && !post) addCsrfMeta(reply, *session);
  reply.setCookies.insert(reply.setCookies.end(), setCookies.begin(), setCookies.end());
  return reply;
}

// A successful lookup restarts the idle clock. With a limit of 60 and a last use at 1000, a
// request at 1059 passes and moves the clock on; one at 1060 would have found the session expired
// and erased it. `id` is left untouched when the result is null.
FakeSite::State::Session* FakeSite::State::liveSession(const RecordedRequest& request, std::string* id) {
  const std::string cookie = cookieValue(request, "PHPSESSID");
  auto found = sessions.find(cookie);
  if (cookie.empty() || found == sessions.end()) return nullptr;
  const std::int64_t time = now();
  if (sessionIdleSeconds > 0 && time - found->second.lastUsed >= sessionIdleSeconds) {
    sessions.erase(found);
    return nullptr;
  }
  found->second.lastUsed = time;
  if (id != nullptr) *id = cookie;
  return &found->second;
}

std::string FakeSite::State::startSession(Reply& reply) {
  const std::string id = randomHex(random, 26);
  // Indexing creates the session. Without the time stamp, an idle limit would count from whatever
  // lastUsed starts as.
  sessions[id].lastUsed = now();
  reply.setCookies.push_back("PHPSESSID=" + id + "; path=/");
  return id;
}

Reply FakeSite::State::signInPage(const std::string& fields) const {
  return html(page("后台管理中心", "<form class=\"login-form\" method=\"post\" action=\"" + prefix +
                                       "/admin.php/admin/index/login.html\">\n"
                                       "<input type=\"text\" name=\"admin_name\" placeholder=\"账号\">\n"
                                       "<input type=\"password\" name=\"admin_pwd\" placeholder=\"密码\">\n" +
                                       fields + "<button type=\"submit\">登 录</button>\n</form>"));
}

// As the real CMS starts its session on the sign-in page: the CSRF guard's
// token and the verification code are kept in it.
Reply FakeSite::State::signInPageFor(const RecordedRequest& request) {
  // With neither defence on there is nothing to keep between page and post, so no session is
  // started and no cookie is set.
  if (!csrfGuard && !verification) return signInPage();
  Reply started;
  Session* session = liveSession(request);
  // The cookie is parked on `started`, because the page cannot be built until its fields are
  // known, and those need the session. A live session is reused, so reloading the page sets no new
  // cookie.
  if (session == nullptr) session = &sessions[startSession(started)];
  std::string fields;
  if (verification)
    fields += "<input name=\"verify\" type=\"text\" placeholder=\"验证码\" maxlength=\"4\">\n<img src=\"" +
              prefix + "/index.php/verify/index.html\" alt=\"验证码\" title=\"点击更换\">\n";
  if (csrfGuard) {
    // Each showing of the page overwrites the previous token, so the session holds only the latest
    // one.
    session->signInToken = randomHex(random, 32);
    fields += "<input type=\"hidden\" name=\"__token__\" value=\"" + session->signInToken + "\">\n";
  }
  Reply reply = signInPage(fields);
  reply.setCookies = std::move(started.setCookies);
  return reply;
}

Reply FakeSite::State::adminPage(const RecordedRequest& request, bool post, Session& session) {
  const std::string& path = request.route;
  if (path == "/admin/collect/index.html") return sourceListPage();
  if (path == "/admin/collect/info.html")
    return post ? saveSource(request)
                : html(formPage(path, "自定义资源",
                                "<input type=\"hidden\" name=\"collect_id\" value=\"\">\n"
                                "<input type=\"text\" name=\"collect_name\" value=\"\">\n"
                                "<input type=\"text\" name=\"collect_url\" value=\"\">",
                                session));
  if (path == "/admin/collect/api.html") return collect(request);
  if (path == "/admin/collect/bind.html" && post) {
    binds.push_back({request.param("col"), request.param("ids"), request.param("val")});
    return json(1, "操作成功");
  }
  if (path == "/admin/vodplayer/index.html") return playerListPage();
  if (path == "/admin/vodplayer/info.html")
    return post ? savePlayer(request)
                : html(formPage(path, "播放器",
                                "<input type=\"text\" name=\"from\" value=\"\">\n"
                                "<input type=\"text\" name=\"show\" value=\"\">\n"
                                "<textarea name=\"code\"></textarea>", session));
  if (path == "/admin/database/sql.html")
    return post ? runSql(request)
                : html(formPage(path, "执行SQL语句", "<textarea name=\"sql\"></textarea>", session));
  if (path == "/admin/images/sync.html") return syncPage(request);
  if (path == "/admin/index/clear.html") return html(jumpPage("success", "缓存清理成功"));
  if (path == "/admin/system/configcollect.html") return collectSettingsPage();
  return html(page("404", "<h1>页面不存在</h1>"));
}

Reply FakeSite::State::sourceListPage() const {
  std::string rows;
  // These links are where a client can find the flag of a source saved through the form, since the
  // reply to saving it does not give it.
  for (const Source& source : sources)
    rows += "<tr><td><a href=\"" + prefix + "/admin.php/admin/collect/api.html?ac=list&cjflag=" +
            source.flag + "&cjurl=" + source.url +
            "\" class=\"layui-badge-rim\" title=\"进入资源库\">【" + source.name + "】" + source.url +
            "</a></td></tr>\n";
  return html(page("采集管理", "<table class=\"layui-table\">\n" + rows + "</table>"));
}

Reply FakeSite::State::playerListPage() const {
  std::string rows;
  for (const Player& player : players)
    rows += "<tr><td><input type=\"checkbox\" name=\"ids[]\" value=\"" + player.code +
            "\" class=\"layui-checkbox checkbox-ids\" lay-skin=\"primary\"></td><td>" + player.code +
            "</td><td>" + player.show + "</td></tr>\n";
  return html(page("播放器管理", "<table class=\"layui-table\">\n" + rows + "</table>"));
}

// Without a defence every sign-in starts a session of its own; with one, the
// session the sign-in page started (and keeps its code in) is signed in.
Reply FakeSite::State::signIn(const RecordedRequest& request, Session* session) {
  if (verification) {
    // The code is cleared as it is read, so each one allows a single attempt, even when the code
    // or the password turns out wrong.
    const std::string code = session == nullptr ? "" : std::exchange(session->verificationCode, "");
    // The test for an empty code matters: without it, a visitor with no session could pass by
    // leaving the field empty.
    if (code.empty() || request.param("verify") != code) return json(0, "验证码错误");
  }
  if (request.param("admin_name") != account || request.param("admin_pwd") != password)
    return json(0, "账号或密码错误");
  Reply reply = json(1, "登录成功");
  // A new session brings its cookie in this reply. When the sign-in page's session is used again
  // no cookie is sent, and the one the client already has becomes signed in.
  if (session == nullptr || (!csrfGuard && !verification)) session = &sessions[startSession(reply)];
  session->signedIn = true;
  session->metaToken = randomHex(random, 32);
  return reply;
}

Reply FakeSite::State::saveSource(const RecordedRequest& request) {
  // The token is spent before the fields are checked, so after a missing or duplicate name the
  // form has to be fetched again for a new one.
  if (!takeToken(request.param("__token__"))) return json(0, "令牌数据无效");
  const std::string name = request.param("collect_name");
  const std::string url = request.param("collect_url");
  if (name.empty() || url.empty()) return json(0, "名称和地址必须填写");
  // Either match is enough: the same address under another name is refused too.
  for (const Source& source : sources)
    if (source.name == name || source.url == url) return json(0, "资源名称或地址已存在");
  sources.push_back({name, url, randomHex(random, 32)});
  return json(1, "保存成功");
}

Reply FakeSite::State::collect(const RecordedRequest& request) {
  const std::string flag = request.param("cjflag");
  const int pageAsked = pageNumber(request);
  auto source = std::find_if(sources.begin(), sources.end(),
                             [&](const Source& s) { return s.flag == flag; });
  const std::string url = source == sources.end() ? request.param("cjurl") : source->url;
  pagesAsked[url].push_back(pageAsked);
  if (source == sources.end()) return html(jumpPage("error", "参数错误，资源站不存在或已删除"));
  if (auto refused = refusedByUrl.find(url); refused != refusedByUrl.end())
    return html(jumpPage("error", refused->second));
  if (request.param("ac") == "list") return collectionListPage(flag, url);
  if (auto catalog = stationCatalog ? stationCatalog(url) : std::nullopt)
    return collectCatalog(request, flag, url, *catalog);
  if (auto timeline = timelines.find(url); timeline != timelines.end())
    return collectTimeline(request, flag, url, timeline->second);

  int pages = defaultPages;
  if (auto found = pagesByUrl.find(url); found != pagesByUrl.end()) pages = found->second;
  bool last = pageAsked >= pages;
  if (auto script = scriptByUrl.find(url); script != scriptByUrl.end()) {
    if (script->second.empty()) return Reply{};
    const int outcome = script->second.front();
    script->second.pop_front();
    if (outcome < 0) return Reply{};
    last = outcome == 0;
  }
  std::string content = collectionHead(pageAsked, pages, url);
  const std::vector<Category> stationTypes = stationCategories ? stationCategories(url) : std::vector<Category>{};
  const std::vector<VideoOutcome>& outcomes = outcomesByUrl[url];
  CollectionTally& tally = tallyByUrl[url];
  for (int i = 1; i <= 3; ++i) {
    const std::size_t k = static_cast<std::size_t>(pageAsked - 1) * 3 + (i - 1);
    const bool bound = stationTypes.empty() || isBound(flag, stationTypes[k % stationTypes.size()].id);
    const VideoOutcome outcome = outcomes.empty() ? VideoOutcome::Added : outcomes[k % outcomes.size()];
    content += videoLine(i, "示例影片" + std::to_string(pageAsked * 10 + i), bound, outcome, k, tally);
  }
  return html(page("资源采集", content + collectionEnd(flag, pageAsked, last)));
}

// The window is the last h hours as of now; what this site collected decides
// each video's outcome, as the CMS compares the station's copy with its own.
Reply FakeSite::State::collectTimeline(const RecordedRequest& request, const std::string& flag,
                                       const std::string& url, Timeline& timeline) {
  const std::int64_t to = now();
  // Stays in force when `h` is missing, zero or not a plain number, so the listing then reaches
  // back without limit.
  std::int64_t from = std::numeric_limits<std::int64_t>::min();
  const std::string hours = request.param("h");
  // Nine digits at most keep stoll from throwing and the product with 3600 well inside 64 bits.
  // With h=24 the window starts 86400 seconds before now.
  if (!hours.empty() && hours.size() <= 9 && hours.find_first_not_of("0123456789") == std::string::npos &&
      std::stoll(hours) > 0)
    from = to - std::stoll(hours) * 3600;
  const std::vector<TimelineUpdate> listed = latestUpdates(timeline.stream, from, to);
  const int pageSize = timeline.stream.pageSize;
  // Rounds up: 45 updates at 20 a page give (45 + 19) / 20 = 3. An empty listing still counts as
  // one page, so the run can end.
  const int pages = std::max<int>(1, (static_cast<int>(listed.size()) + pageSize - 1) / pageSize);
  const int pageAsked = pageNumber(request);

  std::string content = collectionHead(pageAsked, pages, url);
  const std::vector<Category> stationTypes = stationCategories ? stationCategories(url) : std::vector<Category>{};
  CollectionTally& tally = tallyByUrl[url];
  // A page past the end starts beyond the list, the loop does not run, and the page holds just its
  // heading and the closing text.
  const std::size_t first = static_cast<std::size_t>(pageAsked - 1) * pageSize;
  for (std::size_t at = first; at < listed.size() && at < first + pageSize; ++at) {
    const TimelineUpdate& update = listed[at];
    const std::size_t video = static_cast<std::size_t>(update.video);
    // The category follows the video's number and not its place in the list, so it stays the same
    // as the window moves. With three categories, video 4 falls on (4 - 1) % 3 = 0, the first.
    const bool bound =
        stationTypes.empty() || isBound(flag, stationTypes[(video - 1) % stationTypes.size()].id);
    auto collected = timeline.collected.find(update.video);
    const bool known = collected != timeline.collected.end();
    const bool newer = !known || collected->second < update.time;
    const VideoOutcome outcome = !known  ? VideoOutcome::Added
                                 : newer ? VideoOutcome::Updated
                                         : VideoOutcome::Unchanged;
    // An unbound video is not recorded, so missedUpdates keeps reporting it and it still comes as
    // Added once its category is bound.
    if (bound && newer) timeline.collected[update.video] = update.time;
    // Passing the video number as the variant gives a video the same wording on whichever line it
    // appears.
    content += videoLine(static_cast<int>(at - first) + 1, "示例影片" + std::to_string(update.video), bound,
                         outcome, video, tally);
  }
  return html(page("资源采集", content + collectionEnd(flag, pageAsked, pageAsked >= pages)));
}

std::string FakeSite::State::collectionHead(int page, int pages, const std::string& url) const {
  return "当前采集任务<strong class=\"green\">" + std::to_string(page) + "</strong>/<span class=\"green\">" +
         std::to_string(pages) + "</span>页 采集地址&nbsp;" + url + "<br>\n";
}

std::string FakeSite::State::collectionEnd(const std::string& flag, int page, bool last) const {
  // The closing phrase is one that stripConfirmations removes; the end then shows only in the
  // redirect going to the source list and not to another collection page.
  if (last) return "数据采集完成。<br>\n" + redirectScript(prefix + "/admin.php/admin/collect/index.html");
  return redirectScript(prefix + "/admin.php/admin/collect/api.html?ac=cj&cjflag=" + flag +
                        "&page=" + std::to_string(page + 1));
}

std::string FakeSite::State::videoLine(int line, const std::string& name, bool bound, VideoOutcome outcome,
                                       std::size_t variant, CollectionTally& tally) {
  std::string text = "分类未绑定，跳过err";
  if (!bound) {
    // An unbound video raises both counters, so `unbound` is a part of `skipped`. Added, updated,
    // unchanged and skipped together make up the number of lines shown.
    ++tally.skipped;
    ++tally.unbound;
  } else {
    text = outcomeText(outcome, variant);
    if (outcome == VideoOutcome::Added) videosAdded.push_back(name);
    // The conditional chooses the counter itself, not a copy of its value, so the increment lands
    // in the tally.
    ++(outcome == VideoOutcome::Added       ? tally.added
       : outcome == VideoOutcome::Updated   ? tally.updated
       : outcome == VideoOutcome::Unchanged ? tally.unchanged
                                            : tally.skipped);
  }
  const bool red = !bound || outcome == VideoOutcome::Skipped;
  return std::to_string(line) + "、" + name + " <font color='" + (red ? "red" : "green") + "'>" + text +
         "</font><br>\n";
}

// The last binding posted for the station category wins; an empty or zero
// site category unbinds it.
bool FakeSite::State::isBound(const std::string& flag, int stationTypeId) const {
  // This must be built just as clients post it in `col`: flag "ab" and category 5 give "ab_5".
  const std::string col = flag + "_" + std::to_string(stationTypeId);
  for (auto bind = binds.rbegin(); bind != binds.rend(); ++bind)
    if (bind->col == col) return !bind->val.empty() && bind->val != "0";
  // A category that was never posted counts as unbound.
  return false;
}

Reply FakeSite::State::savePlayer(const RecordedRequest& request) {
  // As in saveSource, a failed check further down still costs the token.
  if (!takeToken(request.param("__token__"))) return json(0, "令牌数据无效");
  Player player{request.param("from"), request.param("show"), request.param("des"),
                request.param("tip"), request.param("code")};
  if (player.code.empty()) return json(0, "编码必须填写");
  for (const Player& existing : players)
    if (existing.code == player.code) return json(0, "编码已存在");
  players.push_back(std::move(player));
  return json(1, "保存成功");
}

Reply FakeSite::State::runSql(const RecordedRequest& request) {
  if (!takeToken(request.param("__token__"))) return json(0, "令牌数据无效");
  std::string statement = request.param("sql");
  if (statement.empty()) return json(0, "SQL语句不能为空");
  // Compares the exact text, so a statement differing by one space counts as new. A repeat gets a
  // bare Reply with no error message, and its token is already spent.
  if (rejectRepeatedSql && std::find(sql.begin(), sql.end(), statement) != sql.end()) return Reply{};
  // Statements are only recorded, never run. Those refused above do not show up in sqlReceived().
  sql.push_back(std::move(statement));
  return json(1, "执行成功");
}

Reply FakeSite::State::syncPage(const RecordedRequest& request) {
  const int pageAsked = pageNumber(request);
  // With three pages, requests for pages 1 and 2 say that work goes on and page 3 reports the end;
  // later pages do too.
  if (syncPages > 0 && pageAsked >= syncPages)
    return html(page("图片同步", "<div>同步操作完毕</div>"));
  std::string next = prefix + "/admin.php/admin/images/sync.html?" + request.query;
  return html(page("图片同步", "<div>第" + std::to_string(pageAsked) +
                                   "页图片同步中，稍后继续下一页</div>\n" + redirectScript(next)));
}

Reply FakeSite::State::publicApi(const RecordedRequest& request) {
  switch (apiMode) {
    case ApiMode::Closed:
      return html("closed");
    case ApiMode::SiteClosed:
      return html(plainPage("<h1>站点暂时关闭，请稍后访问</h1>"));
    case ApiMode::Normal:
      break;
  }
  // A front end that names its newest video lists it, when the site holds
  // no library of its own.
  if (front.videoId > 0 && library.empty()) {
    std::string body = categoryJson(categories, escapeCategoryNames);
    if (!body.empty() && body.back() == '}') {
      body.pop_back();
      body += ",\"list\":[{\"vod_id\":" + std::to_string(front.videoId) + ",\"vod_name\":\"video\"}]}";
    }
    return jsonReply(body);
  }
  return libraryList(request);
}

}  // namespace vexor::fake
