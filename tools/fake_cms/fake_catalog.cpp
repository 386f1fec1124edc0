// Stations that publish videos, and the library of videos a site holds:
// the list APIs of both, and collection from such a station.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <chrono>

#include "fake_internal.h"

namespace vexor::fake {
namespace {

std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

bool positiveNumber(const std::string& text, long long& value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoll(text);
  return value > 0;
}

std::string timeText(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> clock{at - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", int(date.year()), unsigned(date.month()),
                unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                int(clock.seconds().count()));
  return text;
}

// The name as the CMS keeps it: trimmed, &amp; decoded.
std::string keptName(const std::string& name) {
  std::string text = name;
  for (std::size_t at = text.find("&amp;"); at != std::string::npos; at = text.find("&amp;", at + 1))
    text.replace(at, 5, "&");
  const std::size_t from = text.find_first_not_of(" \t\r\n");
  if (from == std::string::npos) return {};
  return text.substr(from, text.find_last_not_of(" \t\r\n") - from + 1);
}

Reply htmlReply(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

std::string catalogPage(const std::string& title, const std::string& content) {
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
         "</title>\n</head>\n<body>\n" + content + "\n</body>\n</html>\n";
}

}  // namespace

std::vector<StationVideo> pickVideos(const std::vector<StationVideo>& videos, const RecordedRequest& request,
                                     std::int64_t now) {
  long long hours = 0;
  const bool windowed = positiveNumber(request.param("h"), hours);
  // PHP decodes the query once, the CMS's input filter once more.
  const std::string wd = percentDecoded(request.param("wd"));
  std::vector<int> ids;
  const std::string idList = request.param("ids");
  for (std::size_t at = 0; at < idList.size();) {
    std::size_t end = idList.find(',', at);
    if (end == std::string::npos) end = idList.size();
    long long id = 0;
    if (positiveNumber(idList.substr(at, end - at), id)) ids.push_back(static_cast<int>(id));
    at = end + 1;
  }
  // As the CMS: from h hours ago to the start of tomorrow (here by UTC days).
  const std::int64_t tomorrow = (now / 86400 + 1) * 86400;
  std::vector<StationVideo> picked;
  for (const StationVideo& video : videos) {
    if (windowed && (video.time <= now - hours * 3600 || video.time >= tomorrow)) continue;
    if (!wd.empty() && video.name.find(wd) == std::string::npos) continue;
    if (!idList.empty() && std::find(ids.begin(), ids.end(), video.id) == ids.end()) continue;
    picked.push_back(video);
  }
  std::stable_sort(picked.begin(), picked.end(),
                   [](const StationVideo& a, const StationVideo& b) { return a.time > b.time; });
  return picked;
}

int listPage(const RecordedRequest& request) {
  long long page = 1;
  return positiveNumber(request.param("pg"), page) ? static_cast<int>(page) : 1;
}

int listPageSize(const RecordedRequest& request, int ownSize, bool takesPageSize) {
  long long size = 0;
  if (takesPageSize && positiveNumber(request.param("pagesize"), size)) return static_cast<int>(std::min(size, 100LL));
  return std::max(1, ownSize);
}

std::string listJson(const std::vector<StationVideo>& videos, int page, int pageSize,
                     const std::vector<Category>& categories, bool escapeNonAscii) {
  const int total = static_cast<int>(videos.size());
  const int pages = std::max(1, (total + pageSize - 1) / pageSize);
  std::string out = "{\"code\":1,\"msg\":\"数据列表\",\"page\":" + std::to_string(page) +
                    ",\"pagecount\":" + std::to_string(pages) + ",\"limit\":\"" + std::to_string(pageSize) +
                    "\",\"total\":" + std::to_string(total) + ",\"list\":[";
  const std::size_t first = static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(pageSize);
  for (std::size_t at = first; at < videos.size() && at < first + static_cast<std::size_t>(pageSize); ++at) {
    const StationVideo& video = videos[at];
    if (at > first) out += ',';
    std::string typeName;
    for (const Category& category : categories)
      if (category.id == video.typeId) typeName = category.name;
    out += "{\"vod_id\":" + std::to_string(video.id) + ",\"vod_name\":";
    appendJsonString(out, video.name, escapeNonAscii);
    out += ",\"type_id\":" + std::to_string(video.typeId) + ",\"type_name\":";
    appendJsonString(out, typeName, escapeNonAscii);
    out += ",\"vod_en\":\"\",\"vod_time\":\"" + timeText(video.time) +
           "\",\"vod_remarks\":\"\",\"vod_play_from\":\"dplayer\"}";
  }
  out += "],";
  appendClassList(out, categories, escapeNonAscii);
  return out + "}";
}

Reply FakeSite::State::libraryList(const RecordedRequest& request) {
  const std::int64_t at = now();
  if (apiCacheSeconds > 0) {
    auto cached = apiCache.find(request.query);
    if (cached != apiCache.end() && at - cached->second.first < apiCacheSeconds)
      return jsonReply(cached->second.second);
  }
  std::vector<StationVideo> videos;
  int id = 0;
  for (const LibraryVideo& video : library) {
    ++id;
    if (!apiTypeFilter.empty() &&
        std::find(apiTypeFilter.begin(), apiTypeFilter.end(), video.typeId) == apiTypeFilter.end())
      continue;
    videos.push_back({id, video.name, video.typeId, video.time});
  }
  const std::vector<StationVideo> picked = pickVideos(videos, request, at);
  const int page = listPage(request);
  const int pageSize = listPageSize(request, 20, true);
  std::string body = listJson(picked, page, pageSize, categories, escapeCategoryNames);
  // The video right after this page is updated meanwhile: it goes to the top.
  const std::size_t next = static_cast<std::size_t>(page) * static_cast<std::size_t>(pageSize);
  if (listShifting && next < picked.size()) {
    for (LibraryVideo& video : library)
      if (video.name == picked[next].name) video.time = at + ++shifts;
  }
  if (apiCacheSeconds > 0) apiCache[request.query] = {at, body};
  return jsonReply(std::move(body));
}

Reply FakeSite::State::collectionListPage(const std::string& flag, const std::string& url) {
  std::string content = "<div class=\"mb10\">\n<a href=\"javascript:;\" data-id=\"\" class=\"select_type red\">全部资源</a>\n";
  const std::vector<Category> types = stationCategories ? stationCategories(url) : std::vector<Category>{};
  for (const Category& type : types) {
    content += "<div class=\"layui-input-inline w150 m5\">\n<a href=\"javascript:;\" data-id=\"" +
               std::to_string(type.id) + "\" class=\"select_type\">" + type.name + "</a>\n<a id=\"" + flag + "_" +
               std::to_string(type.id) + "\" data-href=\"" + prefix + "/admin.php/admin/index/select.html?tab=vod&col=" +
               flag + "_" + std::to_string(type.id) + "\" class=\"j-select\" >\n";
    std::string local;
    for (const Bind& bind : binds)
      if (bind.col == flag + "_" + std::to_string(type.id)) local = bind.val;
    content += local.empty() ? "[绑定]\n" : "<span class=\"red\">[" + local + "]</span>\n";
    content += "</a>\n</div>\n";
  }
  return htmlReply(catalogPage("资源采集", content + "</div>"));
}

Reply FakeSite::State::collectSettingsPage() const {
  std::string lines = nameWords;
  for (char& c : lines)
    if (c == '#') c = '\r';
  const std::string on = nameWords.empty() ? "" : " checked";
  return htmlReply(catalogPage(
      "采集参数配置",
      "<input type=\"radio\" name=\"collect[vod][psename]\" value=\"0\" title=\"关闭\" " +
          std::string(nameWords.empty() ? "checked" : "") +
          ">\n<input type=\"radio\" name=\"collect[vod][psename]\" value=\"1\" title=\"开启\"" + on +
          ">\n<textarea name=\"collect[vod][namewords]\" class=\"layui-textarea\">" + lines + "</textarea>"));
}

std::string FakeSite::State::renamed(const std::string& name) const {
  std::string text = name;
  std::size_t from = 0;
  while (from < nameWords.size()) {
    std::size_t end = nameWords.find('#', from);
    if (end == std::string::npos) end = nameWords.size();
    const std::string pair = nameWords.substr(from, end - from);
    const std::size_t equals = pair.find('=');
    if (equals != std::string::npos && equals > 0) {
      const std::string a = pair.substr(0, equals), b = pair.substr(equals + 1);
      for (std::size_t at = text.find(a); at != std::string::npos; at = text.find(a, at + b.size()))
        text.replace(at, a.size(), b);
    }
    from = end + 1;
  }
  return text;
}

std::string FakeSite::State::catalogLine(int line, const std::string& flag, const StationVideo& video,
                                         CollectionTally& tally) {
  const std::string name = renamed(keptName(video.name));
  const std::string head = std::to_string(line) + "、" + name + " <font color='";
  std::string local;
  for (const Bind& bind : binds)
    if (bind.col == flag + "_" + std::to_string(video.typeId)) local = bind.val;
  if (local.empty()) {
    ++tally.skipped;
    ++tally.unbound;
    return head + "red'>分类未绑定，跳过err</font><br>\n";
  }
  if (auto drop = drops.find(video.id); drop != drops.end() && drop->second != 0) {
    if (drop->second > 0) --drop->second;
    ++tally.added;
    return head + "green'>新加入库，成功ok。</font><br>\n";
  }
  auto held = std::find_if(library.begin(), library.end(), [&](const LibraryVideo& v) { return v.name == name; });
  if (held == library.end()) {
    library.push_back({name, std::atoi(local.c_str()), now()});
    videosAdded.push_back(name);
    ++tally.added;
    return head + "green'>新加入库，成功ok。</font><br>\n";
  }
  if (held->time >= video.time) {
    ++tally.unchanged;
    return head + "red'>无需更新。</font><br>\n";
  }
  held->time = now();
  ++tally.updated;
  return head + "green'>播放组(dplayer)，更新ok。</font><br>\n";
}

Reply FakeSite::State::collectCatalog(const RecordedRequest& request, const std::string& flag,
                                      const std::string& url, const StationCatalog& catalog) {
  const std::vector<StationVideo> listed = pickVideos(catalog.videos, request, now());
  const int pageSize = std::max(1, catalog.pageSize);
  const bool selected = request.param("ac") == "cjsel";
  const int pages = selected ? 1 : std::max<int>(1, (static_cast<int>(listed.size()) + pageSize - 1) / pageSize);
  const int pageAsked = selected ? 1 : std::max(1, std::atoi(request.param("page").c_str()));
  std::string content = collectionHead(pageAsked, pages, url);
  CollectionTally& tally = tallyByUrl[url];
  const std::size_t first = static_cast<std::size_t>(pageAsked - 1) * static_cast<std::size_t>(pageSize);
  for (std::size_t at = first; at < listed.size() && at < first + static_cast<std::size_t>(pageSize); ++at)
    content += catalogLine(static_cast<int>(at - first) + 1, flag, listed[at], tally);
  return htmlReply(catalogPage("资源采集", content + collectionEnd(flag, pageAsked, pageAsked >= pages)));
}

void FakeSite::addLibraryVideo(LibraryVideo video) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->library.push_back(std::move(video));
}

void FakeSite::removeLibraryVideo(const std::string& name) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::erase_if(state_->library, [&](const LibraryVideo& video) { return video.name == name; });
}

std::vector<LibraryVideo> FakeSite::library() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->library;
}

void FakeSite::dropFromCollection(int stationVideoId, int times) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->drops[stationVideoId] = times;
}

void FakeSite::addBind(const std::string& col, const std::string& val) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->binds.push_back({col, "1", val});
}

void FakeSite::setNameWords(const std::string& words) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->nameWords = words;
}

void FakeSite::setListShifting(bool on) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->listShifting = on;
}

void FakeSite::setApiTypeFilter(std::vector<int> typeIds) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->apiTypeFilter = std::move(typeIds);
}

void FakeSite::setApiCacheSeconds(int seconds) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->apiCacheSeconds = seconds;
  state_->apiCache.clear();
}

}  // namespace vexor::fake
