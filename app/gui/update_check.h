// The version check against the maker's update endpoint, made once at start.
#pragma once

#include <functional>
#include <string>

#include "text/gbk_text.h"

class QWidget;

namespace vexor {

inline constexpr const char* makerWebAddress = "https://vexor.example.com";

// VEXOR_UPDATE_URL from the environment when set (even empty), else the
// address built in; empty means no check.
std::string updateBaseUrl();

enum class UpdateVerdict { KeepRunning, EndProgram };

// Fetches /banben.txt and compares it with programVersion(). A differing
// version asks the operator (OK opens the address in /down.txt) and ends the
// program whatever the answer. An unreachable endpoint or an empty reply is
// logged and the program goes on.
UpdateVerdict checkForUpdate(const std::string& baseUrl, QWidget* parent,
                             const std::function<void(const Text&)>& log);

}  // namespace vexor
