// The verification code dialog, and the window answering a worker's ask
// through its run host: in order, without blocking, released by a stop.
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "app/gui/verify_code_dialog.h"
#include "cms/kept_sign_in.h"
#include "fake_cms.h"
#include "gui_test_support.h"
#include "pipeline/run_host.h"

namespace vexor::testing {
namespace {

using namespace std::chrono_literals;

// Draws the picture in memory, so no image file is needed. Its size of 90 by 32 is checked again
// in the dialog's label.
QByteArray pngPicture() {
  QImage image(90, 32, QImage::Format_RGB32);
  image.fill(Qt::white);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QLineEdit& field(QWidget& dialog) { return *child<QLineEdit>(dialog, "验证码输入框"); }
QPushButton& button(QWidget& dialog, const char* name) { return *child<QPushButton>(dialog, name); }
QLabel& label(QWidget& dialog, const char* name) { return *child<QLabel>(dialog, name); }

// An answered dialog may still be a child of the window for a while, merely hidden, so the search
// goes by what is visible and not by what exists.
VerifyCodeDialog* visibleDialog(QWidget& window) {
  for (auto* dialog : window.findChildren<VerifyCodeDialog*>())
    if (dialog->isVisible()) return dialog;
  return nullptr;
}

// The code dialog showing over the window, or null once `ms` passed without one.
VerifyCodeDialog* shownDialog(QWidget& window, int ms = 5000) {
  // The result of the wait is not needed: after a timeout the search below finds nothing and gives
  // null.
  waitFor([&] { return visibleDialog(window) != nullptr; }, ms);
  return visibleDialog(window);
}

TEST(VerifyCodeDialogTest, ShowsTheSiteAndItsPictureAndTakesOnlyDigits) {
  struct Typing {
    const char* keys;
    QString field;
  };
  // Letters are dropped and the digits around them kept, so 48ab21 leaves 4821. The field holds at
  // most eight digits, so the last two of ten are lost.
  const Typing cases[] = {{"4821", "4821"}, {"48ab21", "4821"}, {"abc", ""}, {"1234567890", "12345678"}};
  for (const Typing& typing : cases) {
    SCOPED_TRACE(typing.keys);
    VerifyCodeDialog dialog(QStringLiteral("甲站"), pngPicture(), QString());
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("【甲站】登录验证码"));
    EXPECT_EQ(label(dialog, "验证码站点").text(), QStringLiteral("【甲站】登录验证码"));
    const QPixmap picture = label(dialog, "验证码图片").pixmap();
    EXPECT_FALSE(picture.isNull());
    // The label shows the picture at its own size, not scaled.
    EXPECT_EQ(picture.size(), QSize(90, 32));
    EXPECT_FALSE(label(dialog, "验证码错误原因").isVisible());
    EXPECT_FALSE(button(dialog, "验证码确定").isEnabled());

    // Keys are sent one by one because setText() would get past a validator, which only checks
    // what the user types.
    QTest::keyClicks(&field(dialog), QString::fromLatin1(typing.keys));
    EXPECT_EQ(field(dialog).text(), typing.field);
    EXPECT_EQ(button(dialog, "验证码确定").isEnabled(), !typing.field.isEmpty());
  }
}

TEST(VerifyCodeDialogTest, EnterAndOkAnswerTheTypedDigits) {
  const std::function<void(QWidget&)> ways[] = {
      [](QWidget& dialog) { QTest::mouseClick(&button(dialog, "验证码确定"), Qt::LeftButton); },
      [](QWidget& dialog) { QTest::keyClick(&field(dialog), Qt::Key_Return); },
  };
  for (const auto& confirm : ways) {
    VerifyCodeDialog dialog(QStringLiteral("甲站"), pngPicture(), QString());
    dialog.show();
    // Enter with the field still empty answers nothing.
    QTest::keyClick(&field(dialog), Qt::Key_Return);
    // Without this rule a stray Enter would send an empty code to the site.
    EXPECT_TRUE(dialog.isVisible());
    // The leading zero must survive: the answer is kept as text, since 0427 read as a number would
    // become 427.
    QTest::keyClicks(&field(dialog), QStringLiteral("0427"));
    confirm(dialog);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.answer().kind, CodeAnswer::Kind::digits);
    EXPECT_EQ(dialog.answer().digits, "0427");
  }
}

TEST(VerifyCodeDialogTest, WhyTheLastCodeFailedShowsAboveTheField) {
  VerifyCodeDialog dialog(QStringLiteral("甲站"), pngPicture(), QStringLiteral("验证码错误"));
  dialog.show();
  QLabel& why = label(dialog, "验证码错误原因");
  EXPECT_TRUE(why.isVisible());
  EXPECT_EQ(why.text(), QStringLiteral("验证码错误"));
  // Vertical positions grow downwards, so a smaller bottom edge means the reason lies wholly above
  // the field.
  EXPECT_LT(why.geometry().bottom(), field(dialog).geometry().top());
}

TEST(VerifyCodeDialogTest, NewPictureSkipEscapeAndClosingAnswerWithoutTheDigits) {
  struct Way {
    const char* name;
    std::function<void(QDialog&)> leave;
    CodeAnswer::Kind kind;
  };
  // Only 换一张 asks for another picture. The button, Esc and closing the dialog all mean skip, so
  // the worker gets a definite answer however the dialog is left.
  const Way ways[] = {
      {"换一张", [](QDialog& d) { QTest::mouseClick(&button(d, "验证码换一张"), Qt::LeftButton); },
       CodeAnswer::Kind::newImage},
      {"跳过", [](QDialog& d) { QTest::mouseClick(&button(d, "验证码跳过"), Qt::LeftButton); },
       CodeAnswer::Kind::skip},
      {"Esc", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, CodeAnswer::Kind::skip},
      {"close", [](QDialog& d) { d.close(); }, CodeAnswer::Kind::skip},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    VerifyCodeDialog dialog(QStringLiteral("甲站"), pngPicture(), QString());
    dialog.show();
    // Digits are typed first to show that they are thrown away when the dialog is left without
    // confirming them.
    QTest::keyClicks(&field(dialog), QStringLiteral("1234"));
    way.leave(dialog);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.answer().kind, way.kind);
    EXPECT_EQ(dialog.answer().digits, "");
  }
}

