#include "app/gui/notice_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "app/gui/prompter.h"
#include "app/gui/widget_layout.h"

namespace vexor {

NoticeDialog::NoticeDialog(std::string settingsDirectory, Background background, QWidget* parent)
    : QDialog(parent), settingsDirectory_(std::move(settingsDirectory)), background_(std::move(background)) {
  setModal(true);
  setWindowTitle(QStringLiteral("通知设置"));
  const NoticeTargets saved = noticeTargets(settingsDirectory_);
  url_ = named(new QLineEdit(QString::fromStdString(saved.url)), "通知网址");
  url_->setPlaceholderText(QStringLiteral("https://… 收到以 JSON 发送的通知"));
  command_ = named(new QLineEdit(QString::fromStdString(saved.command)), "通知命令");
  command_->setPlaceholderText(QStringLiteral("从标准输入读取通知的命令"));
  test_ = named(new QPushButton(QStringLiteral("测试")), "测试");
  result_ = namedLabel("测试结果", QString());
  result_->setWordWrap(true);

  auto* fields = new QGridLayout;
  fields->addWidget(namedLabel("网址标签", QStringLiteral("通知网址")), 0, 0);
  fields->addWidget(atLeastWide(url_, 320), 0, 1);
  fields->addWidget(namedLabel("命令标签", QStringLiteral("通知命令")), 1, 0);
  fields->addWidget(command_, 1, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  buttons->addButton(test_, QDialogButtonBox::ActionRole);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(namedLabel("说明", QStringLiteral("站点运行失败时，以及失败后再次成功时发送通知。")));
  layout->addLayout(fields);
  layout->addWidget(result_);
  layout->addWidget(buttons);

  connect(test_, &QPushButton::clicked, this, &NoticeDialog::sendTest);
  connect(buttons, &QDialogButtonBox::accepted, this, &NoticeDialog::saveAndClose);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

NoticeTargets NoticeDialog::targets() const {
  return {url_->text().trimmed().toStdString(), command_->text().trimmed().toStdString()};
}

void NoticeDialog::sendTest() {
  const NoticeTargets typed = targets();
  if (!typed.any()) {
    result_->setText(QStringLiteral("请先填写通知网址或通知命令。"));
    return;
  }
  test_->setEnabled(false);
  result_->setText(QStringLiteral("正在发送测试通知..."));
  // The answer comes back through the event loop; a dialog closed meanwhile
  // is simply not told.
  background_([typed = NoticeTargets(typed), self = QPointer<NoticeDialog>(this)]() mutable {
    std::vector<std::string> problems = dropUnusableTargets(typed);
    if (typed.any()) {
      for (std::string& problem : deliverNotice(typed, testNoticeJson(), noticeTimeLimit))
        problems.push_back(std::move(problem));
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self, problems] { if (self) self->showTestResult(problems); },
        Qt::QueuedConnection);
  });
}

void NoticeDialog::showTestResult(const std::vector<std::string>& problems) {
  test_->setEnabled(true);
  if (problems.empty()) {
    result_->setText(QStringLiteral("测试通知已发送。"));
    return;
  }
  QStringList lines;
  for (const std::string& problem : problems) lines << QString::fromStdString(problem);
  result_->setText(QStringLiteral("测试通知未送达：") + lines.join(QStringLiteral("；")));
}

void NoticeDialog::saveAndClose() {
  std::string reason;
  if (!saveNoticeTargets(settingsDirectory_, targets(), reason)) {
    prompter().inform(this, QStringLiteral("通知设置无法保存：") + QString::fromStdString(reason));
    return;
  }
  accept();
}

}  // namespace vexor
