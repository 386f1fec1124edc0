// Failure notices of the runner: when one is due, what it holds, where it
// goes, and what a broken or slow receiver does (and does not) hold up.
#include "watch/site_notices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "text/text_convert.h"
#include "notice_receiver.h"
#include "temp_directory.h"
#include "test_platform.h"

namespace vexor::headless {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::NoticeReceiver;
using testing::TempDirectory;
using testing::readFileBytes;
using testing::writeFileBytes;
using testing::onWindows;
using Clock = std::chrono::steady_clock;

RunOutcome succeeded() {
  RunOutcome outcome;
  outcome.siteFound = outcome.signedIn = outcome.reachedEnd = true;
  outcome.stationsCollected = 1;
  return outcome;
}

RunOutcome failedAt(const std::string& stage, const std::string& line) {
  RunOutcome outcome = succeeded();
  outcome.failedStage = stage;
  outcome.failure = utf8ToText(line);
  if (stage == "login") outcome.signedIn = false;
  else if (stage == "collection") outcome.stationsFailed = 1;
  else outcome.reachedEnd = false;
  return outcome;
}

// Collected everything, but its audit left a video missing.
RunOutcome auditLeftMissing() {
  RunOutcome outcome = succeeded();
  StationAudit audit;
  audit.missing = 1;
  audit.unrepairedNames = {utf8ToText("影片1（补采后站内仍未找到）")};
  outcome.audits.push_back(audit);
  outcome.failedStage = "audit";
  outcome.failure = utf8ToText("【主站】【站A】补采失败1条：影片1（补采后站内仍未找到）");
  return outcome;
}

RunOutcome stopped() {
  RunOutcome outcome = failedAt("collection", "");
  outcome.stationsFailed = 0;
  outcome.failedStage.clear();
  outcome.stoppedByOperator = true;
  return outcome;
}

SiteRecord site(const std::string& remark) {
  SiteRecord record;
  record.remark = utf8ToText(remark);
  record.address = "http://admin:s3cret@cms.example.com:8080/admin.php";
  record.account = "admin";
  record.password = "s3cret";
  return record;
}

TEST(NoticeTracker, OneNoticeWhenASiteFailsAndOneWhenItRecovers) {
  const struct {
    int site;
    RunOutcome outcome;
    const char* expected;  // "" no notice, else "failure:stage" or "recovery"
  } runs[] = {
      {1, succeeded(), ""},
      {1, failedAt("login", "主站，登录失败！"), "failure:login"},
      {1, failedAt("collection", "采集【站A】资源站失败，错误：x"), ""},  // still failing
      {2, failedAt("sources", "获取【副站】资源接口列表失败，跳过！"), "failure:sources"},
      {1, stopped(), ""},  // the operator's stop says nothing about the site
      {1, succeeded(), "recovery"},
      {1, succeeded(), ""},
      {1, RunOutcome{}, ""},  // the site was gone when its run started
      {1, failedAt("collection", "采集【站A】资源站失败，错误：x"), "failure:collection"},
      {2, succeeded(), "recovery"},
      {2, auditLeftMissing(), "failure:audit"},
      {2, auditLeftMissing(), ""},
      {2, succeeded(), "recovery"},
  };
  NoticeTracker tracker;
  int number = 0;
  for (const auto& run : runs) {
    SCOPED_TRACE("run " + std::to_string(++number));
    const auto notice = tracker.afterRun(run.site, site(run.site == 1 ? "主站" : "副站"), run.outcome);
    const std::string got =
        !notice ? "" : notice->recovered ? "recovery" : "failure:" + notice->stage;
    EXPECT_EQ(got, run.expected);
    if (notice && !notice->recovered) {
      EXPECT_EQ(notice->error, run.outcome.failure);
    }
  }
}

TEST(NoticeJson, NamesSiteHostStageErrorAndTimeButNoSecret) {
  NoticeTracker tracker;
  RunOutcome refused = failedAt("login", "主站，登录失败！");
  refused.failureReason = utf8ToText("账号或密码错误");
  const auto notice = tracker.afterRun(3, site("主\"站\\"), refused);
  ASSERT_TRUE(notice);
  const std::string json = noticeJson(*notice);
  EXPECT_THAT(json, HasSubstr(R"("event":"failure")"));
  EXPECT_THAT(json, HasSubstr(R"("site":"主\"站\\")"));
  EXPECT_THAT(json, HasSubstr(R"("host":"cms.example.com:8080")"));
  EXPECT_THAT(json, HasSubstr(R"("stage":"login")"));
  // The log line, then the CMS's reason.
  EXPECT_THAT(json, HasSubstr(R"("error":"主站，登录失败！账号或密码错误")"));
  // std::regex: GoogleTest's own on Windows knows no brackets or counts.
  EXPECT_TRUE(std::regex_search(json, std::regex(R"("time":"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")")))
      << json;
  EXPECT_THAT(json, Not(HasSubstr("s3cret")));
  EXPECT_THAT(json, Not(HasSubstr("admin")));

  SiteNotice withControl;
  withControl.error = "line\nbreak\x01";
  EXPECT_THAT(noticeJson(withControl), HasSubstr(R"("error":"line\nbreak\u0001")"));
}

TEST(NoticeTargets, CommandLineWinsOverNotifyIni) {
  TempDirectory directory;
  EXPECT_FALSE(noticeTargets(directory.path(), {}).any());
  writeFileBytes(directory.file("notify.ini"),
                 "# where notices go\r\n[notify]\r\nurl = http://127.0.0.1:9/hook\r\ncommand= mail -s vexor ops\r\n");
  const NoticeTargets fromFile = noticeTargets(directory.path(), {});
  EXPECT_EQ(fromFile.url, "http://127.0.0.1:9/hook");
  EXPECT_EQ(fromFile.command, "mail -s vexor ops");
  const NoticeTargets mixed = noticeTargets(directory.path(), {"", "logger -t vexor"});
  EXPECT_EQ(mixed.url, "http://127.0.0.1:9/hook");
  EXPECT_EQ(mixed.command, "logger -t vexor");
}

// The desktop program's 通知设置 writes the file the runner reads: the two
// keys change, comments and sections stay, a line break cannot add a key.
TEST(NoticeTargets, SavedIntoNotifyIniKeepingItsOtherLines) {
  TempDirectory directory;
  writeFileBytes(directory.file("notify.ini"),
                 "# where notices go\r\n[notify]\r\nurl = http://old/hook\r\ncommand = mail ops\r\nurl = http://older\r\n");
  std::string reason;
  ASSERT_TRUE(saveNoticeTargets(directory.path(), {" http://127.0.0.1:9/hook ", ""}, reason)) << reason;
  EXPECT_EQ(readFileBytes(directory.file("notify.ini")),
            "# where notices go\r\n[notify]\r\nurl = http://127.0.0.1:9/hook\n");

  ASSERT_TRUE(saveNoticeTargets(directory.path(), {"", "logger -t vexor\nurl = http://elsewhere"}, reason));
  const NoticeTargets read = noticeTargets(directory.path());
  EXPECT_EQ(read.url, "");
  EXPECT_EQ(read.command, "logger -t vexor");

  TempDirectory fresh;
  ASSERT_TRUE(saveNoticeTargets(fresh.path(), {"http://127.0.0.1:9/hook", "logger"}, reason));
  EXPECT_EQ(readFileBytes(fresh.file("notify.ini")), "url = http://127.0.0.1:9/hook\ncommand = logger\n");
  EXPECT_FALSE(saveNoticeTargets(fresh.file("missing"), {"http://127.0.0.1:9/hook", ""}, reason));
  EXPECT_FALSE(reason.empty());
}

TEST(NoticeTargets, UnusableOnesAreSaidAtStartAndDropped) {
  const struct {
    NoticeTargets targets;
    const char* problem;  // "" when usable
  } cases[] = {
      {{"http://127.0.0.1:9/hook", ""}, ""},
      {{"HTTPS://example.com/hook", ""}, ""},
      {{"ftp://example.com/hook", ""}, "notify URL is not an http(s) address: ftp://example.com/****"},
      {{"ftp://example.com:2121/hook?token=s3cret", ""}, "notify URL is not an http(s) address: ftp://example.com:2121/****"},
      {{"example.com/hook", ""}, "notify URL is not an http(s) address"},
      {{"", onWindows ? "find \"x\" > NUL" : "cat > /dev/null"}, ""},
      {{"", "echo notice"}, ""},  // a shell builtin
      {{"", "/nonexistent/notify --all"}, "notify command not found: /nonexistent/notify"},
      {{"", "no-such-notifier-here"}, "notify command not found: no-such-notifier-here"},
  };
  for (const auto& c : cases) {
    NoticeTargets targets = c.targets;
    const auto problems = dropUnusableTargets(targets);
    if (!*c.problem) {
      EXPECT_TRUE(problems.empty()) << c.targets.url << c.targets.command;
      EXPECT_TRUE(targets.any());
    } else {
      ASSERT_EQ(problems.size(), 1u) << c.targets.url << c.targets.command;
      EXPECT_THAT(problems[0], HasSubstr(c.problem));
      EXPECT_THAT(problems[0], Not(HasSubstr("hook"))) << "a URL's path may hold its token";
      EXPECT_FALSE(targets.any());
    }
  }
}

TEST(NoticeSender, PostsJsonToTheUrlInOrder) {
  NoticeReceiver receiver;
  std::vector<std::string> reports;
  {
    NoticeSender sender({receiver.url(), ""}, std::chrono::seconds(5),
                        [&](const std::string& line) { reports.push_back(line); });
    sender.send(R"({"n":1})");
    sender.send(R"({"n":2})");
  }  // the destructor delivers what is queued
  const auto received = receiver.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].body, R"({"n":1})");
  EXPECT_EQ(received[1].body, R"({"n":2})");
  EXPECT_THAT(received[0].contentType, HasSubstr("application/json"));
  EXPECT_TRUE(reports.empty()) << reports[0];
}

