/*
 * Builds the preset tables from data files embedded in the program, and decodes Base64. File bytes
 * pass through dataFileText, which makes them GBK with CR LF between lines. Category scripts and
 * binding rules are packed by namedTexts into one text of "name|Base64" lines and unpacked again
 * by parseNamedTexts, while players and stations are split straight from their text. For those
 * two, a file in the override directory takes the place of the embedded one as a whole.
 */
#include "sites/presets.h"

#include <sodium.h>

#include <array>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/platform.h"
#include "sites/preset_data.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

// The product's line form: CR LF between lines, none after the last, whatever
// line ends the file was written with.
Text withCrLf(std::string_view text) {
  // CR LF becomes LF first, or it would gain a second CR: "a\r\nb\n" turns into "a\nb\n", then
  // "a\r\nb\r\n", and the loop below cuts the end to "a\r\nb".
  std::string lines = replaceAll(replaceAll(text, "\r\n", "\n"), "\n", "\r\n");
  while (lines.size() >= 2 && lines.ends_with("\r\n")) lines.resize(lines.size() - 2);
  return lines;
}

// Data files are UTF-8 for review; an operator's file may also be GBK.
Text dataFileText(std::string_view bytes) {
  return withCrLf(isValidUtf8(bytes) ? utf8ToText(bytes) : Text(bytes));
}

Text encodeBase64(std::string_view bytes) {
  // The length includes the terminating zero that sodium_bin2base64 writes: 3 bytes need 5
  // characters, cut to 4 below.
  std::string encoded(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.size() - 1);  // the terminator
  return encoded;
}

// "name|Base64(text)" lines, the form the named texts are compiled into.
Text namedTexts(std::initializer_list<std::pair<const char*, const char*>> entries) {
  std::vector<Text> lines;
  for (const auto& [name, file] : entries)
    lines.push_back(gbkFromUtf8Literal(name) + "|" + encodeBase64(dataFileText(presetDataFile(file))));
  return joinText(lines, "\r\n");
}

template <typename Entry>
std::vector<Entry> parseNamedTexts(const Text& builtIn) {
  std::vector<Entry> table;
  for (const Text& line : splitText(builtIn, "\r\n")) {
    // The entry is added before the line is checked, so a line without "|" leaves an empty entry
    // and later ones keep their positions.
    Entry& entry = table.emplace_back();
    const std::vector<Text> fields = splitText(line, "|");
    if (fields.size() < 2) continue;
    entry = Entry{fields[0], decodeBase64(fields[1])};
  }
  return table;
}

// An operator's stations.txt or players.txt, when there is one.
std::optional<Text> overrideFile(const std::string& directory, const char* name) {
  if (directory.empty()) return std::nullopt;
  std::ifstream in(fsPath(directory + "/" + name), std::ios::binary);
  // A file that cannot be opened leaves the built-in text in use, but an empty one that opens
  // replaces it with empty text.
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return dataFileText(content.str());
}

}  // namespace

Presets loadPresets(const std::string& overrideDirectory) {
  Presets presets;
  presets.categorySqlPresets = parseNamedTexts<CategorySqlPreset>(namedTexts({
      {"影视配置分类", "category_sql_1.sql"},
      {"x站配置分类", "category_sql_2.sql"},
  }));
  presets.bindingPresets = parseNamedTexts<BindingPreset>(namedTexts({
      {"影视通用绑定", "binding_1.txt"},
      {"X站通用绑定", "binding_2.txt"},
  }));

  const Text players = overrideFile(overrideDirectory, "players.txt")
                           .value_or(dataFileText(presetDataFile("players.txt")));
  presets.playerPresets = splitText(players, "\r\n");

  const Text stations = overrideFile(overrideDirectory, "stations.txt")
                            .value_or(dataFileText(presetDataFile("stations.txt")));
  for (const Text& line : splitText(stations, "\r\n")) {
    ResourceStation& station = presets.resourceStations.emplace_back();
    const std::vector<Text> fields = splitText(line, "|");
    if (fields.size() >= 2) station = ResourceStation{fields[0], fields[1]};
  }
  return presets;
}

Bytes decodeBase64(std::string_view text) {
  // Byte-wise, not by characters: this is Base64, not text.
  std::string cleaned;
  for (char c : text)
    if (c != ' ') cleaned += c;
  for (auto at = cleaned.find("\r\n"); at != std::string::npos; at = cleaned.find("\r\n", at))
    cleaned.erase(at, 2);
  if (cleaned.empty()) return {};

  static const std::array<unsigned char, 256> values = [] {
    std::array<unsigned char, 256> table{};  // everything else, "=" too, counts as 0
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
      table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    return table;
  }();

  const std::size_t length = cleaned.size();
  const std::size_t groups = length / 4 + (length % 4 != 0 ? 1 : 0);
  const std::size_t pads =
      cleaned.find("==") != std::string::npos ? 2 : cleaned.find('=') != std::string::npos ? 1 : 0;

  Bytes decoded;
  decoded.reserve(groups * 3);
  for (std::size_t start = 0; start < length; start += 4) {
    // Too few characters for four values, so the group counts as three zero bytes: "TWFuTQ" gives
    // "Man" and three zeros.
    if (start + 4 > length) {  // an incomplete last group
      decoded.append(3, '\0');
      break;
    }
    const auto value = [&](std::size_t k) { return values[static_cast<unsigned char>(cleaned[start + k])]; };
    // "TWFu" gives 19, 22, 5 and 46, so the bytes are 76 + 1 = 77, 96 + 1 = 97 and 64 + 46 = 110,
    // which is "Man".
    const unsigned a = value(0), b = value(1), c = value(2), d = value(3);
    decoded += static_cast<char>(a * 4 + (b / 16 % 4));
    decoded += static_cast<char>((b * 16 % 256) + (c / 4 % 16));
    decoded += static_cast<char>((c * 64 % 256) + d);
  }
  // "TWE=" decodes to three bytes with "=" as 0, and its one pad cuts them to "Ma".
  decoded.resize(groups * 3 >= pads ? groups * 3 - pads : 0);
  return decoded;
}

}  // namespace vexor
