// Log flood: four threads append 200,000 lines through the window's run host
// at once, while a 10 ms timer on the GUI thread records how long the event
// loop went without turning. Prints the figures; exits 1 when a line is lost,
// broken or out of order, or the loop stalled for more than 100 ms.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_gui_log
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/gui/log_pane.h"
#include "app/gui/main_window.h"
#include "platform/platform.h"

namespace {

constexpr int threadCount = 4;
constexpr int linesPerThread = 50000;

// Every line must be whole and each thread's lines must come in the order sent.
bool linesArrivedInOrder(const QString& log) {
  const QRegularExpression line("^\\d\\d/\\d\\d \\d\\d:\\d\\d worker(\\d) line (\\d+) [a-z]+$");
  int next[threadCount] = {};
  int total = 0;
  for (const QString& text : log.split('\n')) {
    const auto match = line.match(text);
    if (!match.hasMatch()) continue;  // the settings path line
    const int worker = match.captured(1).toInt();
    if (worker >= threadCount || match.captured(2).toInt() != next[worker]) return false;
    ++next[worker];
    ++total;
  }
  return total == threadCount * linesPerThread;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  setenv("VEXOR_UPDATE_URL", "", 1);
  QApplication app(argc, argv);
  QTemporaryDir settings;
  vexor::MainWindow window(settings.filePath("rROPvn28M.ini").toStdString(), settings.path().toStdString());
  if (!window.start()) return 1;
  window.show();
  // The flood is checked whole, so the pane keeps it all here.
  window.logPane().setBound(threadCount * linesPerThread + 100);
  auto* log = window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"));
  const int linesBefore = log->blockCount();
  // The first paint and font loading are not the log's doing.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 500) app.processEvents(QEventLoop::AllEvents, 50);

  QElapsedTimer sinceTick;
  qint64 longestGapMs = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longestGapMs = std::max(longestGapMs, sinceTick.restart());
  });
  ticker.start(10);
  sinceTick.start();

  QElapsedTimer clock;
  clock.start();
  std::vector<std::thread> writers;
  for (int worker = 0; worker < threadCount; ++worker) {
    writers.emplace_back([&window, worker] {
      vexor::lowerThreadPriority();  // as the window's own run workers do
      for (int i = 0; i < linesPerThread; ++i)
        window.runHost().appendLog("worker" + std::to_string(worker) + " line " + std::to_string(i) +
                                   " abcdefghijklmnopqrstuvwxyz");
    });
  }
  const int expected = linesBefore + threadCount * linesPerThread;
  QElapsedTimer limit;
  limit.start();
  while (log->blockCount() < expected && limit.elapsed() < 300000)
    app.processEvents(QEventLoop::WaitForMoreEvents, 50);
  const qint64 arrivedMs = clock.elapsed();
  for (std::thread& writer : writers) writer.join();
  ticker.stop();

  const bool whole = linesArrivedInOrder(log->toPlainText());
  std::printf("lines: %d of %d arrived in %lld ms (%.0f lines/s)\n", log->blockCount() - linesBefore,
              threadCount * linesPerThread, static_cast<long long>(arrivedMs),
              1000.0 * threadCount * linesPerThread / std::max<qint64>(arrivedMs, 1));
  std::printf("whole and in order: %s\n", whole ? "yes" : "NO");
  std::printf("longest event-loop stall: %lld ms (10 ms timer, limit 100 ms)\n",
              static_cast<long long>(longestGapMs));
  return whole && longestGapMs <= 100 ? 0 : 1;
}