TEST(VerifyCodeDialogTest, BytesThatAreNoPictureShowTheFallbackText) {
  // Three ways to fail: no bytes at all, a PNG signature with nonsense after it, and a web page
  // sent in place of the picture.
  for (const QByteArray& bytes : {QByteArray(), QByteArray("\x89PNG\r\n\x1a\n broken"), QByteArray("<html>")}) {
    VerifyCodeDialog dialog(QStringLiteral("甲站"), bytes, QString());
    dialog.show();
    QLabel& picture = label(dialog, "验证码图片");
    EXPECT_TRUE(picture.pixmap().isNull());
    EXPECT_EQ(picture.text(), QStringLiteral("验证码图片无法显示"));
    // The operator may still skip or ask for another picture.
    EXPECT_TRUE(button(dialog, "验证码换一张").isEnabled());
  }
}

// Worker threads from ask() stand in for runs, while the test's own thread holds the window and
// plays the operator. Each answer comes back through a future.
class CodeAskTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // The two addresses only tell the sites apart; the asks in these tests come from ask(), not
    // from a run that connects to them.
    writeSites({site("甲站", "http://127.0.0.1:9/admin.php"), site("乙站", "http://127.0.0.1:9/other.php")});
    window_ = openWindow();
    ASSERT_TRUE(window_);
  }
  void TearDown() override {
    // Closing releases any ask a failed test left waiting, so the workers end.
    if (window_) window_->close();
    // The workers use window_, so they are joined before it is destroyed.
    for (std::thread& worker : workers_) worker.join();
    window_.reset();
    GuiTest::TearDown();
  }
  // A worker's ask, as a run makes it; `counted` counts it among the running
  // runs while it waits, as a run's sign-in is.
  std::future<CodeAnswer> ask(const QString& remark, const QString& reason = {}, bool counted = false) {
    // Shared, because ask() returns while the worker still needs the promise to set the answer.
    auto answer = std::make_shared<std::promise<CodeAnswer>>();
    std::future<CodeAnswer> future = answer->get_future();
    const Bytes picture = pngPicture().toStdString();
    workers_.emplace_back([this, remark, reason, picture, counted, answer] {
      // The count goes up before the ask and down only after the answer, so a stop that waits for
      // running runs has to release the ask first or it would wait forever.
      if (counted) window_->runControl().changeRunningCount(1);
      answer->set_value(window_->runHost().askVerificationCode(0, 1, toText(remark), picture, toText(reason)));
      if (counted) window_->runControl().changeRunningCount(-1);
    });
    return future;
  }
  VerifyCodeDialog* shownDialog() { return testing::shownDialog(*window_); }
  VerifyCodeDialog* visibleDialog() { return testing::visibleDialog(*window_); }
  // With no time given it looks just once. Longer waits poll through waitFor(), because blocking
  // in wait_for() would hold up the very thread that has to show the dialog and take the answer.
  static bool ready(std::future<CodeAnswer>& answer, std::chrono::milliseconds within = 0ms) {
    if (within == 0ms) return answer.wait_for(0ms) == std::future_status::ready;
    return waitFor([&] { return answer.wait_for(0ms) == std::future_status::ready; }, int(within.count()));
  }
  // Counts all visible dialogs, where visibleDialog() would stop at the first and hide a second
  // one.
  int visibleDialogs() {
    int count = 0;
    for (auto* dialog : window_->findChildren<VerifyCodeDialog*>()) count += dialog->isVisible() ? 1 : 0;
    return count;
  }

  std::unique_ptr<MainWindow> window_;
  std::vector<std::thread> workers_;
};

