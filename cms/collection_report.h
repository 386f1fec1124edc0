// What one collection page says it did: the page position the CMS prints at
// its top and one outcome per video line. The run's result never depends on
// these counts; they are read for the operator's summary only.
#pragma once

#include <string_view>
#include <vector>

#include "text/gbk_text.h"

namespace vexor {

// Videos by the CMS's outcome. `unbound` is the part of `skipped` that the CMS
// skipped because the video's category has no binding.
struct CollectionCounts {
  int added = 0;
  int updated = 0;
  int unchanged = 0;
  int skipped = 0;
  int unbound = 0;

  // Saturating: counts summed over many pages never wrap.
  CollectionCounts& operator+=(const CollectionCounts& other);
  bool operator==(const CollectionCounts&) const = default;
};

struct CollectionPage {
  int page = 0;       // P of "P/N"; 0 when the page did not say
  int pageCount = 0;  // N; 0 when the page did not say
  CollectionCounts counts;
};

// Reads a collection page (GBK text). Whatever the layout, the result holds
// what could be read, possibly nothing: a page number of more than nine
// digits is taken as unknown, a video line without an outcome the reader
// knows is not counted.
CollectionPage readCollectionPage(std::string_view page);

// What the CMS said it did with one video of a collection page.
enum class VideoResult { added, updated, unchanged, skipped, unbound, unknown };
struct CollectedVideo {
  Text name;     // as the page shows it, trimmed
  VideoResult result = VideoResult::unknown;
  Text words;    // the CMS's own, e.g. "分类未绑定，跳过err"
};

// Every video line of a collection page, in page order.
std::vector<CollectedVideo> readCollectedVideos(std::string_view page);

}  // namespace vexor
