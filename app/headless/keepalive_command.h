// `vexor-run keepalive [SITE...]`: every kept sign-in of the named sites
// refreshed now, for a timer that runs it between the sites' runs.
#pragma once

#include <string>

#include "command_line.h"

namespace vexor::headless {

// Returns the exit status: 0 when every kept sign-in is still signed in
// (sites without one are passed over), 1 otherwise.
int keepSignInsAlive(const CommandLine& line, const std::string& settingsPath);

}  // namespace vexor::headless
