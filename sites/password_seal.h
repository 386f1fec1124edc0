// The platform's half of password protection, under password_protect.cpp's
// Base64: libsodium secretbox with a key file (password_protect_posix.cpp) or
// DPAPI for the current user (password_protect_windows.cpp).
#pragma once

#include "text/gbk_text.h"

namespace vexor {

// False when no key can be had.
bool sealPassword(const Text& password, std::string& sealed);
// False when `sealed` does not open for this user.
bool openSealed(std::string_view sealed, Text& password);

}  // namespace vexor
