// One site's log: lines of interleaved runs kept with their site, today's
// earlier lines taken from the daily file, a file that cannot be read said
// so; and the find field from anywhere, both ways, with its count.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTextBlock>
#include <filesystem>
#include <thread>

#include "app/gui/log_pane.h"
#include "gui_test_support.h"
#include "pipeline/site_run_host.h"
#include "platform/platform.h"
#include "text/text_convert.h"
#include "watch/daily_log.h"
#include "watch/site_log.h"

namespace vexor::testing {
namespace {

class SiteLogTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    sites_ = {site(QStringLiteral("甲站"), "http://127.0.0.1:9/a.php"),
              site(QStringLiteral("乙站"), "http://127.0.0.1:9/b.php")};
    writeSites(sites_);
  }
  void TearDown() override {
    closeWhenRunsEnd(window_);
    GuiTest::TearDown();
  }
  Text key(int k) const { return siteKey(sites_[std::size_t(k)]); }
  std::string logFolder() const { return directory() + "/logs"; }
  // From a worker, as runs log.
  void logOf(int k, const QString& line) {
    std::thread([&] { window_->runHost().appendSiteLog(key(k), toText(line)); }).join();
  }
  void waitForLine(const QString& line) {
    ASSERT_TRUE(waitFor([&] { return logText(*window_).contains(line); })) << line.toStdString();
  }
  // The lines shown, without their "MM/DD hh:mm " stamp.
  QStringList shownLines() {
    QStringList lines;
    for (const QString& line : window_->logPane().shownText().toPlainText().split(QLatin1Char('\n')))
      lines << line.mid(12);
    return lines;
  }

  SiteTable sites_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(SiteLogTest, OneSitesLinesComeWithTodaysEarlierOnesFromTheFileAndFollowLive) {
  {
    // An earlier session of today.
    DailyLog earlier(logFolder(), keptLogDays, nullptr);
    ASSERT_TRUE(earlier.appendOfSite(textToUtf8(GBK("【甲站】，正在登录...")), siteLogTag(key(0))));
    ASSERT_TRUE(earlier.appendOfSite(textToUtf8(GBK("【乙站】，正在登录...")), siteLogTag(key(1))));
    ASSERT_TRUE(earlier.append(textToUtf8(GBK("别的消息"))));
  }
  window_ = openWindow();
  ASSERT_TRUE(window_);
  LogPane& pane = window_->logPane();
  // The pane keeps only its last lines: the site's older ones of this
  // session are in the file, and come from there.
  pane.setBound(3);
  for (int n = 1; n <= 4; ++n) {
    logOf(0, QStringLiteral("正在采集【站A】资源站...%1").arg(n));
    logOf(1, QStringLiteral("正在采集【站B】资源站...%1").arg(n));
  }
  waitForLine(QStringLiteral("正在采集【站B】资源站...4"));

  pane.showSiteLog(toQString(key(0)));
  EXPECT_EQ(shownLines(), (QStringList{QStringLiteral("【甲站】，正在登录..."), QStringLiteral("正在采集【站A】资源站...1"),
                                       QStringLiteral("正在采集【站A】资源站...2"), QStringLiteral("正在采集【站A】资源站...3"),
                                       QStringLiteral("正在采集【站A】资源站...4")}));
  EXPECT_FALSE(child<QLabel>(*window_, "站点日志说明")->isVisible());
  EXPECT_TRUE(pane.text().toPlainText().contains(QStringLiteral("【站B】")));  // the whole log stays as it is

  logOf(0, QStringLiteral("采集【站A】资源站成功。"));
  logOf(1, QStringLiteral("采集【站B】资源站成功。"));
  waitForLine(QStringLiteral("采集【站B】资源站成功。"));
  EXPECT_EQ(shownLines().last(), QStringLiteral("采集【站A】资源站成功。"));
  EXPECT_EQ(shownLines().size(), 6);

  // The choice offers every site of the list; 全部站点 shows every line again.
  auto* choice = child<QComboBox>(*window_, "只看此站");
  ASSERT_EQ(choice->count(), 3);
  EXPECT_TRUE(choice->currentText().startsWith(QStringLiteral("甲站")));
  EXPECT_TRUE(choice->itemText(2).startsWith(QStringLiteral("乙站")));
  emit choice->activated(2);
  EXPECT_EQ(pane.shownSite(), toQString(key(1)));
  EXPECT_EQ(shownLines().first(), QStringLiteral("【乙站】，正在登录..."));
  EXPECT_EQ(shownLines().size(), 6);
  emit choice->activated(0);
  EXPECT_EQ(&pane.shownText(), &pane.text());
}

TEST_F(SiteLogTest, AnUnreadableLogFileLeavesTodaysPaneLinesAndSaysWhy) {
  window_ = openWindow();
  ASSERT_TRUE(window_);
  logOf(0, QStringLiteral("正在采集【站A】资源站..."));
  waitForLine(QStringLiteral("正在采集【站A】资源站..."));
  // The pane reads a folder whose day file is a folder: the file cannot be
  // read (the window's own file stays open where Windows would not let it go).
  const std::string elsewhere = directory() + "/elsewhere";
  std::filesystem::create_directories(fsPath(elsewhere + "/" + DailyLog::fileName(std::time(nullptr))));
  window_->logPane().setWholeLogFolder(QString::fromStdString(elsewhere));

  window_->logPane().showSiteLog(toQString(key(0)));
  EXPECT_EQ(shownLines(), QStringList{QStringLiteral("正在采集【站A】资源站...")});
  auto* why = child<QLabel>(*window_, "站点日志说明");
  EXPECT_TRUE(why->isVisible());
  EXPECT_TRUE(why->text().contains(QStringLiteral("无法读取"))) << why->text().toStdString();
}

// A CMS's reason may hold a carriage return, which the pane breaks at: the
// lines after it keep their own sites.
TEST_F(SiteLogTest, AReasonWithACarriageReturnLeavesTheLinesAfterItTheirSites) {
  window_ = openWindow();
  ASSERT_TRUE(window_);
  logOf(0, QStringLiteral("【甲站】登录失败，错误：第一段\r第二段\r\n第三段"));
  logOf(1, QStringLiteral("【乙站】，登录成功。"));
  waitForLine(QStringLiteral("【乙站】，登录成功。"));
  window_->logPane().showSiteLog(toQString(key(1)));
  EXPECT_EQ(shownLines(), QStringList{QStringLiteral("【乙站】，登录成功。")});
  window_->logPane().showSiteLog(toQString(key(0)));
  EXPECT_EQ(shownLines().size(), 3);
  EXPECT_TRUE(window_->logPane().shownText().toPlainText().endsWith(QStringLiteral("第二段\n第三段")));
}

// A real run, failing at its sign-in: every line it wrote is the site's.
TEST_F(SiteLogTest, EveryLineOfARunIsItsSites) {
  window_ = openWindow();
  ASSERT_TRUE(window_);
  siteList(*window_).topLevelItem(1)->setCheckState(0, Qt::Checked);
  mainButton(*window_).click();
  waitForLine(QStringLiteral("【乙站】登录失败，错误："));
  window_->logPane().showSiteLog(toQString(key(1)));
  const QStringList lines = shownLines();
  // The front-end check after the run may have added its line by now.
  ASSERT_GE(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
  for (const QString& line : lines) EXPECT_TRUE(line.contains(QStringLiteral("乙站"))) << line.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("【乙站】，正在登录..."));
  EXPECT_EQ(lines[1], QStringLiteral("乙站，登录失败！"));
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("【乙站】登录失败，错误：")));
  window_->logPane().showSiteLog(toQString(key(0)));
  EXPECT_EQ(window_->logPane().shownText().toPlainText(), QString());
}

