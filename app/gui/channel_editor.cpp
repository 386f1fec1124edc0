#include "app/gui/channel_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>

#include "app/gui/prompter.h"
#include "app/gui/widget_layout.h"

namespace vexor {
namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }
// Outer blanks, as left by pasting, are dropped, so a field holding only spaces reads as empty.
std::string utf8(const QLineEdit* field) { return field->text().trimmed().toStdString(); }

QLineEdit* secretField(const char* name, const std::string& value) {
  auto* field = named(new QLineEdit(fromUtf8(value)), name);
  // Masks only what is shown; text() still returns the real value, which channel() reads.
  field->setEchoMode(QLineEdit::Password);
  return field;
}

}  // namespace

QString channelKindTitle(ChannelKind kind) {
  // There is no default case, so a compiler can warn when a kind is added to the enum but not
  // here. The empty title after the switch covers values outside the enum.
  switch (kind) {
    case ChannelKind::url: return QStringLiteral("网址（JSON）");
    case ChannelKind::command: return QStringLiteral("命令");
    case ChannelKind::wecom: return QStringLiteral("企业微信群机器人");
    case ChannelKind::dingtalk: return QStringLiteral("钉钉群机器人");
    case ChannelKind::feishu: return QStringLiteral("飞书群机器人");
    case ChannelKind::telegram: return QStringLiteral("Telegram");
    case ChannelKind::bark: return QStringLiteral("Bark");
    case ChannelKind::mail: return QStringLiteral("邮件");
  }
  return {};
}

ChannelEditor::ChannelEditor(const NoticeChannel& channel, QWidget* parent)
    : QDialog(parent), kind_(channel.kind), unopenedSecret_(channel.unopenedSecret) {
  setModal(true);
  setWindowTitle(channelKindTitle(kind_));
  name_ = named(new QLineEdit(fromUtf8(channel.name)), "渠道名称");
  name_->setPlaceholderText(QStringLiteral("同类第二个渠道时填写，如 ops"));
  url_ = named(new QLineEdit(fromUtf8(channel.url)), "渠道网址");
  command_ = named(new QLineEdit(fromUtf8(channel.command)), "渠道命令");
  secret_ = secretField("渠道密钥", channel.secret);
  chat_ = named(new QLineEdit(fromUtf8(channel.chat)), "渠道聊天");
  api_ = named(new QLineEdit(fromUtf8(channel.api)), "渠道接口");
  api_->setPlaceholderText(QStringLiteral("https://api.telegram.org"));
  server_ = named(new QLineEdit(fromUtf8(channel.server)), "邮件服务器");
  port_ = named(new QSpinBox, "邮件端口");
  port_->setRange(0, 65535);
  port_->setSpecialValueText(QStringLiteral("默认"));
  port_->setValue(channel.port);
  security_ = named(new QComboBox, "邮件加密");
  security_->addItems({QStringLiteral("TLS"), QStringLiteral("STARTTLS"), QStringLiteral("无")});
  security_->setCurrentIndex(static_cast<int>(channel.security));
  account_ = named(new QLineEdit(fromUtf8(channel.account)), "邮件账号");
  password_ = secretField("邮件密码", channel.password);
  if (!unopenedSecret_.empty()) {
    for (QLineEdit* field : {secret_, password_})
      field->setPlaceholderText(QStringLiteral("已保存的密钥在本机无法解开，请重新输入"));
  }
  from_ = named(new QLineEdit(fromUtf8(channel.from)), "发件人");
  std::string to;
  for (const std::string& address : channel.to) to += (to.empty() ? "" : ", ") + address;
  to_ = named(new QLineEdit(fromUtf8(to)), "收件人");
  to_->setPlaceholderText(QStringLiteral("a@example.com, b@example.com"));
  onFailure_ = named(new QCheckBox(QStringLiteral("失败")), "失败通知");
  onRecovery_ = named(new QCheckBox(QStringLiteral("恢复")), "恢复通知");
  onDigest_ = named(new QCheckBox(QStringLiteral("日报")), "日报通知");
  onFailure_->setChecked(channel.onFailure);
  onRecovery_->setChecked(channel.onRecovery);
  onDigest_->setChecked(channel.onDigest);

  form_ = new QFormLayout;
  form_->addRow(QStringLiteral("名称"), name_);
  // Only the rows the kind has.
  switch (kind_) {
    case ChannelKind::url:
    case ChannelKind::wecom:
    case ChannelKind::bark:
      form_->addRow(QStringLiteral("网址"), atLeastWide(url_, 360));
      break;
    case ChannelKind::command:
      form_->addRow(QStringLiteral("命令"), atLeastWide(command_, 360));
      break;
    case ChannelKind::dingtalk:
    case ChannelKind::feishu:
      form_->addRow(QStringLiteral("网址"), atLeastWide(url_, 360));
      form_->addRow(QStringLiteral("加签密钥"), secret_);
      break;
    case ChannelKind::telegram:
      form_->addRow(QStringLiteral("Bot Token"), secret_);
      form_->addRow(QStringLiteral("Chat ID"), chat_);
      form_->addRow(QStringLiteral("API 地址"), api_);
      break;
    case ChannelKind::mail:
      form_->addRow(QStringLiteral("SMTP 服务器"), server_);
      form_->addRow(QStringLiteral("端口"), port_);
      form_->addRow(QStringLiteral("加密"), security_);
      form_->addRow(QStringLiteral("账号"), account_);
      form_->addRow(QStringLiteral("密码"), password_);
      form_->addRow(QStringLiteral("发件人"), from_);
      form_->addRow(QStringLiteral("收件人"), to_);
      break;
  }
  auto* events = new QHBoxLayout;
  for (QCheckBox* box : {onFailure_, onRecovery_, onDigest_}) events->addWidget(box);
  events->addStretch(1);
  form_->addRow(QStringLiteral("发送"), events);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form_);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &ChannelEditor::acceptIfUsable);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

NoticeChannel ChannelEditor::channel() const {
  NoticeChannel channel;
  channel.kind = kind_;
  // A dot or bracket in the name would make another section of notify.ini.
  channel.name = utf8(name_);
  std::erase_if(channel.name, [](char c) { return c == '.' || c == '[' || c == ']' || c == ' '; });
  channel.url = utf8(url_);
  channel.command = utf8(command_);
  channel.secret = utf8(secret_);
  channel.chat = utf8(chat_);
  channel.api = utf8(api_);
  channel.server = utf8(server_);
  channel.port = port_->value();
  channel.security = static_cast<MailSecurity>(security_->currentIndex());
  channel.account = utf8(account_);
  channel.password = password_->text().toStdString();  // spaces may belong to a password
  channel.from = utf8(from_);
  for (const QString& address : to_->text().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    if (const QString trimmed = address.trimmed(); !trimmed.isEmpty()) channel.to.push_back(trimmed.toStdString());
  }
  channel.onFailure = onFailure_->isChecked();
  channel.onRecovery = onRecovery_->isChecked();
  channel.onDigest = onDigest_->isChecked();
  if ((kind_ == ChannelKind::mail ? channel.password : channel.secret).empty())
    channel.unopenedSecret = unopenedSecret_;
  return channel;
}

void ChannelEditor::acceptIfUsable() {
  // The check sees the cleaned values that the caller will get, not the raw text. On a problem the
  // fields stay as they are for correcting.
  if (const std::string problem = channelProblem(channel()); !problem.empty()) {
    prompter().inform(this, QStringLiteral("此渠道无法使用：") + fromUtf8(problem));
    return;
  }
  accept();
}

}  // namespace vexor
