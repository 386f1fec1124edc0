// 通知设置's channels: listed without their secrets, added, edited and
// removed per kind, tested with each service's answer shown, and written to
// notify.ini with the secrets protected.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <fstream>
#include <thread>

#include "app/gui/notice_dialog.h"
#include "gui_test_support.h"
#include "sites/password_protect.h"
#include "tests/notice_receiver.h"
#include "watch/notify_file.h"

namespace vexor::testing {
namespace {

class NoticeDialogTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    setPasswordKeyPath(directory() + "/password.key");
  }
  void TearDown() override {
    setPasswordKeyPath({});
    GuiTest::TearDown();
  }
  std::string notifyIni() const {
    std::ifstream file(directory() + "/notify.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
};

// Jobs on a thread of their own, as the window's workers run them.
void inBackground(std::function<void()> job) { std::thread(std::move(job)).detach(); }

QPushButton& okButton(QWidget& dialog) {
  return *dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

TEST_F(NoticeDialogTest, ChannelsAreAddedEditedTestedAndSavedWithTheirSecretsProtected) {
  ServiceReceiver wecom([](const httplib::Request&) {
    return ServiceReceiver::Answer{200, R"({"errcode":0,"errmsg":"ok"})"};
  });
  ServiceReceiver dingtalk([](const httplib::Request& request) {
    // Refused until it is signed: the secret typed in the dialog is the right one.
    return request.has_param("sign") && request.get_param_value("sign") != ""
               ? ServiceReceiver::Answer{200, R"({"errcode":0,"errmsg":"ok"})"}
               : ServiceReceiver::Answer{200, R"({"errcode":310000,"errmsg":"sign not match"})"};
  });
  {
    std::ofstream(directory() + "/notify.ini", std::ios::binary)
        << "url = http://127.0.0.1:9/legacy\n\n[dingtalk.ops]\nurl = " << dingtalk.base()
        << "/robot/send?access_token=t\n[bark]\nurl = https://api.day.app/KEY\n";
  }
  NoticeDialog dialog(directory(), inBackground);
  dialog.show();
  auto& list = *child<QListWidget>(dialog, "通知渠道");
  ASSERT_EQ(list.count(), 2);
  EXPECT_TRUE(list.item(0)->text().startsWith(QStringLiteral("dingtalk.ops — 钉钉群机器人（127.0.0.1:")));
  EXPECT_FALSE(list.item(0)->text().contains(QStringLiteral("access_token")));

  // Add a WeCom bot.
  auto& kinds = *child<QComboBox>(dialog, "渠道类型");
  kinds.setCurrentIndex(kinds.findText(QStringLiteral("企业微信群机器人")));
  const bool added = withModal([&] { child<QPushButton>(dialog, "添加渠道")->click(); }, [&](QWidget& editor) {
    // A URL not in the bot's form is named and the editor stays open.
    child<QLineEdit>(editor, "渠道网址")->setText(QString::fromStdString(wecom.base() + "/hook"));
    okButton(editor).click();
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_TRUE(prompts_.messages[0].contains(QStringLiteral("not a WeCom group bot webhook")));
    EXPECT_TRUE(editor.isVisible());
    child<QLineEdit>(editor, "渠道网址")
        ->setText(QString::fromStdString(wecom.base() + "/cgi-bin/webhook/send?key=k1"));
    child<QCheckBox>(editor, "日报通知")->setChecked(false);
    okButton(editor).click();
  });
  ASSERT_TRUE(added);
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list.currentRow(), 2);

  // Remove the Bark device.
  list.setCurrentRow(1);
  child<QPushButton>(dialog, "删除渠道")->click();
  ASSERT_EQ(list.count(), 2);

  // The legacy URL goes nowhere; each channel's answer is shown.
  child<QLineEdit>(dialog, "通知网址")->clear();
  auto* test = child<QPushButton>(dialog, "测试");
  auto* result = child<QLabel>(dialog, "测试结果");
  test->click();
  ASSERT_TRUE(waitFor([&] { return test->isEnabled(); }, 20000));
  EXPECT_EQ(result->text(), QStringLiteral("测试通知未送达：dingtalk.ops\n"
                                           "dingtalk.ops：errcode 310000: sign not match\nwecom：已送达"));

  // Give the robot its secret: typed masked, and then it signs.
  list.setCurrentRow(0);
  const bool edited = withModal([&] { child<QPushButton>(dialog, "编辑渠道")->click(); }, [&](QWidget& editor) {
    auto* secret = child<QLineEdit>(editor, "渠道密钥");
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    secret->setText(QStringLiteral("SECtyped"));
    okButton(editor).click();
  });
  ASSERT_TRUE(edited);
  test->click();
  ASSERT_TRUE(waitFor([&] { return test->isEnabled(); }, 20000));
  EXPECT_EQ(result->text(), QStringLiteral("测试通知已发送。\ndingtalk.ops：已送达\nwecom：已送达"));
  EXPECT_EQ(wecom.received().size(), 2u);

  okButton(dialog).click();
  const std::string written = notifyIni();
  EXPECT_EQ(written.find("SECtyped"), std::string::npos) << written;
  EXPECT_NE(written.find("[dingtalk.ops]\nurl = " + dingtalk.base() + "/robot/send?access_token=t\nsecret = vexor-sealed:"),
            std::string::npos)
      << written;
  EXPECT_EQ(written.find("[bark]"), std::string::npos);
  const NotifyFile file = readNotifyFile(directory());
  ASSERT_EQ(file.channels.size(), 2u);
  EXPECT_EQ(file.channels[0].secret, "SECtyped");
  EXPECT_EQ(file.channels[1].label(), "wecom");
  EXPECT_FALSE(file.channels[1].onDigest);
  EXPECT_TRUE(file.targets.url.empty());
}

// Retries and log lines tell channels apart by label: a channel added after
// a removal, or renamed like another, still gets a label of its own.
TEST_F(NoticeDialogTest, EveryChannelKeepsALabelOfItsOwn) {
  const std::string hook = "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=";
  {
    std::ofstream(directory() + "/notify.ini", std::ios::binary)
        << "[wecom]\nurl = " << hook << "a\n[wecom.2]\nurl = " << hook << "b\n[wecom.3]\nurl = " << hook << "c\n";
  }
  NoticeDialog dialog(directory(), inBackground);
  dialog.show();
  auto& list = *child<QListWidget>(dialog, "通知渠道");
  ASSERT_EQ(list.count(), 3);
  list.setCurrentRow(1);
  child<QPushButton>(dialog, "删除渠道")->click();

  auto& kinds = *child<QComboBox>(dialog, "渠道类型");
  kinds.setCurrentIndex(kinds.findText(QStringLiteral("企业微信群机器人")));
  ASSERT_TRUE(withModal([&] { child<QPushButton>(dialog, "添加渠道")->click(); }, [&](QWidget& editor) {
    child<QLineEdit>(editor, "渠道网址")->setText(QString::fromStdString(hook + "d"));
    okButton(editor).click();
  }));
  // Renamed like another: it gets a number.
  list.setCurrentRow(0);
  ASSERT_TRUE(withModal([&] { child<QPushButton>(dialog, "编辑渠道")->click(); }, [&](QWidget& editor) {
    child<QLineEdit>(editor, "渠道名称")->setText(QStringLiteral("3"));
    okButton(editor).click();
  }));
  okButton(dialog).click();

  const NotifyFile file = readNotifyFile(directory());
  EXPECT_TRUE(file.problems.empty()) << file.problems.front();
  std::vector<std::string> labels;
  for (const NoticeChannel& channel : file.channels) labels.push_back(channel.label() + " " + channel.url.substr(hook.size()));
  EXPECT_EQ(labels, (std::vector<std::string>{"wecom.32 a", "wecom.3 c", "wecom.2 d"}));
}

// A secret sealed by another user or on another machine cannot be used here:
// the editor asks for it again instead of saving the channel without it, and
// the stored value stays for the user it opens for.
TEST_F(NoticeDialogTest, ASecretThatDoesNotOpenHereIsAskedForAndKept) {
  const std::string stored = "secret = vexor-sealed:c2VhbGVkIGZvciBzb21lb25lIGVsc2UgZW50aXJlbHk=\n";
  {
    std::ofstream(directory() + "/notify.ini", std::ios::binary)
        << "[dingtalk]\nurl = https://oapi.dingtalk.com/robot/send?access_token=t\n" << stored;
  }
  NoticeDialog dialog(directory(), inBackground);
  dialog.show();
  child<QListWidget>(dialog, "通知渠道")->setCurrentRow(0);
  withModal([&] { child<QPushButton>(dialog, "编辑渠道")->click(); }, [&](QWidget& editor) {
    child<QCheckBox>(editor, "日报通知")->setChecked(false);
    okButton(editor).click();
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_TRUE(prompts_.messages[0].contains(QStringLiteral("cannot be opened here")));
    EXPECT_TRUE(editor.isVisible());
    static_cast<QDialog&>(editor).reject();
  });
  okButton(dialog).click();
  EXPECT_NE(notifyIni().find(stored), std::string::npos) << notifyIni();
}

}  // namespace
}  // namespace vexor::testing
