#include "sites/site_store.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/platform.h"
#include "sites/address_credentials.h"
#include "sites/password_protect.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

constexpr std::string_view sectionName = "CONFIG";
constexpr std::string_view keyName = "sites";

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

std::string_view trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The whole value of sites= in [CONFIG], however long; other sections and
// keys, LF or CRLF line ends and blanks around names are tolerated.
Text findSitesValue(std::string_view file) {
  if (file.substr(0, 3) == "\xEF\xBB\xBF") file.remove_prefix(3);
  bool inSection = false;
  while (!file.empty()) {
    const auto newline = file.find('\n');
    std::string_view line = file.substr(0, newline);
    file.remove_prefix(newline == std::string_view::npos ? file.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string_view trimmed = trimBlanks(line);
    if (!trimmed.empty() && trimmed.front() == '[') {
      const auto close = trimmed.find(']');
      inSection = close != std::string_view::npos &&
                  equalsIgnoreCase(trimBlanks(trimmed.substr(1, close - 1)), sectionName);
      continue;
    }
    const auto equals = line.find('=');
    if (inSection && equals != std::string_view::npos &&
        equalsIgnoreCase(trimBlanks(line.substr(0, equals)), keyName)) {
      std::string_view value = line.substr(equals + 1);
      value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t")));
      return Text(value);
    }
  }
  return {};
}

Text readSitesValue(const std::string& path) {
  std::string content;
  if (!readWholeFile(path, content)) return {};
  return findSitesValue(content);
}

// A save killed between writing and renaming leaves its temporary file; once
// the process that wrote it is gone, nothing will ever rename it.
void removeAbandonedTemporaries(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target = fsPath(path);
  const std::string prefix = utf8Path(target.filename()) + ".tmp-";
  const fs::path directory = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    const std::string name = utf8Path(entry.path().filename());
    if (!name.starts_with(prefix)) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    if (pid <= 0 || pid == currentProcessId()) continue;
    if (!processExists(pid)) fs::remove(entry.path(), error);
  }
}

// Saves by way of a temporary file named after this process, so a later save
// can tell an abandoned one from one in progress.
bool saveFile(const std::string& path, std::string_view content, std::string& reason) {
  const std::string temporary = path + ".tmp-" + std::to_string(currentProcessId());
  if (!replaceFile(path, temporary, content, reason)) return false;
  removeAbandonedTemporaries(path);
  return true;
}

// True when the last byte starts a two-byte character that never got its
// second byte, as in a file cut short.
bool endsInsideCharacter(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) at += static_cast<unsigned char>(text[at]) >= 0x80 ? 2 : 1;
  return at > text.size();
}

}  // namespace

std::string resolveSettingsPath(const std::string& commandLineOption,
                                const std::string& programDirectory) {
  if (!commandLineOption.empty()) return commandLineOption;
  if (const std::string fromEnvironment = environmentVariable("VEXOR_SETTINGS");
      !fromEnvironment.empty()) {
    return fromEnvironment;
  }
  return settingsPathFor(programDirectory, userConfigDirectory());
}

std::string settingsPathFor(const std::string& programDirectory,
                            const std::string& userConfigDirectory) {
  const std::string besideProgram = programDirectory + "/" + settingsFileName;
  std::error_code error;
  const bool portable =
      !programDirectory.empty() &&
      (std::filesystem::exists(fsPath(besideProgram), error) ||
       std::filesystem::exists(fsPath(programDirectory + "/" + portableMarkerName), error));
  // With no config directory either, a later save says why it failed.
  if (portable || userConfigDirectory.empty()) return besideProgram;
  return userConfigDirectory + "/" + settingsFileName;
}

SiteStore::SiteStore(std::string settingsPath) : path_(std::move(settingsPath)) {}

