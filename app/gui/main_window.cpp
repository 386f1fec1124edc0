#include "app/gui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <algorithm>

#include "app/build_info.h"
#include "app/gui/digest_timer.h"
#include "app/gui/log_pane.h"
#include "app/gui/log_splitter.h"
#include "app/gui/prompter.h"
#include "app/gui/session_keeping.h"
#include "app/gui/front_watching.h"
#include "app/gui/qt_text.h"
#include "app/gui/selection_actions.h"
#include "app/gui/site_glance.h"
#include "app/gui/site_list.h"
#include "app/gui/site_menu.h"
#include "app/gui/site_timers.h"
#include "app/gui/update_check.h"
#include "app/gui/verify_code_dialog.h"
#include "app/gui/widget_layout.h"
#include "app/gui/window_memory.h"
#include "http/http_request.h"
#include "pipeline/run_queue.h"
#include "platform/platform.h"
#include "text/text_convert.h"
#include "watch/notify_file.h"

namespace vexor {

namespace {

// Also compared against the status cell in applyUiEvents to tell whether a collection is still
// going on.
const QString collectingText = QStringLiteral("采集中");
const QString programName = QStringLiteral("Vexor采集助手");

// The designed client area; beyond it the list takes the extra height, and
// the splitter between it and the log moves the line. The list's frame holds
// the filter row too.
constexpr QSize designSize(780, 553);
constexpr int designLogHeight = 150;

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

MainWindow::MainWindow(const std::string& settingsOption, const std::string& programDirectory,
                       QWidget* parent)
    : QWidget(parent),
      store_(std::make_shared<SiteStore>(resolveSettingsPath(settingsOption, programDirectory))),
      host_(std::make_shared<GuiRunHost>(store_)),
      control_(std::make_shared<RunControl>()),
      presets_(std::make_shared<Presets>()) {
  const QString memory = windowMemoryPath(store_->path());
  buildControls();
  buildTray();
  host_->keepLog(utf8Path(fsPath(settingsDirectory()) / "logs"));
  log_->setWholeLogFolder(QString::fromStdString(utf8Path(fsPath(settingsDirectory()) / "logs")));
  restoreWindowMemory(memory, QStringLiteral("main"), *this, list_->tree());
  restoreListView(memory, QStringLiteral("main"), list_->tree());
  splitter_->keepLogHeight(rememberedLowerHeight(memory, QStringLiteral("main"), designLogHeight));
  glance_ = new SiteGlanceColumns(list_->tree(), host_, staleHoursSetting(memory), this);
  timers_ = new SiteTimers(store_, host_, control_, *list_,
                           [this](int run, int siteIndex) { runStarter_(run, siteIndex); }, this);
  runStarter_ = [this](int run, int siteIndex) { startRun(run, siteIndex); };
  menu_ = new SiteMenu({store_, host_, &presets_, &notices_, list_, &workers_, [this] { return glance_->problem(); },
                        [this] { auditMarkedSites(); }},
                       *this);
  new SelectionActions({store_, host_, list_, timers_, menu_, log_, [this] { return enterRunning(); }}, *this);
  catchUp_->setChecked(rememberedSwitch(memory, QStringLiteral("catchUp"), true));
  connect(catchUp_, &QCheckBox::toggled, this,
          [memory](bool on) { rememberSwitch(memory, QStringLiteral("catchUp"), on); });
  runSlots_->setText(rememberedText(memory, QStringLiteral("runSlots")));
  keeping_ = new SessionKeeping(host_, &notices_, [this] { return timers_->looks(); }, this);
  bool remembered = false;
  const int keepAlive = rememberedText(memory, QStringLiteral("keepAliveMinutes")).toInt(&remembered);
  keepAliveMinutes_->setValue(remembered ? keepAlive : defaultKeepAliveMinutes);
  keeping_->setIntervalMinutes(keepAliveMinutes_->value());
  connect(keepAliveMinutes_, &QSpinBox::valueChanged, this, [this, memory](int minutes) {
    keeping_->setIntervalMinutes(minutes);
    rememberText(memory, QStringLiteral("keepAliveMinutes"), QString::number(minutes));
  });
  frontWatching_ = new FrontWatching(host_, *list_, store_->path(), this);
  connect(menu_->menu().addAction(QStringLiteral("接受前台变化")), &QAction::triggered, frontWatching_,
          &FrontWatching::acceptSelected);
  codeAsks_ = new CodeAskPrompts(host_, this);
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
                                     QStringLiteral("要验证码的站点首次弹窗输入一次，之后自动记住"
                                                    "                     如何添加站点信息? 下方列表框-右键添加站点!"))});
  notice->setContentsMargins(8, 0, 0, 0);

  listFrame_ = named(new QGroupBox(QStringLiteral("列表面板")), "分组框3");
  list_ = new SiteList(windowMemoryPath(store_->path()));
  list_->addToFilterRow(buildRunSlots());
  framed(listFrame_, list_);

  auto* logFrame = named(new QGroupBox(QStringLiteral("任务消息")), "分组框4");
  log_ = new LogPane;
  framed(logFrame, log_);

  auto* window = new QVBoxLayout(this);
  window->setContentsMargins(8, 2, 8, 8);
  window->setSpacing(4);
  window->addLayout(notice);
  window->addWidget(buildOptions());
  splitter_ = named(new LogSplitter(listFrame_, logFrame, designLogHeight), "列表与消息");
  window->addWidget(splitter_, 1);

  for (QCheckBox* box :
       {createCategories_, bindCategories_, addPlayer_, syncImages_, clearCache_, catchUp_, auditAfter_})
    connect(box, &QCheckBox::toggled, this, &MainWindow::mirrorStageOptions);
  for (QComboBox* combo : {categoryPresets_, bindingPresets_, playerPresets_})
    connect(combo, &QComboBox::currentIndexChanged, this, &MainWindow::mirrorStageOptions);
  connect(mainButton_, &QPushButton::clicked, this, &MainWindow::onMainButton);
}

