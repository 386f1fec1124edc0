// The password gate some operators put in front of the admin entry (HTTP
// Basic authentication), written into the site address as URLs write it:
// "http://gate:secret@example.com/admin.php", user and password
// percent-encoded. Only the authority's user info counts: the last "@"
// before the first "/", "?" or "#" after "://". An address with no "://"
// has none. Who uses what:
//   - the admin client sends withoutCredentials' address and its credentials;
//   - whatever shows or logs an address shows maskedAddress;
//   - the settings file holds sealedAddress, read back with unsealedAddress;
//   - the site editor shows editorAddress and keeps what addressAfterEdit gives.
#pragma once

#include "text/gbk_text.h"

namespace vexor {

struct AddressCredentials {
  Text user, password;  // percent-decoded
  // The address holds a sealed user info that did not open here (see
  // unsealedAddress): there is nothing to send in its place.
  bool sealedElsewhere = false;
  bool present() const { return !user.empty() || !password.empty(); }
};

// "http://gate:secret@example.com/admin.php" -> "http://example.com/admin.php",
// with the decoded credentials put in `credentials` (cleared when there are none,
// and when they are a sealed user info, which is never sent as it stands).
Text withoutCredentials(std::string_view address, AddressCredentials* credentials = nullptr);

// The form shown or logged anywhere: "http://****@example.com/admin.php".
// An address without credentials is given back unchanged.
Text maskedAddress(std::string_view address);

// The stored form: user info sealed with the user's password protection
// behind a marker user, "http://vexor-sealed:<sealed>@example.com/admin.php";
// an address without credentials unchanged, byte for byte. With no password
// key (see passwordKeyReady) the credentials are left out, never kept clear.
Text sealedAddress(const Text& address);
// The inverse. A sealed user info that does not open here (another user,
// another machine, a damaged field) stays as it is stored, so that saving
// the list keeps it for the user and machine it opens for; sealedAddress
// gives it back unchanged and withoutCredentials sends none for it. Clear
// credentials (written by hand) are taken as they are.
Text unsealedAddress(const Text& stored);

// The site editor's form: the password masked, the user left visible,
// "http://gate:****@example.com/admin.php".
Text editorAddress(std::string_view address);
// What the editor (or an import over an existing site) saves: `edited` as
// typed, except that a mask left in place stands for what `stored` (the
// address before) has: a password reading "****" for its password, a whole
// user info reading "****" (maskedAddress' form) for its user info. A mask
// with nothing behind it is taken as typed, but for the whole-user-info mask,
// which is never a real user and is left out.
Text addressAfterEdit(std::string_view edited, std::string_view stored);

}  // namespace vexor
