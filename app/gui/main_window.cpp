/*
 * Runs the main window: the site list, the stage switches, the log, the tray icon and the timers
 * that start a collection for each site. A timer tick starts a worker thread that works through
 * the shared host and control and touches no widget. What workers report is queued in the host,
 * and drainUiEvents applies it on the GUI thread. Sites are known by a 1-based index into the
 * stored table, list rows by a 0-based number, and the two must not be mixed. The window must be
 * started before it is shown, and shutDownRuns must run before its members go.
 */
#include "app/gui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <set>

#include "app/build_info.h"
#include "app/gui/batch_edit_dialog.h"
#include "app/gui/digest_timer.h"
#include "app/gui/history_window.h"
#include "app/gui/import_dialog.h"
#include "app/gui/notice_dialog.h"
#include "watch/notify_file.h"
#include "app/gui/prompter.h"
#include "app/gui/qt_text.h"
#include "app/gui/site_editor.h"
#include "app/gui/site_glance.h"
#include "app/gui/update_check.h"
#include "app/gui/verify_code_dialog.h"
#include "app/gui/widget_layout.h"
#include "app/gui/window_memory.h"
#include "http/http_request.h"
#include "platform/platform.h"
#include "sites/address_credentials.h"
#include "sites/site_schedules.h"
#include "text/text_convert.h"

