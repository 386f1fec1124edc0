// The per-user configuration directory ($XDG_CONFIG_HOME/vexor, by default
// ~/.config/vexor) that holds the password key and, unless the program is a
// portable copy, the settings file.
#pragma once

#include <string>

namespace vexor {

// Creates the directory (mode 0700) when missing. Returns "" and sets *error
// (the OS reason) when it cannot be made.
std::string userConfigDirectory(std::string* error = nullptr);

// mkdir -p with the given mode for every directory it creates.
bool makeDirectories(const std::string& path, unsigned mode, std::string* error = nullptr);

}  // namespace vexor
