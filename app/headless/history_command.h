// `vexor-run history`: what the run memory holds, per site, station and day.
#pragma once

#include <string>

#include "command_line.h"

namespace vexor::headless {

// Prints the table (or JSON) to standard output; returns the exit status.
int showHistory(const CommandLine& line, const std::string& settingsPath);

}  // namespace vexor::headless
