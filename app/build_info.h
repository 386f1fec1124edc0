// Values fixed when the program is built (see cmake/build_info.cpp.in).
#pragma once

namespace vexor {
// The version text the update check compares with, "1.1".
const char* programVersion();
// Base address of the update endpoint set at build time (-DVEXOR_UPDATE_URL=...);
// the environment variable VEXOR_UPDATE_URL overrides it. Empty: no check.
const char* builtInUpdateUrl();
}  // namespace vexor
