#include "cms/kept_sign_in.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include <sodium.h>

#include "platform/platform.h"
#include "sites/password_protect.h"
#include "sites/site_address.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

// The first line of every kept file, sealed with the rest: a file that opens
// to anything else was not written by this program for this user.
constexpr std::string_view fileMark = "vexor-signin 1";

// Names the file after the site and account without showing either.
std::string fileName(const Text& key) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, "%016llx.signin", static_cast<unsigned long long>(hash));
  return name;
}

Text siteKey(const Text& address, const Text& account) {
  return addressKey(address) + "\n" + account;
}

// The password is never kept, not even sealed: only a hash of it with the
// site and account, which tells a changed password from the one kept.
Text passwordFingerprint(const Text& siteKey, const Text& password) {
  const Text hashed = siteKey + '\0' + password;
  unsigned char hash[16];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(hashed.data()),
                     hashed.size(), nullptr, 0);
  char hex[sizeof hash * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return Text("password ") + hex;
}

// One writer per kept file at a time in this process: two rows of one
// account, or a refresh beside a run, each read the file and replace it
// whole, one after the other. One entry per file ever written: a few per site.
std::mutex& writerOf(const std::string& path) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> writers;
  std::lock_guard<std::mutex> lock(guard);
  std::unique_ptr<std::mutex>& writer = writers[path];
  if (!writer) writer = std::make_unique<std::mutex>();
  return *writer;
}

}  // namespace

std::string keptSignInFolder(const std::string& settingsPath) {
  const std::filesystem::path folder = fsPath(settingsPath).parent_path();
  return (folder.empty() ? std::string(".") : utf8Path(folder)) + "/signins";
}

KeptSignIns::KeptSignIns(std::string folder) : folder_(std::move(folder)) {}

std::string KeptSignIns::fileFor(const Text& address, const Text& account) const {
  return folder_ + "/" + fileName(siteKey(address, account));
}

KeptSignIns::Lookup KeptSignIns::find(const Text& address, const Text& account,
                                      const Text& password, Text& cookies) const {
  cookies.clear();
  const std::string path = fileFor(address, account);
  std::error_code error;
  if (!std::filesystem::exists(fsPath(path), error)) return Lookup::none;
  std::string stored;
  if (!readWholeFile(path, stored) || stored.size() > maxKeptSignInBytes) return Lookup::damaged;
  while (!stored.empty() && (stored.back() == '\n' || stored.back() == '\r')) stored.pop_back();
  Text opened;
  switch (openProtected(stored, opened)) {
    case Sealed::opened: break;
    case Sealed::notSealed: return Lookup::damaged;
    case Sealed::otherKey: return Lookup::sealedElsewhere;
  }
  // Mark, site, account, password's hash, cookies: one line each. A file for
  // another site or account (a hash that collides, a file copied by hand) is
  // not this one's.
  const Text key = siteKey(address, account);
  const Text expected = Text(fileMark) + "\n" + key + "\n";
  if (!opened.starts_with(expected)) return Lookup::damaged;
  const std::size_t end = opened.find('\n', expected.size());
  if (end == Text::npos) return Lookup::damaged;
  if (opened.compare(expected.size(), end - expected.size(), passwordFingerprint(key, password)) != 0)
    return Lookup::otherPassword;
  cookies = opened.substr(end + 1);
  if (cookies.empty() || cookies.find_first_of("\r\n") != Text::npos) {
    cookies.clear();
    return Lookup::damaged;
  }
  return Lookup::found;
}

bool KeptSignIns::keep(const Text& address, const Text& account, const Text& password,
                       const Text& cookies, Text* error) {
  std::lock_guard<std::mutex> writing(writerOf(fileFor(address, account)));
  return write(address, account, password, cookies, error);
}

bool KeptSignIns::write(const Text& address, const Text& account, const Text& password, const Text& cookies,
                        Text* error) {
  Text reason;
  std::string systemReason;
  if (cookies.empty() || cookies.find_first_of("\r\n") != Text::npos) {
    reason = GBK("登录状态无效");
  } else if (Text keptNow; find(address, account, password, keptNow) == Lookup::found && keptNow == cookies) {
    // The same session kept again: only its time of use moves, so 500 runs
    // that resume their sessions create and rename no files.
    noteUse(address, account);
    return true;
  } else if (!passwordKeyReady(&reason)) {
    // reason says which key file and why
  } else if (std::string made; !makeDirectories(folder_, &made)) {
    reason = utf8ToText(made);
  } else {
    const Text key = siteKey(address, account);
    const Text sealed = protectPassword(Text(fileMark) + "\n" + key + "\n" +
                                        passwordFingerprint(key, password) + "\n" + cookies);
    if (!sealed.empty() &&
        replaceFileThroughNewTemporary(fileFor(address, account), sealed + "\n", systemReason)) {
      return true;
    }
    reason = sealed.empty() ? GBK("无法加密登录状态") : utf8ToText(systemReason);
  }
  if (error) *error = reason;
  return false;
}

bool KeptSignIns::forget(const Text& address, const Text& account) {
  std::error_code error;
  return std::filesystem::remove(fsPath(fileFor(address, account)), error);
}

bool KeptSignIns::forgetIfHolds(const Text& address, const Text& account, const Text& password,
                                const Text& cookies) {
  std::lock_guard<std::mutex> writing(writerOf(fileFor(address, account)));
  Text keptNow;
  return find(address, account, password, keptNow) == Lookup::found && keptNow == cookies &&
         forget(address, account);
}

bool KeptSignIns::replaceIfHolds(const Text& address, const Text& account, const Text& password,
                                 const Text& cookies, const Text& newCookies) {
  std::lock_guard<std::mutex> writing(writerOf(fileFor(address, account)));
  Text keptNow;
  return find(address, account, password, keptNow) == Lookup::found && keptNow == cookies &&
         write(address, account, password, newCookies, nullptr);
}

std::optional<std::chrono::system_clock::time_point> KeptSignIns::lastUse(const Text& address,
                                                                         const Text& account) const {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(fsPath(fileFor(address, account)), error);
  if (error) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(written));
}

void KeptSignIns::noteUse(const Text& address, const Text& account) {
  std::error_code error;
  std::filesystem::last_write_time(fsPath(fileFor(address, account)),
                                   std::filesystem::file_time_type::clock::now(), error);
}

}  // namespace vexor
