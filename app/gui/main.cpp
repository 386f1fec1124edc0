#include <QApplication>
#include <QCommandLineParser>
#include <QFontDatabase>
#include <cstdlib>

#include "app/gui/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Without a CJK font every Chinese caption is a row of boxes.
  const QString chineseFont = QStringLiteral("WenQuanYi Micro Hei");
  if (QFontDatabase::families().contains(chineseFont)) app.setFont(QFont(chineseFont, 9));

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
