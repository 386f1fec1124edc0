/*
 * Turns the bytes of an import file into rows of GBK fields, and fields into CSV records.
 * readImportFile fetches the bytes within the size bound; parseImportFile refuses what is not
 * text, settles the encoding once for the whole file and hands it to readLineForm or readCsv. Both
 * put their fields through decodeField, which marks what GBK cannot hold instead of refusing the
 * file. Passing a bound, on the other hand, refuses the whole file with a reason in error.
 */
#include "sites/site_csv.h"

#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

bool isControlByte(unsigned char byte) {
  return (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F;
}

// A field in the file's own encoding made GBK; a character GBK has not (or
// bytes that are no character at all) would not come back the same.
ImportField decodeField(std::string_view raw, bool utf8) {
  ImportField field;
  if (utf8) {
    field.text = utf8ToText(raw);
    field.unstorable = textToUtf8(field.text) != raw;
  } else {
    field.text = Text(raw);
    field.unstorable = utf8ToText(textToUtf8(raw)) != raw;
  }
  return field;
}

bool startsWithAddress(std::string_view line) {
  const std::string_view trimmed = trimmedView(line);
  return startsWithNoCase(trimmed, "http://") || startsWithNoCase(trimmed, "https://");
}

// The first line with anything but blanks on it, comments left out.
std::string_view firstLine(std::string_view text) {
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    const auto start = line.find_first_not_of(" \t\r");
    if (start != std::string_view::npos && line[start] != '#') return line;
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  }
  return {};
}

Text recordTooLong(int lineNumber) {
  return GBK("第") + std::to_string(lineNumber) + GBK("行超过") + std::to_string(maxImportRecordBytes) +
         GBK("字节，这不像站点列表，文件未导入");
}

Text tooManyRecords() {
  return GBK("文件超过") + std::to_string(maxImportRecords) + GBK("行，未导入");
}

bool isBlankRow(const ImportRow& row) {
  for (const ImportField& field : row.fields)
    if (!trimmedView(field.text).empty() || field.unstorable) return false;
  return true;
}

// "address|account|password|remark" lines. In GBK a "|" byte can be the
// second byte of a character, so the GBK split keeps to character boundaries.
std::optional<ImportFile> readLineForm(std::string_view text, bool utf8, Text& error) {
  ImportFile file;
  file.lineForm = true;
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // The length is checked before the line is split, and its CR still counts. Blank and comment
    // lines have been numbered too, so the number reported is the line's place in the file.
    if (line.size() > maxImportRecordBytes) {
      error = recordTooLong(lineNumber);
      return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trimmedView(line).empty() || trimmedView(line).front() == '#') continue;
    ImportRow row;
    row.lineNumber = lineNumber;
    std::vector<std::string_view> pieces;
    if (utf8) {
      for (std::size_t from = 0;;) {
        const auto bar = line.find('|', from);
        // In UTF-8 the byte of "|" is never part of a longer character, so a plain search will do.
        // At the last piece bar is npos and substr takes the rest; "a||b" gives "a", "" and "b".
        pieces.push_back(line.substr(from, bar - from));
        if (bar == std::string_view::npos) break;
        from = bar + 1;
      }
    } else {
      TextPieces split(line, "|");
      for (std::string_view piece; split.next(piece);) pieces.push_back(piece);
    }
    for (std::string_view piece : pieces) row.fields.push_back(decodeField(piece, utf8));
    // Checked before the row is added, so exactly maxImportRecords rows pass and the next one
    // refuses the file.
    if (file.rows.size() == maxImportRecords) {
      error = tooManyRecords();
      return std::nullopt;
    }
    file.rows.push_back(std::move(row));
  }
  return file;
}

// The separator is the one the first record uses outside quotes: a tab when
// it has more tabs than commas, else a comma.
char guessSeparator(std::string_view text) {
  int tabs = 0, commas = 0;
  bool quoted = false;
  for (const char ch : text) {
    if (ch == '"') quoted = !quoted;
    // Separators inside quotes are data: a first record of a, tab, "b,c,d", tab, e counts two tabs
    // and no comma, hence a tab. Equal counts give a comma.
    if (quoted) continue;
    if (ch == '\n') break;
    tabs += ch == '\t';
    commas += ch == ',';
  }
  return tabs > commas ? '\t' : ',';
}

