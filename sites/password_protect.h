// Per-user protection of stored site passwords: libsodium secretbox with a
// key made on first use in the user's config directory (mode 0600) on Linux,
// DPAPI for the current user on Windows. Either way a field protected by one
// user on one platform opens nowhere else.
#pragma once

#include "text/gbk_text.h"

namespace vexor {

// Base64 of the sealed password (nonce+ciphertext, or a DPAPI blob); "" for
// an empty password, and "" when no key can be had (never the clear text):
// call passwordKeyReady first to tell.
Text protectPassword(const Text& password);
// A field that does not decrypt is taken as the password itself.
Text unprotectPassword(const Text& stored);
// False when `stored` is no protected field or does not open for this user
// here (another user, another machine, a damaged field).
bool openProtectedPassword(const Text& stored, Text& password);
// Where the key lives; overridable for tests. Windows keeps no key file.
void setPasswordKeyPath(const std::string& path);

// Loads the key, making it on first use. False with the reason (GBK: which
// file and why) when it can be neither read nor made. Always true on Windows.
bool passwordKeyReady(Text* error = nullptr);

}  // namespace vexor