namespace vexor {

namespace {

// Positions in the header built by buildSiteList. The columns left out are written by status
// events, which carry their own column number, or use constants defined elsewhere.
enum SiteColumn { RemarkColumn, AddressColumn, AccountColumn, PasswordColumn, MinutesColumn = 5, NextRunColumn = 11 };

// Also compared against the status cell in applyUiEvents to tell whether a collection is still
// going on.
const QString collectingText = QStringLiteral("采集中");
const QString programName = QStringLiteral("Vexor采集助手");

// The designed client area; beyond it the list takes a quarter of the extra
// height and the log the rest.
constexpr QSize designSize(780, 553);
constexpr int designListHeight = 224;

QCheckBox* optionBox(const char* name, const char* caption) {
  return named(new QCheckBox(QString::fromUtf8(caption)), name);
}

QComboBox* presetCombo(const char* name, int designWidth) {
  return atLeastWide(named(new QComboBox, name), designWidth);
}

// The list and the log fill their frames, close to the frame's title.
void framed(QGroupBox* frame, QWidget* content) {
  auto* inside = new QVBoxLayout(frame);
  inside->setContentsMargins(8, 2, 8, 8);
  inside->addWidget(content);
}

// An empty combo gets index -1, and its currentData then converts to 0. Real entries are numbered
// from 1, so 0 stands for no preset.
void fillCombo(QComboBox* combo, const std::vector<std::pair<Text, int>>& entries) {
  combo->clear();
  for (const auto& [name, itemValue] : entries) combo->addItem(toQString(name), itemValue);
  combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
}

}  // namespace

// The order counts: the controls must exist before the window memory, the glance columns and the
// catch-up switch can use them. The sites are not loaded here but in start, after the reload
// listener is set.
MainWindow::MainWindow(const std::string& settingsOption, const std::string& programDirectory,
                       QWidget* parent)
    : QWidget(parent),
      store_(std::make_shared<SiteStore>(resolveSettingsPath(settingsOption, programDirectory))),
      host_(std::make_shared<GuiRunHost>(store_)),
      control_(std::make_shared<RunControl>()),
      presets_(std::make_shared<Presets>()),
      now_([] { return std::chrono::system_clock::now(); }),
      local_(systemLocalTime()) {
  buildControls();
  buildTray();
  host_->keepLog(utf8Path(fsPath(settingsDirectory()) / "logs"));
  restoreWindowMemory(windowMemoryPath(store_->path()), QStringLiteral("main"), *this, *siteList_);
  glance_ = new SiteGlanceColumns(*siteList_, host_, staleHoursSetting(windowMemoryPath(store_->path())),
                                  this);
  // Set before the connection that saves the switch, so restoring it writes nothing back. The
  // connection made in buildControls is already there and passes a changed value on to the host.
  catchUp_->setChecked(
      rememberedSwitch(windowMemoryPath(store_->path()), QStringLiteral("catchUp"), true));
  connect(catchUp_, &QCheckBox::toggled, this, [this](bool on) {
    rememberSwitch(windowMemoryPath(store_->path()), QStringLiteral("catchUp"), on);
  });
  codeAsks_ = new CodeAskPrompts(host_, this);
  // The queued call moves the work to the GUI thread whichever thread reported the event. The
  // callback holds this window's pointer, which is why shutDownRuns detaches it.
  host_->attach([this] {
    QMetaObject::invokeMethod(this, [this] { drainUiEvents(); }, Qt::QueuedConnection);
  });
  store_->setReloadListener(
      [this](const SiteTable& table, const std::vector<bool>& hasRow) { showSites(table, hasRow); });
}

// Does nothing more when closeEvent has already shut the runs down. Otherwise the threads must be
// joined or detached here, because destroying a joinable std::thread ends the program.
MainWindow::~MainWindow() { shutDownRuns(); }

void MainWindow::buildControls() {
  setWindowTitle(QStringLiteral("Vexor采集助手软件版v") + QLatin1String(programVersion()) +
                 QStringLiteral("    ") + QLatin1String(makerWebAddress));
  setGeometry(QRect(QPoint(50, 50), designSize));

  auto* notice = leftRow({namedLabel("透明标签2", QStringLiteral("公告:")),
                          namedLabel("透明标签3",
                                     QStringLiteral("登录不了? 后台-网站参数配置-后台设置-关闭 后台登录验证"
                                                    "                     如何添加站点信息? 下方列表框-右键添加站点!"))});
  notice->setContentsMargins(8, 0, 0, 0);

  listFrame_ = named(new QGroupBox(QStringLiteral("列表面板")), "分组框3");
  buildSiteList(listFrame_);

  auto* logFrame = named(new QGroupBox(QStringLiteral("任务消息")), "分组框4");
  log_ = named(new QPlainTextEdit, "编辑框1");
  log_->setReadOnly(true);
  log_->setUndoRedoEnabled(false);  // the log only grows; an undo stack would double its memory
  framed(logFrame, log_);

  auto* window = new QVBoxLayout(this);
  window->setContentsMargins(8, 2, 8, 8);
  window->setSpacing(4);
  window->addLayout(notice);
  window->addWidget(buildOptions());
  window->addWidget(listFrame_);
  window->addWidget(logFrame, 1);
  resizeListWithWindow();

  // A change to one of these boxes copies all options to the host at once, so a run reads them
  // there and not from the widgets.
  for (QCheckBox* box :
       {createCategories_, bindCategories_, addPlayer_, syncImages_, clearCache_, catchUp_})
    connect(box, &QCheckBox::toggled, this, &MainWindow::mirrorStageOptions);
  for (QComboBox* combo : {categoryPresets_, bindingPresets_, playerPresets_})
    connect(combo, &QComboBox::currentIndexChanged, this, &MainWindow::mirrorStageOptions);
  connect(mainButton_, &QPushButton::clicked, this, &MainWindow::onMainButton);
}

// Two rows of two switches above two rows of three, each switch with its hint
// below it, and the main button on the right.
QWidget* MainWindow::buildOptions() {
  auto* options = named(new QGroupBox, "分组框1");
  options->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

  createCategories_ = optionBox("选择框1", "一键创建分类");
  categoryPresets_ = presetCombo("组合框1", 114);
  bindCategories_ = optionBox("选择框7", "一键绑定资源分类");
  bindingPresets_ = presetCombo("组合框5", 100);
  auto* upper = new QGridLayout;
  upper->addLayout(leftRow({createCategories_, categoryPresets_}), 0, 0);
  upper->addWidget(namedLabel("透明标签1", QStringLiteral("执行前,请先删除原分类,分类里不能有数据")), 1, 0);
  upper->addLayout(leftRow({bindCategories_, bindingPresets_}), 0, 1);
  upper->addWidget(namedLabel("透明标签5", QStringLiteral("使用前,新版苹果v10-内容接入-开放api配置点开启")), 1, 1);
  upper->setColumnMinimumWidth(0, 290);
  upper->setColumnStretch(1, 1);

  addPlayer_ = optionBox("选择框3", "添加播放器");
  playerPresets_ = presetCombo("组合框2", 94);
  syncImages_ = optionBox("选择框5", "入库完成同步图片");
  clearCache_ = optionBox("选择框6", "入库完成清理缓存");
  catchUp_ = optionBox("选择框9", "断档补采");
  // Holds until the constructor restores the remembered state, which also defaults to on.
  catchUp_->setChecked(true);
  catchUp_->setToolTip(QStringLiteral("当天、本周采集距上次完整采集超过其范围时，自动加大到上次采集以来的小时数"));
  auto* lower = new QGridLayout;
  lower->addLayout(leftRow({addPlayer_, playerPresets_}), 0, 0);
  lower->addWidget(syncImages_, 0, 1);
  lower->addWidget(namedLabel("透明标签4", QStringLiteral("图片会下载本地")), 1, 1);
  lower->addWidget(clearCache_, 0, 2);
  lower->addWidget(namedLabel("透明标签6", QStringLiteral("每次执行,清理后台缓存")), 1, 2);
  lower->setColumnMinimumWidth(0, 225);
  lower->setColumnMinimumWidth(1, 208);
  lower->setColumnStretch(2, 1);

  auto* switches = new QVBoxLayout;
  switches->addLayout(upper);
  switches->addSpacing(6);
  switches->addLayout(lower);

  mainButton_ = named(new QPushButton(QStringLiteral("执行任务")), "按钮1");
  mainButton_->setMinimumSize(102, 66);
  // The catch-up switch sits under the button, where it widens nothing.
  auto* button = new QVBoxLayout;
  button->addStretch(1);
  button->addWidget(mainButton_);
  button->addWidget(catchUp_);
  button->addStretch(1);
  auto* frame = new QHBoxLayout(options);
  frame->setContentsMargins(12, 10, 30, 10);
  frame->addLayout(switches, 1);
  frame->addLayout(button);
  return options;
}

// Creates the list, its context menu and its activation handler. The menu actions look up the
// selected or checked rows when they are triggered, so reloading the sites needs no rewiring.
void MainWindow::buildSiteList(QGroupBox* frame) {
  siteList_ = named(new QTreeWidget, "超级列表框1");
  framed(frame, siteList_);
  siteList_->setRootIsDecorated(false);
  siteList_->setUniformRowHeights(true);
  siteList_->setHeaderLabels({QStringLiteral("网站备注"), QStringLiteral("网站地址"),
                              QStringLiteral("网站账号"), QStringLiteral("网站密码"),
                              QStringLiteral("登录状态"), QStringLiteral("采集分钟"),
                              QStringLiteral("采集目标"), QStringLiteral("采集类型"),
                              QStringLiteral("采集状态"), QStringLiteral("今日新增"),
                              QStringLiteral("上次成功"), QStringLiteral("下次运行")});
  // One width for each of the twelve headers above; a new column needs an entry in both and a
  // higher loop bound.
  const int widths[] = {96, 150, 70, 70, 62, 62, 80, 62, 70, 62, 84, 84};
  for (int column = 0; column < 12; ++column) siteList_->setColumnWidth(column, widths[column]);
  // Rows come in the stored order; a click on a header sorts them.
  siteList_->header()->setSortIndicator(-1, Qt::AscendingOrder);
  siteList_->setSortingEnabled(true);

  siteMenu_ = new QMenu(this);
  siteMenu_->setObjectName(QStringLiteral("右键"));
  connect(siteMenu_->addAction(QStringLiteral("编辑站点")), &QAction::triggered, this,
          &MainWindow::editSelectedSite);
  connect(siteMenu_->addAction(QStringLiteral("添加站点")), &QAction::triggered, this,
          &MainWindow::addSite);
  connect(siteMenu_->addAction(QStringLiteral("删除站点")), &QAction::triggered, this,
          &MainWindow::deleteSelectedSite);
  connect(siteMenu_->addAction(QStringLiteral("历史记录…")), &QAction::triggered, this,
          &MainWindow::showSelectedHistory);
  QAction* forget = siteMenu_->addAction(QStringLiteral("忘记登录状态"));
  connect(forget, &QAction::triggered, this, &MainWindow::forgetSelectedSignIn);
  // Decided each time the menu opens, since the selection changes in between.
  connect(siteMenu_, &QMenu::aboutToShow, this, [this, forget] { forget->setEnabled(selectedSiteIndex() > 0); });
  siteMenu_->addSeparator();
  connect(siteMenu_->addAction(QStringLiteral("导入站点…")), &QAction::triggered, this, &MainWindow::importSites);
  connect(siteMenu_->addAction(QStringLiteral("导出站点…")), &QAction::triggered, this, &MainWindow::exportSites);
  connect(siteMenu_->addAction(QStringLiteral("批量修改…")), &QAction::triggered, this,
          &MainWindow::editMarkedSites);
  siteMenu_->addSeparator();
  connect(siteMenu_->addAction(QStringLiteral("打开日志文件夹")), &QAction::triggered, this,
          &MainWindow::openLogFolder);
  connect(siteMenu_->addAction(QStringLiteral("通知设置…")), &QAction::triggered, this,
          &MainWindow::editNotices);
  siteList_->setContextMenuPolicy(Qt::CustomContextMenu);
  // For a scrolling view the position is given in the viewport's coordinates, so the viewport and
  // not the list maps it to the screen.
  connect(siteList_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { siteMenu_->popup(siteList_->viewport()->mapToGlobal(at)); });
  // Activating a cell of today's additions or of the last success opens the history; any other
  // column opens the editor.
  connect(siteList_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem*, int column) {
    if (column == addedTodayColumn || column == lastCompleteColumn)
      showSelectedHistory();
    else
      editSelectedSite();
  });
}

