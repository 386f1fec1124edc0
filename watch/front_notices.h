// The front-end watch's notices: what visitors get changed (`tamper`), the
// front end failing while the admin answers (`frontend-down`), a certificate
// near its end (`certificate`), a home page gone slow (`slow`), each health
// alert once and its recovery once; and one summary when a round finds more
// sites changed than a notice each would be read for. They leave through the
// site notices' targets and channels like the failure notices: problems to the
// channels that take failures, recoveries to those that take recoveries.
#pragma once

#include <string>
#include <vector>

#include "text/gbk_text.h"
#include "watch/notice_channels.h"

namespace vexor {

struct FrontNotice {
  std::string event;       // "tamper", "frontend-down", "certificate", "slow", "frontend-summary"
  bool recovered = false;  // the health alert's end
  Text remark, address;    // only the address's host goes out
  std::vector<Text> lines; // GBK, each "【站】…" as the log says it
  std::string time;        // "YYYY-MM-DD hh:mm:ss", local
};

// {"event":…,"recovered":…,"site":…,"host":…,"lines":[…],"time":…}, UTF-8.
std::string frontNoticeJson(const FrontNotice& notice);
// The lines one under the other, then the host and the time.
ChannelMessage frontNoticeMessage(const FrontNotice& notice);

}  // namespace vexor
