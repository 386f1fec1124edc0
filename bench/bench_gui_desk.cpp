// The desk at 500 sites with a day of 48 runs each (about 13 MB of daily log,
// most of it from an earlier session, the last round through the window's
// run host): filtering the list as a remark is typed, key by key; opening
// one site's log (its lines of today from the file and the pane); sorting
// the list by remark (pinyin, numbers by value) and by address. Prints the
// figures; exits 1 when a key takes 16 ms or more, the site's log 300 ms or
// more, or a sort 50 ms or more.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_gui_desk
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/gui/log_pane.h"
#include "app/gui/main_window.h"
#include "app/gui/qt_text.h"
#include "app/gui/site_list.h"
#include "pipeline/site_run_host.h"
#include "platform/platform.h"
#include "sites/site_store.h"
#include "text/text_convert.h"
#include "watch/daily_log.h"
#include "watch/site_log.h"

namespace {

using vexor::Text;

constexpr int siteCount = 500;
constexpr int runsPerDay = 48;
constexpr int linesPerRun = 8;
const char* const kinds[] = {"体育站", "备用站", "影视站", "动漫站", "新闻站"};

vexor::SiteTable sites() {
  vexor::SiteTable table;
  for (int k = 1; k <= siteCount; ++k) {
    vexor::SiteRecord site;
    site.remark = vexor::utf8ToText(std::string(kinds[k % 5]) + std::to_string(k));
    site.address = "http://127.0.0.1:9/cms" + std::to_string(k) + "/admin.php";
    site.account = "admin";
    site.password = "secret";
    site.sources = "0#0";
    table.push_back(site);
  }
  return table;
}

// The eight lines of one run, as the stages write them.
std::vector<Text> runLines(const vexor::SiteRecord& site, int round) {
  const Text name = GBK("【") + site.remark + GBK("】");
  return {name + GBK("，正在登录..."),
          name + GBK("，登录成功。"),
          GBK("正在采集【无尽资源】资源站..."),
          GBK("采集【无尽资源】资源站成功。"),
          GBK("【无尽资源】新增") + std::to_string(round % 7) + GBK("条，更新1条，无需更新0条，跳过0条"),
          GBK("正在采集【索尼资源】资源站..."),
          GBK("采集【索尼资源】资源站成功。"),
          GBK("【索尼资源】新增0条，更新") + std::to_string(round % 5) + GBK("条，无需更新3条，跳过0条")};
}

template <class Step>
double longestMs(int times, Step step, double* meanMs = nullptr) {
  double longest = 0, total = 0;
  for (int time = 0; time < times; ++time) {
    QElapsedTimer clock;
    clock.start();
    step(time);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    longest = std::max(longest, ms);
    total += ms;
  }
  if (meanMs) *meanMs = total / times;
  return longest;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  setenv("VEXOR_UPDATE_URL", "", 1);
  QApplication app(argc, argv);
  QTemporaryDir settings;
  const std::string settingsPath = settings.filePath("rROPvn28M.ini").toStdString();
  const vexor::SiteTable table = sites();
  {
    vexor::SiteStore store(settingsPath);
    store.setTable(table);
    if (!store.saveSites()) return 1;
  }
  // The day so far, from an earlier session: all rounds but the last.
  const std::string logs = settings.filePath("logs").toStdString();
  {
    vexor::DailyLog day(logs, vexor::keptLogDays, nullptr);
    for (int round = 0; round < runsPerDay - 1; ++round)
      for (const vexor::SiteRecord& site : table) {
        const std::string tag = vexor::siteLogTag(vexor::siteKey(site));
        for (const Text& line : runLines(site, round)) day.appendOfSite(vexor::textToUtf8(line), tag);
      }
  }
  vexor::MainWindow window(settingsPath, settings.path().toStdString());
  if (!window.start()) return 1;
  window.show();
  auto& host = window.runHost();
  for (const vexor::SiteRecord& site : table)
    for (const Text& line : runLines(site, runsPerDay - 1)) host.appendSiteLog(vexor::siteKey(site), line);
  const QString lastLine = vexor::toQString(runLines(table.back(), runsPerDay - 1).back());
  while (!window.logPane().text().document()->lastBlock().text().contains(lastLine))
    app.processEvents(QEventLoop::AllEvents, 50);
  QElapsedTimer idle;
  idle.start();
  while (idle.elapsed() < 300) app.processEvents(QEventLoop::AllEvents, 20);
  const std::string today = logs + "/" + vexor::DailyLog::fileName(std::time(nullptr));
  std::error_code error;
  const double fileMb = double(std::filesystem::file_size(vexor::fsPath(today), error)) / (1024.0 * 1024.0);
  const double indexMb =
      double(std::filesystem::file_size(vexor::fsPath(logs + "/" + vexor::siteIndexFileName(
                                                                       vexor::DailyLog::fileName(std::time(nullptr)))),
                                        error)) /
      (1024.0 * 1024.0);
  std::printf("%d sites, %d runs each today: the day's log %.1f MB (its site index %.1f MB), %d lines in the pane\n",
              siteCount, runsPerDay, fileMb, indexMb, window.logPane().text().blockCount());

  // Filtering as the operator types 体育站35, then clears it.
  auto* filter = window.findChild<QLineEdit*>(QStringLiteral("筛选框"));
  const QString typed = QStringLiteral("体育站35");
  double meanKey = 0;
  const double longestKey = longestMs(typed.size() + 1, [&](int key) {
    filter->setText(key < typed.size() ? typed.left(key + 1) : QString());
    app.processEvents();
  }, &meanKey);
  std::printf("filtering as typed (%lld keys and a clear): longest %.2f ms, mean %.2f ms per key (target < 16 ms)\n",
              static_cast<long long>(typed.size()), longestKey, meanKey);

  // One site's log, from the middle of the list.
  vexor::LogPane& pane = window.logPane();
  const vexor::SiteRecord& chosen = table[siteCount / 2];
  const double siteLogMs = longestMs(3, [&](int) {
    pane.showSiteLog(QString());
    pane.showSiteLog(vexor::toQString(vexor::siteKey(chosen)));
  });
  const int siteLines = pane.shownText().blockCount();
  std::printf("opening one site's log: %.1f ms for %d lines, %d of them from the day's file (target < 300 ms)\n",
              siteLogMs, siteLines, siteLines - linesPerRun);
  pane.showSiteLog(QString());

  QTreeWidget& list = window.siteList().tree();
  const double remarkSort = longestMs(4, [&](int time) {
    list.sortByColumn(0, time % 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
    app.processEvents();
  });
  const double addressSort = longestMs(4, [&](int time) {
    list.sortByColumn(1, time % 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
    app.processEvents();
  });
  list.sortByColumn(0, Qt::AscendingOrder);
  std::printf("sorting by remark (pinyin, numbers by value): %.1f ms; by address: %.1f ms (target < 50 ms)\n",
              remarkSort, addressSort);
  std::printf("first rows by remark: %s, %s, %s\n", qPrintable(list.topLevelItem(0)->text(0)),
              qPrintable(list.topLevelItem(1)->text(0)), qPrintable(list.topLevelItem(2)->text(0)));
  const bool right = siteLines == runsPerDay * linesPerRun;
  if (!right) std::printf("the site's log has %d lines, not %d\n", siteLines, runsPerDay * linesPerRun);
  return right && longestKey < 16 && siteLogMs < 300 && remarkSort < 50 && addressSort < 50 ? 0 : 1;
}