// Without a system tray tray_ stays unset. The notices and closeEvent test it, and closing the
// window then ends the program's runs instead of hiding it.
void MainWindow::buildTray() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  // Takes the first icon that exists: the application's, then the theme's, then a standard one of
  // the style, so the tray entry is not left blank.
  QIcon icon = QApplication::windowIcon();
  if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("vexor"));
  if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_ComputerIcon);
  tray_ = new QSystemTrayIcon(icon, this);
  tray_->setToolTip(programName);
  auto* menu = new QMenu(this);
  const auto showWindow = [this] {
    showNormal();
    raise();
    activateWindow();
  };
  connect(menu->addAction(QStringLiteral("显示主窗口")), &QAction::triggered, this, showWindow);
  connect(menu->addAction(QStringLiteral("退出")), &QAction::triggered, this, [this] {
    // Must be set before close, or closeEvent would offer to keep running in the tray. The quit
    // call then ends the event loop even when the window was already hidden.
    quitting_ = true;
    close();
    QCoreApplication::quit();
  });
  tray_->setContextMenu(menu);
  connect(tray_, &QSystemTrayIcon::activated, this, [showWindow](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) showWindow();
  });
  tray_->show();
}

void MainWindow::resizeListWithWindow() {
  // At a height of 753 the window has 200 pixels extra, so the list frame becomes 224 + 50 = 274
  // high. In a window below the design height the list keeps its 224.
  const int extra = height() - designSize.height();
  listFrame_->setFixedHeight(designListHeight + std::max(0, extra) / 4);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  resizeListWithWindow();
}

// Returns false when the update check wants the program to end, and the caller then exits without
// showing the window. The sites are loaded last, when presets, notices and stage options are
// already in place.
bool MainWindow::start() {
  auto log = [this](const Text& message) { host_->appendLog(message); };
  if (checkForUpdate(updateBaseUrl(), this, log) == UpdateVerdict::EndProgram) return false;

  log(GBK("设置文件：") + utf8ToText(store_->path()));
  // The presets are replaced as a whole and not changed in place, because a worker keeps a pointer
  // to the set it was started with.
  presets_ = std::make_shared<const Presets>(loadPresets(settingsDirectory()));
  // A target that does not work is said when a notice to it fails.
  notices_ = std::make_shared<SiteNotices>(
      noticeTargets(settingsDirectory()),
      [host = std::weak_ptr<GuiRunHost>(host_)](const std::string& problem) {
        // The host is given these notices just below. A weak pointer here keeps the two from
        // holding each other alive, and a problem reported after the host is gone is dropped.
        if (const auto live = host.lock()) live->appendLog(GBK("通知：") + utf8ToText(problem));
      },
      readNotifyFile(settingsDirectory()).channels);
  host_->setNotices(notices_);
  // Owned by this window. The function fetches the table when it is called, so later edits to the
  // sites are seen.
  new DigestTimer(settingsDirectory(), host_, [store = store_] { return store->table(); }, this);
  fillPresetCombos();
  store_->loadSites();
  return true;
}

