// Site management from the command line: list, add, edit, remove, and
// import and export (site_transfer.cpp).
#pragma once

#include <string>

#include "command_line.h"

namespace vexor::headless {

// Runs line.command (list, add, edit or remove) on the settings file; returns
// the exit status.
int runSiteCommand(const CommandLine& line, const std::string& settingsPath);

// Says "vexor-run: message" on standard error and returns `status`.
int fail(int status, const std::string& message);

}  // namespace vexor::headless
