#include "app/gui/site_menu.h"

#include <QFileInfo>
#include <QMenu>
#include <QTreeWidget>
#include <QUrl>

#include "app/gui/batch_edit_dialog.h"
#include "app/gui/gui_run_host.h"
#include "app/gui/history_window.h"
#include "app/gui/import_dialog.h"
#include "app/gui/notice_dialog.h"
#include "app/gui/prompter.h"
#include "app/gui/qt_text.h"
#include "app/gui/run_workers.h"
#include "app/gui/site_editor.h"
#include "app/gui/site_glance.h"
#include "app/gui/site_list.h"
#include "platform/platform.h"
#include "sites/address_credentials.h"
#include "text/text_convert.h"
#include "watch/site_notices.h"

namespace vexor {

SiteMenu::SiteMenu(Parts parts, QWidget& window) : QObject(&window), parts_(std::move(parts)), window_(window) {
  menu_ = new QMenu(&window);
  menu_->setObjectName(QStringLiteral("右键"));
  auto command = [this](const QString& caption, void (SiteMenu::*slot)()) {
    QAction* action = menu_->addAction(caption);
    connect(action, &QAction::triggered, this, slot);
    return action;
  };
  command(QStringLiteral("编辑站点"), &SiteMenu::editSelectedSite);
  command(QStringLiteral("添加站点"), &SiteMenu::addSite);
  command(QStringLiteral("删除站点"), &SiteMenu::deleteSelectedSite);
  command(QStringLiteral("历史记录…"), &SiteMenu::showSelectedHistory);
  QAction* forget = command(QStringLiteral("忘记登录状态"), &SiteMenu::forgetSelectedSignIn);
  connect(menu_, &QMenu::aboutToShow, this,
          [this, forget] { forget->setEnabled(parts_.list->selectedSiteIndex() > 0); });
  menu_->addSeparator();
  SiteList* list = parts_.list;
  connect(menu_->addAction(QStringLiteral("全选")), &QAction::triggered, list, [list] { list->markShown(true); });
  connect(menu_->addAction(QStringLiteral("全不选")), &QAction::triggered, list, [list] { list->markShown(false); });
  connect(menu_->addAction(QStringLiteral("反选")), &QAction::triggered, list, &SiteList::invertShown);
  connect(menu_->addAction(QStringLiteral("勾选失败的站点")), &QAction::triggered, list, [this, list] {
    if (list->markFailed() == 0) parts_.host->appendLog(GBK("没有上次运行失败的站点，勾选未改变"));
  });
  menu_->addSeparator();
  connect(menu_->addAction(QStringLiteral("核对漏采")), &QAction::triggered, this, [this] { parts_.auditMarked(); });
  menu_->addSeparator();
  command(QStringLiteral("导入站点…"), &SiteMenu::importSites);
  command(QStringLiteral("导出站点…"), &SiteMenu::exportSites);
  command(QStringLiteral("批量修改…"), &SiteMenu::editMarkedSites);
  menu_->addSeparator();
  command(QStringLiteral("打开日志文件夹"), &SiteMenu::openLogFolder);
  command(QStringLiteral("通知设置…"), &SiteMenu::editNotices);

  QTreeWidget& tree = list->tree();
  tree.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&tree, &QWidget::customContextMenuRequested, this,
          [this, &tree](const QPoint& at) { menu_->popup(tree.viewport()->mapToGlobal(at)); });
  connect(&tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem*, int column) {
    if (column == addedTodayColumn || column == lastCompleteColumn)
      showSelectedHistory();
    else
      editSelectedSite();
  });
}

std::string SiteMenu::settingsDirectory() const { return utf8Path(fsPath(parts_.store->path()).parent_path()); }

