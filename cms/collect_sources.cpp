// Collection sources: listing, registering, collecting one page, and binding
// a station's categories to the site's.
#include <algorithm>

#include "cms/admin_requests.h"
#include "cms/failure_reason.h"
#include "http/http_request.h"
#include "http/http_request_inet.h"
#include "text/text_convert.h"
#include "text/json_document.h"
#include "text/regex_matcher.h"

namespace vexor {
namespace {

const Text& sourcePattern() {
  return GBK(R"(ac=list&cjflag=([0-9a-f]+)&cjurl=[^"]*"[^>]*title="进入资源库">【([^】]+)】(https?://[^<\s]+))");
}

const CollectSource* findByUrl(const std::vector<CollectSource>& sources, const Text& url) {
  for (const CollectSource& source : sources)
    if (source.url == url) return &source;
  return nullptr;
}

std::vector<CategoryBinding> parseRules(const Text& rules) {
  std::vector<CategoryBinding> bindings;
  for (const Text& line : splitText(rules, "\r\n")) {
    const std::vector<Text> pieces = splitText(line, "=");
    if (pieces.size() < 2) continue;
    bindings.push_back({pieces[0], 0, pieces[1], 0});
  }
  return bindings;
}

// The number of entries of the "class" list; 0 when there is none.
int categoryCount(const JsonDocument& document) {
  return document.getText("class").empty() ? 0 : document.getCount("class");
}

// Gives each category of a "class" list to the first binding whose name on
// that side matches. Names are compared decoded, since many interfaces write
// every non-ASCII character as an escape; a name that cannot be decoded into
// GBK matches no binding.
void takeIds(const JsonDocument& document, std::vector<CategoryBinding>& bindings,
             Text CategoryBinding::*name, int CategoryBinding::*id) {
  const int count = categoryCount(document);
  for (int i = 0; i < count; ++i) {
    const Text item = "class[" + std::to_string(i) + "]";
    const std::optional<Text> categoryName = document.getDecodedText(item + ".type_name");
    if (!categoryName) continue;
    for (CategoryBinding& binding : bindings) {
      if (binding.*name == *categoryName) {
        binding.*id = textToInt(document.getText(item + ".type_id"));
        break;
      }
    }
  }
}

// The station's categories that none of the posted ids covers, by name in the
// station's order; a name that cannot be decoded is given as written.
std::vector<Text> unboundCategories(const JsonDocument& station, const std::vector<int>& postedIds) {
  std::vector<Text> names;
  const int count = categoryCount(station);
  for (int i = 0; i < count; ++i) {
    const Text item = "class[" + std::to_string(i) + "]";
    const int id = textToInt(station.getText(item + ".type_id"));
    if (id != 0 && std::find(postedIds.begin(), postedIds.end(), id) != postedIds.end()) continue;
    names.push_back(station.getDecodedText(item + ".type_name").value_or(station.getText(item + ".type_name")));
  }
  return names;
}

Text readDecoded(const Text& url, Text* cookies, ConnectionKeeper* connections,
                 const CmsAdminClient* gatedBy = nullptr) {
  HttpRequest request;
  request.url = url;
  request.cookies = cookies;
  request.connections = connections;
  if (gatedBy) {
    request.serverUser = gatedBy->gateUser;
    request.serverPassword = gatedBy->gatePassword;
  }
  return admin::decoded(httpRequest(request));
}

// The registered source at `url` (of `sources`, read here); null with the
// error text when the listing fails or the address is not registered.
const CollectSource* registeredSource(CmsAdminClient& client, const Text& url,
                                      std::vector<CollectSource>& sources, Text& errorText) {
  if (client.listCollectSources(sources, errorText) < 0) return nullptr;
  const CollectSource* source = findByUrl(sources, url);
  errorText = source ? Text() : GBK("资源站接口不存在！");
  return source;
}

// A collection page of the admin, through the second engine, as GBK text;
// empty with the error text unless it is a valid page.
Text collectionPage(CmsAdminClient& client, const Text& query, Text& errorText) {
  InetRequest request;
  request.url = client.baseUrl + "/admin/collect/api.html?" + query;
  request.cookies = &client.cookies;
  request.connections = &client.connections;
  request.serverUser = client.gateUser;
  request.serverPassword = client.gatePassword;
  const Bytes reply = httpRequestInet(request);
  const Text text = isUtf8(reply) ? utf8ToText(reply) : Text(reply);
  if (text.empty() || !containsText(text, "location.href")) {
    errorText = GBK("采集返回数据无效！");
    return {};
  }
  // A refused collection also redirects; its error paragraph tells it apart
  // from a page with more to come, which would otherwise be paged forever.
  Text message;
  if (errorParagraph(text, message)) {
    errorText = GBK("采集返回数据无效！") + message;
    return {};
  }
  return text;
}

}  // namespace

