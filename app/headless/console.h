// The runner's terminal, one file per platform (console_posix.cpp,
// console_windows.cpp). Everything the runner prints is UTF-8; a Windows
// console is written in UTF-16 so Chinese shows whatever its code page.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexor::headless {

// Call first in main: sets std::cout and std::cerr up to take UTF-8 and
// returns the program's arguments as UTF-8.
std::vector<std::string> setUpConsole(int argc, char** argv);

// True when standard input is a terminal a person types at.
bool inputIsTerminal();
// One line typed at the terminal without echo, as UTF-8; nullopt at the end
// of input.
std::optional<std::string> readHiddenLine();

}  // namespace vexor::headless
