#include "app/gui/log_pane.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>

#include "app/gui/qt_text.h"
#include "app/gui/widget_layout.h"
#include "watch/daily_log.h"
#include "watch/site_log.h"

namespace vexor {
namespace {

QPlainTextEdit* logView(const char* name) {
  auto* view = named(new QPlainTextEdit, name);
  view->setReadOnly(true);
  view->setUndoRedoEnabled(false);  // the log only grows; an undo stack would double its memory
  return view;
}

// "YYYY-MM-DD hh:mm:ss text" of the daily file as the pane shows it: "MM/DD hh:mm text".
QString paneForm(const std::string& fileLine) {
  const QString line = QString::fromUtf8(fileLine);
  if (line.size() < 20) return line;
  return line.mid(5, 2) + QLatin1Char('/') + line.mid(8, 2) + QLatin1Char(' ') + line.mid(11, 5) +
         QLatin1Char(' ') + line.mid(20);
}

// The document breaks a line at a carriage return and a paragraph mark as
// well: made line feeds, each line of the text is one line of the pane, so
// the lines' sites stay beside them.
QString withLineFeeds(const QString& text) {
  if (!text.contains(QLatin1Char('\r')) && !text.contains(QChar::ParagraphSeparator)) return text;
  QString fed = text;
  fed.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  fed.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  fed.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return fed;
}

// Shift+Enter in the find field goes back, Enter forward.
class FindKeys : public QObject {
 public:
  FindKeys(QObject* parent, std::function<void(bool forward)> find) : QObject(parent), find_(std::move(find)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return QObject::eventFilter(watched, event);
    find_(!(key->modifiers() & Qt::ShiftModifier));
    return true;
  }

 private:
  std::function<void(bool)> find_;
};

}  // namespace

LogPane::LogPane(QWidget* parent) : QWidget(parent) {
  text_ = logView("编辑框1");
  siteText_ = logView("站点日志");
  // A site's lines left shown for days stay bounded too.
  siteText_->setMaximumBlockCount(defaultBound);
  views_ = new QStackedWidget;
  views_->addWidget(text_);
  views_->addWidget(siteText_);

  sites_ = named(new QComboBox, "只看此站");
  sites_->addItem(QStringLiteral("全部站点"), QString());
  sites_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  sites_->setMinimumContentsLength(16);
  siteProblem_ = namedLabel("站点日志说明", QString());
  siteProblem_->setWordWrap(true);
  siteProblem_->hide();
  auto* siteRow = new QHBoxLayout;
  siteRow->setContentsMargins(0, 0, 0, 0);
  siteRow->addWidget(new QLabel(QStringLiteral("只看此站:")));
  siteRow->addWidget(sites_);
  siteRow->addWidget(siteProblem_, 1);
  siteRow->addStretch(0);

  find_ = named(new QLineEdit, "查找框");
  find_->setPlaceholderText(QStringLiteral("查找（回车找下一处，Shift+回车找上一处，Esc 关闭）"));
  findResult_ = namedLabel("查找结果", QString());
  auto* close = new QToolButton;
  close->setText(QStringLiteral("×"));
  findRow_ = new QWidget;
  auto* row = new QHBoxLayout(findRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel(QStringLiteral("查找:")));
  row->addWidget(find_, 1);
  row->addWidget(findResult_);
  row->addWidget(close);
  findRow_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addLayout(siteRow);
  layout->addWidget(views_, 1);
  layout->addWidget(findRow_);

  // The whole window's: the operator finds in the log wherever the focus is.
  auto* open = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WindowShortcut);
  connect(open, &QShortcut::activated, this, [this] {
    findRow_->show();
    find_->setFocus();
    find_->selectAll();
  });
  auto* hide = new QShortcut(QKeySequence(Qt::Key_Escape), findRow_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  const auto closeFind = [this] {
    findRow_->hide();
    shownText().setFocus();
  };
  connect(hide, &QShortcut::activated, this, closeFind);
  connect(close, &QToolButton::clicked, this, closeFind);
  find_->installEventFilter(new FindKeys(find_, [this](bool forward) { find(forward); }));
  connect(find_, &QLineEdit::textEdited, findResult_, &QLabel::clear);
  connect(sites_, &QComboBox::activated, this,
          [this](int index) { showSiteLog(sites_->itemData(index).toString()); });
}

QPlainTextEdit& LogPane::shownText() { return site_.isEmpty() ? *text_ : *siteText_; }

void LogPane::append(const QString& lines) {
  const QString fed = withLineFeeds(lines);
  const qsizetype count = fed.count(QLatin1Char('\n')) + 1;
  origins_.insert(origins_.end(), std::size_t(count), Origin{});
  text_->appendPlainText(fed);
  if (text_->blockCount() > bound_ + (dropped_ ? 1 : 0)) dropOldest();
}

void LogPane::append(const std::vector<Line>& lines) {
  if (lines.empty()) return;
  QString joined, ofSite;
  for (const Line& line : lines) {
    const QString text = withLineFeeds(line.text);
    if (!joined.isEmpty()) joined += QLatin1Char('\n');
    joined += text;
    const qsizetype count = text.count(QLatin1Char('\n')) + 1;
    origins_.insert(origins_.end(), std::size_t(count), Origin{line.site, line.logFile, line.logLine});
    if (!site_.isEmpty() && line.site == site_) {
      if (!ofSite.isEmpty()) ofSite += QLatin1Char('\n');
      ofSite += text;
    }
  }
  text_->appendPlainText(joined);
  if (!ofSite.isEmpty()) siteText_->appendPlainText(ofSite);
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
    origins_.erase(origins_.begin(), origins_.begin() + std::min<std::ptrdiff_t>(excess, std::ptrdiff_t(origins_.size())));
  }
  cursor.endEditBlock();
}

