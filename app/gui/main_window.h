// The main window: the options and the main button above the site list and
// the log pane. It wires rooms of their own: the list with its marks and
// filter (site_list), the site menu's commands (site_menu), the per-site
// timers with their schedules and queue (site_timers) and the run threads
// (run_workers).
#pragma once

#include <QWidget>
#include <memory>

#include "app/gui/gui_run_host.h"
#include "app/gui/run_workers.h"
#include "pipeline/schedule_plan.h"
#include "pipeline/site_run.h"
#include "watch/heartbeat.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QSystemTrayIcon;

namespace vexor {

class CodeAskPrompts;
class LogPane;
class LogSplitter;
class SiteGlanceColumns;
class SiteList;
class SiteMenu;
class SiteTimers;
class SessionKeeping;
class FrontWatching;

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
  SiteList& siteList() { return *list_; }
  SiteTimers& siteTimers() { return *timers_; }
  // Who gives a due run its worker; tests take the runs themselves.
  void setRunStarter(std::function<void(int run, int siteIndex)> start) { runStarter_ = std::move(start); }
  LogPane& logPane() { return *log_; }

 protected:
  // With site timers armed and a system tray, the operator may keep the
  // program running there instead.
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildControls();
  QWidget* buildOptions();
  QWidget* buildRunSlots();
  void buildTray();
  bool timersArmed() const;
  void fillPresetCombos();
  void mirrorStageOptions();
  void showSites(const SiteTable& table, const std::vector<bool>& hasRow);
  // The 同时运行 field: empty for every marked site at once; a number out of
  // range is brought into it and the hint beside it says so.
  void applyRunSlots();

  void drainUiEvents();
  void applyUiEvents(std::size_t count);

  void onMainButton();
  void startRuns();
  // The running state, as a start enters it; false while a stop is under way.
  bool enterRunning();
  void stopRuns();
  void auditMarkedSites();
  void startRun(int run, int siteIndex);
  void shutDownRuns();
  std::string settingsDirectory() const;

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
  QCheckBox* auditAfter_ = nullptr;
  QCheckBox* catchUp_;
  QPushButton* mainButton_;
  QGroupBox* listFrame_;
  LogSplitter* splitter_;
  SiteList* list_;
  QLineEdit* runSlots_;
  QLabel* runSlotsHint_;
  QSpinBox* keepAliveMinutes_;
  LogPane* log_;
  SiteMenu* menu_;
  SiteTimers* timers_;
  SessionKeeping* keeping_ = nullptr;
  FrontWatching* frontWatching_ = nullptr;
  SiteGlanceColumns* glance_;
  CodeAskPrompts* codeAsks_;
  QSystemTrayIcon* tray_ = nullptr;  // only where the desktop has a tray
  bool quitting_ = false;            // the tray's 退出: close without asking
  std::shared_ptr<SiteNotices> notices_;
  std::unique_ptr<Heartbeat> heartbeat_;  // notify.ini's heartbeat, pinged after each round of runs

  std::function<void(int run, int siteIndex)> runStarter_;
  std::deque<UiEvent> uiEvents_;  // taken from the host, not yet applied
  RunWorkers workers_;
  bool shutDown_ = false;
};

}  // namespace vexor
