// The list API reader and the name comparison on arbitrary replies: a
// reply is read or refused with an error, never more videos than a page may
// hold, and every key is trimmed and not empty.
#include <cstdint>
#include <cstdlib>

#include "cms/vod_list.h"

using namespace vexor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  VodListPage page;
  Text error;
  const bool read = readVodListPage(reply, page, error);
  if (read != error.empty()) std::abort();
  if (page.videos.size() > static_cast<std::size_t>(maxItemsPerPage)) std::abort();
  for (const ListedVideo& video : page.videos) {
    if (video.key.empty() || video.key.front() == ' ' || video.key.back() == ' ') std::abort();
  }
  // The settings page's rules on the same bytes; applying them never throws.
  const NameRules rules = readNameRules(reply);
  for (const ListedVideo& video : page.videos) rules.siteKey(video.key);
  return 0;
}