void MainWindow::fillPresetCombos() {
  std::vector<std::pair<Text, int>> entries;
  // The value is the preset's position counted from 1, leaving 0 free to mean that nothing is
  // selected.
  for (std::size_t i = 0; i < presets_->categorySqlPresets.size(); ++i)
    entries.push_back({presets_->categorySqlPresets[i].name, int(i + 1)});
  fillCombo(categoryPresets_, entries);

  entries.clear();
  for (std::size_t i = 0; i < presets_->bindingPresets.size(); ++i)
    entries.push_back({presets_->bindingPresets[i].name, int(i + 1)});
  fillCombo(bindingPresets_, entries);

  // Only well-formed player lines are offered; the item value keeps the line's place.
  entries.clear();
  for (std::size_t i = 0; i < presets_->playerPresets.size(); ++i) {
    const auto fields = splitText(presets_->playerPresets[i], "|");
    // The middle field is the name shown. If the second of three lines is malformed, the combo
    // offers two entries with the values 1 and 3.
    if (fields.size() == 3) entries.push_back({fields[1], int(i + 1)});
  }
  fillCombo(playerPresets_, entries);
  // Called outright because a combo that was empty and stays empty signals no change.
  mirrorStageOptions();
}

void MainWindow::mirrorStageOptions() {
  StageOptions options;
  options.createCategories = createCategories_->isChecked();
  // currentData is invalid when nothing is selected and converts to 0.
  options.categoryPreset = categoryPresets_->currentData().toInt();
  options.bindCategories = bindCategories_->isChecked();
  options.bindingPreset = bindingPresets_->currentData().toInt();
  options.addPlayer = addPlayer_->isChecked();
  options.playerPreset = playerPresets_->currentData().toInt();
  options.syncImages = syncImages_->isChecked();
  options.clearCache = clearCache_->isChecked();
  options.catchUp = catchUp_->isChecked();
  host_->setStageOptions(options);
}

// Every load rebuilds the rows, their item values and the timers from scratch:
// status cells and check marks clear, and pending repeats are dropped.
// Scheduled sites waiting for their time stay armed: their plan lives beside
// the settings, so it outlasts the reload.
void MainWindow::showSites(const SiteTable& table, const std::vector<bool>& hasRow) {
  // By address: the store already holds the new table, whose entries may have moved.
  std::set<Text> waitingScheduled;
  // Gathered before the timers are deleted below. Timers of sites without a plan are not noted and
  // so do not survive a reload.
  for (const SiteTimer& entry : siteTimers_)
    if (entry.plan && entry.timer->isActive()) waitingScheduled.insert(entry.siteKey);
  siteList_->clear();
  rows_.clear();
  // The old timers carry a site index of the previous table, so they must not fire once the table
  // has changed.
  for (SiteTimer& entry : siteTimers_) delete entry.timer;
  siteTimers_.clear();
  SiteSchedules schedules(SiteSchedules::pathBeside(store_->path()));
  schedules.load();

  std::vector<int> rowIndexes;
  for (std::size_t k = 1; k <= table.size(); ++k) {
    // A site without a row still gets a timer entry, with row -1, so that siteTimers_[k - 1]
    // belongs to site k throughout.
    const bool shown = k - 1 < hasRow.size() && hasRow[k - 1];
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, k] { onSiteTimer(k); });
    const SiteRecord& site = table[k - 1];
    Text siteKey = maskedAddress(site.address);
    const bool wasWaiting = waitingScheduled.count(siteKey) > 0;
    Text problem;
    // A site that was already waiting is not read as freshly started. The others are read the way
    // startRuns reads them.
    std::optional<PlannedSite> plan = plannedSite(schedules, site, !wasWaiting, now_(), problem);
    if (!problem.empty()) host_->appendLog(problem);
    siteTimers_.push_back(
        {timer, shown ? int(rowIndexes.size()) : -1, std::move(siteKey), std::move(plan), std::nullopt});
    if (!shown) continue;

    // The rows_ vector keeps the stored order even after a click on a header has sorted the tree,
    // so its positions serve as row numbers for the workers and events.
    auto* row = new SiteRow(siteList_);
    rows_.push_back(row);
    row->setText(RemarkColumn, toQString(site.remark));
    row->setText(AddressColumn, toQString(maskedAddress(site.address)));
    row->setText(AccountColumn, toQString(site.account));
    row->setText(PasswordColumn, site.password.empty() ? QString() : QStringLiteral("******"));
    row->setText(MinutesColumn,
                 site.timerEnabled == 1 ? QString::number(site.timerMinutes) : QStringLiteral("-"));
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, Qt::Unchecked);
    // The row carries its 1-based site index, which lets the selection and check marks find the
    // right site in whatever order the tree shows.
    row->setData(0, Qt::UserRole, int(k));
    // The local plan was moved into the timer entry above, so it has to be read from there.
    if (const auto& entryPlan = siteTimers_.back().plan) {
      // Milliseconds to minutes: an interval of 1800000 becomes 30.
      const Text plan = scheduleSummary(entryPlan->schedule, repeatIntervalMs(site) / 60000);
      row->setToolTip(NextRunColumn, QStringLiteral("运行计划：") + toQString(plan));
    }
    rowIndexes.push_back(int(k));
  }
  // Gives the host the same row-to-site mapping, so a worker can resolve a row without asking the
  // list.
  host_->setRowIndexes(std::move(rowIndexes));
  glance_->refresh();
  // A reload arms nothing while runs are stopped. While they are on, only the scheduled sites that
  // were waiting before are armed again, matched by masked address because their index may have
  // changed.
  if (control_->runningFlag.load() != 1) return;
  for (std::size_t k = 1; k <= siteTimers_.size(); ++k) {
    if (siteTimers_[k - 1].plan && waitingScheduled.count(siteTimers_[k - 1].siteKey)) armFromPlan(int(k));
  }
}

void MainWindow::drainUiEvents() {
  // A flood of log lines is applied in small slices so the event loop keeps
  // painting and ticking between them.
  QElapsedTimer slice;
  slice.start();
  do {
    // New events are fetched only when the earlier ones are used up, which keeps them in the order
    // they were reported.
    if (uiEvents_.empty()) uiEvents_ = host_->takeEvents();
    // With 200 events waiting, the batches are 64, 64, 64 and 8. The clock is looked at after each
    // batch, so one batch is applied even if the slice runs over.
    applyUiEvents(std::min<std::size_t>(uiEvents_.size(), 64));
  } while (!uiEvents_.empty() && slice.elapsed() < 5);
  // The rest waits for a new pass through the event loop, which lets paint and input events in
  // between.
  if (!uiEvents_.empty())
    QMetaObject::invokeMethod(this, [this] { drainUiEvents(); }, Qt::QueuedConnection);
}

