#include "site_commands.h"

#include <filesystem>
#include <iostream>
#include <set>

#include "console.h"
#include "platform/platform.h"
#include "sites/presets.h"
#include "sites/site_store.h"
#include "text/text_convert.h"

namespace vexor::headless {
namespace {

int fail(int status, const std::string& message) {
  std::cerr << "vexor-run: " << message << "\n";
  return status;
}

// The password never comes from the command line, where other users could
// read it: the terminal without echo, or one line of standard input.
std::optional<Text> readPassword(bool fromStdin) {
  std::optional<std::string> line;
  if (!fromStdin && inputIsTerminal()) {
    std::cerr << "Password: " << std::flush;
    line = readHiddenLine();
    std::cerr << "\n";
  } else if (std::string typed; std::getline(std::cin, typed)) {
    line = std::move(typed);
  }
  if (!line) return std::nullopt;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return utf8ToText(*line);
}

bool isDecimal(const Text& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == Text::npos;
}

// The same rules as the editor's station list: known stations, ranges 0 to 3,
// each station once. Returns an error, or nothing when the text is good.
std::optional<std::string> checkSources(const Text& text, std::size_t stationCount) {
  std::set<int> seen;
  for (const Text& piece : splitText(text, "$")) {
    const std::vector<Text> fields = splitText(piece, "#");
    if (fields.size() != 2 || !isDecimal(fields[0]) || !isDecimal(fields[1]) ||
        textToInt(fields[1]) > 3)
      return "sources must look like 0#0$3#2 (station#range, range 0 to 3): " + piece;
    const int station = textToInt(fields[0]);
    if (station >= static_cast<int>(stationCount))
      return "no station " + fields[0] + " (stations are 0 to " + std::to_string(stationCount - 1) +
             ")";
    if (!seen.insert(station).second) return textToUtf8(GBK("采集站也存在，不能重复添加！"));
  }
  return std::nullopt;
}

Text describeSources(const Text& sources, const Presets& presets) {
  std::vector<Text> named;
  for (const SiteSource& source : parseSources(sources)) {
    const bool known = source.stationIndex >= 0 &&
                       source.stationIndex < static_cast<int>(presets.resourceStations.size());
    const Text name = known ? presets.resourceStations[source.stationIndex].name
                            : "#" + std::to_string(source.stationIndex);
    named.push_back(name + "(" + rangeName(source.range) + ")");
  }
  return joinText(named, ", ");
}

void printSites(const SiteTable& table, const std::vector<bool>& hasRow, const Presets& presets) {
  std::cout << textToUtf8(GBK("序号\t网站备注\t网站地址\t网站账号\t网站密码\t采集分钟\t采集资源"))
            << "\n";
  for (std::size_t k = 0; k < table.size(); ++k) {
    if (k < hasRow.size() && !hasRow[k]) continue;
    const SiteRecord& site = table[k];
    const Text minutes = site.timerEnabled == 1 ? std::to_string(site.timerMinutes) : "-";
    const Text mask = site.password.empty() ? "" : "******";
    const Text fields[] = {std::to_string(k + 1),
                           site.remark,
                           site.address,
                           site.account,
                           mask,
                           minutes,
                           describeSources(site.sources, presets)};
    std::cout << textToUtf8(joinText({std::begin(fields), std::end(fields)}, "\t")) << "\n";
  }
}

// Applies the options given to a record; false with `error` on a bad value.
bool applyFields(const CommandLine& line, const Presets& presets, SiteRecord& site,
                 std::string& error) {
  if (line.remark) site.remark = utf8ToText(*line.remark);
  if (line.address) site.address = utf8ToText(*line.address);
  if (line.account) site.account = utf8ToText(*line.account);
  if (line.sources) {
    const Text sources = utf8ToText(*line.sources);
    if (auto problem = checkSources(sources, presets.resourceStations.size())) {
      error = *problem;
      return false;
    }
    site.sources = sources;
  }
  if (line.timerMinutes) {
    site.timerEnabled = 1;
    site.timerMinutes = *line.timerMinutes;
  }
  if (line.noTimer) site.timerEnabled = 0;
  if (line.command == Command::add || line.askPassword || line.passwordStdin) {
    const std::optional<Text> password = readPassword(line.passwordStdin);
    if (!password) {
      error = "no password given";
      return false;
    }
    site.password = *password;
  }
  return true;
}

int saveTable(SiteStore& store, SiteTable table, const std::string& done) {
  store.setTable(std::move(table));
  if (!store.saveSites()) return fail(exitFailed, textToUtf8(store.lastError()));
  std::cout << done << "\n";
  return exitOk;
}

}  // namespace

// Sites named by 1-based number or by remark; all sites with a row when none is named.
std::optional<std::vector<int>> selectSites(const std::vector<std::string>& names,
                                            const SiteTable& table, const std::vector<bool>& hasRow,
                                            std::string& error) {
  std::vector<int> selected;
  const int size = static_cast<int>(table.size());
  if (names.empty()) {
    for (int k = 1; k <= size; ++k)
      if (k > static_cast<int>(hasRow.size()) || hasRow[k - 1]) selected.push_back(k);
    return selected;
  }
  for (const std::string& name : names) {
    const std::size_t before = selected.size();
    const Text remark = utf8ToText(name);
    for (int k = 1; k <= size; ++k)
      if (table[k - 1].remark == remark || name == std::to_string(k)) selected.push_back(k);
    if (selected.size() == before) {
      error = "no site named " + name;
      return std::nullopt;
    }
  }
  return selected;
}

std::vector<bool> loadWithRows(SiteStore& store) {
  std::vector<bool> hasRow;
  store.setReloadListener(
      [&hasRow](const SiteTable&, const std::vector<bool>& rows) { hasRow = rows; });
  store.loadSites();
  store.setReloadListener({});
  return hasRow;
}

int runSiteCommand(const CommandLine& line, const std::string& settingsPath) {
  std::cerr << textToUtf8(GBK("设置文件：")) << settingsPath << "\n";
  SiteStore store(settingsPath);
  const std::vector<bool> hasRow = loadWithRows(store);
  SiteTable table = store.table();
  const Presets presets = loadPresets(utf8Path(fsPath(settingsPath).parent_path()));

  if (line.command == Command::list) {
    printSites(table, hasRow, presets);
    return exitOk;
  }
  if (line.command != Command::add &&
      (line.siteNumber < 1 || line.siteNumber > static_cast<int>(table.size())))
    return fail(exitUsage, "no site " + std::to_string(line.siteNumber) + " (the list has " +
                               std::to_string(table.size()) + ")");
  if (line.command == Command::remove) {
    const Text remark = table[line.siteNumber - 1].remark;
    table.erase(table.begin() + (line.siteNumber - 1));
    return saveTable(store, std::move(table),
                     "removed site " + std::to_string(line.siteNumber) + ": " + textToUtf8(remark));
  }

  const bool adding = line.command == Command::add;
  SiteRecord site = adding ? SiteRecord{} : table[line.siteNumber - 1];
  if (adding) site.timerMinutes = 10;  // what the editor proposes
  std::string error;
  if (!applyFields(line, presets, site, error)) return fail(exitUsage, error);
  // The same refusals as the editor: nothing is stored.
  if (const std::optional<Text> refused = checkSiteRecord(site))
    return fail(exitUsage, textToUtf8(*refused));

  const int number = adding ? static_cast<int>(table.size()) + 1 : line.siteNumber;
  if (adding)
    table.push_back(site);
  else
    table[number - 1] = site;
  return saveTable(store, std::move(table),
                   (adding ? "added site " : "changed site ") + std::to_string(number) + ": " +
                       textToUtf8(site.remark));
}

}  // namespace vexor::headless
