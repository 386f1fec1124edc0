// The mail channel: one message over SMTP with libcurl (TLS from the start,
// STARTTLS, or neither), text/plain in UTF-8 with the subject encoded for
// mail headers.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

#include "watch/notice_channels.h"

namespace vexor {

ChannelResult sendMail(const NoticeChannel& channel, const ChannelMessage& message,
                       std::chrono::milliseconds limit);

// The message as it goes after DATA, lines ending in CR LF.
std::string mailText(const NoticeChannel& channel, const ChannelMessage& message, std::time_t date);

}  // namespace vexor
