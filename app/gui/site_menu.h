// The site list's right-click menu and what its commands do: marking many
// sites, editing, adding and removing one, its history and kept sign-in,
// importing, exporting and editing the marked sites, the log folder and
// the notices. Each command saves the list once, through the store.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "sites/site_record.h"

class QMenu;
class QWidget;

namespace vexor {

class GuiRunHost;
class RunWorkers;
class SiteList;
class SiteNotices;
class SiteStore;
struct Presets;

class SiteMenu : public QObject {
  Q_OBJECT
 public:
  struct Parts {
    std::shared_ptr<SiteStore> store;
    std::shared_ptr<GuiRunHost> host;
    // The window's, filled at start; read when a command runs.
    const std::shared_ptr<const Presets>* presets;
    const std::shared_ptr<SiteNotices>* notices;
    SiteList* list;
    RunWorkers* workers;
    // What the last read of the run memory reported, for the history window.
    std::function<QString()> memoryProblem;
    // 核对漏采: the marked sites' next runs only audit.
    std::function<void()> auditMarked;
  };
  // `window`: the parent of the menu and of every dialog it opens.
  SiteMenu(Parts parts, QWidget& window);

  QMenu& menu() { return *menu_; }

  void editSelectedSite();
  void addSite();
  // Asks for the deletion of the selected rows (selection_actions).
  void deleteSelectedSite();
  void showSelectedHistory();
  void showHistoryOf(int siteIndex);
  void forgetSelectedSignIn();
  void importSites();
  void exportSites();
  void editMarkedSites();
  void openLogFolder();
  void editNotices();

 signals:
  void deleteAsked();

 private:
  void openEditor(int editIndex);
  // Saves the table once; says so when it fails. false then.
  bool saveTable(SiteTable table);
  std::string settingsDirectory() const;

  Parts parts_;
  QWidget& window_;
  QMenu* menu_;
};

}  // namespace vexor