TEST_F(CodeAskTest, WorkerWaitsForTheOperatorWhileTheWindowGoesOnAndAsksComeOneAtATime) {
  std::future<CodeAnswer> first = ask(QStringLiteral("甲站"));
  VerifyCodeDialog* dialog = shownDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("【甲站】登录验证码"));
  // A modal dialog would lock the main window while one site waits for its code.
  EXPECT_FALSE(dialog->isModal());
  EXPECT_FALSE(ready(first));

  // Other runs' lines keep arriving, and a second ask waits its turn.
  std::thread([this] { window_->runHost().appendLog(toText(QStringLiteral("乙站的消息"))); }).join();
  EXPECT_TRUE(waitFor([&] { return logText(*window_).contains(QStringLiteral("乙站的消息")); }, 5000));
  std::future<CodeAnswer> second = ask(QStringLiteral("乙站"), QStringLiteral("验证码错误"));
  // Gives the second ask time to open a dialog of its own, which it must not do while the first is
  // unanswered.
  QTest::qWait(200);
  EXPECT_EQ(visibleDialogs(), 1);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("【甲站】登录验证码"));

  QTest::keyClicks(&field(*dialog), QStringLiteral("4821"));
  QTest::mouseClick(&button(*dialog, "验证码确定"), Qt::LeftButton);
  ASSERT_TRUE(ready(first, 5000ms));
  // get() may be called only once on a future, so the answer is kept for the two checks.
  const CodeAnswer answer = first.get();
  EXPECT_EQ(answer.kind, CodeAnswer::Kind::digits);
  EXPECT_EQ(answer.digits, "4821");
  // Answering one ask leaves the next one waiting for its own dialog.
  EXPECT_FALSE(ready(second));

  // The old pointer belongs to the answered dialog, so the next one is looked up anew.
  dialog = shownDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("【乙站】登录验证码"));
  EXPECT_EQ(label(*dialog, "验证码错误原因").text(), QStringLiteral("验证码错误"));
  // Asking for another picture also ends this ask. It is up to the worker to fetch the picture and
  // ask again, and this worker does not, so no dialog is left.
  QTest::mouseClick(&button(*dialog, "验证码换一张"), Qt::LeftButton);
  ASSERT_TRUE(ready(second, 5000ms));
  EXPECT_EQ(second.get().kind, CodeAnswer::Kind::newImage);
  QCoreApplication::processEvents();
  EXPECT_EQ(visibleDialogs(), 0);
}