// Applies up to count events from the front of the queue, which must hold at least that many.
// Neighbouring log lines are joined and appended in one call, which costs far less than one append
// for each line.
void MainWindow::applyUiEvents(std::size_t count) {
  QString lines;
  auto flushLines = [&] {
    if (lines.isEmpty()) return;
    log_->appendPlainText(lines);
    lines.clear();
  };
  for (; count > 0; --count) {
    const UiEvent event = std::move(uiEvents_.front());
    uiEvents_.pop_front();
    if (event.kind == UiEvent::LogLine) {
      if (!lines.isEmpty()) lines += QLatin1Char('\n');
      lines += event.text;
      continue;
    }
    // Lines gathered so far are written before an event of another kind takes effect, so the log
    // stays in step with the cells.
    flushLines();
    if (event.kind == UiEvent::CodeAsks) {
      codeAsks_->refresh();
      continue;
    }
    if (event.kind == UiEvent::Notice) {
      if (tray_)
        tray_->showMessage(programName, event.text,
                           event.value ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
      continue;
    }
    // Here event.row is a 1-based site index, while the kinds below use it as a 0-based list row.
    // A value of 0 or less stops the timer and is let through even when runs are off.
    if (event.kind == UiEvent::TimerInterval) {
      // A scheduled site is armed from its plan when its run has ended.
      const bool scheduled = event.row >= 1 && event.row <= int(siteTimers_.size()) &&
                             siteTimers_[std::size_t(event.row - 1)].plan;
      // A re-arm queued just before the operator's stop must not outlive it.
      if (event.value <= 0 || (control_->runningFlag.load() == 1 && !scheduled))
        setSiteTimer(event.row, event.value);
      continue;
    }
    // The list may have been reloaded with fewer rows since the event was queued; such an event is
    // dropped.
    QTreeWidgetItem* row = rowItem(event.row);
    if (!row) continue;
    if (event.kind == UiEvent::RunEnded) {
      glance_->runEnded(*row, event.value != 0, event.text);
      scheduledRunEnded(event.row);
      continue;
    }
    if (event.kind == UiEvent::StatusCell) {
      if (event.value < 0 || event.value >= siteList_->columnCount()) continue;
      row->setText(event.value, event.text);
      // Clears the page progress once the site is no longer collecting. Totals sent before such a
      // status text would be cleared too, so they have to follow it.
      if (event.value == collectStatusColumn && !event.text.startsWith(collectingText))
        row->setToolTip(collectStatusColumn, QString());
    } else if (event.kind == UiEvent::RunTotals) {
      row->setToolTip(collectStatusColumn, event.text);
    } else {
      row->setToolTip(collectStatusColumn, QStringLiteral("正在采集第 %1 页").arg(event.value));
    }
  }
  flushLines();
}

// Starts a plain repeat for a site, or stops it when the interval is 0 or less. The due time is
// cleared first, so a stopped timer leaves none behind; an index outside the list is ignored.
void MainWindow::setSiteTimer(int siteIndex, int intervalMs) {
  if (siteIndex < 1 || siteIndex > int(siteTimers_.size())) return;
  SiteTimer& entry = siteTimers_[std::size_t(siteIndex - 1)];
  entry.due.reset();
  if (intervalMs > 0) {
    entry.timer->start(intervalMs);
    entry.due = now_() + std::chrono::milliseconds(intervalMs);
  } else {
    entry.timer->stop();
  }
  showNextRun(siteIndex);
}

// The timer fires at the due time or, when that is far, after a look's time
// to work it out again from the wall clock, so a clock set forward or a
// machine woken from sleep runs what is due, once.
void MainWindow::armFromPlan(int siteIndex) {
  // There is no range check here: the caller must pass an index from 1 to the number of timers.
  SiteTimer& entry = siteTimers_[std::size_t(siteIndex - 1)];
  const std::optional<SiteRecord> site = store_->site(siteIndex);
  const auto now = now_();
  // No due time results when the site is gone from the store, when it has no plan, or when the
  // plan yields no run. The timer is then stopped.
  entry.due = site && entry.plan ? plannedRun(*entry.plan, *site, now, local_) : std::nullopt;
  if (!entry.due) {
    entry.timer->stop();
  } else {
    using std::chrono::milliseconds;
    const auto wait = std::chrono::duration_cast<milliseconds>(*entry.due - now);
    // A due time 10 ms in the past gives a wait of -10, raised to 50, so a missed run starts
    // almost at once. The upper bound is the longest time between two looks at the clock.
    entry.timer->start(int(std::clamp<milliseconds>(wait, milliseconds(50), wallClockLook).count()));
  }
  showNextRun(siteIndex);
}

// Notes the end beside the settings, so a time missed while the program is
// closed is found at the next start, and arms the next run from the plan.
void MainWindow::scheduledRunEnded(int row) {
  // The event names a list row, so the site index is taken from the row's data.
  const QTreeWidgetItem* item = rowItem(row);
  const int siteIndex = item ? item->data(0, Qt::UserRole).toInt() : 0;
  if (siteIndex < 1 || siteIndex > int(siteTimers_.size()) || !siteTimers_[std::size_t(siteIndex - 1)].plan)
    return;
  const std::optional<SiteRecord> site = store_->site(siteIndex);
  if (!site) return;
  SiteTimer& entry = siteTimers_[std::size_t(siteIndex - 1)];
  Text problem;
  // Noted before the running flag is checked, so the end of a run that finishes after a stop is
  // recorded too.
  entry.plan = noteScheduledRunEnded(SiteSchedules::pathBeside(store_->path()), *site, now_(), problem);
  if (!problem.empty()) host_->appendLog(problem);
  if (control_->runningFlag.load() != 1) return;
  if (!entry.plan) {
    setSiteTimer(siteIndex, repeatIntervalMs(*site));  // the schedule was dropped meanwhile
    return;
  }
  armFromPlan(siteIndex);
  // Must follow armFromPlan, which sets the due time this line reports.
  host_->appendLog(nextRunLine(*site, *entry.plan, entry.due, now_(), local_));
}

void MainWindow::showNextRun(int siteIndex) {
  const SiteTimer& entry = siteTimers_[std::size_t(siteIndex - 1)];
  QTreeWidgetItem* row = rowItem(entry.row);
  if (!row) return;
  // Both are needed: while a run is going the entry may still hold its old due time, but its timer
  // is stopped and the cell must be blank.
  const bool waiting = entry.timer->isActive() && entry.due;
  row->setText(NextRunColumn, waiting ? toQString(shortLocalTime(*entry.due, local_)) : QString());
  // The sort value is the time in seconds, so the column sorts by time and not by its shortened
  // text.
  row->setData(NextRunColumn, SiteRow::sortRole,
               waiting ? QVariant(qlonglong(std::chrono::system_clock::to_time_t(*entry.due))) : QVariant());
}

void MainWindow::setClock(std::function<std::chrono::system_clock::time_point()> now,
                          LocalTimeFunctions local) {
  // Timers already armed keep their current wait; the new clock counts the next time one is set or
  // fires.
  now_ = std::move(now);
  local_ = std::move(local);
}

void MainWindow::onMainButton() {
  if (control_->runningFlag.load() == 0)
    startRuns();
  else
    stopRuns();
}

void MainWindow::startRuns() {
  // Set before any timer is asked for, because applyUiEvents ignores a positive interval while the
  // flag is not 1.
  control_->runningFlag = 1;
  host_->allowCodeAsks();
  // The worker sees only this copy of the check marks, never the widget.
  std::vector<int> markedRows;
  for (int row = 0; row < int(rows_.size()); ++row) {
    if (rows_[std::size_t(row)]->checkState(0) == Qt::Checked) markedRows.push_back(row);
  }
  // Scheduled sites are armed from their plans, read again as a start reads
  // them: a time missed since runs once now.
  SiteSchedules schedules(SiteSchedules::pathBeside(store_->path()));
  schedules.load();
  std::vector<int> unscheduledRows;
  for (int row : markedRows) {
    const int siteIndex = rows_[std::size_t(row)]->data(0, Qt::UserRole).toInt();
    const std::optional<SiteRecord> site = store_->site(siteIndex);
    // A row whose site is no longer in the store is passed over, and the remaining marked rows
    // still start.
    if (!site || siteIndex > int(siteTimers_.size())) continue;
    SiteTimer& entry = siteTimers_[std::size_t(siteIndex - 1)];
    Text problem;
    // The result decides the path: with a plan the site is armed right here, without one it goes
    // to the worker below for an immediate first run.
    entry.plan = plannedSite(schedules, *site, true, now_(), problem);
    if (!problem.empty()) host_->appendLog(problem);
    if (!entry.plan) {
      unscheduledRows.push_back(row);
      continue;
    }
    armFromPlan(siteIndex);
    host_->appendLog(nextRunLine(*site, *entry.plan, entry.due, now_(), local_));
  }
  // A QTimer may only be started from its own thread, so the worker asks for the 50 ms wait
  // through the control. The job holds shared pointers and a copy of the rows, nothing of the
  // window.
  startWorker([host = host_, control = control_, unscheduledRows] {
    for (int row : unscheduledRows) {
      // A row that no longer maps to a site gives index 0 and is skipped.
      if (const int siteIndex = host->siteIndexOfRow(row)) control->setSiteTimer(*host, siteIndex, 50);
    }
  });
  mainButton_->setText(QStringLiteral("停止"));
}

// Clears the flag and the timers first so that no new run begins, then waits for those under way.
// The button stays disabled meanwhile, since the events handled in the loop could otherwise start
// or stop again.
void MainWindow::stopRuns() {
  control_->runningFlag = 0;
  // A run waiting for a verification code would hold the stop until answered.
  host_->stopCodeAsks();
  for (std::size_t k = 1; k <= siteTimers_.size(); ++k) setSiteTimer(int(k), 0);
  mainButton_->setEnabled(false);
  mainButton_->setText(QStringLiteral("正在停止"));
  // Runs finish their current stage; the log keeps flowing meanwhile.
  do {
    // The count is read by changing it by 0. Events are handled between the sleeps so the window
    // still repaints and the log moves on.
    QThread::msleep(150);
    QCoreApplication::processEvents();
  } while (control_->changeRunningCount(0) > 0 && !shutDown_);
  // The window may have been closed during the loop, and shutDownRuns has then finished the stop,
  // so the button is left alone.
  if (shutDown_) return;
  mainButton_->setText(QStringLiteral("执行"));
  mainButton_->setEnabled(true);
}

void MainWindow::onSiteTimer(std::size_t siteIndex) {
  SiteTimer& entry = siteTimers_[siteIndex - 1];
  // A scheduled site's tick may be only a look at the wall clock: armed
  // again, it runs when the due time worked out anew has come.
  if (entry.plan && entry.due) {
    // Works out the due time afresh. If it still lies ahead, this tick was only a look and the
    // timer is already set again; if it has been reached, the run starts below.
    armFromPlan(int(siteIndex));
    if (!entry.due || *entry.due > now_()) return;
  }
  // Stopped before the worker exists, so a second tick cannot start the same
  // site again while the first run has not yet stopped it.
  entry.timer->stop();
  showNextRun(int(siteIndex));
  // Sites without a list row have a timer entry but are not run, as a run reports by row.
  if (entry.row < 0) return;
  // The job takes copies of the shared pointers, so it can go on when the window has been
  // destroyed.
  startWorker([row = entry.row, host = host_, control = control_, presets = presets_] {
    // Resolved when the job begins and not when the tick fires, so a reload in between is taken
    // into account.
    const int siteIndex = host->siteIndexOfRow(row);
    host->runFinished(row, siteIndex, runSite(row, *host, *control, *presets));
  });
}

void MainWindow::startWorker(std::function<void()> job) {
  // Clears out ended threads at each start, which keeps workers_ from growing over a long session.
  joinFinishedWorkers();
  // Shared between the thread and its entry: the entry moves when the vector grows, and a detached
  // thread may outlive it.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({std::thread([job = std::move(job), finished] {
                        lowerThreadPriority();
                        job();
                        // Stored as the thread's last step, so joining once the flag is seen waits
                        // next to nothing.
                        finished->store(true);
                      }),
                      finished});
}

