// Site management from the command line: list, add, edit, remove.
#pragma once

#include <string>

#include "command_line.h"

namespace vexor::headless {

// Runs line.command (list, add, edit or remove) on the settings file; returns
// the exit status.
int runSiteCommand(const CommandLine& line, const std::string& settingsPath);

}  // namespace vexor::headless
