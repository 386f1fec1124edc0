// The desktop program's daily digest: while the window is open, a timer on
// the GUI thread runs the digest's round (watch/digest_sending.h) off it,
// first at start, so a digest missed while the program was closed goes then.
// The round's lines go to the log.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "sites/site_record.h"

class QTimer;

namespace vexor {

class DigestRounds;
class GuiRunHost;

class DigestTimer : public QObject {
  Q_OBJECT
 public:
  // `sites` is asked on the GUI thread before each round.
  DigestTimer(const std::string& settingsDirectory, std::shared_ptr<GuiRunHost> host,
              std::function<SiteTable()> sites, QObject* parent);
  ~DigestTimer() override;

 private:
  void runRound();

  std::shared_ptr<GuiRunHost> host_;
  std::function<SiteTable()> sites_;
  std::shared_ptr<SiteTable> listed_;  // the list as the round reads it
  std::shared_ptr<DigestRounds> rounds_;  // one round at a time
  QTimer* timer_;
};

}  // namespace vexor
