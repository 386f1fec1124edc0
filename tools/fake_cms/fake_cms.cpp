// The fake CMS server: routes requests to sites and stations, records them.
#include <httplib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <strings.h>
#include <thread>

#include "fake_internal.h"
#include "fake_server.h"

namespace vexor::fake {

// ---- shared helpers ----

std::string randomHex(std::mt19937_64& random, int digits) {
  // Each digit spends one full draw of the generator and keeps its low four bits, so the same seed
  // gives the same text.
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < digits; ++i) text += hex[random() & 15];
  return text;
}

void appendJsonString(std::string& out, const std::string& utf8, bool escapeNonAscii) {
  out += '"';
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      if (lead == '"' || lead == '\\') {
        out += '\\';
        out += static_cast<char>(lead);
      } else if (lead < 0x20) {
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", lead);
        out += escaped;
      } else {
        out += static_cast<char>(lead);
      }
      ++i;
      continue;
    }
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (!escapeNonAscii) {
      out.append(utf8, i, length);
      i += length;
      continue;
    }
    unsigned codePoint = lead & (0x7F >> length);
    for (int k = 1; k < length && i + k < utf8.size(); ++k)
      codePoint = (codePoint << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += length;
    auto unit = [&out](unsigned value) {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", value);
      out += escaped;
    };
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      unit(0xD800 + (codePoint >> 10));
      unit(0xDC00 + (codePoint & 0x3FF));
    } else {
      unit(codePoint);
    }
  }
  out += '"';
}

void appendClassList(std::string& out, const std::vector<Category>& categories, bool escapeNonAscii) {
  out += "\"class\":[";
  for (std::size_t i = 0; i < categories.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"type_id\":" + std::to_string(categories[i].id) + ",\"type_name\":";
    appendJsonString(out, categories[i].name, escapeNonAscii);
    out += '}';
  }
  out += ']';
}

std::string categoryJson(const std::vector<Category>& categories, bool escapeNonAscii) {
  std::string out =
      "{\"code\":1,\"msg\":\"数据列表\",\"page\":1,\"pagecount\":1,\"limit\":\"20\",\"total\":0,"
      "\"list\":[],";
  appendClassList(out, categories, escapeNonAscii);
  return out + "}";
}

// Decodes the query and, for a POST, the body as form text whatever its content type. The query's
// fields are put first, which is why param() prefers them over a body field of the same name.
std::vector<std::pair<std::string, std::string>> decodeFields(const RecordedRequest& request) {
  std::vector<std::pair<std::string, std::string>> fields;
  auto add = [&fields](const std::string& text) {
    httplib::Params params;
    httplib::detail::parse_query_text(text, params);
    fields.insert(fields.end(), params.begin(), params.end());
  };
  add(request.query);
  if (request.method == "POST") add(request.body);
  return fields;
}

// Header names match without regard to case. The sizes are compared first because strncasecmp
// looks at no more than name.size() characters and would otherwise accept a longer header that
// merely begins with the name. The first match wins, and a missing header reads the same as an
// empty one.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
      return value;
  return {};
}

// Unlike header(), this matches the exact case. The whole request is decoded again on each call; a
// missing field gives an empty string.
std::string RecordedRequest::param(std::string_view name) const {
  for (const auto& [key, value] : decodeFields(*this))
    if (key == name) return value;
  return {};
}

// Keep the ids distinct and below 100: categoriesOfStation shifts them by multiples of 100 to give
// each station a range of its own.
std::vector<Category> FakeCms::defaultCategories() {
  return {{1, "电影"},       {2, "连续剧"},       {3, "综艺"},         {4, "动漫"},
          {20, "伦理片"},    {38, "体育赛事"},    {40, "影视解说"},    {41, "短剧"},
          {46, "预告片"},    {6, "动作片"},       {7, "喜剧片"},       {8, "爱情片"},
          {9, "科幻片"},     {10, "恐怖片"},      {11, "剧情片"},      {12, "战争片"},
          {21, "纪录片"},    {32, "悬疑片"},      {33, "动画片"},      {34, "犯罪片"},
          {35, "奇幻片"},    {36, "邵氏电影"},    {60, "Netflix电影"}, {13, "国产剧"},
          {14, "香港剧"},    {15, "台湾剧"},      {16, "美国剧"},      {22, "韩国剧"},
          {23, "日本剧"},    {24, "海外剧"},      {37, "泰剧"},        {61, "Netflix自制剧"},
          {25, "大陆综艺"},  {26, "日韩综艺"},    {27, "港台综艺"},    {28, "欧美综艺"},
          {44, "演唱会"},    {64, "儿童儿歌"},    {29, "国产动漫"},    {30, "日韩动漫"},
          {31, "欧美动漫"},  {42, "港台动漫"},    {43, "海外动漫"},    {47, "港台三级"},
          {48, "韩国伦理"},  {49, "西方伦理"},    {50, "日本伦理"},    {51, "两性课堂"},
          {52, "写真热舞"},  {39, "篮球"},        {45, "足球"},        {53, "有声动漫"},
          {54, "女频恋爱"},  {55, "反转爽剧"},    {56, "脑洞悬疑"},    {57, "年代穿越"},
          {58, "古装仙侠"},  {59, "现代都市"},    {62, "擦边短剧"},    {63, "漫剧"}};
}

