#include "site_transfer.h"

#include <iostream>

#include "platform/platform.h"
#include "sites/address_credentials.h"
#include "site_commands.h"
#include "sites/site_import.h"
#include "text/text_convert.h"

namespace vexor::headless {
namespace {

// Anything but the exact words update and add, an empty option included, comes out as skip.
DuplicateChoice duplicateChoice(const std::string& option) {
  if (option == "update") return DuplicateChoice::update;
  if (option == "add") return DuplicateChoice::addAgain;
  return DuplicateChoice::skip;
}

// What becomes of the line, after its verdict.
Text outcomeText(const ImportLine& line, DuplicateChoice choice) {
  // The choice matters only for a sameAddress verdict; the other verdicts are shown as they are.
  if (line.verdict != ImportVerdict::sameAddress) return verdictText(line);
  const Text action = choice == DuplicateChoice::update ? GBK("更新")
                    : choice == DuplicateChoice::skip   ? GBK("跳过")
                                                        : GBK("仍然新增");
  return verdictText(line) + GBK("，") + action;
}

}  // namespace

int importSites(const CommandLine& line, SiteStore& store, const Presets& presets) {
  SiteTable table = store.table();
  const ImportPreview preview = previewImportFile(line.file, table, presets.resourceStations);
  if (!preview.fileError.empty()) return fail(exitFailed, textToUtf8(preview.fileError));
  const DuplicateChoice choice = duplicateChoice(line.duplicates);
  for (const ImportLine& each : preview.lines) {
    const Text fields[] = {GBK("第") + std::to_string(each.lineNumber) + GBK("行"), outcomeText(each, choice),
                           each.record.remark, maskedAddress(each.record.address)};
    std::cout << textToUtf8(joinText({std::begin(fields), std::end(fields)}, "\t")) << "\n";
  }
  const ImportCounts counts = applyImport(preview, choice, table);
  if (line.dryRun) {
    std::cout << textToUtf8(importSummary(counts) + GBK("（试运行，未保存）")) << "\n";
    return counts.failed > 0 ? exitFailed : exitOk;
  }
  if (counts.added + counts.updated > 0) {
    store.setTable(std::move(table));
    if (!store.saveSites()) return fail(exitFailed, textToUtf8(store.lastError()));
  }
  std::cout << textToUtf8(importSummary(counts)) << "\n";
  return counts.failed > 0 ? exitFailed : exitOk;
}

int exportSites(const CommandLine& line, const SiteTable& table, const Presets& presets) {
  int written = 0;
  const Bytes csv = exportSitesCsv(table, presets.resourceStations, line.withPasswords, &written);
  std::string reason;
  // The process id keeps two runs exporting to the same file from sharing this second path.
  if (!replaceFile(line.file, line.file + ".tmp-" + std::to_string(currentProcessId()), csv, reason))
    return fail(exitFailed, "cannot write " + line.file + ": " + reason);
  std::cout << "exported " << written << " sites to " << line.file
            << (line.withPasswords ? ", with their passwords in clear" : ", without passwords") << "\n";
  if (line.withPasswords) {
    std::cout << (newFilesAreOwnerOnly()
                      ? "The file is readable by you alone (mode 0600); delete it once it has served.\n"
                      : "This system gives the file its folder's permissions: keep it somewhere "
                        "private and delete it once it has served.\n");
  }
  return exitOk;
}

}  // namespace vexor::headless
