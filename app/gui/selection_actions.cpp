#include "app/gui/selection_actions.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>

#include "app/gui/gui_run_host.h"
#include "app/gui/log_pane.h"
#include "app/gui/prompter.h"
#include "app/gui/qt_text.h"
#include "app/gui/site_list.h"
#include "app/gui/site_menu.h"
#include "app/gui/site_timers.h"
#include "pipeline/run_identity.h"
#include "platform/platform.h"
#include "sites/address_credentials.h"
#include "sites/site_store.h"
#include "text/text_convert.h"

namespace vexor {

namespace {

// The confirmation names this many; windows and browser tabs open for this many at most.
constexpr std::size_t namedInConfirmation = 3;
constexpr std::size_t openedAtOnce = 10;

struct Selected {
  int row;
  int siteIndex;
  SiteRecord site;
};

std::vector<Selected> selectedSites(const SiteList& list, const SiteStore& store) {
  std::vector<Selected> selected;
  for (int row : list.selectedRows()) {
    const int siteIndex = list.rowItem(row)->data(0, Qt::UserRole).toInt();
    if (const std::optional<SiteRecord> site = store.site(siteIndex)) selected.push_back({row, siteIndex, *site});
  }
  return selected;
}

// "【备注】地址" with the address as the list shows it.
Text named(const SiteRecord& site) { return GBK("【") + site.remark + GBK("】") + maskedAddress(site.address); }

}  // namespace

SelectionActions::SelectionActions(Parts parts, QWidget& window)
    : QObject(&window), parts_(std::move(parts)), window_(window) {
  QMenu& menu = parts_.menu->menu();
  // After the commands on one site, before the first separator.
  QAction* before = nullptr;
  for (QAction* action : menu.actions())
    if (action->isSeparator()) {
      before = action;
      break;
    }
  std::vector<QAction*> added;
  auto action = [&](const QString& caption, void (SelectionActions::*slot)()) {
    auto* made = new QAction(caption, &menu);
    connect(made, &QAction::triggered, this, slot);
    added.push_back(made);
  };
  action(QStringLiteral("立即运行"), &SelectionActions::runSelectedNow);
  action(QStringLiteral("停止此站"), &SelectionActions::stopSelected);
  action(QStringLiteral("复制地址"), &SelectionActions::copyAddresses);
  action(QStringLiteral("打开后台"), &SelectionActions::openAdmins);
  action(QStringLiteral("查看历史"), &SelectionActions::showHistories);
  action(QStringLiteral("查看日志"), &SelectionActions::showLog);
  menu.insertSeparator(before);
  for (QAction* each : added) menu.insertAction(before, each);
  connect(&menu, &QMenu::aboutToShow, this, [this, added] {
    const bool any = !parts_.list->selectedRows().empty();
    for (QAction* each : added) each->setEnabled(any);
  });
  connect(parts_.menu, &SiteMenu::deleteAsked, this, &SelectionActions::deleteSelected);
}

std::string SelectionActions::backupPath(const std::string& settingsPath) { return settingsPath + ".bak"; }

void SelectionActions::deleteSelected() {
  const std::vector<Selected> selected = selectedSites(*parts_.list, *parts_.store);
  if (selected.empty()) return;
  const std::string settings = parts_.store->path();
  const std::string backup = backupPath(settings);
  Text names;
  for (std::size_t k = 0; k < std::min(selected.size(), namedInConfirmation); ++k)
    names += (k ? GBK("\n") : Text()) + named(selected[k].site);
  if (selected.size() > namedInConfirmation) names += GBK("\n等");
  const QString question = QStringLiteral("确定删除选中的%1个站点吗？\n").arg(selected.size()) + toQString(names) +
                           QStringLiteral("\n\n删除前的站点列表保存为 ") +
                           QString::fromStdString(utf8Path(fsPath(backup).filename()));
  if (!prompter().confirm(&window_, QStringLiteral("删除站点"), question)) return;

  // The list as it was, kept whole beside it: a deletion is undone by
  // putting it back. Nothing is deleted when it cannot be kept.
  std::string before, reason;
  if (readWholeFile(settings, before) &&
      !replaceFile(backup, backup + ".tmp-" + std::to_string(currentProcessId()), before, reason)) {
    const Text said = GBK("删除站点失败：无法保存") + utf8ToText(backup) + GBK("：") + utf8ToText(reason);
    parts_.host->appendLog(said);
    prompter().inform(&window_, toQString(said));
    return;
  }
  std::vector<int> rows;
  for (const Selected& each : selected) rows.push_back(each.row);
  parts_.timers->forgetRows(rows);

  SiteTable table = parts_.store->table();
  std::vector<int> indexes;
  for (const Selected& each : selected) indexes.push_back(each.siteIndex);
  std::sort(indexes.rbegin(), indexes.rend());
  for (int index : indexes)
    if (index >= 1 && index <= int(table.size())) table.erase(table.begin() + (index - 1));
  parts_.store->setTable(std::move(table));
  if (!parts_.store->saveSites()) {
    prompter().inform(&window_, toQString(parts_.store->lastError()));
    return;
  }
  for (const Selected& each : selected) parts_.host->appendLog(GBK("删除站点：") + named(each.site));
  parts_.host->appendLog(GBK("删除站点：共删除") + std::to_string(selected.size()) +
                         GBK("个站点，删除前的站点列表已保存为") + utf8ToText(backup));
}

void SelectionActions::runSelectedNow() {
  const std::vector<Selected> selected = selectedSites(*parts_.list, *parts_.store);
  if (selected.empty()) return;
  if (!parts_.startRunning()) {
    parts_.host->appendLog(GBK("正在停止，请稍后再立即运行"));
    return;
  }
  int started = 0;
  for (const Selected& each : selected) {
    if (parts_.timers->runNow(each.row))
      ++started;
    else
      parts_.host->appendLog(GBK("【") + each.site.remark + GBK("】已在运行或排队中"));
  }
  if (started > 0) parts_.host->appendLog(GBK("立即运行：") + std::to_string(started) + GBK("个站点"));
}

void SelectionActions::stopSelected() {
  for (const Selected& each : selectedSites(*parts_.list, *parts_.store)) {
    const Text site = GBK("【") + each.site.remark + GBK("】");
    switch (parts_.timers->stopSite(each.row)) {
      case SiteTimers::SiteStop::Running:
        parts_.host->appendLog(site + GBK("正在停止：当前这一页采集完后结束"));
        break;
      case SiteTimers::SiteStop::Queued:
        parts_.host->appendLog(site + GBK("已移出排队"));
        break;
      case SiteTimers::SiteStop::Armed:
        parts_.host->appendLog(site + GBK("的定时运行已停止"));
        break;
      case SiteTimers::SiteStop::Idle:
        parts_.host->appendLog(site + GBK("没有在运行"));
        break;
    }
  }
}

// Without a gate's password: the browser asks for it, the clipboard never holds it.
void SelectionActions::copyAddresses() {
  const std::vector<Selected> selected = selectedSites(*parts_.list, *parts_.store);
  if (selected.empty()) return;
  QStringList addresses;
  for (const Selected& each : selected) addresses << toQString(withoutCredentials(each.site.address));
  QGuiApplication::clipboard()->setText(addresses.join(QLatin1Char('\n')));
  parts_.host->appendLog(GBK("已复制") + std::to_string(selected.size()) + GBK("个站点的地址"));
}

void SelectionActions::openAdmins() {
  const std::vector<Selected> selected = selectedSites(*parts_.list, *parts_.store);
  std::size_t opened = 0;
  for (const Selected& each : selected) {
    if (opened == openedAtOnce) {
      parts_.host->appendLog(GBK("打开后台：一次最多打开") + std::to_string(openedAtOnce) + GBK("个站点"));
      break;
    }
    const QUrl url(toQString(withoutCredentials(each.site.address)), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
      parts_.host->appendLog(GBK("【") + each.site.remark + GBK("】地址不是http(s)网址，无法打开后台"));
      continue;
    }
    prompter().openUrl(url);
    ++opened;
  }
}

void SelectionActions::showHistories() {
  const std::vector<Selected> selected = selectedSites(*parts_.list, *parts_.store);
  for (std::size_t k = 0; k < std::min(selected.size(), openedAtOnce); ++k)
    parts_.menu->showHistoryOf(selected[k].siteIndex);
  if (selected.size() > openedAtOnce)
    parts_.host->appendLog(GBK("查看历史：一次最多打开") + std::to_string(openedAtOnce) + GBK("个站点"));
}

void SelectionActions::showLog() {
  const std::vector<Selected> selected = selectedSites(*parts_.list, *parts_.store);
  if (selected.empty()) return;
  parts_.log->showSiteLog(toQString(siteKey(selected.front().site)));
}

}  // namespace vexor
