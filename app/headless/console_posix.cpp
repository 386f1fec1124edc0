// The terminal on Linux: UTF-8 all the way, termios for the echo.
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "console.h"

namespace vexor::headless {

std::vector<std::string> setUpConsole(int argc, char** argv) { return {argv, argv + argc}; }

bool inputIsTerminal() { return isatty(STDIN_FILENO); }

std::optional<std::string> readHiddenLine() {
  termios saved{};
  tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!read) return std::nullopt;
  return line;
}

}  // namespace vexor::headless