void MainWindow::joinFinishedWorkers() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->finished->load() || !it->thread.joinable()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = workers_.erase(it);
  }
}

// Still valid after the window has shut down, since shutDownRuns leaves the entries in place. The
// main function asks it when the event loop has ended.
bool MainWindow::hasLiveWorkers() const {
  for (const Worker& worker : workers_) {
    if (!worker.finished->load()) return true;
  }
  return false;
}

// A run in progress counts: it re-arms its site's timer when it ends.
bool MainWindow::timersArmed() const {
  if (control_->runningFlag.load() != 1) return false;
  for (const SiteTimer& entry : siteTimers_) {
    if (entry.timer->isActive()) return true;
  }
  return control_->changeRunningCount(0) > 0;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  const QString keepRunning =
      QStringLiteral("还有站点的定时任务在运行。关闭窗口后继续在系统托盘中运行吗？");
  // The question is asked only when a tray icon exists, the operator did not choose to quit, and a
  // timer or run is active. Declining it lets the close go on.
  if (tray_ && !quitting_ && !shutDown_ && timersArmed() &&
      prompter().confirm(this, programName, keepRunning)) {
    event->ignore();
    hide();
    tray_->showMessage(programName, QStringLiteral("定时任务继续在系统托盘中运行。"));
    return;
  }
  if (tray_) tray_->hide();
  saveWindowMemory(windowMemoryPath(store_->path()), QStringLiteral("main"), *this, *siteList_);
  shutDownRuns();
  QWidget::closeEvent(event);
}

