// Importing 1,000 sites through the window as the operator does: the menu
// item, the preview of every line, the confirmation, the one save and the
// reload of the list; then the list of 1,000 sites under the hand: a reload,
// marking every row, scrolling to the end. Prints wall and CPU time (the
// program's own, target under 1 s for the import); exits 1 when the list
// does not end up holding the 1,000 sites.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_gui_import
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <ctime>
#include <functional>

#include "app/gui/main_window.h"
#include "app/gui/prompter.h"
#include "sites/password_protect.h"

namespace {

constexpr int siteCount = 1000;

class FileAnswer : public vexor::Prompter {
 public:
  explicit FileAnswer(QString path) : path_(std::move(path)) {}
  QString chooseFile(QWidget*, const QString&, bool) override { return path_; }

 private:
  QString path_;
};

QByteArray sitesCsv() {
  QByteArray csv = "\xEF\xBB\xBF网站备注,网站地址,网站账号,网站密码,采集资源,采集分钟\r\n";
  for (int i = 1; i <= siteCount; ++i) {
    csv += QStringLiteral("影视站%1,https://site%1.example.com/admin.php,admin,password-%1,"
                          "无尽资源:当天;索尼资源:全部;Vexor资源:本周,%2\r\n")
               .arg(i)
               .arg(10 + i % 50)
               .toUtf8();
  }
  return csv;
}

struct Figures {
  qint64 wallMs;
  double cpuMs;
};

Figures measure(const std::function<void()>& work) {
  QElapsedTimer wall;
  wall.start();
  const std::clock_t cpu = std::clock();
  work();
  return {wall.elapsed(), 1000.0 * double(std::clock() - cpu) / CLOCKS_PER_SEC};
}

void print(const char* what, const Figures& figures) {
  std::printf("%-44s %6lld ms wall %8.1f ms CPU\n", what, static_cast<long long>(figures.wallMs), figures.cpuMs);
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("VEXOR_UPDATE_URL", "");
  QApplication app(argc, argv);
  QTemporaryDir directory;
  vexor::setPasswordKeyPath(directory.filePath("password.key").toStdString());
  const QString csvPath = directory.filePath("sites.csv");
  QFile csv(csvPath);
  if (!csv.open(QIODevice::WriteOnly) || csv.write(sitesCsv()) < 0) return 1;
  csv.close();
  FileAnswer answer(csvPath);
  vexor::setPrompter(&answer);

  vexor::MainWindow window(directory.filePath("rROPvn28M.ini").toStdString(), directory.path().toStdString());
  if (!window.start()) return 1;
  window.show();
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 300) app.processEvents(QEventLoop::AllEvents, 50);

  // The preview is confirmed as soon as it shows.
  QTimer confirm;
  QObject::connect(&confirm, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    confirm.stop();
    dialog->findChild<QPushButton*>(QStringLiteral("确定导入"))->click();
  });
  confirm.start(0);
  QAction* importItem = nullptr;
  for (QAction* action : window.findChild<QMenu*>(QStringLiteral("右键"))->actions())
    if (action->text() == QStringLiteral("导入站点…")) importItem = action;
  std::printf("%d sites\n", siteCount);
  print("import: preview, confirm, save, reload", measure([&] {
          importItem->trigger();
          app.processEvents();
        }));
  auto* list = window.findChild<QTreeWidget*>(QStringLiteral("超级列表框1"));
  const bool whole = window.store().size() == siteCount && list->topLevelItemCount() == siteCount;

  print("reload of the list", measure([&] {
          window.store().loadSites();
          app.processEvents();
        }));
  print("marking every row", measure([&] {
          for (int row = 0; row < list->topLevelItemCount(); ++row)
            list->topLevelItem(row)->setCheckState(0, Qt::Checked);
          app.processEvents();
        }));
  print("scrolling to the end and painting", measure([&] {
          list->scrollToBottom();
          list->viewport()->repaint();
          app.processEvents();
        }));
  std::printf("list holds every site: %s\n", whole ? "yes" : "NO");
  vexor::setPrompter(nullptr);
  return whole ? 0 : 1;
}
