/*
 * Asks the operator for a sign-in code and carries the answer back to the run waiting for it.
 * CodeAskPrompts::refresh takes a waiting ask from the host and shows it in a VerifyCodeDialog;
 * when that finishes, its answer goes to the host under the ask's id and refresh looks for the
 * next one. The dialog's result code is what links the button pressed to the CodeAnswer, so
 * answer() is meaningful only after the dialog has finished.
 */
#include "app/gui/verify_code_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "app/gui/gui_run_host.h"
#include "app/gui/qt_text.h"
#include "app/gui/widget_layout.h"

namespace vexor {

namespace {

// The CMS's codes are four digits; a little room for sites that changed it.
constexpr int maxCodeDigits = 8;

}  // namespace

VerifyCodeDialog::VerifyCodeDialog(const QString& remark, const QByteArray& image, const QString& reason,
                                   QWidget* parent)
    : QDialog(parent) {
  const QString caption = QStringLiteral("【%1】登录验证码").arg(remark);
  setWindowTitle(caption);

  picture_ = named(new QLabel, "验证码图片");
  picture_->setAlignment(Qt::AlignCenter);
  QPixmap pixmap;
  if (pixmap.loadFromData(image))
    picture_->setPixmap(pixmap);
  else
    picture_->setText(QStringLiteral("验证码图片无法显示"));

  auto* why = namedLabel("验证码错误原因", reason);
  why->setStyleSheet(QStringLiteral("color: #d00000;"));
  why->setVisible(!reason.isEmpty());

  digits_ = atLeastWide(named(new QLineEdit, "验证码输入框"), 120);
  digits_->setMaxLength(maxCodeDigits);
  // The lower bound of 0 lets the field be cleared again while typing. With the limit of 8 the
  // pattern reads "[0-9]{0,8}".
  digits_->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(maxCodeDigits)), digits_));

  ok_ = named(new QPushButton(QStringLiteral("确定")), "验证码确定");
  ok_->setDefault(true);
  ok_->setEnabled(false);
  auto* another = named(new QPushButton(QStringLiteral("换一张")), "验证码换一张");
  auto* skip = named(new QPushButton(QStringLiteral("跳过")), "验证码跳过");
  // Enter in the field means 确定, never the button that last had focus.
  for (QPushButton* button : {another, skip}) button->setAutoDefault(false);

  connect(digits_, &QLineEdit::textChanged, this, [this](const QString& text) { ok_->setEnabled(!text.isEmpty()); });
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  // done() ends the dialog as accept and reject do, so all three buttons reach the same finished
  // handler, and only the result tells them apart.
  connect(another, &QPushButton::clicked, this, [this] { done(NewImage); });
  connect(skip, &QPushButton::clicked, this, &QDialog::reject);

  auto* window = new QVBoxLayout(this);
  window->addWidget(namedLabel("验证码站点", caption));
  window->addWidget(picture_);
  window->addWidget(why);
  window->addLayout(leftRow({namedLabel("验证码标签", QStringLiteral("验证码：")), digits_}));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* button : {ok_, another, skip}) buttons->addWidget(button);
  window->addLayout(buttons);
  digits_->setFocus();
}

CodeAnswer VerifyCodeDialog::answer() const {
  CodeAnswer answer;
  if (result() == Accepted && !digits_->text().isEmpty()) {
    answer.kind = CodeAnswer::Kind::digits;
    answer.digits = toText(digits_->text());
  } else if (result() == NewImage) {
    // With any other result the answer keeps the kind that CodeAnswer starts with.
    answer.kind = CodeAnswer::Kind::newImage;
  }
  return answer;
}

CodeAskPrompts::CodeAskPrompts(std::shared_ptr<GuiRunHost> host, QWidget* window)
    : QObject(window), host_(std::move(host)), window_(window) {}

void CodeAskPrompts::refresh() {
  // An open dialog is dropped only when its own ask has gone. Disconnecting comes before the rest,
  // so that no finished signal can still send an answer under the old id.
  if (dialog_ && !host_->codeAskWaiting(askId_)) {
    // Released by a stop: nobody waits for this answer any more.
    dialog_->disconnect(this);
    dialog_->hide();
    dialog_->deleteLater();
    dialog_ = nullptr;
  }
  if (dialog_) return;
  const std::optional<CodeAsk> ask = host_->waitingCodeAsk();
  if (!ask) return;
  auto* dialog = new VerifyCodeDialog(ask->remark, ask->image, ask->reason, window_);
  dialog_ = dialog;
  askId_ = ask->id;
  // The id is copied into the handler, so the answer belongs to the ask this dialog was opened
  // for, whatever askId_ holds later.
  connect(dialog, &QDialog::finished, this, [this, dialog, id = ask->id] {
    const CodeAnswer answer = dialog->answer();
    dialog->deleteLater();
    // deleteLater leaves the object alive until the event loop runs, so the QPointer has to be
    // cleared by hand. Otherwise the refresh below would find a dialog still open and return
    // without showing the next ask.
    dialog_ = nullptr;
    host_->answerCodeAsk(id, answer);
    refresh();
  });
  // Not modal: the window's log, its other runs and its 停止 stay in reach.
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

}  // namespace vexor