TEST_F(SiteLogTest, FindWorksFromAnywhereGoesBothWaysAndCounts) {
  window_ = openWindow();
  ASSERT_TRUE(window_);
  LogPane& pane = window_->logPane();
  for (const char* line : {"标记 一", "无关", "标记 二", "标记 三"}) pane.append(QString::fromUtf8(line));
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  QTreeWidget& list = siteList(*window_);
  list.setFocus();
  QTest::keyClick(&list, Qt::Key_F, Qt::ControlModifier);
  auto* find = child<QLineEdit>(*window_, "查找框");
  ASSERT_TRUE(find->isVisible());
  EXPECT_TRUE(find->hasFocus());
  auto* result = child<QLabel>(*window_, "查找结果");
  find->setText(QStringLiteral("标记"));
  const auto selectedLine = [&] { return pane.text().textCursor().block().text(); };
  struct Step {
    Qt::KeyboardModifiers keys;
    const char* count;
    const char* line;
  } const steps[] = {{{}, "1/3", "标记 一"},
                     {{}, "2/3", "标记 二"},
                     {Qt::ShiftModifier, "1/3", "标记 一"},
                     {Qt::ShiftModifier, "3/3", "标记 三"},  // round to the end
                     {{}, "1/3", "标记 一"}};                // and to the top
  for (const Step& step : steps) {
    QTest::keyClick(find, Qt::Key_Return, step.keys);
    EXPECT_EQ(result->text(), QString::fromUtf8(step.count));
    EXPECT_EQ(selectedLine(), QString::fromUtf8(step.line));
  }
  find->clear();
  find->setText(QStringLiteral("无此文字"));
  QTest::keyClick(find, Qt::Key_Return);
  EXPECT_EQ(result->text(), QStringLiteral("未找到"));
}

}  // namespace
}  // namespace vexor::testing