// Stops like the stop button, cuts the transfers in flight and waits about a
// second. Runs still going after that keep only the shared host, which is
// detached first, so none of them can reach a widget.
void MainWindow::shutDownRuns() {
  // Both closeEvent and the destructor call this, and the threads may be joined or detached only
  // once.
  if (shutDown_) return;
  // Set before events are handled below, so a close arriving in that loop returns at once and a
  // waiting stopRuns leaves its own loop.
  shutDown_ = true;
  control_->runningFlag = 0;
  host_->stopCodeAsks();
  for (SiteTimer& entry : siteTimers_) entry.timer->stop();
  if (control_->changeRunningCount(0) > 0) {
    cancelAllTransfers(true);
    QElapsedTimer waited;
    waited.start();
    while (control_->changeRunningCount(0) > 0 && waited.elapsed() < 1000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(20);
    }
    // The cancel is lifted only when no run is left. Otherwise it stays in force, so the runs
    // still going do not take up their transfers again.
    if (control_->changeRunningCount(0) <= 0) cancelAllTransfers(false);
  }
  host_->detach();
  // The listener holds this window's pointer, while the store is shared with the host and may
  // outlive the window.
  store_->setReloadListener({});
  // Finished threads are joined, the others let go, because a std::thread must not be destroyed
  // while joinable. The entries stay for hasLiveWorkers.
  for (Worker& worker : workers_) {
    if (worker.finished->load())
      worker.thread.join();
    else
      worker.thread.detach();
  }
}

// Returns 0 when nothing is selected, which callers treat as no site because indexes begin at 1.
int MainWindow::selectedSiteIndex() const {
  const QList<QTreeWidgetItem*> selected = siteList_->selectedItems();
  return selected.isEmpty() ? 0 : selected.first()->data(0, Qt::UserRole).toInt();
}

std::string MainWindow::settingsDirectory() const {
  return utf8Path(fsPath(store_->path()).parent_path());
}

