// Importing a file of sites into the list, and exporting the list: the one
// place both programs take their verdicts, counts and export bytes from.
// The file forms and their bounds are site_csv.h's.
#pragma once

#include <optional>

#include "sites/presets.h"
#include "sites/site_record.h"

namespace vexor {

enum class ImportVerdict { add, sameAddress, error };

// What becomes of a line whose address is already in the list (or on an
// earlier line of the file): it replaces that site, is left out, or is
// added as one more site.
enum class DuplicateChoice { update, skip, addAgain };

struct ImportLine {
  int lineNumber = 0;
  SiteRecord record;  // password in clear, as typed in the editor
  ImportVerdict verdict = ImportVerdict::error;
  Text reason;         // error: why, in the operator's words (GBK)
  int sameAsSite = 0;  // sameAddress: the list's entry (1-based), or
  int sameAsLine = 0;  // the earlier line of the file that adds it
};

struct ImportPreview {
  Text fileError;  // the file refused as a whole; no lines then
  std::vector<ImportLine> lines;
  // Columns the file has: an update keeps the site's own value of a column
  // the file does not have (the line form has no sources and no timer), and
  // its password when the file's is empty (an export without passwords).
  bool hasSources = false;
  bool hasTimer = false;
};

// Reads the file's bytes and judges every line against `list`. Writes nothing.
ImportPreview previewImport(std::string_view bytes, const SiteTable& list,
                            const std::vector<ResourceStation>& stations);
ImportPreview previewImportFile(const std::string& path, const SiteTable& list,
                                const std::vector<ResourceStation>& stations);

struct ImportCounts {
  int added = 0, updated = 0, skipped = 0, failed = 0;
};

// Applies the good lines to `table` (the list the preview was made on).
ImportCounts applyImport(const ImportPreview& preview, DuplicateChoice duplicates, SiteTable& table);

// "新增", "与站点3地址相同", "与第4行地址相同", "错误：…" (GBK).
Text verdictText(const ImportLine& line);
// "导入站点：新增3个，更新1个，跳过2个，出错1行" (GBK).
Text importSummary(const ImportCounts& counts);

// The list as CSV: UTF-8 with BOM (spreadsheets then read it as UTF-8), a
// header row, sources by station name where the table allows. Passwords are
// left empty unless `withPasswords`. Entries that are entirely blank are left
// out; `written` is told how many sites the file holds.
Bytes exportSitesCsv(const SiteTable& table, const std::vector<ResourceStation>& stations,
                     bool withPasswords, int* written = nullptr);

}  // namespace vexor
