// One signed-in session with a CMS administration back end.
#pragma once

#include <functional>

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

bool isUtf8(std::string_view bytes);
Text rangeParameter(int range);
Text siteRootOf(std::string_view baseUrl);

class CmsAdminClient {
 public:
  Text baseUrl;
  Text cookies;
  int signedIn = 0;

  bool login(const Text& address, const Text& account, const Text& password);
  // Stops between pages when `cancelled` says so, and after maxSyncPages.
  bool syncImages(Text& errorText, const std::function<bool()>& cancelled = {});
  bool clearCache();
  int listCollectSources(std::vector<CollectSource>& sourceList, Text& errorText);
  bool addCollectSource(const Text& name, const Text& url, Text& errorText);
  int listPlayers(std::vector<Text>& codes);
  bool addPlayer(const Text& code, const Text& name, const Text& script, Text& errorText);
  int runCollection(const Text& sourceUrl, int range, int page, Text& errorText);
  bool executeSql(const Text& sql, Text& errorText);
  bool bindCategories(const Text& stationUrl, const Text& rules, Text& errorText);

  static constexpr int maxSyncPages = 10000;
};

}  // namespace vexor