void MainWindow::openLogFolder() {
  const std::string folder = utf8Path(fsPath(settingsDirectory()) / "logs");
  makeDirectories(folder);  // there before the first line when none could be written yet
  prompter().openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

void MainWindow::editNotices() {
  // The dialog is handed a way to start jobs on a worker, so what it launches is tracked and shut
  // down like the runs.
  NoticeDialog dialog(settingsDirectory(), [this](std::function<void()> job) { startWorker(std::move(job)); },
                      this);
  // The new targets and channels go into the existing notices object, which the host already
  // holds, so they apply without a restart.
  if (dialog.exec() == QDialog::Accepted && notices_) {
    notices_->setTargets(dialog.targets());
    notices_->setChannels(dialog.channels());
  }
}

// Gives null for a row outside the list, including the -1 of a site that is not shown, so callers
// must check it.
QTreeWidgetItem* MainWindow::rowItem(int row) const {
  return row >= 0 && row < int(rows_.size()) ? rows_[std::size_t(row)] : nullptr;
}

void MainWindow::showSelectedHistory() {
  const std::optional<SiteRecord> site = store_->site(selectedSiteIndex());
  if (!site) return;
  // Taken from rows_ and so in stored order, even if the list is sorted differently on the screen.
  std::vector<HistoryWindow::ListedSite> listed;
  for (const QTreeWidgetItem* row : rows_)
    if (const auto each = store_->site(row->data(0, Qt::UserRole).toInt()))
      listed.emplace_back(maskedAddress(each->address), toQString(each->remark));
  // The memory knows sites by their address as the list shows it.
  auto* window = new HistoryWindow(host_, maskedAddress(site->address), toQString(site->remark),
                                   std::move(listed), glance_->problem(), this);
  // The window is not modal and nobody keeps its pointer, so it has to delete itself when closed.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
}

void MainWindow::forgetSelectedSignIn() {
  const std::optional<SiteRecord> site = store_->site(selectedSiteIndex());
  if (!site) return;
  const bool forgotten = host_->keptSignIns()->forget(site->address, site->account);
  host_->appendLog(GBK("【") + site->remark +
                   (forgotten ? GBK("】已清除保存的登录状态") : GBK("】没有保存的登录状态")));
}

// An index of -1 opens the editor for a new site; otherwise it is the 1-based index of the site to
// edit.
void MainWindow::openEditor(int editIndex) {
  SiteEditor editor(*store_, *presets_, editIndex, this);
  editor.exec();
}

void MainWindow::addSite() { openEditor(-1); }

void MainWindow::editSelectedSite() {
  if (const int index = selectedSiteIndex()) openEditor(index);
}

void MainWindow::deleteSelectedSite() {
  const int index = selectedSiteIndex();
  // Works on a copy of the table. Site 3 is the element at offset 2, hence the index less one.
  SiteTable table = store_->table();
  if (index < 1 || index > int(table.size())) return;
  table.erase(table.begin() + (index - 1));
  saveTable(std::move(table));
}

// Puts the table into the store and then writes it. On failure the operator is told here, so
// callers just return and leave out their success line.
bool MainWindow::saveTable(SiteTable table) {
  store_->setTable(std::move(table));
  if (store_->saveSites()) return true;
  prompter().inform(this, toQString(store_->lastError()));
  return false;
}

// Nothing is written until the operator confirms the preview; then the list
// is saved once.
void MainWindow::importSites() {
  const QString path = prompter().chooseFile(this, QStringLiteral("导入站点"), false);
  if (path.isEmpty()) return;
  const ImportPreview preview = previewImportFile(path.toStdString(), store_->table(), presets_->resourceStations);
  if (!preview.fileError.empty()) {
    host_->appendLog(GBK("导入站点失败：") + preview.fileError);
    prompter().inform(this, toQString(preview.fileError));
    return;
  }
  ImportDialog dialog(preview, QFileInfo(path).fileName(), *presets_, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // Fetched again after the dialog closes, and changed as a copy before it is saved.
  SiteTable table = store_->table();
  const ImportCounts counts = applyImport(preview, dialog.duplicateChoice(), table);
  // When every line was skipped or failed nothing is written, but the summary is still logged.
  if (counts.added + counts.updated > 0 && !saveTable(std::move(table))) return;
  host_->appendLog(importSummary(counts));
}

void MainWindow::exportSites() {
  const QString path = prompter().chooseFile(this, QStringLiteral("导出站点"), true);
  if (path.isEmpty()) return;
  const bool withPasswords = prompter().confirm(
      this, QStringLiteral("导出站点"),
      QStringLiteral("导出文件是否包含密码？\n确定：包含明文密码\n取消：不含密码"));
  int written = 0;
  const Bytes csv = exportSitesCsv(store_->table(), presets_->resourceStations, withPasswords, &written);
  std::string reason;
  const std::string file = path.toStdString();
  // The process id in the temporary name keeps two running programs that export to the same file
  // from sharing one temporary.
  if (!replaceFile(file, file + ".tmp-" + std::to_string(currentProcessId()), csv, reason)) {
    const Text said = GBK("导出站点失败：") + utf8ToText(file) + GBK("：") + utf8ToText(reason);
    host_->appendLog(said);
    prompter().inform(this, toQString(said));
    return;
  }
  // Tells in the log whether plaintext passwords were written and, if so, whether the platform
  // limits new files to their owner.
  const Text passwords = !withPasswords          ? GBK("，不含密码")
                         : newFilesAreOwnerOnly() ? GBK("，含明文密码，文件仅本用户可读，用后请删除")
                                                  : GBK("，含明文密码，请妥善保管该文件，用后请删除");
  host_->appendLog(GBK("导出站点：") + std::to_string(written) + GBK("个站点已写入") + utf8ToText(file) + passwords);
}

// The marked rows, as the main button takes them.
void MainWindow::editMarkedSites() {
  std::vector<int> marked;
  // Goes through the tree as displayed and takes the site index from each row, so sorting does not
  // affect which sites are changed.
  for (int row = 0; row < siteList_->topLevelItemCount(); ++row) {
    const QTreeWidgetItem* item = siteList_->topLevelItem(row);
    if (item->checkState(0) == Qt::Checked) marked.push_back(item->data(0, Qt::UserRole).toInt());
  }
  if (marked.empty()) {
    prompter().inform(this, QStringLiteral("请先勾选要修改的站点。"));
    return;
  }
  BatchEditDialog dialog(*presets_, int(marked.size()), this);
  if (dialog.exec() != QDialog::Accepted) return;
  SiteTable table = store_->table();
  int changed = 0;
  // Each index is checked against the table fetched after the dialog, which may be shorter than
  // before. Only sites the edit really altered are counted.
  for (int index : marked)
    if (index >= 1 && index <= int(table.size()) && applyBatchEdit(dialog.edit(), table[std::size_t(index - 1)]))
      ++changed;
  // With no site altered the save is left out, and the log line reports 0 changes.
  if (changed > 0 && !saveTable(std::move(table))) return;
  host_->appendLog(GBK("批量修改：勾选") + std::to_string(marked.size()) + GBK("个站点，修改了") +
                   std::to_string(changed) + GBK("个"));
}

}  // namespace vexor