int CmsAdminClient::listCollectSources(std::vector<CollectSource>& sourceList, Text& errorText) {
  errorText.clear();
  sourceList.clear();
  const Text reply = admin::adminGet(*this, "/admin/collect/index.html");
  if (reply.empty()) {
    errorText = GBK("获取资源接口，返回数据为空！");
    return -1;
  }
  RegexMatcher matcher;
  matcher.execute(sourcePattern(), reply);
  for (int i = 1; i <= matcher.matchCount(); ++i)
    sourceList.push_back({matcher.subMatch(i, 2), matcher.subMatch(i, 3), matcher.subMatch(i, 1)});
  return static_cast<int>(sourceList.size());
}

bool CmsAdminClient::addCollectSource(const Text& name, const Text& url, Text& errorText) {
  std::vector<CollectSource> existing;
  if (listCollectSources(existing, errorText) < 0) return false;
  for (const CollectSource& source : existing) {
    if (source.name == name || source.url == url) {
      errorText = GBK("接口已存在！");
      return false;
    }
  }
  Text token;
  if (!admin::readFormToken(*this, "/admin/collect/info.html", token)) {
    errorText = GBK("提交数据token无效（空）！");
    return false;
  }
  const Text body = "collect_id=&__token__=" + token + "&collect_name=" + urlEncode(name) +
                    "&collect_url=" + urlEncode(url) +
                    "&collect_param=&collect_type=2&collect_mid=1&collect_opt=0&collect_filter=0"
                    "&collect_filter_from=";
  const Text cookiesSent = cookies;
  const Text reply = admin::decoded(admin::adminPost(*this, "/admin/collect/info.html", body, admin::ajaxHeader));
  // The CMS expects the form to be opened again after a save.
  admin::adminGet(*this, "/admin/collect/info.html");
  if (containsText(reply, GBK("保存成功"))) return true;
  errorText = admin::refusalReason(*this, reply, token, cookiesSent);
  return false;
}

int CmsAdminClient::runCollection(const Text& sourceUrl, int range, int page, Text& errorText,
                                  CollectionPage* report) {
  return runCollectionHours(sourceUrl, rangeHours(range), page, errorText, report);
}

int CmsAdminClient::runCollectionHours(const Text& sourceUrl, int hours, int page,
                                       Text& errorText, CollectionPage* report) {
  errorText.clear();
  if (sourceUrl.empty()) {
    errorText = GBK("资源站采集地址为空！");
    return -1;
  }
  std::vector<CollectSource> sources;
  const CollectSource* source = registeredSource(*this, sourceUrl, sources, errorText);
  if (!source) return -1;
  const Text text = collectionPage(*this,
                                   "ac=cj&cjflag=" + source->flag + "&cjurl=" + urlEncode(sourceUrl) +
                                       hoursParameter(hours) +
                                       "&t=&ids=&wd=&type=2&mid=1&opt=0&filter=0&filter_from=&param=&page=" +
                                       std::to_string(page),
                                   errorText);
  if (text.empty()) return -1;
  if (report) *report = readCollectionPage(text);
  return containsText(text, GBK("数据采集完成。")) ? 0 : 1;
}