// ---- the server ----

struct StationSetting {
  std::vector<Category> categories;
  bool escapeNonAscii = false;
  bool rawReply = false;
  std::string body;
  std::optional<StationCatalog> catalog;
  bool down = false;
};

struct FakeCms::Impl {
  FakeCmsOptions options;
  std::unique_ptr<httplib::Server> server;
  std::string scheme;  // "http" or "https"
  std::thread thread;
  int port = 0;
  std::vector<std::unique_ptr<FakeSite>> sites;
  // Non-owning pointers in the same order as sites, taken before each state moves into its
  // FakeSite; serve indexes them by site number.
  std::vector<FakeSite::State*> states;

  // The timelines' clock; realClock while no test has fixed it.
  static constexpr std::int64_t realClock = std::numeric_limits<std::int64_t>::min();
  // Atomic because a test may set the time on its own thread while a request is reading it through
  // now().
  std::atomic<std::int64_t> fixedNow{realClock};

  // Guards stations and stationRecords. It is not recursive, so code already holding it must call
  // categoriesOfStation and not categoriesAt.
  std::mutex stationMutex;
  std::map<int, StationSetting> stations;
  std::vector<RecordedRequest> stationRecords;

  void serve(const httplib::Request& request, httplib::Response& response, std::string body);
  Reply station(int index, RecordedRequest record);
  std::vector<Category> categoriesOfStation(int index) const;  // with stationMutex held
  std::vector<Category> categoriesAt(const std::string& url);
  // The station index of an address stationUrl gives, or -1.
  int stationAt(const std::string& url) const;
  std::optional<StationCatalog> catalogAt(const std::string& url);
  std::int64_t nowOf() const;
};

static void sleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Splits "/s<k>/rest" into k and "/rest"; anything else belongs to site 0.
static int siteOfPath(const std::string& path, int siteCount, std::string& rest) {
  // Set before the checks so that each early return of 0 leaves the full path. With three sites
  // "/s2/x" gives 2 and "/x", while "/s3/x" gives 0 and stays whole.
  rest = path;
  if (path.size() < 3 || path[1] != 's') return 0;
  std::size_t end = 2;
  while (end < path.size() && std::isdigit(static_cast<unsigned char>(path[end]))) ++end;
  // Station paths start with "/s" too; having no digit there, they leave here as site 0 with their
  // path intact.
  if (end == 2 || (end < path.size() && path[end] != '/')) return 0;
  const int k = std::atoi(path.substr(2, end - 2).c_str());
  if (k < 1 || k >= siteCount) return 0;
  rest = end < path.size() ? path.substr(end) : "/";
  return k;
}

void FakeCms::Impl::serve(const httplib::Request& request, httplib::Response& response,
                          std::string body) {
  RecordedRequest record;
  record.method = request.method;
  record.path = request.path;
  const std::size_t mark = request.target.find('?');
  if (mark != std::string::npos) record.query = request.target.substr(mark + 1);
  for (const auto& [name, value] : request.headers) record.headers.emplace_back(name, value);
  record.body = std::move(body);
  record.clientPort = request.remote_port;

  Reply reply;
  std::string rest;
  const int k = siteOfPath(request.path, static_cast<int>(states.size()), rest);
  if (k == 0 && rest.rfind("/station/", 0) == 0) {
    const int index = std::atoi(rest.c_str() + 9);
    record.route = rest;
    sleepMs(options.delayMs);
    reply = station(index, std::move(record));
  } else {
    FakeSite::State& site = *states[k];
    const bool admin = rest.rfind("/admin.php/", 0) == 0;
    record.route = admin ? rest.substr(10) : rest;
    sleepMs(site.delayMs);
    if (!admin && isFrontPage(record.route)) sleepMs(site.frontDelayMs);
    std::lock_guard<std::mutex> lock(site.mutex);
    reply = site.handle(std::move(record), admin);
  }
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.headers.emplace(name, value);
  for (const std::string& cookie : reply.setCookies) response.headers.emplace("Set-Cookie", cookie);
  response.set_content(reply.body, reply.contentType.c_str());
}

