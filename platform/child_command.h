// The commands started for notices, through the platform's shell: given
// their input, bounded in time. One file per platform
// (child_command_posix.cpp, child_command_windows.cpp).
#pragma once

#include <chrono>
#include <string>

namespace vexor {

// Runs `commandLine` with `input` on its standard input and its output on the
// program's standard error; one still running after `limit` is stopped with
// everything it started. Empty when it exited 0, else why not ("exited with
// status 3", "did not finish within 10 s; stopped").
std::string runShellCommand(const std::string& commandLine, const std::string& input,
                            std::chrono::milliseconds limit);

// Whether the shell would find `program` (a path, a name on PATH, a builtin).
bool shellFindsProgram(const std::string& program);

}  // namespace vexor
