#include "cms/kept_sign_in.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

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
                                      Text& cookies) const {
  cookies.clear();
  const std::string path = fileFor(address, account);
  std::error_code error;
  if (!std::filesystem::exists(fsPath(path), error)) return Lookup::none;
  std::string stored;
  if (!readWholeFile(path, stored) || stored.size() > maxKeptSignInBytes) return Lookup::damaged;
  while (!stored.empty() && (stored.back() == '\n' || stored.back() == '\r')) stored.pop_back();
  const Text opened = unprotectPassword(stored);
  // Mark, site, account, cookies: one line each. A file for another site or
  // account (a hash that collides, a file copied by hand) is not this one's.
  const Text expected = Text(fileMark) + "\n" + siteKey(address, account) + "\n";
  if (!opened.starts_with(expected)) return Lookup::damaged;
  cookies = opened.substr(expected.size());
  if (cookies.empty() || cookies.find_first_of("\r\n") != Text::npos) {
    cookies.clear();
    return Lookup::damaged;
  }
  return Lookup::found;
}

bool KeptSignIns::keep(const Text& address, const Text& account, const Text& cookies,
                       Text* error) {
  Text reason;
  std::string systemReason;
  if (cookies.empty() || cookies.find_first_of("\r\n") != Text::npos) {
    reason = GBK("登录状态无效");
  } else if (!passwordKeyReady(&reason)) {
    // reason says which key file and why
  } else if (std::string made; !makeDirectories(folder_, &made)) {
    reason = utf8ToText(made);
  } else {
    const Text sealed =
        protectPassword(Text(fileMark) + "\n" + siteKey(address, account) + "\n" + cookies);
    const std::string path = fileFor(address, account);
    if (!sealed.empty() &&
        replaceFile(path, path + ".tmp-" + std::to_string(currentProcessId()), sealed + "\n",
                    systemReason)) {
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

}  // namespace vexor
