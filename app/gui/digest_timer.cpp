/*
 * Keeps a chain of digest rounds going: a single-shot timer starts one in the background, the
 * round returns when the next is due, and only then is the timer set again, so rounds of one
 * DigestTimer do not overlap.
 */
#include "app/gui/digest_timer.h"

#include <QTimer>
#include <algorithm>

#include "app/gui/gui_run_host.h"
#include "app/gui/memory_read.h"
#include "text/text_convert.h"
#include "watch/digest_sending.h"

namespace vexor {

DigestTimer::DigestTimer(const std::string& settingsDirectory, std::shared_ptr<GuiRunHost> host,
                         std::function<SiteTable()> sites, QObject* parent)
    : QObject(parent),
      host_(std::move(host)),
      sites_(std::move(sites)),
      listed_(std::make_shared<SiteTable>()),
      timer_(new QTimer(this)) {
  // The callbacks hold shared or weak pointers instead of this, as a round may outlast the timer
  // object. Lines that come after the host is gone are dropped.
  rounds_ = std::make_shared<DigestRounds>(
      settingsDirectory, host_->runMemory(), [listed = listed_] { return *listed; },
      [host = std::weak_ptr<GuiRunHost>(host_)](const std::string& line) {
        if (const auto live = host.lock()) live->appendLog(utf8ToText(line));
      });
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &DigestTimer::runRound);
  timer_->start(0);
}

DigestTimer::~DigestTimer() = default;

void DigestTimer::runRound() {
  // Written before the round's thread starts and read only by it.
  *listed_ = sites_();
  readInBackground<Clock::time_point>(
      this,
      // The host keeps the memory the round reads alive.
      [rounds = rounds_, host = host_] { return rounds->round(Clock::now()); },
      [this](Clock::time_point next) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        // An overdue time gives 0 and runs at once; one three hours away is asked about again
        // after 600000 ms. The limit also keeps the value within int.
        timer_->start(static_cast<int>(std::clamp<long long>(wait.count(), 0, 10 * 60 * 1000)));
      });
}

}  // namespace vexor