TEST_F(CodeAskTest, StopReleasesAWaitingAskWithSkipAndRefusesNewOnesUntilTheNextStart) {
  QPushButton& main = mainButton(*window_);
  main.click();
  // No site is ticked, so the start only changes the program's state; the run in progress is the
  // counted ask below.
  ASSERT_EQ(main.text(), QStringLiteral("停止"));
  // A run in progress, waiting on its code: the stop waits for it to end.
  std::future<CodeAnswer> waiting = ask(QStringLiteral("甲站"), {}, true);
  VerifyCodeDialog* dialog = shownDialog();
  ASSERT_NE(dialog, nullptr);

  // Should the stop not release the worker, this answers it, so the test fails instead of hanging.
  bool rescued = false;
  QTimer rescue;
  rescue.setSingleShot(true);
  QObject::connect(&rescue, &QTimer::timeout, [&] {
    // Remembers that the timer had to step in, so a stop that hangs shows as a failed check.
    rescued = true;
    if (VerifyCodeDialog* open = visibleDialog()) open->reject();
  });
  rescue.start(10000);
  // The click returns only when the stop is through, so the timer can be ended right after it. The
  // button's text is checked below without waiting for the same reason.
  main.click();
  rescue.stop();
  EXPECT_FALSE(rescued);
  ASSERT_TRUE(ready(waiting, 5000ms));
  EXPECT_EQ(waiting.get().kind, CodeAnswer::Kind::skip);
  EXPECT_EQ(main.text(), QStringLiteral("执行"));
  // The worker may be released slightly before its dialog is hidden, so this is waited for.
  EXPECT_TRUE(waitFor([&] { return visibleDialogs() == 0; }, 5000));

  // Stopped: a late ask is skipped at once, with no dialog.
  std::future<CodeAnswer> late = ask(QStringLiteral("甲站"));
  // If a late ask opened a dialog instead, nobody would answer it and this wait would time out.
  ASSERT_TRUE(ready(late, 5000ms));
  EXPECT_EQ(late.get().kind, CodeAnswer::Kind::skip);
  EXPECT_EQ(visibleDialogs(), 0);

  // Started again, asks reach the operator again.
  main.click();
  std::future<CodeAnswer> again = ask(QStringLiteral("甲站"));
  dialog = shownDialog();
  ASSERT_NE(dialog, nullptr);
  QTest::keyClicks(&field(*dialog), QStringLiteral("77"));
  QTest::keyClick(&field(*dialog), Qt::Key_Return);
  // The start lifts the refusal: the same kind of ask that was just skipped now gets the typed
  // digits.
  ASSERT_TRUE(ready(again, 5000ms));
  EXPECT_EQ(again.get().digits, "77");
}

