// `vexor-run login SITE`: one site signed in at the terminal, its
// verification code read from the person there, the sign-in kept for the
// runs that follow (the service's too, on the same settings folder).
#pragma once

#include <string>

#include "command_line.h"

namespace vexor::headless {

// Returns the exit status: 0 signed in and kept, 1 not.
int signInAtTerminal(const CommandLine& line, const std::string& settingsPath);

}  // namespace vexor::headless
