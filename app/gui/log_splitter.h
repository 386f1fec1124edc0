// The splitter between the site list and the log: the log keeps the height
// the operator gave it (or its designed one) and the list takes whatever the
// window has beyond it, as the window grows or shrinks.
#pragma once

#include <QSplitter>

namespace vexor {

class LogSplitter : public QSplitter {
  Q_OBJECT
 public:
  // The list, then the log.
  LogSplitter(QWidget* list, QWidget* log, int logHeight, QWidget* parent = nullptr);

  int logHeight() const { return logHeight_; }
  // Taken at the next layout; a height beyond the room leaves the list its least.
  void keepLogHeight(int height);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void divide();

  int logHeight_;
};

}  // namespace vexor
