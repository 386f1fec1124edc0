// Per-user protection of stored site passwords (libsodium secretbox with a
// key made on first use in the user's config directory, mode 0600).
#pragma once

#include "text/gbk_text.h"

namespace vexor {

// Base64 of nonce+ciphertext; "" for an empty password.
Text protectPassword(const Text& password);
// A field that does not decrypt is taken as the password itself.
Text unprotectPassword(const Text& stored);
// Where the key lives; overridable for tests.
void setPasswordKeyPath(const std::string& path);

}  // namespace vexor
