#include "frontend/baseline_store.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include "platform/platform.h"
#include "text/text_convert.h"

namespace vexor::frontend {
namespace {

constexpr std::string_view header = "vexor-front-watch 1";

// Fields are separated by single spaces; only the last may hold spaces.
std::vector<std::string_view> fields(std::string_view line, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) break;
    out.push_back(line.substr(0, space));
    line.remove_prefix(space + 1);
  }
  out.push_back(line);
  return out;
}

Text orDash(const Text& text) { return text.empty() ? Text("-") : text; }
Text undash(std::string_view text) { return text == "-" ? Text() : Text(text); }

bool oneLine(const Text& text) { return text.find_first_of("\r\n") == Text::npos; }

void writeSnapshot(std::ostringstream& out, char which, const FrontSnapshot& snapshot) {
  for (const auto& [key, view] : snapshot.views) {
    const std::string visitorPage = std::string(visitorKey(key.first)) + " " + pageKey(key.second);
    out << "view " << which << ' ' << visitorPage << ' ' << orDash(view.landingDomain) << ' '
        << orDash(view.landingUrl) << '\n';
    for (const auto& [domain, origin] : view.outside)
      out << "outside " << which << ' ' << visitorPage << ' ' << domain << ' ' << referenceKindKey(origin.kind) << ' '
          << origin.url << ' ' << origin.where << '\n';
    for (const auto& [path, hash] : view.scripts)
      out << "script " << which << ' ' << visitorPage << ' ' << hash << ' ' << path << '\n';
  }
}

bool readViewKey(std::string_view visitor, std::string_view page, ViewKey& key) {
  return visitorOfKey(visitor, key.first) && pageOfKey(page, key.second);
}

}  // namespace

std::string stateText(const SiteWatchState& state) {
  std::ostringstream out;
  out << header << '\n' << "site " << state.site << '\n' << "checked " << state.checkedAt << '\n';
  out << "health " << state.down << ' ' << state.certificate << ' ' << state.slow << '\n';
  if (!state.problem.empty() && oneLine(state.problem)) out << "problem " << state.problem << '\n';
  for (const Text& line : splitText(state.details, "\n"))
    if (!line.empty()) out << "detail " << line << '\n';
  writeSnapshot(out, 'B', state.baseline);
  writeSnapshot(out, 'L', state.latest);
  for (const Text& key : state.reported)
    if (oneLine(key)) out << "reported " << key << '\n';
  out << "end\n";
  return out.str();
}

bool parseStateText(std::string_view text, SiteWatchState& state) {
  state = SiteWatchState{};
  bool ended = false, first = true;
  for (std::string_view line : splitText(text, "\n")) {
    if (ended) return false;
    if (first) {
      if (line != header) return false;
      first = false;
      continue;
    }
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (word == "end" && rest.empty()) {
      ended = true;
    } else if (word == "site") {
      state.site = Text(rest);
    } else if (word == "checked") {
      const std::string value(rest);
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 18) return false;
      state.checkedAt = std::stoll(value);
    } else if (word == "health") {
      if (rest.size() != 5 || rest[1] != ' ' || rest[3] != ' ') return false;
      state.down = rest[0] == '1';
      state.certificate = rest[2] == '1';
      state.slow = rest[4] == '1';
    } else if (word == "problem") {
      state.problem = Text(rest);
    } else if (word == "detail") {
      state.details += (state.details.empty() ? "" : "\n") + Text(rest);
    } else if (word == "reported") {
      state.reported.insert(Text(rest));
    } else if (word == "view" || word == "outside" || word == "script") {
      const std::size_t count = word == "view" ? 5 : word == "outside" ? 7 : 5;
      const auto f = fields(rest, count);
      if (f.size() != count || (f[0] != "B" && f[0] != "L")) return false;
      ViewKey key;
      if (!readViewKey(f[1], f[2], key)) return false;
      FrontSnapshot& snapshot = f[0] == "B" ? state.baseline : state.latest;
      if (word == "view") {
        ViewRecord& view = snapshot.views[key];
        view.landingDomain = undash(f[3]);
        view.landingUrl = undash(f[4]);
        continue;
      }
      const auto view = snapshot.views.find(key);
      if (view == snapshot.views.end()) return false;  // its view line comes first
      if (word == "outside") {
        OutsideOrigin origin;
        origin.domain = Text(f[3]);
        if (!referenceKindOfKey(f[4], origin.kind)) return false;
        origin.url = Text(f[5]);
        origin.where = Text(f[6]);
        view->second.outside[origin.domain] = origin;
      } else {
        view->second.scripts[Text(f[4])] = Text(f[3]);
      }
    } else if (!line.empty()) {
      return false;
    }
  }
  return ended;
}

BaselineStore::BaselineStore(std::string folder) : folder_(std::move(folder)) {}

std::string BaselineStore::folderBeside(const std::string& settingsPath) {
  return utf8Path(fsPath(settingsPath).parent_path() / "frontend");
}

std::string BaselineStore::pathOf(const Text& site) const {
  return utf8Path(fsPath(folder_) / (contentHash(site) + ".watch"));
}

std::optional<SiteWatchState> BaselineStore::load(const Text& site, Text& problem) const {
  const std::string path = pathOf(site);
  std::error_code error;
  if (!std::filesystem::exists(fsPath(path), error)) return std::nullopt;
  std::string text;
  SiteWatchState state;
  const bool read = std::filesystem::file_size(fsPath(path), error) <= maxStateBytes && !error && readWholeFile(path, text);
  if (read && parseStateText(text, state) && state.site == site) return state;
  // The latest damaged copy is the one kept: Windows renames onto no file.
  const std::string aside = path + ".damaged";
  std::filesystem::remove(fsPath(aside), error);
  std::filesystem::rename(fsPath(path), fsPath(aside), error);
  problem = GBK("前台监测记录") + utf8ToText(utf8Path(fsPath(path).filename())) + GBK("已损坏，已改名为") +
            utf8ToText(utf8Path(fsPath(aside).filename())) + GBK("并重新建立基准");
  return std::nullopt;
}

bool BaselineStore::save(const SiteWatchState& state, Text& problem) const {
  std::error_code error;
  std::filesystem::create_directories(fsPath(folder_), error);
  const std::string path = pathOf(state.site);
  std::string reason;
  // A runner and the watch's timer may write one site's state at once.
  if (replaceFileThroughNewTemporary(path, stateText(state), reason)) return true;
  problem = GBK("前台监测记录无法写入：") + utf8ToText(reason);
  return false;
}

}  // namespace vexor::frontend
