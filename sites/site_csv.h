// Reading the files operators keep their sites in, and writing the export.
//
// Input is either CSV as a spreadsheet saves it (comma or tab separated,
// fields in double quotes with "" for a quote and line breaks inside, UTF-8
// with or without BOM, or GBK), or the line form "address|account|password|remark",
// one site a line, blank lines and lines starting with "#" left out. The form
// is told by the first line: an http(s) address with a "|" makes the line form.
//
// Bounds, enforced before anything else is done:
//   - the file is at most maxImportFileBytes; a larger one is refused from its
//     size alone, and no more than that is ever read;
//   - a record (a line, or a CSV record with its quoted line breaks) is at most
//     maxImportRecordBytes, and there are at most maxImportRecords of them:
//     one endless line refuses the file;
//   - control bytes other than tab, CR and LF (a zero byte above all) mean the
//     file is not text and refuse it; so does a UTF-16 file, said as such.
#pragma once

#include <cstdint>
#include <optional>

#include "text/gbk_text.h"

namespace vexor {

inline constexpr std::uintmax_t maxImportFileBytes = 4u << 20;
inline constexpr std::size_t maxImportRecordBytes = 8192;
inline constexpr std::size_t maxImportRecords = 20000;

struct ImportField {
  Text text;               // GBK
  bool unstorable = false;  // held a character GBK has not, or was not well-formed
};

struct ImportRow {
  int lineNumber = 0;  // 1-based line the record starts on
  std::vector<ImportField> fields;
  bool unterminatedQuote = false;  // the record ran to the end of the file inside quotes
};

struct ImportFile {
  bool lineForm = false;
  std::vector<ImportRow> rows;  // rows with nothing in them are left out
};

// The bytes of a file within the size bound; false with the reason (GBK).
bool readImportFile(const std::string& path, std::string& bytes, Text& error);

// Splits a file's bytes into rows within the bounds above; nullopt with the
// reason (GBK) when the file is refused as a whole.
std::optional<ImportFile> parseImportFile(std::string_view bytes, Text& error);

// One CSV record, fields in GBK, written as UTF-8 with CR LF; fields with a
// comma, a quote, a line break or blanks at an end are quoted.
Bytes csvRecord(const std::vector<Text>& fields);
inline constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";

}  // namespace vexor