bool CmsAdminClient::bindCategories(const Text& stationUrl, const Text& rules, Text& errorText,
                                    std::vector<Text>* unbound) {
  errorText.clear();
  if (unbound) unbound->clear();
  const Text root = siteRootOf(baseUrl);
  std::vector<CategoryBinding> bindings = parseRules(rules);

  const Text local = readDecoded(root + "/api.php/provide/vod/?ac=list", &cookies, &connections, this);
  if (local == "closed") {
    errorText = GBK("API未开启！返回状态：") + local;
    return false;
  }
  if (containsText(local, GBK("站点暂时关闭"))) {
    errorText = GBK("站点暂时关闭！返回状态：") + local;
    return false;
  }
  JsonDocument document;
  if (document.parse(local) != 0) {
    errorText = GBK("JSON文本错误！");
    return false;
  }
  takeIds(document, bindings, &CategoryBinding::localName, &CategoryBinding::localId);

  // Read once per run from another server: a connection of its own, which
  // leaves the one kept to the site open.
  const Text remote = readDecoded(stationUrl, nullptr, nullptr);
  if (remote.empty()) {
    errorText = GBK("远程资源站返回数据为空！");
    return false;
  }
  if (document.parse(remote) != 0) {
    errorText = GBK("JSON文本错误！");
    return false;
  }
  takeIds(document, bindings, &CategoryBinding::remoteName, &CategoryBinding::remoteId);
  const bool stationListsCategories = categoryCount(document) > 0;

  std::vector<CollectSource> sources;
  listCollectSources(sources, errorText);
  const CollectSource* source = findByUrl(sources, stationUrl);
  if (!source) {
    errorText = GBK("资源站接口不存在！");
    return false;
  }
  std::vector<int> postedIds;
  for (const CategoryBinding& binding : bindings) {
    if (binding.localId == 0 || binding.remoteId == 0) continue;
    const Text body = "col=" + source->flag + "_" + std::to_string(binding.remoteId) +
                      "&ids=1&val=" + std::to_string(binding.localId);
    // Examined only for the CSRF guard's refusal: otherwise the CMS's answer
    // to a binding says nothing the run uses. A binding sets one value, so it
    // may go out on the kept connection.
    const Text reply =
        admin::decoded(admin::adminPost(*this, "/admin/collect/bind.html", body, admin::formHeaders, true));
    if (isCsrfRefusal(reply)) {
      errorText = admin::csrfRefusalReason();
      return false;
    }
    postedIds.push_back(binding.remoteId);
  }
  if (unbound) *unbound = unboundCategories(document, postedIds);
  // The CMS skips every video of an unbound category, so a station whose
  // categories all stayed unbound would collect nothing: not a success.
  if (postedIds.empty() && stationListsCategories) {
    errorText = GBK("没有匹配的分类，未绑定任何分类");
    return false;
  }
  return true;
}

bool CmsAdminClient::listBoundTypes(const Text& sourceUrl, std::vector<int>& boundTypeIds,
                                    Text& errorText) {
  boundTypeIds.clear();
  std::vector<CollectSource> sources;
  const CollectSource* source = registeredSource(*this, sourceUrl, sources, errorText);
  if (!source) return false;
  const Text page = admin::decoded(admin::adminGet(
      *this, "/admin/collect/api.html?ac=list&cjflag=" + source->flag + "&cjurl=" + urlEncode(sourceUrl) +
                 "&h=&t=&ids=&wd=&type=2&mid=1&param="));
  Text message;
  if (errorParagraph(page, message)) {
    errorText = GBK("采集列表页：") + message;
    return false;
  }
  // Every category of the station links its binding as id="FLAG_TYPE"; a
  // bound one shows the site's category in red.
  if (!containsText(page, "select_type")) {
    errorText = GBK("采集列表页无效！");
    return false;
  }
  RegexMatcher matcher;
  matcher.execute("id=\"" + source->flag + "_([0-9]+)\"[^>]*>\\s*(<span class=\"red\">)?", page);
  for (int i = 1; i <= matcher.matchCount(); ++i)
    if (!matcher.subMatch(i, 2).empty()) boundTypeIds.push_back(textToInt(matcher.subMatch(i, 1)));
  return true;
}

NameRules CmsAdminClient::nameRules() {
  return readNameRules(admin::decoded(admin::adminGet(*this, "/admin/system/configcollect.html")));
}

bool CmsAdminClient::collectByIds(const Text& sourceUrl, const std::vector<int>& ids,
                                  std::vector<CollectedVideo>& videos, Text& errorText) {
  videos.clear();
  std::vector<CollectSource> sources;
  const CollectSource* source = registeredSource(*this, sourceUrl, sources, errorText);
  if (!source) return false;
  Text idList;
  for (int id : ids) idList += (idList.empty() ? "" : ",") + std::to_string(id);
  const Text text = collectionPage(*this,
                                   "ac=cjsel&cjflag=" + source->flag + "&cjurl=" + urlEncode(sourceUrl) +
                                       "&h=&t=&ids=" + idList +
                                       "&wd=&type=2&mid=1&opt=0&filter=0&filter_from=&param=&page=1",
                                   errorText);
  if (text.empty()) return false;
  videos = readCollectedVideos(text);
  return true;
}

}  // namespace vexor