TEST_F(CodeAskTest, WithNoWindowToAnswerAnAskIsSkipped) {
  // A host no window is attached to answers at once; one detached while an
  // ask waits releases it.
  GuiRunHost host(std::make_shared<SiteStore>(settingsPath()));
  EXPECT_EQ(host.askVerificationCode(0, 1, "a", pngPicture().toStdString(), "").kind, CodeAnswer::Kind::skip);
  // The function attached does nothing, so no dialog opens and the ask stays waiting until the
  // detach.
  host.attach([] {});
  // Starts with a different kind, so finding skip at the end proves that the worker received it.
  CodeAnswer released{CodeAnswer::Kind::newImage, {}};
  std::thread worker([&] { released = host.askVerificationCode(0, 1, "a", pngPicture().toStdString(), ""); });
  // Detaching before the ask is in place would only repeat the case without a window, so the test
  // waits until the host holds it.
  EXPECT_TRUE(waitFor([&] { return host.waitingCodeAsk().has_value(); }, 5000));
  host.detach();
  // The join comes before reading released, which the worker writes without a lock.
  worker.join();
  EXPECT_EQ(released.kind, CodeAnswer::Kind::skip);

  // Closing the window releases the worker waiting on its dialog.
  std::future<CodeAnswer> waiting = ask(QStringLiteral("甲站"));
  ASSERT_NE(shownDialog(), nullptr);
  window_->close();
  ASSERT_TRUE(ready(waiting, 5000ms));
  EXPECT_EQ(waiting.get().kind, CodeAnswer::Kind::skip);
  // A closed window refuses later asks as well, so a worker that arrives late does not wait for a
  // dialog that cannot come.
  std::future<CodeAnswer> late = ask(QStringLiteral("甲站"));
  ASSERT_TRUE(ready(late, 5000ms));
  EXPECT_EQ(late.get().kind, CodeAnswer::Kind::skip);
}

TEST_F(CodeAskTest, ForgettingTheSelectedSitesSignInLeavesTheOthersAndSaysSo) {
  KeptSignIns& kept = *window_->runHost().keptSignIns();
  EXPECT_EQ(kept.folder(), keptSignInFolder(settingsPath()));
  // Both sites have the same account and password, so only the address tells their entries apart.
  // Forgetting by account would remove both.
  ASSERT_TRUE(kept.keep("http://127.0.0.1:9/admin.php", "admin", "pw", "PHPSESSID=first"));
  ASSERT_TRUE(kept.keep("http://127.0.0.1:9/other.php", "admin", "pw", "PHPSESSID=second"));

  QMenu* menu = child<QMenu>(*window_, "右键");
  QAction* forget = nullptr;
  for (QAction* action : menu->actions())
    if (action->text() == QStringLiteral("忘记登录状态")) forget = action;
  ASSERT_NE(forget, nullptr);
  QTreeWidget& list = siteList(*window_);
  // With nothing selected there is no site to act on, so the entry must be greyed out.
  list.clearSelection();
  // The menu is really opened because the entry's state is checked for the selection of the
  // moment.
  menu->popup(list.viewport()->mapToGlobal(QPoint(10, 10)));
  EXPECT_FALSE(forget->isEnabled());
  menu->hide();

  list.setCurrentItem(list.topLevelItem(0));
  menu->popup(list.viewport()->mapToGlobal(QPoint(10, 10)));
  EXPECT_TRUE(forget->isEnabled());
  menu->hide();
  forget->trigger();
  EXPECT_TRUE(logText(*window_).contains(QStringLiteral("【甲站】已清除保存的登录状态")));
  Text cookies;
  EXPECT_EQ(kept.find("http://127.0.0.1:9/admin.php", "admin", "pw", cookies), KeptSignIns::Lookup::none);
  // The second site's cookies are read back too, to show that its entry is untouched and not just
  // present.
  EXPECT_EQ(kept.find("http://127.0.0.1:9/other.php", "admin", "pw", cookies), KeptSignIns::Lookup::found);
  EXPECT_EQ(cookies, "PHPSESSID=second");

  // A second try finds nothing to remove and says so, rather than claiming again that something
  // was cleared.
  forget->trigger();
  EXPECT_TRUE(logText(*window_).contains(QStringLiteral("【甲站】没有保存的登录状态")));
}

