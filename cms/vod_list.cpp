#include "cms/vod_list.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <unordered_set>

#include "cms/admin_requests.h"
#include "http/http_request.h"
#include "text/json_document.h"
#include "text/regex_matcher.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

// '&', '<', '>' and ';' lie below 0x40, so they are never the second byte of
// a GBK character and the name can be walked bytewise.
bool decodeEntity(std::string_view entity, Text& out) {
  static const std::pair<std::string_view, std::string_view> named[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  for (const auto& [name, text] : named) {
    if (entity == name) {
      out += text;
      return true;
    }
  }
  if (entity.size() < 2 || entity[0] != '#') return false;
  const bool hex = entity[1] == 'x' || entity[1] == 'X';
  const std::string_view digits = entity.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 7) return false;
  unsigned long code = 0;
  for (char c : digits) {
    int value;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (hex && c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') value = c - 'A' + 10;
    else return false;
    code = code * (hex ? 16 : 10) + static_cast<unsigned long>(value);
  }
  if (code == 0 || code > 0x10FFFF) return false;
  // The JSON reader's escape decoding knows GBK's repertoire; a character
  // GBK cannot hold keeps its entity.
  char escape[16];
  if (code > 0xFFFF) {
    const unsigned long v = code - 0x10000;
    std::snprintf(escape, sizeof escape, "\\u%04lx\\u%04lx", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
  } else {
    std::snprintf(escape, sizeof escape, "\\u%04lx", code);
  }
  const std::optional<Text> decoded = decodeJsonString(escape);
  if (!decoded) return false;
  out += *decoded;
  return true;
}

Text decodeEntities(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '&') {
      const std::size_t end = text.find(';', at + 1);
      if (end != std::string_view::npos && end - at <= 10 && decodeEntity(text.substr(at + 1, end - at - 1), out)) {
        at = end + 1;
        continue;
      }
    }
    out += text[at++];
  }
  return out;
}

Text stripTags(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '<') {
      const std::size_t end = text.find('>', at);
      if (end == std::string_view::npos) break;
      at = end + 1;
      continue;
    }
    out += text[at++];
  }
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v'; }

// PHP's trim and the full-width space, until neither finds anything.
Text trimAll(Text text) {
  for (;;) {
    std::size_t from = 0, to = text.size();
    while (from < to && isBlank(text[from])) ++from;
    while (to > from && isBlank(text[to - 1])) --to;
    Text trimmed = trimText(std::string_view(text).substr(from, to - from));
    if (trimmed.size() == text.size()) return trimmed;
    text = std::move(trimmed);
  }
}

// The longest piece of the key free of the characters a site may keep as
// entities: the lookup asks for that piece and compares whole keys after.
Text searchPiece(const Text& key) {
  std::string_view best;
  std::size_t from = 0;
  for (std::size_t at = 0; at <= key.size(); ++at) {
    const bool cut = at == key.size() || key[at] == '&' || key[at] == '<' || key[at] == '>' ||
                     key[at] == '"' || key[at] == '\'';
    if (!cut) {
      if (static_cast<unsigned char>(key[at]) >= 0x80) ++at;  // never cut inside a character
      continue;
    }
    const std::string_view piece = std::string_view(key).substr(from, at - from);
    if (piece.size() > best.size()) best = piece;
    from = at + 1;
  }
  const Text piece = trimAll(Text(best));
  return piece.empty() ? key : piece;
}

Text cacheBypass() {
  static std::atomic<unsigned> counter{0};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return "&_=" + std::to_string(ms) + "-" + std::to_string(counter++);
}

}  // namespace

Text nameKey(std::string_view name) {
  // A site may keep a name escaped once more than its station sent it, and
  // a tag's removal may join an entity: rounds until nothing changes. Each
  // round that changes the name shortens it; eight are more than any real
  // name needs, and bound what a hostile one costs.
  Text text(name);
  for (int round = 0; round < 8; ++round) {
    Text next = trimAll(stripTags(decodeEntities(text)));
    if (next == text) break;
    text = std::move(next);
  }
  return text;
}

Text NameRules::siteKey(std::string_view key) const {
  Text name(key);
  for (const auto& [from, to] : replacements)
    if (!from.empty()) name = replaceAll(name, from, to);
  return nameKey(name);
}

NameRules readNameRules(std::string_view settingsPage) {
  NameRules rules;
  RegexMatcher on;
  on.execute(R"re(name="collect\[vod\]\[psename\]"\s+value="1"[^>]*checked)re", settingsPage);
  if (on.matchCount() == 0) return rules;
  RegexMatcher words;
  words.execute(R"re(name="collect\[vod\]\[namewords\]"[^>]*>([^<]*)</textarea>)re", settingsPage);
  if (words.matchCount() == 0) return rules;
  // The page shows the "#"-separated pairs one a line.
  Text text = words.subMatch(1, 1);
  for (char& c : text)
    if (c == '\r' || c == '\n') c = '#';
  for (const Text& pair : splitText(text, "#")) {
    const int equals = findText(pair, "=");
    if (equals < 1) continue;
    rules.replacements.emplace_back(nameKey(pair.substr(0, equals - 1)), nameKey(pair.substr(equals)));
  }
  return rules;
}

