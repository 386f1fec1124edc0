// The window's start with 500 sites whose last runs the memory keeps (one in
// ten failed, each with the CMS's reason) and the 30 days of their stations'
// collections that the list reads: from building the window to the list
// showing every site with its failures restored (the summary's 失败 count,
// the failed rows' tooltips).
// Prints wall and CPU time, target under 1 s; exits 1 when the failures are
// not all restored.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_gui_start
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/gui/main_window.h"
#include "app/gui/qt_text.h"
#include "memory/run_memory.h"
#include "pipeline/run_host.h"
#include "sites/address_credentials.h"
#include "sites/password_protect.h"
#include "sites/site_store.h"

namespace {

constexpr int siteCount = 500;
constexpr int failedEvery = 10;
constexpr int stationsPerSite = 2;
constexpr int days = 30;  // as many as the list reads

std::string addressOf(int i) { return "https://site" + std::to_string(i) + ".example.com/admin.php"; }

// The memory as days of runs leave it: each station collected once a day, and
// each site's last result.
bool writeMemory(const std::string& path) {
  using namespace std::chrono;
  const vexor::Clock::time_point now = vexor::Clock::now();
  vexor::Clock::time_point at = now;
  vexor::RunMemory memory(path, [&] { return at; });
  vexor::Text problem;
  for (int day = days - 1; day >= 0; --day) {
    for (int i = 1; i <= siteCount; ++i) {
      for (int s = 0; s < stationsPerSite; ++s) {
        vexor::CollectionRecord record;
        record.site = addressOf(i);
        record.station = "https://station" + std::to_string(s) + ".example.com/api.php/provide/vod/";
        record.stationName = GBK("资源站") + std::to_string(s);
        record.hours = 24;
        at = now - hours(24 * day) - minutes(i % 600);
        record.startedAt = at;
        record.endedAt = at + minutes(1);
        record.firstPage = 1;
        record.lastPage = record.pageCount = 3;
        record.outcome = vexor::CollectionOutcome::running;
        record.id = memory.beginCollection(record, problem);
        record.outcome = vexor::CollectionOutcome::complete;
        record.counts.added = i % 7;
        if (record.id == 0 || !memory.updateCollection(record, problem)) return false;
      }
    }
  }
  for (int i = 1; i <= siteCount; ++i) {
    const bool failed = i % failedEvery == 0;
    const vexor::Text reason =
        failed ? GBK("影视站") + std::to_string(i) + GBK("，登录失败！用户名或密码错误") : vexor::Text();
    if (!memory.noteRunResult(vexor::maskedAddress(addressOf(i)), failed, reason, problem)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("VEXOR_UPDATE_URL", "");
  QApplication app(argc, argv);
  QTemporaryDir directory;
  vexor::setPasswordKeyPath(directory.filePath("password.key").toStdString());
  const std::string settings = directory.filePath("rROPvn28M.ini").toStdString();
  {
    vexor::SiteStore store(settings);
    vexor::SiteTable table;
    for (int i = 1; i <= siteCount; ++i) {
      vexor::SiteRecord site;
      site.remark = GBK("影视站") + std::to_string(i);
      site.address = addressOf(i);
      site.account = "admin";
      site.password = "password-" + std::to_string(i);
      site.sources = "0#0$1#2";
      site.timerEnabled = 1;
      site.timerMinutes = 30;
      table.push_back(site);
    }
    store.setTable(table);
    if (!store.saveSites()) return 1;
  }
  QElapsedTimer setUp;
  setUp.start();
  if (!writeMemory(vexor::RunMemory::pathBeside(settings))) return 1;
  std::printf("%d sites, %d of them failed at their last run; %d days of %d stations each (%lld ms to write)\n",
              siteCount, siteCount / failedEvery, days, stationsPerSite, static_cast<long long>(setUp.elapsed()));

  const int expectedFailed = siteCount / failedEvery;
  QElapsedTimer wall;
  wall.start();
  const std::clock_t cpu = std::clock();
  vexor::MainWindow window(settings, directory.path().toStdString());
  if (!window.start()) return 1;
  window.show();
  auto* list = window.findChild<QTreeWidget*>(QStringLiteral("超级列表框1"));
  auto* summary = window.findChild<QLabel*>(QStringLiteral("列表摘要"));
  const QString failedCount = QStringLiteral("失败%1").arg(expectedFailed);
  while (!summary->text().contains(failedCount) && wall.elapsed() < 30000)
    app.processEvents(QEventLoop::AllEvents, 5);
  const qint64 wallMs = wall.elapsed();
  const double cpuMs = 1000.0 * double(std::clock() - cpu) / CLOCKS_PER_SEC;

  int restored = 0;
  for (int row = 0; row < list->topLevelItemCount(); ++row)
    restored += list->topLevelItem(row)->toolTip(vexor::stationColumn).contains(QStringLiteral("用户名或密码错误"));
  std::printf("%-44s %6lld ms wall %8.1f ms CPU (target under 1000 ms)\n",
              "window's start with failures restored", static_cast<long long>(wallMs), cpuMs);
  std::printf("rows %d, failures restored %d of %d: %s\n", list->topLevelItemCount(), restored, expectedFailed,
              restored == expectedFailed ? "yes" : "NO");
  return restored == expectedFailed && list->topLevelItemCount() == siteCount ? 0 : 1;
}