// A whole run of a site whose CMS asks for the code, through the pipeline's sign-in.
class CodeOnFakeCmsTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    cms_ = std::make_unique<fake::FakeCms>(fake::FakeCmsOptions{});
    // The code is demanded before the window opens, so the first sign-in already meets it.
    cms_->site().setVerificationCode(true);
    SiteRecord record = site(QStringLiteral("甲站"), cms_->adminUrl());
    record.account = cms_->account();
    record.password = cms_->password();
    writeSites({record});
    window_ = openWindow();
    ASSERT_TRUE(window_);
  }
  void TearDown() override {
    if (window_) {
      // Closing releases a dialog a failed test left open; then the runs get up to 30 seconds to
      // end, because they still use the window and the fake CMS.
      window_->close();
      // Adding 0 changes nothing and returns the present count, so this reads the number of
      // running runs.
      waitFor([&] { return window_->runControl().changeRunningCount(0) <= 0 && !window_->hasLiveWorkers(); },
              30000);
    }
    window_.reset();
    cms_.reset();
    GuiTest::TearDown();
  }

  std::unique_ptr<fake::FakeCms> cms_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(CodeOnFakeCmsTest, OperatorAsksForAnotherPictureMistypesThenSignsInAndTheSessionIsKept) {
  QTreeWidgetItem* row = siteList(*window_).topLevelItem(0);
  row->setCheckState(0, Qt::Checked);
  mainButton(*window_).click();

  // The wait is longer than the default because the run first has to fetch the login page and the
  // picture.
  VerifyCodeDialog* dialog = shownDialog(*window_, 15000);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(row->text(loginStatusColumn), QStringLiteral("等待验证码"));
  EXPECT_TRUE(logText(*window_).contains(QStringLiteral("【甲站】后台要求输入登录验证码")));
  EXPECT_FALSE(label(*dialog, "验证码图片").pixmap().isNull());
  // No reason is shown on the first ask, as no code has failed yet.
  EXPECT_FALSE(label(*dialog, "验证码错误原因").isVisible());
  QTest::mouseClick(&button(*dialog, "验证码换一张"), Qt::LeftButton);

  // The answered dialog is hidden as soon as the button is clicked, so the one found here is the
  // new one.
  dialog = shownDialog(*window_, 15000);
  ASSERT_NE(dialog, nullptr);
  // Each ask fetches one picture: the first and its replacement make 2, and the mistyped code
  // below makes it 3.
  EXPECT_EQ(cms_->site().verificationImagesServed(), 2);
  // Asking for another picture is not a failed attempt, so no reason appears.
  EXPECT_FALSE(label(*dialog, "验证码错误原因").isVisible());
  const std::string code = cms_->site().verificationCode();
  // Chosen to be wrong whatever the code is: 0000 normally, and 1111 when the code happens to be
  // 0000.
  QTest::keyClicks(&field(*dialog), QString::fromStdString(code == "0000" ? "1111" : "0000"));
  QTest::keyClick(&field(*dialog), Qt::Key_Return);

  // A new picture, with why the last code failed.
  dialog = shownDialog(*window_, 15000);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(cms_->site().verificationImagesServed(), 3);
  EXPECT_TRUE(label(*dialog, "验证码错误原因").isVisible());
  EXPECT_TRUE(label(*dialog, "验证码错误原因").text().contains(QStringLiteral("验证码错误")));
  // The code is read again here, after the third picture was served, so that it matches what the
  // dialog now shows.
  QTest::keyClicks(&field(*dialog), QString::fromStdString(cms_->site().verificationCode()));
  QTest::mouseClick(&button(*dialog, "验证码确定"), Qt::LeftButton);

  EXPECT_TRUE(waitFor([&] { return logText(*window_).contains(QStringLiteral("【甲站】，登录成功。")); }, 15000))
      << logText(*window_).toStdString();
  EXPECT_NE(row->text(loginStatusColumn), QStringLiteral("等待验证码"));
  Text cookies;
  // The session is looked up by address, account and password together, the same three the run
  // signed in with. Finding it means a later run can try these cookies before asking for a code.
  EXPECT_EQ(window_->runHost().keptSignIns()->find(toText(QString::fromStdString(cms_->adminUrl())),
                                                    toText(QString::fromStdString(cms_->account())),
                                                    toText(QString::fromStdString(cms_->password())), cookies),
            KeptSignIns::Lookup::found);
  // The successful sign-in must not leave a further ask on the screen.
  EXPECT_EQ(visibleDialog(*window_), nullptr);
}

}  // namespace
}  // namespace vexor::testing
