// The preset data files of sites/data/, embedded by the build (UTF-8 bytes).
#pragma once

#include <string_view>

namespace vexor {

// The bytes of the named file ("players.txt"); empty when there is no such file.
std::string_view presetDataFile(std::string_view name);

}  // namespace vexor
