#include "app/gui/prompter.h"

#include <QDesktopServices>
#include <QMessageBox>

namespace vexor {

void Prompter::inform(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QString(), text);
}

bool Prompter::confirm(QWidget* parent, const QString& caption, const QString& text) {
  return QMessageBox::question(parent, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                               QMessageBox::Ok) == QMessageBox::Ok;
}

void Prompter::openUrl(const QUrl& url) { QDesktopServices::openUrl(url); }

namespace {
Prompter realPrompter;
Prompter* current = &realPrompter;
}  // namespace

Prompter& prompter() { return *current; }

void setPrompter(Prompter* replacement) { current = replacement ? replacement : &realPrompter; }

}  // namespace vexor
