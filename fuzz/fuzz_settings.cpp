// The stored site list on arbitrary bytes: parsing never crashes, and every
// list whose records pass the record check comes back unchanged from the
// stored form, passwords included.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "sites/password_protect.h"
#include "sites/site_store.h"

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A key of its own, so fuzzing never touches the user's.
  static char directory[] = "/tmp/vexor-fuzz-settings-XXXXXX";
  if (!mkdtemp(directory)) std::abort();
  setPasswordKeyPath(std::string(directory) + "/password.key");
  if (!passwordKeyReady()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view stored = input.substr(0, input.find('\0'));

  std::vector<bool> hasRow;
  const SiteTable table = SiteStore::parseTable(stored, &hasRow);
  check(hasRow.size() == table.size());

  SiteTable storable;
  for (const SiteRecord& record : table)
    if (!checkSiteRecord(record)) storable.push_back(record);
  const SiteTable reread = SiteStore::parseTable(SiteStore::formatTable(storable));
  check(reread.size() == storable.size());
  for (std::size_t i = 0; i < storable.size(); ++i) check(sameRecord(reread[i], storable[i]));
  return 0;
}