// One station feeding hundreds of CMSes at once gets rate-limited or banned;
// the operator can hold how many sites run at once.
QWidget* MainWindow::buildRunSlots() {
  auto* box = new QWidget;
  runSlots_ = atLeastWide(named(new QLineEdit, "同时运行"), 48);
  runSlots_->setPlaceholderText(QStringLiteral("全部"));
  runSlots_->setToolTip(QStringLiteral("同时运行的站点数，空为勾选的站点全部同时运行；其余的按列表顺序排队"));
  runSlotsHint_ = namedLabel("同时运行提示", QString());
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel(QStringLiteral("同时运行")));
  row->addWidget(runSlots_);
  row->addWidget(runSlotsHint_);
  connect(runSlots_, &QLineEdit::editingFinished, this, &MainWindow::applyRunSlots);
  // PHP forgets an idle session after 24 minutes by default: a kept sign-in
  // refreshed more often carries sites with the sign-in code on their timers.
  keepAliveMinutes_ = named(new QSpinBox, "保活分钟");
  keepAliveMinutes_->setRange(0, maxKeepAliveMinutes);
  keepAliveMinutes_->setSpecialValueText(QStringLiteral("关闭"));
  keepAliveMinutes_->setToolTip(
      QStringLiteral("保存的登录状态在两次运行之间每隔这么多分钟刷新一次，后台便不会让它过期；0为关闭"));
  row->addWidget(new QLabel(QStringLiteral("保活分钟")));
  row->addWidget(keepAliveMinutes_);
  return box;
}