Reply FakeCms::Impl::station(int index, RecordedRequest record) {
  std::lock_guard<std::mutex> lock(stationMutex);
  stationRecords.push_back(std::move(record));
  auto found = stations.find(index);
  if (found != stations.end() && found->second.down) {
    Reply down;
    down.status = 502;
    return down;
  }
  if (found != stations.end() && found->second.rawReply)
    return jsonReply(found->second.body);
  if (found != stations.end() && found->second.catalog) {
    const StationCatalog& catalog = *found->second.catalog;
    const RecordedRequest& asked = stationRecords.back();
    return jsonReply(listJson(pickVideos(catalog.videos, asked, nowOf()), listPage(asked),
                              listPageSize(asked, catalog.pageSize, catalog.takesPageSize),
                              categoriesOfStation(index), catalog.escapeNonAscii));
  }
  const bool escape = found != stations.end() && found->second.escapeNonAscii;
  return jsonReply(categoryJson(categoriesOfStation(index), escape));
}

std::vector<Category> FakeCms::Impl::categoriesOfStation(int index) const {
  auto found = stations.find(index);
  if (found != stations.end()) return found->second.rawReply ? std::vector<Category>{} : found->second.categories;
  std::vector<Category> categories = defaultCategories();
  // Station 0 turns id 1 into 101 and station 2 turns 64 into 364, so default ids clash neither
  // between stations nor with a site's own.
  for (Category& category : categories) category.id += 100 * (index + 1);
  return categories;
}

// Stations are addressed as stationUrl(i) gives them; a station whose whole
// reply was replaced lists no categories.
int FakeCms::Impl::stationAt(const std::string& url) const {
  const std::string prefix = scheme + "://127.0.0.1:" + std::to_string(port) + "/station/";
  if (url.rfind(prefix, 0) != 0) return -1;
  const std::string rest = url.substr(prefix.size());
  const std::size_t digits = rest.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string::npos || rest[digits] != '/' || digits > 9) return -1;
  return std::stoi(rest.substr(0, digits));
}

std::vector<Category> FakeCms::Impl::categoriesAt(const std::string& url) {
  const int index = stationAt(url);
  if (index < 0) return {};
  std::lock_guard<std::mutex> lock(stationMutex);
  return categoriesOfStation(index);
}

std::optional<StationCatalog> FakeCms::Impl::catalogAt(const std::string& url) {
  const int index = stationAt(url);
  if (index < 0) return std::nullopt;
  std::lock_guard<std::mutex> lock(stationMutex);
  auto found = stations.find(index);
  if (found == stations.end()) return std::nullopt;
  return found->second.catalog;
}

