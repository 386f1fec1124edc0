// The main window: options, the site list, the log, the main button, and the
// per-site repeat timers that start the runs.
#pragma once

#include <QWidget>
#include <atomic>
#include <list>
#include <memory>
#include <thread>

#include "app/gui/gui_run_host.h"
#include "pipeline/schedule_plan.h"
#include "pipeline/site_run.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace vexor {

class CodeAskPrompts;
class SiteGlanceColumns;

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  // settingsOption: the --settings command-line value, may be empty.
  MainWindow(const std::string& settingsOption, const std::string& programDirectory,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  // The start-up sequence: update check, settings, presets, site list.
  // false when the program must end instead of showing the window.
  bool start();
  // True while a run's thread is still going (it was left behind at close).
  bool hasLiveWorkers() const;

  SiteStore& store() { return *store_; }
  // The clock the schedules follow; tests set their own.
  void setClock(std::function<std::chrono::system_clock::time_point()> now, LocalTimeFunctions local);
  RunControl& runControl() { return *control_; }
  RunHost& runHost() { return *host_; }

 protected:
  // With site timers armed and a system tray, the operator may keep the
  // program running there instead.
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct SiteTimer {
    QTimer* timer;
    int row;  // the tag: the site's row, -1 for an entry without one
    Text siteKey;  // the site's masked address, as its schedule is kept
    std::optional<PlannedSite> plan;  // sites with a schedule beside the settings
    std::optional<std::chrono::system_clock::time_point> due;  // when armed from the plan
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  void buildControls();
  QWidget* buildOptions();
  void buildSiteList(QGroupBox* frame);
  void buildTray();
  bool timersArmed() const;
  void resizeListWithWindow();
  void fillPresetCombos();
  void mirrorStageOptions();
  void showSites(const SiteTable& table, const std::vector<bool>& hasRow);

  void drainUiEvents();
  void applyUiEvents(std::size_t count);
  void setSiteTimer(int siteIndex, int intervalMs);
  void armFromPlan(int siteIndex);
  void scheduledRunEnded(int row);
  void showNextRun(int siteIndex);

  void onMainButton();
  void startRuns();
  void stopRuns();
  void onSiteTimer(std::size_t siteIndex);
  void startWorker(std::function<void()> job);
  void joinFinishedWorkers();
  void shutDownRuns();

  int selectedSiteIndex() const;
  void openEditor(int editIndex);
  void addSite();
  void editSelectedSite();
  void deleteSelectedSite();
  void showSelectedHistory();
  void forgetSelectedSignIn();
  // The item of a row as runs number them: the order of loading, whatever the sorting.
  QTreeWidgetItem* rowItem(int row) const;
  void importSites();
  void exportSites();
  void editMarkedSites();
  // Saves the table once; says so when it fails. false then.
  bool saveTable(SiteTable table);
  std::string settingsDirectory() const;
  void openLogFolder();
  void editNotices();

  std::shared_ptr<SiteStore> store_;
  std::shared_ptr<GuiRunHost> host_;
  std::shared_ptr<RunControl> control_;
  std::shared_ptr<const Presets> presets_;

  QCheckBox* createCategories_;
  QComboBox* categoryPresets_;
  QCheckBox* bindCategories_;
  QComboBox* bindingPresets_;
  QCheckBox* addPlayer_;
  QComboBox* playerPresets_;
  QCheckBox* syncImages_;
  QCheckBox* clearCache_;
  QCheckBox* catchUp_;
  QPushButton* mainButton_;
  QGroupBox* listFrame_;
  QTreeWidget* siteList_;
  QPlainTextEdit* log_;
  QMenu* siteMenu_;
  SiteGlanceColumns* glance_;
  CodeAskPrompts* codeAsks_;
  std::vector<QTreeWidgetItem*> rows_;
  QSystemTrayIcon* tray_ = nullptr;  // only where the desktop has a tray
  bool quitting_ = false;            // the tray's 退出: close without asking
  std::shared_ptr<SiteNotices> notices_;

  std::deque<UiEvent> uiEvents_;  // taken from the host, not yet applied
  std::vector<SiteTimer> siteTimers_;  // entry k of the table is element k-1
  std::function<std::chrono::system_clock::time_point()> now_;
  LocalTimeFunctions local_;
  std::list<Worker> workers_;
  bool shutDown_ = false;
};

}  // namespace vexor