void MainWindow::applyRunSlots() {
  const QString typed = runSlots_->text().trimmed();
  int limit = 0;
  QString hint;
  if (!typed.isEmpty()) {
    bool number = false;
    const long long asked = typed.toLongLong(&number);
    const int siteCount = list_->rowCount();
    bool clamped = true;
    // Not a number reads as every site; a number beyond int as a large one.
    limit = number ? clampRunSlots(int(std::clamp<long long>(asked, -1, 1000000)), siteCount, clamped)
                   : std::max(siteCount, 1);
    if (clamped) hint = QStringLiteral("已调整为%1（1到%2）").arg(limit).arg(std::max(siteCount, 1));
    runSlots_->setText(QString::number(limit));
  }
  runSlotsHint_->setText(hint);
  timers_->setLimit(limit);
  rememberText(windowMemoryPath(store_->path()), QStringLiteral("runSlots"), runSlots_->text());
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
  auditAfter_ = optionBox("选择框10", "采集后核对补采");
  auditAfter_->setToolTip(QStringLiteral("采集完成后核对资源站24小时内发布的视频，漏采的按编号补采"));
  button->addWidget(auditAfter_);
  button->addStretch(1);
  auto* frame = new QHBoxLayout(options);
  frame->setContentsMargins(12, 10, 30, 10);
  frame->addLayout(switches, 1);
  frame->addLayout(button);
  return options;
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

bool MainWindow::start() {
  auto log = [this](const Text& message) { host_->appendLog(message); };
  if (checkForUpdate(updateBaseUrl(), this, log) == UpdateVerdict::EndProgram) return false;

  log(GBK("设置文件：") + utf8ToText(store_->path()));
  presets_ = std::make_shared<const Presets>(loadPresets(settingsDirectory()));
  // A target that does not work is said when a notice to it fails.
  notices_ = std::make_shared<SiteNotices>(
      noticeTargets(settingsDirectory()),
      [host = std::weak_ptr<GuiRunHost>(host_)](const std::string& problem) {
        if (const auto live = host.lock()) live->appendLog(GBK("通知：") + utf8ToText(problem));
      },
      readNotifyFile(settingsDirectory()).channels);
  host_->setNotices(notices_);
  new DigestTimer(settingsDirectory(), host_, [store = store_] { return store->listedSites(); }, this);
  heartbeat_ = Heartbeat::start(settingsDirectory(), [host = std::weak_ptr<GuiRunHost>(host_)](const std::string& said) {
    if (const auto live = host.lock()) live->appendLog(utf8ToText(said));
  });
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
  options.categoryPreset = categoryPresets_->currentData().toInt();
  options.bindCategories = bindCategories_->isChecked();
  options.bindingPreset = bindingPresets_->currentData().toInt();
  options.addPlayer = addPlayer_->isChecked();
  options.playerPreset = playerPresets_->currentData().toInt();
  options.syncImages = syncImages_->isChecked();
  options.clearCache = clearCache_->isChecked();
  options.catchUp = catchUp_->isChecked();
  options.auditAfterCollection = auditAfter_->isChecked();
  host_->setStageOptions(options);
}

// Every load rebuilds the rows, their item values and the timers from scratch:
// status cells clear and pending repeats are dropped; marks come back from
// where they are kept. Scheduled sites waiting for their time stay armed:
// their plan lives beside the settings, so it outlasts the reload.
void MainWindow::showSites(const SiteTable& table, const std::vector<bool>& hasRow) {
  const std::vector<int> rowIndexes = list_->fill(table, hasRow, *presets_);
  log_->setSites(list_->siteChoices());
  // First: a site kept in its turn may start in the rebuild, on its new row.
  host_->setRowIndexes(rowIndexes);
  timers_->rebuild(table, hasRow, rowIndexes);
  if (keeping_) keeping_->publish();
  glance_->refresh();
  if (frontWatching_) frontWatching_->showKept();
  applyRunSlots();  // the site count bounds it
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

void MainWindow::applyUiEvents(std::size_t count) {
  std::vector<LogPane::Line> lines;
  auto flushLines = [&] {
    if (lines.empty()) return;
    log_->append(lines);
    lines.clear();
  };
  for (; count > 0; --count) {
    UiEvent event = std::move(uiEvents_.front());
    uiEvents_.pop_front();
    if (event.kind == UiEvent::LogLine) {
      lines.push_back({std::move(event.text), std::move(event.site), std::move(event.logFile), event.logLine});
      continue;
    }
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
    if (event.kind == UiEvent::TimerInterval) {
      timers_->intervalAsked(event.row, event.value);
      continue;
    }
    if (event.kind == UiEvent::RunTimerInterval) {
      timers_->runTimerAsked(event.row, event.value);
      continue;
    }
    // The run's row now; none when it was deleted meanwhile.
    const int listRow = event.kind == UiEvent::RowStatusCell ? event.row : timers_->rowOfRun(event.row);
    QTreeWidgetItem* row = list_->rowItem(listRow);
    // Its slot is given back even when the row or the site has gone meanwhile.
    if (event.kind == UiEvent::RunEnded) {
      if (row && event.value >= 0) {
        list_->setFailed(listRow, event.value != 0);
        glance_->runEnded(*row, event.value != 0, event.text);
      }
      timers_->runEnded(event.row);
      if (heartbeat_ && event.value >= 0) heartbeat_->runEnded(event.value != 0);
      if (heartbeat_ && timers_->runsInProgress() == 0) heartbeat_->roundEnded();
      keeping_->publish();
      continue;
    }
    if (!row) continue;
    if (event.kind == UiEvent::StatusCell || event.kind == UiEvent::RowStatusCell) {
      if (event.value < 0 || event.value >= list_->tree().columnCount()) continue;
      row->setText(event.value, event.text);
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

void MainWindow::setClock(std::function<std::chrono::system_clock::time_point()> now,
                          LocalTimeFunctions local) {
  timers_->setClock(std::move(now), std::move(local));
}

void MainWindow::onMainButton() {
  if (control_->runningFlag.load() == 0)
    startRuns();
  else
    stopRuns();
}

bool MainWindow::enterRunning() {
  if (!mainButton_->isEnabled()) return false;  // a stop is waiting for its runs
  if (control_->runningFlag.load() == 1) return true;
  control_->runningFlag = 1;
  host_->allowCodeAsks();
  applyRunSlots();
  mainButton_->setText(QStringLiteral("停止"));
  return true;
}

void MainWindow::startRuns() {
  const std::vector<int> marked = list_->markedRows();
  // It still enters the running phase, with nothing to run; said, not silent.
  if (marked.empty()) host_->appendLog(GBK("未勾选任何站点"));
  enterRunning();
  // The worker sees only this copy of the marks, never the widget.
  const std::vector<int> unscheduledRows = timers_->start(marked);
  workers_.start([host = host_, control = control_, unscheduledRows] {
    for (int row : unscheduledRows) {
      if (const int siteIndex = host->siteIndexOfRow(row)) control->setSiteTimer(*host, siteIndex, 50);
    }
  });
}

// The marked sites run once more, each only to audit; while runs go on
// already, they start at once beside them.
void MainWindow::auditMarkedSites() {
  std::vector<int> sites;
  for (int row : list_->markedRows())
    if (const int siteIndex = host_->siteIndexOfRow(row)) sites.push_back(siteIndex);
  host_->audits().markNextRun(sites);
  if (control_->runningFlag.load() == 0) return startRuns();
  // Through the queue, once, like 立即运行.
  for (int row : list_->markedRows()) timers_->runNow(row);
}

void MainWindow::stopRuns() {
  control_->runningFlag = 0;
  // A run waiting for a verification code would hold the stop until answered.
  host_->stopCodeAsks();
  if (const std::size_t waited = timers_->stopAll())
    host_->appendLog(GBK("停止：") + std::to_string(waited) + GBK("个排队中的站点已移出队列"));
  mainButton_->setEnabled(false);
  mainButton_->setText(QStringLiteral("正在停止"));
  // Runs finish their current stage; the log keeps flowing meanwhile.
  do {
    QThread::msleep(150);
    QCoreApplication::processEvents();
  } while (control_->changeRunningCount(0) > 0 && !shutDown_);
  if (shutDown_) return;
  mainButton_->setText(QStringLiteral("执行"));
  mainButton_->setEnabled(true);
}

// The run's number goes with every call it makes, so its results find its
// row wherever the row is by then.
// The record is taken here, in step with the rows, not when the worker gets going.
void MainWindow::startRun(int run, int siteIndex) {
  workers_.start([run, siteIndex, site = store_->site(siteIndex), host = host_, control = control_,
                  presets = presets_, front = frontWatching_ ? frontWatching_->afterRuns() : nullptr] {
    const RunOutcome outcome = runSite(run, siteIndex, site, *host, *control, *presets);
    host->runFinished(run, siteIndex, site, outcome);
    if (front && site) front->check(*site, outcome);
  });
}

bool MainWindow::hasLiveWorkers() const { return workers_.anyLive(); }

// A run in progress counts: it re-arms its site's timer when it ends.
bool MainWindow::timersArmed() const {
  if (control_->runningFlag.load() != 1) return false;
  return timers_->anyActive() || control_->changeRunningCount(0) > 0;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  const QString keepRunning =
      QStringLiteral("还有站点的定时任务在运行。关闭窗口后继续在系统托盘中运行吗？");
  if (tray_ && !quitting_ && !shutDown_ && timersArmed() &&
      prompter().confirm(this, programName, keepRunning)) {
    event->ignore();
    hide();
    tray_->showMessage(programName, QStringLiteral("定时任务继续在系统托盘中运行。"));
    return;
  }
  // Without a tray the timers and runs end with the window: not by surprise.
  if (!tray_ && !shutDown_ && timersArmed() &&
      !prompter().confirm(this, programName,
                          QStringLiteral("还有站点在运行或等待定时运行。关闭窗口将停止它们，确定关闭吗？"))) {
    event->ignore();
    return;
  }
  if (tray_) tray_->hide();
  saveWindowMemory(windowMemoryPath(store_->path()), QStringLiteral("main"), *this, list_->tree());
  saveListView(windowMemoryPath(store_->path()), QStringLiteral("main"), list_->tree());
  rememberLowerHeight(windowMemoryPath(store_->path()), QStringLiteral("main"), splitter_->logHeight());
  shutDownRuns();
  QWidget::closeEvent(event);
}

// Stops like the stop button, cuts the transfers in flight and waits about a
// second. Runs still going after that keep only the shared host, which is
// detached first, so none of them can reach a widget.
void MainWindow::shutDownRuns() {
  if (shutDown_) return;
  shutDown_ = true;
  control_->runningFlag = 0;
  host_->stopCodeAsks();
  timers_->stopAll();
  if (control_->changeRunningCount(0) > 0) {
    cancelAllTransfers(true);
    QElapsedTimer waited;
    waited.start();
    while (control_->changeRunningCount(0) > 0 && waited.elapsed() < 1000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(20);
    }
    if (control_->changeRunningCount(0) <= 0) cancelAllTransfers(false);
  }
  // A refresh in flight ends with the transfers, so closing never waits on it.
  cancelAllTransfers(true);
  delete keeping_;
  keeping_ = nullptr;
  delete frontWatching_;
  frontWatching_ = nullptr;
  if (control_->changeRunningCount(0) <= 0) cancelAllTransfers(false);
  host_->detach();
  store_->setReloadListener({});
  workers_.leave();
}

std::string MainWindow::settingsDirectory() const {
  return utf8Path(fsPath(store_->path()).parent_path());
}

}  // namespace vexor
