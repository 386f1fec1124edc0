#include "site_commands.h"

#include <filesystem>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>

#include "console.h"
#include "site_transfer.h"
#include "pipeline/site_run.h"
#include "pipeline/site_schedule.h"
#include "platform/platform.h"
#include "sites/address_credentials.h"
#include "sites/presets.h"
#include "sites/site_address.h"
#include "sites/site_batch.h"
#include "sites/site_schedules.h"
#include "sites/source_text.h"
#include "sites/site_store.h"
#include "text/text_convert.h"

namespace vexor::headless {

// Hands the status back, so a caller can report and leave in one statement: return fail(exitUsage,
// error).
int fail(int status, const std::string& message) {
  std::cerr << "vexor-run: " << message << "\n";
  return status;
}

namespace {

// The password never comes from the command line, where other users could
// read it: the terminal without echo, or one line of standard input.
std::optional<std::string> readPassword(bool fromStdin) {
  std::optional<std::string> line;
  if (!fromStdin && inputIsTerminal()) {
    // The prompt goes to standard error, which keeps it out of redirected output. With echo off
    // the Enter key does not show either, hence the line break written after reading.
    std::cerr << "Password: " << std::flush;
    line = readHiddenLine();
    std::cerr << "\n";
  } else if (std::string typed; std::getline(std::cin, typed)) {
    line = std::move(typed);
  }
  if (!line) return std::nullopt;
  // A line from a file with Windows line endings keeps its carriage return after getline: "abc\r"
  // becomes "abc". An empty line counts as an empty password; nothing is returned just when no
  // line could be read.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return *line;
}

// The same rules as the editor's station list: known stations, known ranges,
// each station once. Both the stored form and station names are taken.
std::optional<std::vector<SiteSource>> readSources(const std::string& utf8, const Presets& presets,
                                                   std::string& error) {
  const SourcesReading reading = readSourcesText(utf8ToText(utf8), presets.resourceStations);
  const std::size_t count = presets.resourceStations.size();
  switch (reading.problem) {
    case SourcesProblem::none:
      return reading.sources;
    case SourcesProblem::unknownStation:
      // A piece with "#" is in the stored form, so the part before it is the station number: "9#0"
      // with 5 stations gives "no station 9 (stations are 0 to 4)". A station name has no such
      // number and falls through to the general text below.
      if (containsText(reading.piece, "#")) {
        error = "no station " + splitText(reading.piece, "#").front() + " (stations are 0 to " +
                std::to_string(static_cast<int>(count) - 1) + ")";
        return std::nullopt;
      }
      break;
    case SourcesProblem::malformed:
      error = "sources must look like 0#0$3#2 (station#range) or name:range;...: " +
              textToUtf8(reading.piece);
      return std::nullopt;
    default:
      break;
  }
  error = textToUtf8(sourcesProblemText(reading, count));
  return std::nullopt;
}

Text describeSources(const Text& sources, const Presets& presets) {
  std::vector<Text> named;
  for (const SiteSource& source : parseSources(sources)) {
    // A stored index may lie outside the present station list. It is then shown as a number, such
    // as "#7(range)", instead of reading past the end of the presets.
    const bool known = source.stationIndex >= 0 &&
                       source.stationIndex < static_cast<int>(presets.resourceStations.size());
    const Text name = known ? presets.resourceStations[source.stationIndex].name
                            : "#" + std::to_string(source.stationIndex);
    named.push_back(name + "(" + rangeName(source.range) + ")");
  }
  return joinText(named, ", ");
}

// "每天03:00,15:30" and "01-05 03:00" for a site with a schedule; the next
// run is known once a run has ended, or at once for listed times.
std::pair<Text, Text> scheduleColumns(const SiteRecord& site, const SiteSchedules& schedules) {
  const std::optional<StoredSchedule> stored = schedules.find(site.address);
  Text error;
  // A site without a stored schedule is parsed as empty text, so both cases take the same path.
  // Text that does not parse is shown in the plan column with the parser's reason, and the listing
  // goes on.
  const std::optional<SiteSchedule> schedule =
      parseSchedule(stored ? stored->schedule : Text(), error);
  if (!schedule) return {GBK("无法读取：") + error, "-"};
  // From milliseconds to whole minutes: 600000 becomes 10.
  const int minutes = repeatIntervalMs(site) / 60000;
  const auto lastEnd = stored ? stored->lastRunEnd : std::nullopt;
  const Text plan = describeSchedule(*schedule, minutes);
  // A plain repeat counts from the end of the last run, so without a noted end there is no next
  // time to show.
  if (!schedule->atTimes() && !lastEnd) return {plan, "-"};
  const auto now = std::chrono::system_clock::now();
  const auto next = nextRun(*schedule, minutes, lastEnd, now, systemLocalTime());
  if (!next) return {plan, "-"};
  if (*next <= now) return {plan, GBK("已到期，启动即运行")};
  const std::tm wall = localTimeOf(std::chrono::system_clock::to_time_t(*next));
  char shown[24];
  // tm_mon counts from 0, so January needs the + 1 to appear as 01.
  std::snprintf(shown, sizeof shown, "%02d-%02d %02d:%02d", wall.tm_mon + 1, wall.tm_mday,
                wall.tm_hour, wall.tm_min);
  return {plan, shown};
}

void printSites(const SiteTable& table, const std::vector<bool>& hasRow, const Presets& presets,
                const SiteSchedules& schedules) {
  std::cout << textToUtf8(GBK("序号\t网站备注\t网站地址\t网站账号\t网站密码\t采集分钟\t采集资源"))
            << "\n";
  for (std::size_t k = 0; k < table.size(); ++k) {
    // Positions past the end of hasRow count as having a row, so an empty hasRow hides nothing.
    if (k < hasRow.size() && !hasRow[k]) continue;
    const SiteRecord& site = table[k];
    const Text minutes = site.timerEnabled == 1 ? std::to_string(site.timerMinutes) : "-";
    // The mask has a fixed length, so it tells that a password is set but not how long it is.
    const Text mask = site.password.empty() ? "" : "******";
    // The number is the position in the whole table, skipped rows included, because edit and
    // remove take that same number. With row 2 hidden, the list shows 1, 3, 4.
    const Text fields[] = {std::to_string(k + 1),
                           site.remark,
                           maskedAddress(site.address),
                           site.account,
                           mask,
                           minutes,
                           describeSources(site.sources, presets)};
    std::cout << textToUtf8(joinText({std::begin(fields), std::end(fields)}, "\t")) << "\n";
    // A site with a schedule gets a line of its own beneath, so the table's
    // columns stay what scripts read.
    const auto stored = schedules.find(site.address);
    if (!stored || stored->schedule.empty()) continue;
    const auto [plan, next] = scheduleColumns(site, schedules);
    std::cout << textToUtf8(GBK("\t运行计划：") + plan + GBK("\t下次运行：") + next) << "\n";
  }
}

// Applies the options given to a record; false with `error` on a bad value.
bool applyFields(const CommandLine& line, const Presets& presets, SiteRecord& site,
                 std::string& error) {
  // The settings file is GBK: a character it has not would come back as "?".
  const struct {
    const std::optional<std::string>& value;
    Text SiteRecord::*field;
    const char* name;
  } typed[] = {{line.remark, &SiteRecord::remark, "网站备注"},
               {line.address, &SiteRecord::address, "网站地址"},
               {line.account, &SiteRecord::account, "网站账号"}};
  for (const auto& [value, field, name] : typed) {
    // An option that was not given leaves the field as it is, while one given as empty text clears
    // it.
    if (!value) continue;
    site.*field = utf8ToText(*value);
    // The text is converted back and compared with what was typed. A character lost on the way to
    // GBK makes the two differ, and the value is refused before it can be stored changed.
    if (textToUtf8(site.*field) != *value) {
      error = textToUtf8(notInGbkRefusal(gbkFromUtf8Literal(name)));
      return false;
    }
  }
  if (line.sources) {
    const auto sources = readSources(*line.sources, presets, error);
    if (!sources) return false;
    site.sources = formatSources(*sources);
  }
  if (line.timerMinutes) {
    site.timerEnabled = 1;
    site.timerMinutes = *line.timerMinutes;
  }
  // Coming after the minutes, noTimer wins if both are given. The minutes stay in the record; just
  // the timer is switched off.
  if (line.noTimer) site.timerEnabled = 0;
  return true;
}

// Asked once, for every site the command changes.
std::optional<Text> passwordFor(const CommandLine& line, std::string& error) {
  // Nothing returned has two meanings here: with error empty the password stays as it is, with
  // error set the reading failed. The caller must look at error to tell them apart. An add reads a
  // password even when no password option was given.
  if (line.command != Command::add && !line.askPassword && !line.passwordStdin) return std::nullopt;
  const std::optional<std::string> typed = readPassword(line.passwordStdin);
  if (!typed) {
    error = "no password given";
    return std::nullopt;
  }
  Text password = utf8ToText(*typed);
  if (textToUtf8(password) != *typed) {
    error = textToUtf8(notInGbkRefusal(GBK("网站密码")));
    return std::nullopt;
  }
  return password;
}

// A second site with an address already in the list is asked about at a
// terminal; a script is told and goes on, as before the question existed.
bool confirmAddress(const CommandLine& line, const SiteTable& table, int except) {
  if (!line.address) return true;
  // The result is a 1-based site number, or 0 for no match. The number in except is the site being
  // stored, which must not be reported as a duplicate of itself.
  const int same = findSameAddress(table, utf8ToText(*line.address), except);
  if (same == 0) return true;
  const std::string said = "site " + std::to_string(same) + " (" + textToUtf8(table[same - 1].remark) +
                           ") has the same address";
  // With passwordStdin, the next line of standard input is the password. A question asked here
  // would take that line as its answer, so the duplicate is merely noted.
  if (!inputIsTerminal() || line.passwordStdin) {
    std::cerr << "vexor-run: note: " << said << "\n";
    return true;
  }
  std::cerr << said << "; store this one all the same? [y/N] " << std::flush;
  std::string answer;
  // At end of input the answer stays empty, which counts as no.
  std::getline(std::cin, answer);
  return answer == "y" || answer == "Y" || answer == "yes";
}

// The changes of --add-source, --remove-source and --set-range.
std::optional<BatchEdit> batchFromOptions(const CommandLine& line, const Presets& presets,
                                          std::string& error) {
  BatchEdit edit;
  for (const std::string& text : line.addSources) {
    const auto sources = readSources(text, presets, error);
    if (!sources) return std::nullopt;
    edit.addSources.insert(edit.addSources.end(), sources->begin(), sources->end());
  }
  for (const std::string& text : line.setRanges) {
    const auto sources = readSources(text, presets, error);
    if (!sources) return std::nullopt;
    edit.changeRanges.insert(edit.changeRanges.end(), sources->begin(), sources->end());
  }
  const int count = static_cast<int>(presets.resourceStations.size());
  for (const std::string& text : line.removeSources) {
    const bool number = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    // Digits are taken as a station index, other text as a name. Up to 8 digits fit an int; a
    // longer number is replaced by count, which the range check below refuses. With 12 stations,
    // "123456789" becomes 12 and is reported as unknown.
    const int station = number ? (text.size() < 9 ? std::stoi(text) : count)
                               : findStation(utf8ToText(text), presets.resourceStations);
    if (station < 0 || station >= count) {
      error = "no station " + text;
      return std::nullopt;
    }
    edit.removeStations.push_back(station);
  }
  return edit;
}

// The sites edit names, each once; a number outside the list is said as such.
std::optional<std::vector<int>> namedSites(const std::vector<std::string>& names, const SiteTable& table,
                                           std::string& error) {
  const int size = static_cast<int>(table.size());
  for (const std::string& name : names) {
    const bool number = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
    // The length is tested first because std::stoi throws on a number too large for int. Digits
    // are held to the list's range here, so "0", or "7" in a list of 5, is refused even if some
    // site has that remark.
    if (number && (name.size() > 9 || std::stoi(name) < 1 || std::stoi(name) > size)) {
      error = "no site " + name + " (the list has " + std::to_string(size) + ")";
      return std::nullopt;
    }
  }
  // The empty row flags make no position count as hidden.
  const auto selected = selectSites(names, table, {}, error);
  if (!selected) return std::nullopt;
  // A site can be selected twice, by number and by remark. The first mention sets the order: 3, 1,
  // 3 becomes 3, 1, and the site is then changed and reported once.
  std::vector<int> once;
  for (int k : *selected)
    if (std::find(once.begin(), once.end(), k) == once.end()) once.push_back(k);
  return once;
}

// The schedule `current` (its stored text) becomes with the options given;
// nothing when no schedule option was given, `error` on a bad value.
std::optional<Text> scheduleAfterEdit(const CommandLine& line, const Text& current,
                                      std::string& error) {
  if (!line.scheduleAt && !line.scheduleBetween && !line.scheduleDays && !line.noSchedule)
    return std::nullopt;
  if (line.noSchedule && (line.scheduleAt || line.scheduleBetween || line.scheduleDays)) {
    error = "--no-schedule goes alone, without --at, --days or --between";
    return std::nullopt;
  }
  if (line.scheduleBetween && (line.scheduleAt || line.scheduleDays)) {
    error = "--between limits the repeat every MINUTES; it goes without --at and --days";
    return std::nullopt;
  }
  // Empty text means that the schedule is to be removed, unlike the empty optional above, which
  // leaves the stored one alone.
  if (line.noSchedule) return Text();
  Text refusal;
  // Stored text that cannot be parsed counts as no schedule, so new options can still replace it.
  SiteSchedule schedule = parseSchedule(current, refusal).value_or(SiteSchedule{});
  if (line.scheduleBetween) {
    const auto window = parseDayWindow(utf8ToText(*line.scheduleBetween), refusal);
    if (!window) {
      error = "--between: " + textToUtf8(refusal);
      return std::nullopt;
    }
    // The window replaces the whole schedule: listed times are dropped and the weekdays go back to
    // the full week.
    return formatSchedule(SiteSchedule{{}, everyWeekday, *window});
  }
  if (line.scheduleAt) {
    const auto times = parseTimesOfDay(utf8ToText(*line.scheduleAt), refusal);
    if (!times) {
      error = "--at: " + textToUtf8(refusal);
      return std::nullopt;
    }
    // Weekdays are kept if the site already ran at listed times: a schedule for Monday at 03:00
    // given --at 04:00 stays on Monday. Coming from a plain repeat, it starts with the full week.
    if (!schedule.atTimes()) schedule.weekdays = everyWeekday;
    schedule.timesOfDay = *times;
    schedule.window.reset();
  }
  if (line.scheduleDays) {
    // The times from --at are already in place here, so --at and --days work together in one
    // command. --days alone is accepted for a site whose stored schedule has times.
    if (!schedule.atTimes()) {
      error = "--days needs times of day: give --at as well";
      return std::nullopt;
    }
    const auto days = parseWeekdays(utf8ToText(*line.scheduleDays), refusal);
    if (!days) {
      error = "--days: " + textToUtf8(refusal);
      return std::nullopt;
    }
    schedule.weekdays = *days;
  }
  return formatSchedule(schedule);
}

// The message in done is printed after the save has succeeded, so a failed save never reports a
// change as made.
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
    // An empty hasRow selects the whole table. The row flags matter just in this branch; a site
    // that is named is found even if its row is hidden.
    for (int k = 1; k <= size; ++k)
      if (k > static_cast<int>(hasRow.size()) || hasRow[k - 1]) selected.push_back(k);
    return selected;
  }
  for (const std::string& name : names) {
    // The size before the search shows whether this name added anything. One name without a match
    // refuses the whole request. A name such as "3" selects site 3 as well as a site whose remark
    // is "3".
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
  // The listener holds a reference to the local hasRow, so it must be taken off before this
  // function returns; a later reload would otherwise write to a dead variable.
  store.setReloadListener({});
  return hasRow;
}

std::optional<ChosenSites> chooseSites(const CommandLine& line, const std::string& settingsPath, std::string& error) {
  SiteStore store(settingsPath);
  const std::vector<bool> hasRow = loadWithRows(store);
  ChosenSites chosen{store.table(), {}};
  auto selected = selectSites(line.sites, chosen.table, hasRow, error);
  if (!selected) return std::nullopt;
  chosen.sites = std::move(*selected);
  return chosen;
}

int runSiteCommand(const CommandLine& line, const std::string& settingsPath) {
  // Written to standard error, so the output of a list or export can be redirected without this
  // line in it.
  std::cerr << textToUtf8(GBK("设置文件：")) << settingsPath << "\n";
  SiteStore store(settingsPath);
  const std::vector<bool> hasRow = loadWithRows(store);
  // Edits are made on this table and reach the store through saveTable, so returning early leaves
  // the store's sites unchanged.
  SiteTable table = store.table();
  const Presets presets = loadPresets(utf8Path(fsPath(settingsPath).parent_path()));

  SiteSchedules schedules(SiteSchedules::pathBeside(settingsPath));
  schedules.load();
  if (line.command == Command::list) {
    printSites(table, hasRow, presets, schedules);
    return exitOk;
  }
  if (line.command == Command::importSites) return importSites(line, store, presets);
  if (line.command == Command::exportSites) return exportSites(line, table, presets);
  if (line.command == Command::remove) {
    if (line.siteNumber < 1 || line.siteNumber > static_cast<int>(table.size()))
      return fail(exitUsage, "no site " + std::to_string(line.siteNumber) + " (the list has " +
                                 std::to_string(table.size()) + ")");
    // Taken before the erase, which destroys the record. The sites behind it move up: removing
    // site 2 of 4 turns site 3 into site 2.
    const Text remark = table[line.siteNumber - 1].remark;
    table.erase(table.begin() + (line.siteNumber - 1));
    return saveTable(store, std::move(table),
                     "removed site " + std::to_string(line.siteNumber) + ": " + textToUtf8(remark));
  }

  const bool adding = line.command == Command::add;
  std::string error;
  std::vector<int> numbers;
  if (adding) {
    // The number is worked out before the empty record is appended: with 4 sites it is 5, and
    // table[number - 1] is then the new record, as it is for an edited site.
    numbers.push_back(static_cast<int>(table.size()) + 1);
    SiteRecord& site = table.emplace_back();
    site.timerMinutes = 10;  // what the editor proposes
  } else if (auto named = namedSites(line.editSites, table, error)) {
    numbers = std::move(*named);
  } else {
    return fail(exitUsage, error);
  }
  if (numbers.size() > 1 && (line.remark || line.address))
    return fail(exitUsage, "--remark and --address change one site at a time");
  const std::optional<BatchEdit> batch = batchFromOptions(line, presets, error);
  if (!batch) return fail(exitUsage, error);
  // Bad values are said before the password is asked for.
  if (SiteRecord probe = table[numbers.front() - 1]; !applyFields(line, presets, probe, error))
    return fail(exitUsage, error);
  // An address can be given for a single site at most, as checked above, so the first number is
  // enough.
  if (!confirmAddress(line, table, numbers.front()))
    return fail(exitFailed, "nothing stored");
  const std::optional<Text> password = passwordFor(line, error);
  if (!error.empty()) return fail(exitUsage, error);
  // Schedule options are judged for every site before anything is stored.
  std::map<int, Text> newSchedules;
  for (int number : numbers) {
    // The table still holds the old addresses here, and those are what the stored schedules are
    // found by. Looking them up after the edit would miss the schedule of a site whose address
    // changes.
    const auto stored = schedules.find(table[number - 1].address);
    const auto schedule = scheduleAfterEdit(line, stored ? stored->schedule : Text(), error);
    if (!error.empty()) return fail(exitUsage, error);
    if (schedule)
      newSchedules[number] = *schedule;
    else if (stored && !stored->schedule.empty() && line.address)
      newSchedules[number] = stored->schedule;  // a new address takes its schedule along
  }

  std::vector<std::string> done;
  for (int number : numbers) {
    SiteRecord site = table[number - 1];
    if (!applyFields(line, presets, site, error)) return fail(exitUsage, error);
    if (password) site.password = *password;
    // The batch changes follow applyFields, so when a command gives a whole source list and also
    // adds or removes stations, the additions and removals act on the new list.
    applyBatchEdit(*batch, site);
    // The same refusals as the editor: nothing is stored.
    if (const std::optional<Text> refused = checkSiteRecord(site))
      return fail(exitUsage, (numbers.size() > 1 ? "site " + std::to_string(number) + ": " : "") +
                                 textToUtf8(*refused));
    table[number - 1] = site;
    done.push_back((adding ? "added site " : "changed site ") + std::to_string(number) + ": " +
                   textToUtf8(site.remark));
  }
  std::string said;
  for (const std::string& each : done) said += (said.empty() ? "" : "\n") + each;
  // Keyed by the address after the edit, so a changed address takes its schedule along.
  for (const auto& [number, schedule] : newSchedules) {
    // This changes the schedules in memory; the file is written further down, once the table has
    // been saved.
    schedules.setSchedule(table[number - 1].address, schedule);
    Text error2;
    const SiteSchedule parsed = parseSchedule(schedule, error2).value_or(SiteSchedule{});
    said += "\n" + textToUtf8(GBK("站点") + std::to_string(number) + GBK("运行计划：") +
                              scheduleSummary(parsed, repeatIntervalMs(table[number - 1]) / 60000));
  }
  // The table is moved away here, so the summaries above, which read its addresses and intervals,
  // have to come first.
  const int status = saveTable(store, std::move(table), said);
  // If the table was not saved, the schedule file is left untouched. It is also not rewritten when
  // no site has a new schedule.
  if (status != exitOk || newSchedules.empty()) return status;
  std::string reason;
  // The sites are already stored at this point, so a failure here concerns the schedules alone,
  // and the message names their file.
  if (!schedules.save(reason))
    return fail(exitFailed, "the schedules were not stored in " + schedules.path() + ": " + reason);
  return exitOk;
}

}  // namespace vexor::headless