bool readVodListPage(std::string_view reply, VodListPage& page, Text& error) {
  page = {};
  error.clear();
  if (reply.size() > maxListReplyBytes) {
    error = GBK("列表返回数据过大（") + std::to_string(reply.size() >> 20) + GBK("MB）");
    return false;
  }
  const std::string_view trimmed = trimmedView(reply);
  if (trimmed == "closed") {
    error = GBK("API未开启！请在后台 内容接入-开放api配置 开启视频接口");
    return false;
  }
  if (containsText(reply, GBK("站点暂时关闭"))) {
    error = GBK("站点暂时关闭！");
    return false;
  }
  if (trimmed.empty()) {
    error = GBK("返回数据为空");
    return false;
  }
  JsonDocument document;
  if (document.parse(reply) != 0) {
    error = GBK("JSON文本错误！");
    return false;
  }
  // An array (or object) "list"; anything else is not a list reply.
  const Text listValue = document.getText("list");
  if (listValue.empty() || (listValue[0] != '[' && listValue[0] != '{')) {
    error = GBK("JSON文本错误！");
    return false;
  }
  const int count = document.getCount("list");
  if (count > maxItemsPerPage) {
    error = GBK("列表一页超过") + std::to_string(maxItemsPerPage) + GBK("条");
    return false;
  }
  page.page = textToInt(document.getText("page"));
  page.pageCount = textToInt(document.getText("pagecount"));
  page.limit = textToInt(document.getText("limit"));
  page.total = textToInt(document.getText("total"));
  page.videos.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const Text item = "list[" + std::to_string(i) + "]";
    ListedVideo video;
    video.id = textToInt(document.getText(item + ".vod_id"));
    video.typeId = textToInt(document.getText(item + ".type_id"));
    // A name that cannot be decoded is kept as written: it still compares
    // with itself on both sides.
    video.name = document.getDecodedText(item + ".vod_name").value_or(document.getText(item + ".vod_name"));
    video.key = nameKey(video.name);
    if (video.key.empty()) continue;
    page.videos.push_back(std::move(video));
  }
  return true;
}

VodListReader::VodListReader(Text listUrl, bool bypassCache)
    : listUrl_(std::move(listUrl)), bypassCache_(bypassCache) {}

bool VodListReader::readPage(const Text& query, VodListPage& page, Text& error) {
  HttpRequest request;
  request.url = listUrl_ + (listUrl_.find('?') == Text::npos ? "?" : "&") + query +
                (bypassCache_ ? cacheBypass() : Text());
  request.cookies = cookies;
  request.connections = connections;
  request.serverUser = gateUser;
  request.serverPassword = gatePassword;
  ++requests_;
  HttpReply reply;
  const Text body = admin::decoded(httpRequest(request, &reply));
  if (body.empty()) {
    error = GBK("无响应");
    if (!reply.status.empty() && reply.status.rfind("200", 0) != 0) error += GBK("（") + reply.status + GBK("）");
    return false;
  }
  return readVodListPage(body, page, error);
}

bool VodListReader::readWindow(int hours, VodListing& listing, Text& error,
                               const std::function<bool()>& stopped) {
  listing = {};
  error.clear();
  std::unordered_set<int> seenIds;
  std::unordered_set<Text> seenKeys;  // videos listed without an id
  const Text window = "ac=list&h=" + (hours > 0 ? std::to_string(hours) : Text()) +
                      "&pagesize=" + std::to_string(listPageSize) + "&pg=";
  for (int pg = 1;; ++pg) {
    if (pg > 1 && stopped && stopped()) {
      listing.stopped = true;
      return true;
    }
    VodListPage page;
    if (!readPage(window + std::to_string(pg), page, error)) {
      if (pg > 1) error = GBK("第") + std::to_string(pg) + GBK("页：") + error;
      return false;
    }
    ++listing.pagesRead;
    if (pg == 1) listing.pageSize = page.limit > 0 ? page.limit : static_cast<int>(page.videos.size());
    if (page.pageCount > maxListPages) {
      error = GBK("列表有") + std::to_string(page.pageCount) + GBK("页，超过上限") +
              std::to_string(maxListPages) + GBK("页");
      return false;
    }
    for (ListedVideo& video : page.videos) {
      const bool fresh = video.id > 0 ? seenIds.insert(video.id).second : seenKeys.insert(video.key).second;
      if (fresh) listing.videos.push_back(std::move(video));
    }
    if (static_cast<int>(listing.videos.size()) > maxListedVideos) {
      error = GBK("列表超过") + std::to_string(maxListedVideos) + GBK("条");
      return false;
    }
    // A page past the end lists nothing; the count may change while the list is read.
    if (page.videos.empty() || pg >= page.pageCount) return true;
  }
}

int VodListReader::ownPageSize(Text& error) {
  VodListPage page;
  // The shortest window: only the page's head is wanted.
  if (!readPage("ac=list&h=1&pg=1", page, error)) return 0;
  return page.limit;
}

bool VodListReader::findByName(const Text& name, bool& found, Text& error, bool* tooMany) {
  found = false;
  error.clear();
  if (tooMany) *tooMany = false;
  const Text key = nameKey(name);
  // The CMS URL-decodes its parameters once more after PHP has, so the name
  // goes encoded twice.
  const Text query = "ac=list&wd=" + urlEncode(urlEncode(searchPiece(key))) + "&pagesize=" +
                     std::to_string(listPageSize) + "&pg=";
  for (int pg = 1; pg <= maxFindPages; ++pg) {
    VodListPage page;
    if (!readPage(query + std::to_string(pg), page, error)) return false;
    for (const ListedVideo& video : page.videos) {
      if (video.key == key) {
        found = true;
        return true;
      }
    }
    if (page.videos.empty() || pg >= page.pageCount) return true;
  }
  if (tooMany) {
    *tooMany = true;
    return true;
  }
  error = GBK("按名称查找【") + name + GBK("】结果超过") + std::to_string(maxFindPages) + GBK("页");
  return false;
}

}  // namespace vexor
