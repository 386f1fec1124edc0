#include "app/gui/notice_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

#include "app/gui/channel_editor.h"
#include "app/gui/prompter.h"
#include "app/gui/widget_layout.h"
#include "watch/notify_file.h"

namespace vexor {
namespace {

// What the list shows of a channel: never a secret, only where it goes.
QString channelLine(const NoticeChannel& channel) {
  QString where;
  switch (channel.kind) {
    case ChannelKind::telegram: where = QStringLiteral("chat ") + QString::fromStdString(channel.chat); break;
    case ChannelKind::mail: where = QString::fromStdString(channel.server); break;
    // Shows the program and leaves out its arguments: "curl -d x" gives "curl". Without a space,
    // find returns npos and substr keeps the whole string.
    case ChannelKind::command: where = QString::fromStdString(channel.command.substr(0, channel.command.find(' '))); break;
    // The remaining kinds are reached through an address, of which just the host part is shown.
    default: where = QString::fromStdString(addressHost(channel.url));
  }
  return QString::fromStdString(channel.label()) + QStringLiteral(" — ") + channelKindTitle(channel.kind) +
         QStringLiteral("（") + where + QStringLiteral("）");
}

// The kinds offered for adding. A command channel is not among them, yet one read from the file is
// still listed, since channelLine handles it.
constexpr ChannelKind addableKinds[] = {ChannelKind::wecom,    ChannelKind::dingtalk, ChannelKind::feishu,
                                        ChannelKind::telegram, ChannelKind::bark,     ChannelKind::mail};

}  // namespace

NoticeDialog::NoticeDialog(std::string settingsDirectory, Background background, QWidget* parent)
    : QDialog(parent), settingsDirectory_(std::move(settingsDirectory)), background_(std::move(background)) {
  setModal(true);
  setWindowTitle(QStringLiteral("通知设置"));
  // Read through the member, because the parameter of nearly the same name has been moved from by
  // now.
  const NoticeTargets saved = noticeTargets(settingsDirectory_);
  channels_ = readNotifyFile(settingsDirectory_).channels;
  url_ = named(new QLineEdit(QString::fromStdString(saved.url)), "通知网址");
  url_->setPlaceholderText(QStringLiteral("https://… 收到以 JSON 发送的通知"));
  command_ = named(new QLineEdit(QString::fromStdString(saved.command)), "通知命令");
  command_->setPlaceholderText(QStringLiteral("从标准输入读取通知的命令"));
  channelList_ = named(new QListWidget, "通知渠道");
  channelList_->setMinimumHeight(110);
  newKind_ = named(new QComboBox, "渠道类型");
  // The kind travels as the item's integer data, which addChannel casts back, so the order of the
  // entries carries no meaning.
  for (const ChannelKind kind : addableKinds) newKind_->addItem(channelKindTitle(kind), static_cast<int>(kind));
  add_ = named(new QPushButton(QStringLiteral("添加…")), "添加渠道");
  edit_ = named(new QPushButton(QStringLiteral("编辑…")), "编辑渠道");
  remove_ = named(new QPushButton(QStringLiteral("删除")), "删除渠道");
  test_ = named(new QPushButton(QStringLiteral("测试")), "测试");
  result_ = namedLabel("测试结果", QString());
  result_->setWordWrap(true);
  result_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* fields = new QGridLayout;
  fields->addWidget(namedLabel("网址标签", QStringLiteral("通知网址")), 0, 0);
  fields->addWidget(atLeastWide(url_, 320), 0, 1);
  fields->addWidget(namedLabel("命令标签", QStringLiteral("通知命令")), 1, 0);
  fields->addWidget(command_, 1, 1);
  fields->addWidget(namedLabel("渠道标签", QStringLiteral("通知渠道")), 2, 0, Qt::AlignTop);
  auto* channelBox = new QVBoxLayout;
  channelBox->addWidget(channelList_);
  auto* channelButtons = new QHBoxLayout;
  for (QWidget* widget : {static_cast<QWidget*>(newKind_), static_cast<QWidget*>(add_),
                          static_cast<QWidget*>(edit_), static_cast<QWidget*>(remove_)})
    channelButtons->addWidget(widget);
  channelButtons->addStretch(1);
  channelBox->addLayout(channelButtons);
  fields->addLayout(channelBox, 2, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  // The action role triggers neither accepted nor rejected, so a test leaves the dialog open.
  buttons->addButton(test_, QDialogButtonBox::ActionRole);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(namedLabel("说明", QStringLiteral("站点运行失败时，以及失败后再次成功时发送通知。")));
  layout->addLayout(fields);
  layout->addWidget(result_);
  layout->addWidget(buttons);
  // Selects the first channel, or nothing (-1) when there is none. This runs before the row signal
  // is connected, so showChannels has to set the button states itself.
  showChannels(channels_.empty() ? -1 : 0);

  connect(add_, &QPushButton::clicked, this, &NoticeDialog::addChannel);
  connect(edit_, &QPushButton::clicked, this, &NoticeDialog::editChannel);
  connect(remove_, &QPushButton::clicked, this, &NoticeDialog::removeChannel);
  connect(channelList_, &QListWidget::itemDoubleClicked, this, &NoticeDialog::editChannel);
  connect(channelList_, &QListWidget::currentRowChanged, this, [this](int row) {
    edit_->setEnabled(row >= 0);
    remove_->setEnabled(row >= 0);
  });
  connect(test_, &QPushButton::clicked, this, &NoticeDialog::sendTest);
  connect(buttons, &QDialogButtonBox::accepted, this, &NoticeDialog::saveAndClose);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Both the test and the save take their values from here, so they see the same trimmed text; a
// field holding just spaces counts as empty.
NoticeTargets NoticeDialog::targets() const {
  return {url_->text().trimmed().toStdString(), command_->text().trimmed().toStdString()};
}

// Rebuilds the list in vector order; editing and removal rely on row n being channels_[n]. Pass -1
// to select nothing, which also disables the edit and delete buttons.
void NoticeDialog::showChannels(int current) {
  channelList_->clear();
  for (const NoticeChannel& channel : channels_) channelList_->addItem(channelLine(channel));
  channelList_->setCurrentRow(current);
  edit_->setEnabled(current >= 0);
  remove_->setEnabled(current >= 0);
}

void NoticeDialog::addChannel() {
  NoticeChannel channel;
  channel.kind = static_cast<ChannelKind>(newKind_->currentData().toInt());
  // A second one of a kind needs a name of its own to be a section of its
  // own, and a label of its own for its retries and log lines.
  channel.name = freeChannelName(channels_, channel.kind, "");
  ChannelEditor editor(channel, this);
  if (editor.exec() != QDialog::Accepted) return;
  channels_.push_back(editor.channel());
  channels_.back().name = freeChannelName(channels_, channel.kind, channels_.back().name, channels_.size() - 1);
  showChannels(static_cast<int>(channels_.size()) - 1);
}

void NoticeDialog::editChannel() {
  const int row = channelList_->currentRow();
  if (row < 0 || row >= static_cast<int>(channels_.size())) return;
  const auto at = static_cast<std::size_t>(row);
  ChannelEditor editor(channels_[at], this);
  if (editor.exec() != QDialog::Accepted) return;
  channels_[at] = editor.channel();
  channels_[at].name = freeChannelName(channels_, channels_[at].kind, channels_[at].name, at);
  showChannels(row);
}

void NoticeDialog::removeChannel() {
  const int row = channelList_->currentRow();
  if (row < 0 || row >= static_cast<int>(channels_.size())) return;
  channels_.erase(channels_.begin() + row);
  // Selects the channel that moved into the gap, or the new last one: removing row 2 of three
  // leaves size 2, so min(2, 1) selects row 1. Removing the sole channel gives min(0, -1) = -1, no
  // selection.
  showChannels(std::min(row, static_cast<int>(channels_.size()) - 1));
}

void NoticeDialog::sendTest() {
  const NoticeTargets typed = targets();
  if (!typed.any() && channels_.empty()) {
    result_->setText(QStringLiteral("请先填写通知网址或通知命令，或添加通知渠道。"));
    return;
  }
  // Stays disabled until showTestResult, so a second test cannot start while one is under way.
  test_->setEnabled(false);
  result_->setText(QStringLiteral("正在发送测试通知..."));
  // The answer comes back through the event loop; a dialog closed meanwhile
  // is simply not told.
  background_([typed = NoticeTargets(typed), channels = channels_, self = QPointer<NoticeDialog>(this)]() mutable {
    // Works on the job's own copy of the targets; any() is asked again afterwards, as none may be
    // left to deliver to.
    std::vector<std::string> problems = dropUnusableTargets(typed);
    if (typed.any()) {
      for (std::string& problem : deliverNotice(typed, testNoticeJson(), noticeTimeLimit))
        problems.push_back(std::move(problem));
    }
    const std::vector<ChannelResult> results =
        deliverToChannels(channels, testChannelMessage(), NoticeEvent::test, noticeTimeLimit);
    // Posted to the application object, which does not depend on this dialog staying open. The
    // pointer is tested on the GUI thread, where the dialog is also destroyed, so it cannot vanish
    // between test and call.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, problems, results] {
          if (self) self->showTestResult(problems, results);
        },
        Qt::QueuedConnection);
  });
}

// Joins two kinds of outcome: problems of the address and command count as failures with their
// full text, while a failed channel is named in the summary and its answer follows below. If A is
// delivered and B answers "timeout", the summary names B, then come a line for A and one for B
// with "timeout".
void NoticeDialog::showTestResult(const std::vector<std::string>& problems,
                                  const std::vector<ChannelResult>& results) {
  test_->setEnabled(true);
  QStringList failed, answers;
  for (const std::string& problem : problems) failed << QString::fromStdString(problem);
  for (const ChannelResult& result : results) {
    const QString line = QString::fromStdString(result.channel) + QStringLiteral("：") +
                         QString::fromStdString(result.delivered ? std::string("已送达") : result.answer);
    answers << line;
    if (!result.delivered) failed << QString::fromStdString(result.channel);
  }
  QString text = failed.isEmpty() ? QStringLiteral("测试通知已发送。")
                                  : QStringLiteral("测试通知未送达：") + failed.join(QStringLiteral("；"));
  // Each channel's answer on a line of its own.
  if (!answers.isEmpty()) text += QStringLiteral("\n") + answers.join(QStringLiteral("\n"));
  result_->setText(text);
}

void NoticeDialog::saveAndClose() {
  std::string reason;
  // The channels are saved only once the targets have been; whichever call fails supplies the
  // reason, and the dialog stays open with the input intact.
  if (!saveNoticeTargets(settingsDirectory_, targets(), reason) ||
      !saveNotifyChannels(settingsDirectory_, channels_, reason)) {
    prompter().inform(this, QStringLiteral("通知设置无法保存：") + QString::fromStdString(reason));
    return;
  }
  accept();
}

}  // namespace vexor
