// The import reader on arbitrary bytes: it never crashes, every line it
// accepts is a record the stored list can hold, and the accepted sites come
// back unchanged from an export of them.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sites/site_import.h"

using namespace vexor;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool sameRecord(const SiteRecord& a, const SiteRecord& b) {
  return a.remark == b.remark && a.address == b.address && a.account == b.account &&
         a.password == b.password && a.timerEnabled == b.timerEnabled &&
         a.timerMinutes == b.timerMinutes && a.sources == b.sources;
}

const std::vector<ResourceStation> stations = {{"wj", "http://a/"}, {"sn", "http://b/"}, {"OK", "http://c/"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const SiteTable list = {{"old", "http://old/", "admin", "pw", 1, 10, "0#0"}};
  const ImportPreview preview = previewImport(input, list, stations);
  check(preview.fileError.empty() || preview.lines.empty());
  for (const ImportLine& line : preview.lines) {
    check(line.lineNumber >= 1);
    check((line.verdict == ImportVerdict::error) == !line.reason.empty());
    if (line.verdict != ImportVerdict::error) check(!checkSiteRecord(line.record));
  }

  SiteTable imported;
  const ImportCounts counts = applyImport(preview, DuplicateChoice::addAgain, imported);
  check(counts.added + counts.failed == static_cast<int>(preview.lines.size()));
  SiteTable again;
  applyImport(previewImport(exportSitesCsv(imported, stations, true), {}, stations), DuplicateChoice::addAgain,
              again);
  check(again.size() == imported.size());
  for (std::size_t i = 0; i < imported.size(); ++i) check(sameRecord(again[i], imported[i]));
  return 0;
}
