#include <QApplication>
#include <QCommandLineParser>
#include <cstdlib>

#include "app/gui/main_window.h"
#include "app/gui/program_font.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  vexor::useProgramFont(app);

  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption settingsOption(QStringLiteral("settings"),
                                          QStringLiteral("The settings file to use."),
                                          QStringLiteral("path"));
  parser.addOption(settingsOption);
  parser.process(app);

  vexor::MainWindow window(parser.value(settingsOption).toStdString(),
                           QCoreApplication::applicationDirPath().toStdString());
  if (!window.start()) return 0;
  window.show();
  const int status = app.exec();
  // A run that ignored the stop for over a second must not meet a process
  // that is tearing its statics down.
  if (window.hasLiveWorkers()) std::_Exit(status);
  return status;
}
