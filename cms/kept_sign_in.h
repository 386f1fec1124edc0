// Sign-ins kept between runs: a site's session cookies after a successful
// sign-in, sealed like its password (sites/password_protect), one file per
// site and account in a folder beside the settings file. A session is taken
// only with the password it was made with, so a password changed in the list
// (or a wrong one) is tried at once instead of hidden until the session ends. The desktop program
// and runners on the same folder share them; each file is replaced whole, so
// a reader sees the old or the new one, never a mixture.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "text/gbk_text.h"

namespace vexor {

// "<folder of the settings file>/signins".
std::string keptSignInFolder(const std::string& settingsPath);

// Bound on a kept file; a larger one is taken as damaged.
inline constexpr std::size_t maxKeptSignInBytes = 64u * 1024;

class KeptSignIns {
 public:
  explicit KeptSignIns(std::string folder);

  enum class Lookup {
    none,     // nothing kept for this site and account
    found,    // `cookies` holds the kept session
    damaged,  // a file is there but unreadable, damaged, or kept for another
              // address or account: ignore it, sign in anew
    otherPassword,  // kept under a password the list no longer holds
    sealedElsewhere,  // sealed by another user or with another key: it does
                      // not open here, so it is neither read nor deleted
  };
  // `address` is the site's admin address as stored (credentials, if any,
  // are not part of the key); `account` and `password` the administrator's.
  Lookup find(const Text& address, const Text& account, const Text& password, Text& cookies) const;
  // False with the reason (GBK) when it cannot be written. A file that holds
  // these cookies already is left as it is, its time of use moved to now.
  bool keep(const Text& address, const Text& account, const Text& password, const Text& cookies,
            Text* error = nullptr);
  // Forgets the site's kept session; true when there was one.
  bool forget(const Text& address, const Text& account);
  // Only while the file still holds `cookies` (the session found gone) are
  // they forgotten, or replaced by `newCookies`: a session another row or
  // program kept meanwhile is newer and stays. True when the file was changed.
  bool forgetIfHolds(const Text& address, const Text& account, const Text& password, const Text& cookies);
  bool replaceIfHolds(const Text& address, const Text& account, const Text& password, const Text& cookies,
                      const Text& newCookies);
  // When the CMS last saw the session in use, as far as any program on this
  // folder knows (the file's time); nothing when none is kept.
  std::optional<std::chrono::system_clock::time_point> lastUse(const Text& address,
                                                               const Text& account) const;
  // The session was used just now: a run or a refresh found it signed in.
  void noteUse(const Text& address, const Text& account);

  const std::string& folder() const { return folder_; }

 private:
  std::string fileFor(const Text& address, const Text& account) const;
  // keep, with the file's writer lock held.
  bool write(const Text& address, const Text& account, const Text& password, const Text& cookies, Text* error);
  std::string folder_;
};

}  // namespace vexor
