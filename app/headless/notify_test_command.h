// `vexor-run notify-test [CHANNEL]`: a test message to each notice channel of
// notify.ini (or the one named), each service's answer shown.
#pragma once

#include <string>

#include "command_line.h"

namespace vexor::headless {

// One line per channel, "wecom: ok" or "dingtalk.ops: errcode 310000: sign
// not match". Exit 0 when every channel took it, 1 when one did not or there
// is none, 2 for a channel that notify.ini does not have.
int sendTestNotices(const CommandLine& line, const std::string& settingsPath);

}  // namespace vexor::headless
