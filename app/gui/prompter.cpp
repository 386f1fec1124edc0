/*
 * Wraps Qt's static dialogs and URL opening in virtual methods, reached through one replaceable
 * pointer that starts at the real implementation.
 */
#include "app/gui/prompter.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

namespace vexor {

void Prompter::inform(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QString(), text);
}

// Esc counts as Cancel, so only OK itself gives true; Enter presses OK, the default button.
bool Prompter::confirm(QWidget* parent, const QString& caption, const QString& text) {
  return QMessageBox::question(parent, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                               QMessageBox::Ok) == QMessageBox::Ok;
}

void Prompter::openUrl(const QUrl& url) { QDesktopServices::openUrl(url); }

QString Prompter::chooseFile(QWidget* parent, const QString& caption, bool forSaving) {
  const QString filter = QStringLiteral("站点列表 (*.csv *.txt);;所有文件 (*)");
  return forSaving ? QFileDialog::getSaveFileName(parent, caption, QStringLiteral("sites.csv"), filter)
                   : QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

namespace {
Prompter realPrompter;
// Not owned: a replacement must stay alive until setPrompter is called again.
Prompter* current = &realPrompter;
}  // namespace

Prompter& prompter() { return *current; }

void setPrompter(Prompter* replacement) { current = replacement ? replacement : &realPrompter; }

}  // namespace vexor
