// The window's door to pipeline/session_keeper: while the program is open,
// the kept sign-ins of its sites are refreshed between their runs, the
// 登录状态 cell says when each was last confirmed ("已登录 13:40"), and a
// session gone on a site with the code is noticed once. The keeper asks from
// its own thread; what it asks of the timers is published here from the GUI
// thread.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "pipeline/session_keeper.h"

class QTimer;

namespace vexor {

class GuiRunHost;
class SiteNotices;

class SessionKeeping : public QObject {
  Q_OBJECT
 public:
  using SiteLook = std::pair<int, SiteTimerLook>;  // the site's row, its timer
  // `looks` is asked on the GUI thread every few seconds: each site's row
  // and timer by site index. `notices` may hold no notices.
  SessionKeeping(std::shared_ptr<GuiRunHost> host, const std::shared_ptr<SiteNotices>* notices,
                 std::function<std::map<int, SiteLook>()> looks, QObject* parent);
  ~SessionKeeping() override;

  // 保活分钟: 0 off.
  void setIntervalMinutes(int minutes);
  // Reads the timers again now (a run started or ended, the list changed).
  void publish();

 private:
  struct Board {
    std::mutex lock;
    std::map<int, SiteLook> looks;
  };
  int rowOf(int siteIndex) const;

  std::shared_ptr<GuiRunHost> host_;
  const std::shared_ptr<SiteNotices>* notices_;
  std::function<std::map<int, SiteLook>()> looks_;
  std::shared_ptr<Board> board_ = std::make_shared<Board>();
  QTimer* publishTimer_;
  std::unique_ptr<SessionKeeper> keeper_;
};

}  // namespace vexor
