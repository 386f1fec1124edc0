#include "app/gui/log_pane.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/gui/widget_layout.h"

namespace vexor {

LogPane::LogPane(QWidget* parent) : QWidget(parent) {
  text_ = named(new QPlainTextEdit, "编辑框1");
  text_->setReadOnly(true);
  text_->setUndoRedoEnabled(false);  // the log only grows; an undo stack would double its memory
  find_ = named(new QLineEdit, "查找框");
  find_->setPlaceholderText(QStringLiteral("查找（回车找下一处，Esc 关闭）"));
  auto* close = new QToolButton;
  close->setText(QStringLiteral("×"));
  findRow_ = new QWidget;
  auto* row = new QHBoxLayout(findRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel(QStringLiteral("查找:")));
  row->addWidget(find_, 1);
  row->addWidget(close);
  findRow_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(text_, 1);
  layout->addWidget(findRow_);

  auto* open = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  connect(open, &QShortcut::activated, this, [this] {
    findRow_->show();
    find_->setFocus();
    find_->selectAll();
  });
  auto* hide = new QShortcut(QKeySequence(Qt::Key_Escape), findRow_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  const auto closeFind = [this] {
    findRow_->hide();
    text_->setFocus();
  };
  connect(hide, &QShortcut::activated, this, closeFind);
  connect(close, &QToolButton::clicked, this, closeFind);
  connect(find_, &QLineEdit::returnPressed, this, &LogPane::findNext);
}

void LogPane::append(const QString& lines) {
  text_->appendPlainText(lines);
  if (text_->blockCount() > bound_ + (dropped_ ? 1 : 0)) dropOldest();
}

void LogPane::setBound(int lines) {
  bound_ = std::max(lines, 1);
  if (text_->blockCount() > bound_ + (dropped_ ? 1 : 0)) dropOldest();
}

// The oldest lines go in one edit at the top; the first line then names the
// folder of the daily files, which keep everything.
void LogPane::dropOldest() {
  QTextCursor cursor(text_->document());
  cursor.beginEditBlock();
  if (!dropped_) {
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(QStringLiteral("（较早的消息已不在此显示，完整日志见 %1 中当天的 vexor-日期.log）\n")
                          .arg(QDir::toNativeSeparators(folder_)));
    dropped_ = true;
  }
  const int excess = text_->blockCount() - 1 - bound_;
  if (excess > 0) {
    cursor.setPosition(text_->document()->findBlockByNumber(1).position());
    cursor.setPosition(text_->document()->findBlockByNumber(1 + excess).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  }
  cursor.endEditBlock();
}

bool LogPane::findNext() {
  const QString wanted = find_->text();
  if (wanted.isEmpty()) return false;
  if (text_->find(wanted)) return true;
  QTextCursor top = text_->textCursor();
  top.movePosition(QTextCursor::Start);
  text_->setTextCursor(top);
  return text_->find(wanted);
}

void LogPane::showSiteLog(const Text& /*siteKey*/, const QString& remark) {
  findRow_->show();
  find_->setText(remark.isEmpty() ? QString() : QStringLiteral("【") + remark + QStringLiteral("】"));
  find_->setFocus();
  findNext();
}

}  // namespace vexor