// Scans byte by byte, which also suits GBK: the second byte of a character there is 0x40 or above,
// so it cannot be a comma, tab, quote or line end. quoted says the scan is inside quotes,
// wasQuoted that the current field had an opening quote.
std::optional<ImportFile> readCsv(std::string_view text, bool utf8, Text& error) {
  ImportFile file;
  const char separator = guessSeparator(text);
  std::size_t at = 0;
  int lineNumber = 1;
  while (at < text.size()) {
    ImportRow row;
    row.lineNumber = lineNumber;
    const std::size_t recordStart = at;
    std::string field;
    bool quoted = false, wasQuoted = false, recordEnds = false;
    while (at < text.size() && !recordEnds) {
      // Checked before each byte is taken, so a quote that is never closed stops at the bound
      // instead of gathering the rest of the file.
      if (at - recordStart > maxImportRecordBytes) {
        error = recordTooLong(row.lineNumber);
        return std::nullopt;
      }
      const char ch = text[at++];
      if (ch == '\n') ++lineNumber;
      if (quoted) {
        if (ch != '"') {
          field += ch;
        } else if (at < text.size() && text[at] == '"') {
          field += '"';
          ++at;
        } else {
          quoted = false;
        }
      } else if (ch == '"' && field.empty() && !wasQuoted) {
        // Only a quote at the very start of a field opens one; a field such as 5" keeps its quote
        // as text.
        quoted = wasQuoted = true;
      } else if (ch == separator || ch == '\n') {
        // A CR before LF belongs to the line end, unless it was quoted.
        if (ch == '\n' && !wasQuoted && !field.empty() && field.back() == '\r') field.pop_back();
        row.fields.push_back(decodeField(field, utf8));
        field.clear();
        wasQuoted = false;
        recordEnds = ch == '\n';
      } else if (ch != '\r' || !wasQuoted) {
        // The condition above drops a CR after a closing quote, as in "a" CR LF; other text after
        // that quote is joined to the field.
        field += ch;
      }
    }
    // The text ended without a line feed, so the last field is still pending. The size is checked
    // again because the loop may have ended before testing the last byte.
    if (!recordEnds) {
      if (at - recordStart > maxImportRecordBytes) {
        error = recordTooLong(row.lineNumber);
        return std::nullopt;
      }
      if (!field.empty() && field.back() == '\r' && !quoted) field.pop_back();
      row.fields.push_back(decodeField(field, utf8));
      row.unterminatedQuote = quoted;
    }
    // A row cut off inside quotes is kept even when blank, so that the import can report it.
    if (isBlankRow(row) && !row.unterminatedQuote) continue;
    if (file.rows.size() == maxImportRecords) {
      error = tooManyRecords();
      return std::nullopt;
    }
    file.rows.push_back(std::move(row));
  }
  return file;
}

}  // namespace

bool readImportFile(const std::string& path, std::string& bytes, Text& error) {
  namespace fs = std::filesystem;
  std::error_code failure;
  const fs::path file = fsPath(path);
  const auto status = fs::status(file, failure);
  if (failure || !fs::exists(status)) {
    error = GBK("找不到文件") + utf8ToText(path);
    return false;
  }
  if (!fs::is_regular_file(status)) {
    error = utf8ToText(path) + GBK("不是普通文件，未导入");
    return false;
  }
  const auto size = fs::file_size(file, failure);
  if (failure || size > maxImportFileBytes) {
    error = utf8ToText(path) + GBK("超过") + std::to_string(maxImportFileBytes >> 20) +
            GBK("MB，这不像站点列表，未导入");
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = GBK("无法读取") + utf8ToText(path) + GBK("：") + utf8ToText(lastSystemError());
    return false;
  }
  // A file that grew since its size was read is still read no further than the bound.
  bytes.assign(static_cast<std::size_t>(size) + 1, '\0');
  // One byte more than the size found is asked for, so a file that was exactly at the bound and
  // has grown comes out too long for parseImportFile.
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

std::optional<ImportFile> parseImportFile(std::string_view bytes, Text& error) {
  if (bytes.size() > maxImportFileBytes) {
    error = GBK("文件超过") + std::to_string(maxImportFileBytes >> 20) + GBK("MB，这不像站点列表，未导入");
    return std::nullopt;
  }
  // This comes before the control-byte check, because UTF-16 text in Latin letters is full of zero
  // bytes and would be refused as binary.
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    error = GBK("文件是UTF-16编码，请另存为UTF-8或GBK的CSV后再导入");
    return std::nullopt;
  }
  const bool hadBom = bytes.starts_with(utf8Bom);
  if (hadBom) bytes.remove_prefix(utf8Bom.size());
  for (const char ch : bytes) {
    if (isControlByte(static_cast<unsigned char>(ch))) {
      error = GBK("文件含有二进制数据，不是CSV或文本文件，未导入");
      return std::nullopt;
    }
  }
  // A BOM settles UTF-8 even when some bytes are malformed; decodeField then marks just the fields
  // concerned. Without one, a single invalid sequence makes the whole file count as GBK.
  const bool utf8 = hadBom || isValidUtf8(bytes);
  const std::string_view first = firstLine(bytes);
  if (startsWithAddress(first) && first.find('|') != std::string_view::npos)
    return readLineForm(bytes, utf8, error);
  return readCsv(bytes, utf8, error);
}

Bytes csvRecord(const std::vector<Text>& fields) {
  Bytes record;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) record += ',';
    const Bytes utf8 = textToUtf8(fields[i]);
    // A tab is quoted although the separator is a comma, so that guessSeparator does not count it
    // when the file is read back.
    const bool quote = utf8.find_first_of(",\"\r\n\t") != Bytes::npos ||
                       (!utf8.empty() && (utf8.front() == ' ' || utf8.back() == ' '));
    if (!quote) {
      record += utf8;
      continue;
    }
    record += '"';
    for (const char ch : utf8) record += ch == '"' ? std::string_view("\"\"") : std::string_view(&ch, 1);
    record += '"';
  }
  return record + "\r\n";
}

}  // namespace vexor