std::int64_t FakeCms::Impl::nowOf() const {
  const std::int64_t fixed = fixedNow.load();
  if (fixed != realClock) return fixed;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

FakeCms::FakeCms(FakeCmsOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->server = makeHttpServer(options.certificateFile, options.keyFile);
  impl_->scheme = options.certificateFile.empty() ? "http" : "https";
  const int threads = std::max(1, options.threads);
  impl_->server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // As a web server in front of a real CMS does (the library's own limit is 5
  // requests), so a client that keeps its connection gets to use it.
  impl_->server->set_keep_alive_max_count(100);
  // A reply goes out in two writes (head, body); without this the second
  // waits for the client's delayed acknowledgement of the first on a kept
  // connection. Web servers set it for the same reason.
  impl_->server->set_tcp_nodelay(true);
  impl_->server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    impl_->serve(request, response, {});
  });
  // A content-reader handler: the plain one refuses form bodies over 8 KiB.
  impl_->server->Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& reader) {
    std::string body;
    reader([&body](const char* data, std::size_t length) {
      body.append(data, length);
      return true;
    });
    impl_->serve(request, response, std::move(body));
  });

  // The library listens with a backlog of 5; a hundred sites connecting at
  // once overflow it and lose connections, so the socket is kept to widen it.
  socket_t listeningSocket = INVALID_SOCKET;
  impl_->server->set_socket_options([&listeningSocket](socket_t socket) {
    httplib::default_socket_options(socket);
    listeningSocket = socket;
  });
  if (options.port > 0) {
    if (!impl_->server->bind_to_port("127.0.0.1", options.port))
      throw std::runtime_error("fake CMS: cannot bind port " + std::to_string(options.port));
    impl_->port = options.port;
  } else {
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("fake CMS: cannot bind an ephemeral port");
  }

  if (listeningSocket != INVALID_SOCKET) ::listen(listeningSocket, SOMAXCONN);
  impl_->server->set_socket_options(httplib::default_socket_options);

  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::string host = impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->port);
  for (int k = 0; k < std::max(1, options.siteCount); ++k) {
    auto state = std::make_unique<FakeSite::State>();
    state->prefix = k == 0 ? "" : "/s" + std::to_string(k);
    state->baseUrl = host + state->prefix;
    state->password = randomHex(random, 12);
    state->categories = defaultCategories();
    state->defaultPages = options.collectionPages;
    state->delayMs = options.delayMs;
    state->stationCategories = [impl = impl_.get()](const std::string& url) { return impl->categoriesAt(url); };
    state->stationCatalog = [impl = impl_.get()](const std::string& url) { return impl->catalogAt(url); };
    state->now = [this] { return now(); };
    state->players = {{"dplayer", "DPlayer-H5播放器", "dplayer", "", ""},
                      {"videojs", "videojs-H5播放器", "videojs", "", ""},
                      {"iframe", "iframe外链数据", "iframe", "", ""},
                      {"link", "外链数据", "link", "", ""}};
    impl_->states.push_back(state.get());
    impl_->sites.push_back(std::unique_ptr<FakeSite>(new FakeSite(std::move(state))));
  }

  impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it.
  for (int i = 0; i < 5000 && !impl_->server->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waits again because the constructor gives up after its 5000 tries. The thread has to be joined
// before the members go: its handlers use the sites, and destroying a joinable std::thread ends
// the program.
FakeCms::~FakeCms() {
  for (int i = 0; i < 5000 && !impl_->server->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeCms::port() const { return impl_->port; }
int FakeCms::siteCount() const { return static_cast<int>(impl_->sites.size()); }
// at() throws std::out_of_range for a number without a site, as in the accessors below.
FakeSite& FakeCms::site(int k) { return *impl_->sites.at(k); }
std::string FakeCms::adminUrl(int k) const { return impl_->sites.at(k)->adminUrl(); }
std::string FakeCms::account(int k) const { return impl_->sites.at(k)->account(); }
std::string FakeCms::password(int k) const { return impl_->sites.at(k)->password(); }

// categoriesAt parses this form back, so change the two together. The station need not have been
// set up.
std::string FakeCms::stationUrl(int i) const {
  return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->port) + "/station/" + std::to_string(i) +
         "/api.php/provide/vod/?ac=list";
}

void FakeCms::setStationCategories(int i, std::vector<Category> categories, bool escapeNonAscii) {
  std::lock_guard<std::mutex> lock(impl_->stationMutex);
  StationSetting& setting = impl_->stations[i];
  setting.categories = std::move(categories);
  setting.escapeNonAscii = escapeNonAscii;
  setting.rawReply = false;
}

void FakeCms::setStationReply(int i, std::string body) {
  std::lock_guard<std::mutex> lock(impl_->stationMutex);
  StationSetting& setting = impl_->stations[i];
  setting.categories.clear();
  setting.rawReply = true;
  setting.body = std::move(body);
}

// A station's setting, made with its default categories the first time.
static StationSetting& settingOf(std::map<int, StationSetting>& stations, int i) {
  auto [found, made] = stations.try_emplace(i);
  if (made) {
    found->second.categories = FakeCms::defaultCategories();
    for (Category& category : found->second.categories) category.id += 100 * (i + 1);
  }
  return found->second;
}

void FakeCms::setStationCatalog(int i, StationCatalog catalog) {
  std::lock_guard<std::mutex> lock(impl_->stationMutex);
  StationSetting& setting = settingOf(impl_->stations, i);
  setting.rawReply = false;
  setting.catalog = std::move(catalog);
}

void FakeCms::setStationDown(int i, bool down) {
  std::lock_guard<std::mutex> lock(impl_->stationMutex);
  settingOf(impl_->stations, i).down = down;
}

// Returns a copy made under the lock, so the caller can read it while requests keep arriving.
std::vector<RecordedRequest> FakeCms::stationRequests() const {
  std::lock_guard<std::mutex> lock(impl_->stationMutex);
  return impl_->stationRecords;
}

void FakeCms::setNow(std::int64_t seconds) { impl_->fixedNow = seconds; }
void FakeCms::useRealClock() { impl_->fixedNow = Impl::realClock; }
std::int64_t FakeCms::now() const { return impl_->nowOf(); }

}  // namespace vexor::fake