TEST(NoticeSender, GivesTheJsonToTheCommandOnItsInput) {
  TempDirectory directory;
  const std::string file = directory.file("notices");
  {
    // cmd has no cat: the line is read into a variable, which set then lists.
    // Wine's set /p drops the last character of a line without its end.
    const std::string command = onWindows ? "set /p vexor_notice=& set vexor_notice>> \"" + file + "\""
                                          : "cat >> '" + file + "'; echo >> '" + file + "'";
    const std::string lineEnd = onWindows ? "\r\n" : "";
    NoticeSender sender({"", command}, std::chrono::seconds(5), nullptr);
    sender.send(R"({"n":1})" + lineEnd);
    sender.send(R"({"n":2})" + lineEnd);
  }
  EXPECT_EQ(readFileBytes(file), onWindows ? "vexor_notice={\"n\":1}\r\nvexor_notice={\"n\":2}\r\n"
                                           : "{\"n\":1}\n{\"n\":2}\n");
}

TEST(NoticeSender, BrokenReceiversAreReportedAndBounded) {
  NoticeReceiver refusing(500), hanging(200, std::chrono::milliseconds(4000));
  const struct {
    const char* name;
    NoticeTargets targets;
    const char* report;
  } cases[] = {
      {"refusing URL", {refusing.url() + "?token=t0ken", ""}, "not delivered: 500"},
      {"nothing listening", {"http://127.0.0.1:1/notice", ""}, "not delivered"},
      {"hanging URL", {hanging.url() + "?key=t0ken", ""}, "not delivered"},
      {"failing command", {"", "exit 3 t0ken"}, "exited with status 3"},
      {"hanging command", {"", onWindows ? "for /l %i in (0,0,1) do rem" : "sleep 30"},
       "did not finish within 1 s; stopped"},
      {"command not reading its input", {"", onWindows ? "rem" : "true"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> reports;
    const auto started = Clock::now();
    {
      NoticeSender sender(c.targets, std::chrono::seconds(1),
                          [&](const std::string& line) { reports.push_back(line); });
      sender.send(std::string(100'000, 'x'));  // more than a pipe holds
      // Sending never waits for the delivery.
      EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(500));
    }
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
    if (*c.report) {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_THAT(reports[0], HasSubstr(c.report));
      EXPECT_THAT(reports[0], Not(HasSubstr("t0ken")));  // a hook's token stays out of the log
    } else {
      EXPECT_TRUE(reports.empty()) << reports[0];
    }
  }
}

}  // namespace
}  // namespace vexor::headless