void SiteMenu::openLogFolder() {
  const std::string folder = utf8Path(fsPath(settingsDirectory()) / "logs");
  makeDirectories(folder);  // there before the first line when none could be written yet
  prompter().openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

void SiteMenu::editNotices() {
  NoticeDialog dialog(settingsDirectory(),
                      [workers = parts_.workers](std::function<void()> job) { workers->start(std::move(job)); },
                      &window_);
  if (dialog.exec() == QDialog::Accepted && *parts_.notices) {
    (*parts_.notices)->setTargets(dialog.targets());
    (*parts_.notices)->setChannels(dialog.channels());
  }
}

void SiteMenu::showSelectedHistory() { showHistoryOf(parts_.list->selectedSiteIndex()); }

void SiteMenu::showHistoryOf(int siteIndex) {
  const std::optional<SiteRecord> site = parts_.store->site(siteIndex);
  if (!site) return;
  std::vector<HistoryWindow::ListedSite> listed;
  for (int row = 0; row < parts_.list->rowCount(); ++row)
    if (const auto each = parts_.store->site(parts_.list->rowItem(row)->data(0, Qt::UserRole).toInt()))
      listed.emplace_back(maskedAddress(each->address), toQString(each->remark));
  // The memory knows sites by their address as the list shows it.
  auto* window = new HistoryWindow(parts_.host, maskedAddress(site->address), toQString(site->remark),
                                   std::move(listed), parts_.memoryProblem(), &window_);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
}

void SiteMenu::forgetSelectedSignIn() {
  const std::optional<SiteRecord> site = parts_.store->site(parts_.list->selectedSiteIndex());
  if (!site) return;
  const bool forgotten = parts_.host->keptSignIns()->forget(site->address, site->account);
  parts_.host->appendLog(GBK("【") + site->remark +
                         (forgotten ? GBK("】已清除保存的登录状态") : GBK("】没有保存的登录状态")));
}

void SiteMenu::openEditor(int editIndex) {
  SiteEditor editor(*parts_.store, **parts_.presets, editIndex, &window_);
  editor.exec();
}

void SiteMenu::addSite() { openEditor(-1); }

void SiteMenu::editSelectedSite() {
  if (const int index = parts_.list->selectedSiteIndex()) openEditor(index);
}

void SiteMenu::deleteSelectedSite() { emit deleteAsked(); }

bool SiteMenu::saveTable(SiteTable table) {
  parts_.store->setTable(std::move(table));
  if (parts_.store->saveSites()) return true;
  prompter().inform(&window_, toQString(parts_.store->lastError()));
  return false;
}

// Nothing is written until the operator confirms the preview; then the list
// is saved once.
void SiteMenu::importSites() {
  const QString path = prompter().chooseFile(&window_, QStringLiteral("导入站点"), false);
  if (path.isEmpty()) return;
  const Presets& presets = **parts_.presets;
  const ImportPreview preview = previewImportFile(path.toStdString(), parts_.store->table(), presets.resourceStations);
  if (!preview.fileError.empty()) {
    parts_.host->appendLog(GBK("导入站点失败：") + preview.fileError);
    prompter().inform(&window_, toQString(preview.fileError));
    return;
  }
  ImportDialog dialog(preview, QFileInfo(path).fileName(), presets, &window_);
  if (dialog.exec() != QDialog::Accepted) return;
  SiteTable table = parts_.store->table();
  const ImportCounts counts = applyImport(preview, dialog.duplicateChoice(), table);
  if (counts.added + counts.updated > 0 && !saveTable(std::move(table))) return;
  parts_.host->appendLog(importSummary(counts));
}

void SiteMenu::exportSites() {
  const QString path = prompter().chooseFile(&window_, QStringLiteral("导出站点"), true);
  if (path.isEmpty()) return;
  const bool withPasswords = prompter().confirm(
      &window_, QStringLiteral("导出站点"),
      QStringLiteral("导出文件是否包含密码？\n确定：包含明文密码\n取消：不含密码"));
  int written = 0;
  const Bytes csv =
      exportSitesCsv(parts_.store->table(), (*parts_.presets)->resourceStations, withPasswords, &written);
  std::string reason;
  const std::string file = path.toStdString();
  if (!replaceFile(file, file + ".tmp-" + std::to_string(currentProcessId()), csv, reason)) {
    const Text said = GBK("导出站点失败：") + utf8ToText(file) + GBK("：") + utf8ToText(reason);
    parts_.host->appendLog(said);
    prompter().inform(&window_, toQString(said));
    return;
  }
  const Text passwords = !withPasswords          ? GBK("，不含密码")
                         : newFilesAreOwnerOnly() ? GBK("，含明文密码，文件仅本用户可读，用后请删除")
                                                  : GBK("，含明文密码，请妥善保管该文件，用后请删除");
  parts_.host->appendLog(GBK("导出站点：") + std::to_string(written) + GBK("个站点已写入") + utf8ToText(file) +
                         passwords);
}

// The marked rows, as the main button takes them.
void SiteMenu::editMarkedSites() {
  std::vector<int> marked;
  for (int row : parts_.list->markedRows()) marked.push_back(parts_.list->rowItem(row)->data(0, Qt::UserRole).toInt());
  if (marked.empty()) {
    prompter().inform(&window_, QStringLiteral("请先勾选要修改的站点。"));
    return;
  }
  BatchEditDialog dialog(**parts_.presets, int(marked.size()), &window_);
  if (dialog.exec() != QDialog::Accepted) return;
  SiteTable table = parts_.store->table();
  int changed = 0;
  for (int index : marked)
    if (index >= 1 && index <= int(table.size()) && applyBatchEdit(dialog.edit(), table[std::size_t(index - 1)]))
      ++changed;
  if (changed > 0 && !saveTable(std::move(table))) return;
  parts_.host->appendLog(GBK("批量修改：勾选") + std::to_string(marked.size()) + GBK("个站点，修改了") +
                         std::to_string(changed) + GBK("个"));
}

}  // namespace vexor