void SiteStore::loadSites() {
  const Text stored = readSitesValue(path_);
  std::vector<bool> hasRow;
  SiteTable snapshot;
  if (stored.empty()) {
    std::lock_guard lock(mutex_);
    snapshot = table_;
    hasRow.assign(snapshot.size(), false);
  } else {
    SiteTable loaded = parseTable(stored, &hasRow);
    std::lock_guard lock(mutex_);
    table_ = std::move(loaded);
    snapshot = table_;
  }
  notify(snapshot, hasRow);
}

bool SiteStore::saveSites() {
  std::lock_guard saveLock(saveMutex_);
  const SiteTable snapshot = table();
  Text reason;               // GBK, from the password key
  std::string systemReason;  // UTF-8, from the system
  // A gate password in an address is sealed with the same key.
  const bool needsKey = std::any_of(snapshot.begin(), snapshot.end(), [](const SiteRecord& r) {
    AddressCredentials gate;
    withoutCredentials(r.address, &gate);
    return !r.password.empty() || gate.present();
  });
  if ((!needsKey || passwordKeyReady(&reason)) &&
      saveFile(path_, "[CONFIG]\r\nsites=" + formatTable(snapshot) + "\r\n", systemReason)) {
    lastError_.clear();
    loadSites();
    return true;
  }
  if (reason.empty()) reason = utf8ToText(systemReason);
  lastError_ = GBK("站点列表未能保存到") + utf8ToText(path_) + GBK("：") + reason;
  notify(snapshot, std::vector<bool>(snapshot.size(), true));
  return false;
}

std::optional<SiteRecord> SiteStore::site(int index) const {
  std::lock_guard lock(mutex_);
  if (index < 1 || index > static_cast<int>(table_.size())) return std::nullopt;
  return table_[static_cast<std::size_t>(index) - 1];
}

SiteTable SiteStore::table() const {
  std::lock_guard lock(mutex_);
  return table_;
}

SiteTable SiteStore::listedSites() const {
  std::lock_guard lock(mutex_);
  SiteTable listed;
  for (std::size_t k = 0; k < table_.size(); ++k)
    if (k >= shown_.size() || shown_[k]) listed.push_back(table_[k]);
  return listed;
}

void SiteStore::setTable(SiteTable table) {
  std::lock_guard lock(mutex_);
  table_ = std::move(table);
  // A table set for a save: the save shows every entry.
  shown_.clear();
}

int SiteStore::size() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(table_.size());
}

void SiteStore::setReloadListener(ReloadListener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void SiteStore::notify(const SiteTable& table, const std::vector<bool>& hasRow) {
  ReloadListener listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
    shown_ = hasRow;
  }
  if (listener) listener(table, hasRow);
}

Text SiteStore::formatTable(const SiteTable& table) {
  std::vector<Text> records;
  records.reserve(table.size());
  for (const SiteRecord& r : table) {
    records.push_back(r.remark + "|" + sealedAddress(r.address) + "|" + r.account + "|" +
                      protectPassword(r.password) + "|" + r.sources + "|" +
                      std::to_string(r.timerEnabled) + "|" + std::to_string(r.timerMinutes));
  }
  return joinText(records, "$$");
}

SiteTable SiteStore::parseTable(std::string_view stored, std::vector<bool>* hasRow) {
  // The dangling byte would swallow the separator after it on the next save.
  if (endsInsideCharacter(stored)) stored.remove_suffix(1);
  SiteTable table;
  std::vector<bool> rows;
  for (const Text& piece : splitText(stored, "$$")) {
    SiteRecord& record = table.emplace_back();
    rows.push_back(!piece.empty());
    // A cut or hand-edited piece may lack fields: the missing ones stay empty.
    const std::vector<Text> fields = splitText(piece, "|");
    const auto field = [&fields](std::size_t n) { return n <= fields.size() ? fields[n - 1] : Text(); };
    record.remark = field(1);
    record.address = unsealedAddress(field(2));
    record.account = field(3);
    record.password = unprotectPassword(field(4));
    record.sources = field(5);
    record.timerEnabled = textToInt(field(6));
    record.timerMinutes = textToInt(field(7));
  }
  if (hasRow) *hasRow = std::move(rows);
  return table;
}

}  // namespace vexor
