// The site menu's actions on the selected rows (where the marks are the
// main button's and 批量修改's): 删除站点 after a confirmation, keeping the
// settings file as it was beside it (.bak); 立即运行 and 停止此站 through the
// run queue; 复制地址, 打开后台, 查看历史 and 查看日志. Every one says in the
// log what it did; addresses in its texts are masked as the list shows them.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace vexor {

class GuiRunHost;
class LogPane;
class SiteList;
class SiteMenu;
class SiteStore;
class SiteTimers;

class SelectionActions : public QObject {
  Q_OBJECT
 public:
  struct Parts {
    std::shared_ptr<SiteStore> store;
    std::shared_ptr<GuiRunHost> host;
    SiteList* list;
    SiteTimers* timers;
    SiteMenu* menu;
    LogPane* log;
    // Called before 立即运行 starts a site while the window runs nothing:
    // the window goes into its running state as the main button's start does.
    // False while a stop is still under way: nothing starts then.
    std::function<bool()> startRunning;
  };
  // Its actions go into the site menu after the commands on one site.
  SelectionActions(Parts parts, QWidget& window);

  // The settings file as it was before the last deletion.
  static std::string backupPath(const std::string& settingsPath);

  void deleteSelected();
  void runSelectedNow();
  void stopSelected();
  void copyAddresses();
  void openAdmins();
  void showHistories();
  void showLog();

 private:
  Parts parts_;
  QWidget& window_;
};

}  // namespace vexor
