// A week of 500 sites every 30 minutes through the desktop window: each run's
// ten log lines, its status cells and its end pushed through the window's run
// host, day by day, the event loop turning as it would. Prints the window's
// resident memory at each day's end; exits 1 when it passes 300 MB or grows
// by more than 10 % from day 2 to day 7.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_gui_week [days]
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/gui/log_pane.h"
#include "app/gui/main_window.h"
#include "app/gui/site_timers.h"
#include "sites/site_store.h"

namespace {

constexpr int siteCount = 500;
constexpr int runsPerDay = 48;
constexpr int linesPerRun = 10;

// Resident set in MB from /proc; 0 where there is none.
double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return double(resident) * 4096.0 / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  setenv("VEXOR_UPDATE_URL", "", 1);
  const int days = argc > 1 ? std::max(2, std::atoi(argv[1])) : 7;
  QApplication app(argc, argv);
  QTemporaryDir settings;
  const std::string settingsPath = settings.filePath("rROPvn28M.ini").toStdString();
  {
    vexor::SiteStore store(settingsPath);
    vexor::SiteTable table;
    for (int k = 1; k <= siteCount; ++k) {
      vexor::SiteRecord site;
      site.remark = "site" + std::to_string(k);
      site.address = "http://127.0.0.1:9/cms" + std::to_string(k) + "/admin.php";
      site.account = "admin";
      site.password = "secret";
      site.sources = "0#0";
      table.push_back(site);
    }
    store.setTable(table);
    if (!store.saveSites()) return 1;
  }
  vexor::MainWindow window(settingsPath, settings.path().toStdString());
  if (!window.start()) return 1;
  window.show();
  auto& host = static_cast<vexor::GuiRunHost&>(window.runHost());
  auto settle = [&app] {
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 200) app.processEvents(QEventLoop::AllEvents, 20);
  };
  settle();
  std::printf("start: %.1f MB resident\n", residentMb());

  // Each run through the window's queue and routes, as its timer starts it;
  // its events carry the run's number, as a worker's do.
  std::vector<int> runOfRow(siteCount, 0);
  window.setRunStarter([&](int run, int siteIndex) { runOfRow[std::size_t(siteIndex - 1)] = run; });
  double day2 = 0, last = 0;
  QElapsedTimer clock;
  clock.start();
  for (int day = 1; day <= days; ++day) {
    for (int round = 0; round < runsPerDay; ++round) {
      for (int row = 0; row < siteCount; ++row) {
        window.siteTimers().runNow(row);
        const int run = runOfRow[std::size_t(row)];
        const std::string site = "site" + std::to_string(row + 1) + " ";
        host.setSiteStatus(run, vexor::collectStatusColumn, GBK("采集中 1/3"));
        for (int line = 0; line < linesPerRun; ++line)
          host.appendLog(site + "day " + std::to_string(day) + " round " + std::to_string(round) + " line " +
                         std::to_string(line) + GBK(" 采集【站A】第1页，新增2条，更新1条"));
        host.setSiteStatus(run, vexor::collectStatusColumn, GBK("完成"));
        vexor::RunOutcome outcome;
        outcome.siteFound = true;
        outcome.signedIn = true;
        outcome.reachedEnd = true;
        host.runFinished(run, row + 1, outcome);
      }
      // A round every 30 minutes: the window catches up before the next.
      const QString lastLine =
          QStringLiteral("site%1 day %2 round %3 line %4 ").arg(siteCount).arg(day).arg(round).arg(linesPerRun - 1);
      while (!window.logPane().text().document()->lastBlock().text().contains(lastLine))
        app.processEvents(QEventLoop::AllEvents, 50);
    }
    settle();
    last = residentMb();
    if (day == 2) day2 = last;
    std::printf("day %d: %.1f MB resident, %d lines in the pane, %lld s so far\n", day, last,
                window.logPane().text().blockCount(), static_cast<long long>(clock.elapsed() / 1000));
    std::fflush(stdout);
  }
  const double growth = day2 > 0 ? (last - day2) / day2 * 100.0 : 0;
  std::printf("day 2 to day %d: %+.1f %% (limit +10 %%); day %d: %.1f MB (limit 300 MB)\n", days, growth, days,
              last);
  return last < 300.0 && growth <= 10.0 ? 0 : 1;
}
