/*
 * Reads an import file into a preview, applies the preview to the site table and writes the table
 * out as CSV. previewImport parses the bytes, finds the columns, turns rows into records or
 * reasons and marks addresses already seen, without changing the list. applyImport then works from
 * that preview alone, so it needs the table the preview was made against, unchanged since, because
 * matches are kept as positions. The export uses the same captions and column order, so its files
 * can be read back.
 */
#include "sites/site_import.h"

#include <array>
#include <unordered_map>

#include "sites/address_credentials.h"
#include "sites/site_address.h"
#include "sites/site_csv.h"
#include "sites/source_text.h"

namespace vexor {
namespace {

// The values index columnNames and ColumnPlaces, and their order is that of the exported fields,
// so a change here must be matched in exportSitesCsv's field list.
enum Column { remarkColumn, addressColumn, accountColumn, passwordColumn, sourcesColumn, timerColumn, columnCount };
using ColumnPlaces = std::array<int, columnCount>;  // field index of each column, -1 when absent

// The export's own captions first; the rest are what operators name them.
const std::vector<Text>& columnNames(int column) {
  // columnNamed lowers the caption before comparing, so Latin names here must be in lower case.
  // The first name of a column is also the export's caption and the one used in messages.
  static const std::array<std::vector<Text>, columnCount> names = {{
      {GBK("网站备注"), GBK("备注"), "remark", "name"},
      {GBK("网站地址"), GBK("地址"), "address", "url"},
      {GBK("网站账号"), GBK("网站帐号"), GBK("账号"), GBK("帐号"), GBK("用户名"), "account", "user"},
      {GBK("网站密码"), GBK("密码"), "password"},
      {GBK("采集资源"), GBK("资源站"), "sources"},
      {GBK("采集分钟"), GBK("定时分钟"), GBK("分钟"), "timer", "minutes"},
  }};
  return names[static_cast<std::size_t>(column)];
}

int columnNamed(std::string_view caption) {
  const Text lowered = asciiLower(trimmedView(caption));
  for (int column = 0; column < columnCount; ++column)
    for (const Text& name : columnNames(column))
      if (lowered == name) return column;
  return -1;
}

bool isAddress(std::string_view text) {
  const std::string_view trimmed = trimmedView(text);
  for (std::string_view scheme : {"http://", "https://"})
    if (startsWithNoCase(trimmed, scheme) && trimmed.size() > scheme.size()) return true;
  return false;
}

// Columns by a header row when the first row is one (two known captions and
// no address), else by position: remark first, or the line form's order
// when the first field is an address.
ColumnPlaces placeColumns(const ImportFile& file, bool& firstRowIsHeader) {
  ColumnPlaces places;
  places.fill(-1);
  firstRowIsHeader = false;
  std::size_t widest = 0;
  // Without a header the widest row decides which columns exist: at four fields sources and timer
  // stay -1, and applyImport leaves those of existing sites alone.
  for (const ImportRow& row : file.rows) widest = std::max(widest, row.fields.size());
  const auto byPosition = [&](std::initializer_list<Column> order) {
    int index = 0;
    for (Column column : order)
      if (index < static_cast<int>(widest)) places[column] = index++;
  };
  if (file.rows.empty()) return places;
  const ImportRow& first = file.rows.front();
  if (!file.lineForm) {
    int known = 0;
    bool hasAddress = false;
    for (const ImportField& field : first.fields) {
      known += columnNamed(field.text) >= 0;
      hasAddress = hasAddress || isAddress(field.text);
    }
    // Two captions are asked for, so a site whose remark happens to be a caption word is not taken
    // for a header.
    if (known >= 2 && !hasAddress) {
      firstRowIsHeader = true;
      for (std::size_t i = 0; i < first.fields.size(); ++i) {
        const int column = columnNamed(first.fields[i].text);
        // When a caption comes twice, the first column with it counts.
        if (column >= 0 && places[column] < 0) places[column] = static_cast<int>(i);
      }
      return places;
    }
  }
  const bool addressFirst = file.lineForm || (!first.fields.empty() && isAddress(first.fields[0].text));
  if (addressFirst)
    byPosition({addressColumn, accountColumn, passwordColumn, remarkColumn, sourcesColumn, timerColumn});
  else
    byPosition({remarkColumn, addressColumn, accountColumn, passwordColumn, sourcesColumn, timerColumn});
  // The line form has four fields; further ones are not read as sources or minutes.
  if (file.lineForm) places[sourcesColumn] = places[timerColumn] = -1;
  return places;
}

// The record of one row, or the reason it cannot be one.
std::optional<SiteRecord> readRow(const ImportRow& row, const ColumnPlaces& places,
                                  const std::vector<ResourceStation>& stations, Text& reason) {
  if (row.unterminatedQuote) {
    reason = GBK("引号没有结束（从这一行直到文件末尾）");
    return std::nullopt;
  }
  const auto field = [&](Column column) -> const ImportField* {
    const int at = places[column];
    // A row may be shorter than the widest. A column it lacks gives nullptr here, and empty text
    // further down.
    return at >= 0 && at < static_cast<int>(row.fields.size()) ? &row.fields[at] : nullptr;
  };
  for (int column = 0; column < columnCount; ++column) {
    // Only columns in use are tested, so an odd character in an unknown column does not cost the
    // row.
    if (const ImportField* f = field(Column(column)); f && f->unstorable) {
      reason = notInGbkRefusal(columnNames(column).front());
      return std::nullopt;
    }
  }
  const auto text = [&](Column column) { return field(column) ? field(column)->text : Text(); };
  SiteRecord record;
  record.remark = text(remarkColumn);
  record.address = trimText(text(addressColumn));
  record.account = trimText(text(accountColumn));
  // The password is taken untrimmed, since blanks at its ends may belong to it.
  record.password = text(passwordColumn);
  if (!isAddress(record.address)) {
    reason = GBK("地址必须以http://或https://开头");
    return std::nullopt;
  }
  if (record.account.empty()) {
    reason = GBK("账号为空");
    return std::nullopt;
  }
  const SourcesReading sources = readSourcesText(text(sourcesColumn), stations);
  if (sources.problem != SourcesProblem::none) {
    reason = sourcesProblemText(sources, stations.size());
    return std::nullopt;
  }
  record.sources = formatSources(sources.sources);
  const Text minutes = trimText(text(timerColumn));
  record.timerMinutes = 10;  // what the editor proposes
  // Empty, "-" and "0" mean no timer and leave timerEnabled as the record starts out.
  if (!minutes.empty() && minutes != "-" && minutes != "0") {
    if (minutes.find_first_not_of("0123456789") != Text::npos) {
      reason = GBK("采集分钟“") + minutes + GBK("”不是数字");
      return std::nullopt;
    }
    record.timerEnabled = 1;
    record.timerMinutes = textToInt(minutes);
  }
  if (const std::optional<Text> refused = checkSiteRecord(record)) {
    reason = *refused;
    return std::nullopt;
  }
  return record;
}

}  // namespace

ImportPreview previewImport(std::string_view bytes, const SiteTable& list,
                            const std::vector<ResourceStation>& stations) {
  ImportPreview preview;
  const std::optional<ImportFile> file = parseImportFile(bytes, preview.fileError);
  if (!file) return preview;
  bool skipHeader = false;
  const ColumnPlaces places = placeColumns(*file, skipHeader);
  preview.hasSources = places[sourcesColumn] >= 0;
  preview.hasTimer = places[timerColumn] >= 0;
  // readRow refuses a row without an address or account, so a header lacking either column would
  // fail every row; one reason for the whole file is given instead.
  if (skipHeader && (places[addressColumn] < 0 || places[accountColumn] < 0)) {
    preview.fileError = GBK("表头缺少“") + columnNames(places[addressColumn] < 0 ? addressColumn : accountColumn).front() +
                        GBK("”列，未导入");
    return preview;
  }

  // Addresses seen so far: an entry of the list (> 0) or a line of the file (< 0).
  std::unordered_map<Text, int> seen;
  // Runs from the last entry to the first, so that among entries with equal addresses the lowest
  // position is written last and stays, the one findSameAddress would return.
  for (std::size_t k = list.size(); k >= 1; --k)
    if (!list[k - 1].address.empty()) seen[addressKey(list[k - 1].address)] = static_cast<int>(k);
  for (std::size_t i = skipHeader ? 1 : 0; i < file->rows.size(); ++i) {
    ImportLine& line = preview.lines.emplace_back();
    line.lineNumber = file->rows[i].lineNumber;
    const std::optional<SiteRecord> record = readRow(file->rows[i], places, stations, line.reason);
    // A refused row does not enter its address, so a later good row with the same address can
    // still be new.
    if (!record) continue;
    line.record = *record;
    const auto [place, isNew] = seen.try_emplace(addressKey(record->address), -line.lineNumber);
    line.verdict = isNew ? ImportVerdict::add : ImportVerdict::sameAddress;
    if (isNew) continue;
    if (place->second > 0)
      line.sameAsSite = place->second;
    else
      line.sameAsLine = -place->second;
  }
  return preview;
}

ImportPreview previewImportFile(const std::string& path, const SiteTable& list,
                                const std::vector<ResourceStation>& stations) {
  std::string bytes;
  ImportPreview preview;
  if (!readImportFile(path, bytes, preview.fileError)) return preview;
  return previewImport(bytes, list, stations);
}

ImportCounts applyImport(const ImportPreview& preview, DuplicateChoice duplicates, SiteTable& table) {
  ImportCounts counts;
  std::unordered_map<int, std::size_t> addedAt;  // line number -> table index
  for (const ImportLine& line : preview.lines) {
    if (line.verdict == ImportVerdict::error) {
      ++counts.failed;
      continue;
    }
    if (line.verdict == ImportVerdict::sameAddress && duplicates == DuplicateChoice::skip) {
      ++counts.skipped;
      continue;
    }
    if (line.verdict == ImportVerdict::add || duplicates == DuplicateChoice::addAgain) {
      // The size before push_back is the new entry's index: 3 in a table of three.
      addedAt[line.lineNumber] = table.size();
      table.push_back(line.record);
      table.back().address = addressAfterEdit(line.record.address, {});  // a masked gate is none
      ++counts.added;
      continue;
    }
    // Only updates get here. sameAsLine names a line whose verdict was add, handled earlier in
    // this loop, so addedAt holds it; sameAsSite is 1-based, so site 4 is index 3. Entries are
    // only appended, which keeps positions valid.
    const std::size_t target = line.sameAsSite > 0 ? static_cast<std::size_t>(line.sameAsSite - 1)
                                                   : addedAt.at(line.sameAsLine);
    SiteRecord& site = table.at(target);
    site.remark = line.record.remark;
    // A gate masked by an export without passwords keeps the site's own.
    site.address = addressAfterEdit(line.record.address, site.address);
    site.account = line.record.account;
    // An empty password leaves the stored one, so a list exported without passwords can be
    // imported without wiping them.
    if (!line.record.password.empty()) site.password = line.record.password;
    if (preview.hasSources) site.sources = line.record.sources;
    if (preview.hasTimer) {
      site.timerEnabled = line.record.timerEnabled;
      // With the timer off, the minutes from readRow are just its proposal of 10, so the site
      // keeps its own.
      if (line.record.timerEnabled == 1) site.timerMinutes = line.record.timerMinutes;
    }
    ++counts.updated;
  }
  return counts;
}

Text verdictText(const ImportLine& line) {
  switch (line.verdict) {
    case ImportVerdict::add:
      return GBK("新增");
    case ImportVerdict::sameAddress:
      return line.sameAsSite > 0 ? GBK("与站点") + std::to_string(line.sameAsSite) + GBK("地址相同")
                                 : GBK("与第") + std::to_string(line.sameAsLine) + GBK("行地址相同");
    case ImportVerdict::error:
      return GBK("错误：") + line.reason;
  }
  return {};
}

Text importSummary(const ImportCounts& counts) {
  return GBK("导入站点：新增") + std::to_string(counts.added) + GBK("个，更新") +
         std::to_string(counts.updated) + GBK("个，跳过") + std::to_string(counts.skipped) +
         GBK("个，出错") + std::to_string(counts.failed) + GBK("行");
}

Bytes exportSitesCsv(const SiteTable& table, const std::vector<ResourceStation>& stations,
                     bool withPasswords, int* written) {
  std::vector<Text> header;
  for (int column = 0; column < columnCount; ++column) header.push_back(columnNames(column).front());
  // The BOM makes parseImportFile take the file as UTF-8 without testing it, and spreadsheets go
  // by it too.
  Bytes csv = Bytes(utf8Bom) + csvRecord(header);
  if (written) *written = 0;
  for (const SiteRecord& site : table) {
    // Entries with none of these fields are left out and not counted in written, which may then be
    // less than the table's size.
    if (site.remark.empty() && site.address.empty() && site.account.empty() && site.password.empty() &&
        site.sources.empty())
      continue;
    // Without passwords the gate's password stays out too; with them the
    // file is a full backup.
    csv += csvRecord({site.remark, withPasswords ? site.address : maskedAddress(site.address), site.account,
                      withPasswords ? site.password : Text(),
                      sourcesAsNames(site.sources, stations),
                      site.timerEnabled == 1 ? std::to_string(site.timerMinutes) : Text()});
    if (written) ++*written;
  }
  return csv;
}

}  // namespace vexor