void LogPane::setSites(const std::vector<std::pair<QString, QString>>& sites) {
  sites_->blockSignals(true);
  while (sites_->count() > 1) sites_->removeItem(1);
  for (const auto& [key, caption] : sites) sites_->addItem(caption, key);
  const int shown = site_.isEmpty() ? 0 : sites_->findData(site_);
  if (shown < 0) sites_->addItem(site_.section(QLatin1Char('\n'), 0, 0), site_);
  sites_->setCurrentIndex(shown < 0 ? sites_->count() - 1 : shown);
  sites_->blockSignals(false);
}

void LogPane::showSiteLog(const QString& siteKey) {
  site_ = siteKey;
  sites_->blockSignals(true);
  int index = sites_->findData(siteKey);
  if (index < 0) {
    sites_->addItem(siteKey.section(QLatin1Char('\n'), 0, 0), siteKey);
    index = sites_->count() - 1;
  }
  sites_->setCurrentIndex(index);
  sites_->blockSignals(false);
  if (site_.isEmpty()) {
    siteText_->clear();
    siteProblem_->hide();
    views_->setCurrentWidget(text_);
    return;
  }
  showSiteLines();
  views_->setCurrentWidget(siteText_);
}

// Today's file holds every line written before the pane's oldest line of
// today; the pane holds the rest, and the lines the file could not take.
void LogPane::showSiteLines() {
  const std::string today = DailyLog::fileName(std::time(nullptr));
  const QString todayFile = QString::fromStdString(today);
  std::size_t before = 0;
  for (const Origin& origin : origins_)
    if (origin.logLine > 0 && origin.logFile == todayFile) {
      before = std::size_t(origin.logLine);
      break;
    }
  QString problem;
  QString shown;
  if (folder_.isEmpty()) {
    problem = QStringLiteral("没有日志文件夹");
  } else {
    const SiteLogLines file =
        readSiteLog(QDir(folder_).filePath(todayFile).toStdString(), siteLogTag(toText(site_)), before);
    for (const std::string& line : file.lines) {
      if (!shown.isEmpty()) shown += QLatin1Char('\n');
      shown += paneForm(line);
    }
    problem = QString::fromStdString(file.problem);
  }
  QTextBlock block = text_->document()->firstBlock();
  if (dropped_) block = block.next();
  for (std::size_t line = 0; line < origins_.size() && block.isValid(); ++line, block = block.next()) {
    if (origins_[line].site != site_) continue;
    if (!shown.isEmpty()) shown += QLatin1Char('\n');
    shown += block.text();
  }
  siteText_->setPlainText(shown);
  siteText_->moveCursor(QTextCursor::End);
  siteProblem_->setText(problem.isEmpty() ? QString() : QStringLiteral("日志文件中的部分未显示：") + problem);
  siteProblem_->setVisible(!problem.isEmpty());
}

bool LogPane::findNext() { return find(true); }
bool LogPane::findPrevious() { return find(false); }

// Matches are counted over the text shown, without regard to case, so the
// field can say which one the cursor is on.
bool LogPane::find(bool forward) {
  const QString wanted = find_->text();
  if (wanted.isEmpty()) {
    findResult_->clear();
    return false;
  }
  QPlainTextEdit& view = shownText();
  const QString all = view.toPlainText();
  std::vector<qsizetype> matches;
  for (qsizetype at = all.indexOf(wanted, 0, Qt::CaseInsensitive); at >= 0;
       at = all.indexOf(wanted, at + 1, Qt::CaseInsensitive))
    matches.push_back(at);
  if (matches.empty()) {
    findResult_->setText(QStringLiteral("未找到"));
    return false;
  }
  const QTextCursor cursor = view.textCursor();
  const qsizetype start = cursor.selectionStart(), end = cursor.selectionEnd();
  std::size_t chosen = 0;
  if (forward) {
    const qsizetype after = cursor.hasSelection() ? start + 1 : end;
    const auto next = std::lower_bound(matches.begin(), matches.end(), after);
    chosen = next == matches.end() ? 0 : std::size_t(next - matches.begin());
  } else {
    const auto previous = std::lower_bound(matches.begin(), matches.end(), start);
    chosen = previous == matches.begin() ? matches.size() - 1 : std::size_t(previous - matches.begin()) - 1;
  }
  QTextCursor select(view.document());
  select.setPosition(int(matches[chosen]));
  select.setPosition(int(matches[chosen] + wanted.size()), QTextCursor::KeepAnchor);
  view.setTextCursor(select);
  view.ensureCursorVisible();
  findResult_->setText(QStringLiteral("%1/%2").arg(chosen + 1).arg(matches.size()));
  return true;
}

}  // namespace vexor
