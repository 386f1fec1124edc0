// vexor-run watch [SITE...] [--due] and vexor-run watch accept SITE.
#pragma once

#include <string>

#include "command_line.h"

namespace vexor::headless {

int watchFrontEnds(const CommandLine& line, const std::string& settingsPath);

}  // namespace vexor::headless
