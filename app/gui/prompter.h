// Every message box, file chooser and browser launch of the program goes
// through here, so tests can answer them instead of a person.
#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace vexor {

class Prompter {
 public:
  virtual ~Prompter() = default;
  // A message with an OK button.
  virtual void inform(QWidget* parent, const QString& text);
  // OK/Cancel; true for OK.
  virtual bool confirm(QWidget* parent, const QString& caption, const QString& text);
  virtual void openUrl(const QUrl& url);
  // A file to read (or to write, when `forSaving`); empty when none was chosen.
  virtual QString chooseFile(QWidget* parent, const QString& caption, bool forSaving);
};

Prompter& prompter();
// nullptr restores the real one.
void setPrompter(Prompter* replacement);

}  // namespace vexor
