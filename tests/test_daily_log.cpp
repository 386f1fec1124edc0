// The desktop program's kept log: a file a day, thirty days kept, and a
// folder that cannot be written said once.
#include "watch/daily_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "temp_directory.h"
#include "watch/site_log.h"

namespace vexor {
namespace {

using ::testing::HasSubstr;
using testing::TempDirectory;
using testing::pathFromUtf8;
using testing::readFileBytes;
using testing::writeFileBytes;

std::time_t localNoon(int year, int month, int day) {
  std::tm noon{};
  noon.tm_year = year - 1900;
  noon.tm_mon = month - 1;
  noon.tm_mday = day;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  return std::mktime(&noon);
}

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(folder)))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(DailyLog, OneFileADayAndOnlyTheLastThirtyDaysKept) {
  TempDirectory directory;
  const std::string folder = directory.file("logs");
  std::filesystem::create_directory(pathFromUtf8(folder));
  for (const char* name : {"vexor-20260219.log.1", "vexor-20260301.log", "vexor-20260301.sites",
                           "vexor-20260302.log", "vexor-20260302.sites", "vexor-20260330.log", "notes.txt",
                           "vexor-2026.log"})
    writeFileBytes(folder + "/" + name, "old\n");
  std::time_t now = localNoon(2026, 3, 31);
  DailyLog log(folder, 30, nullptr, [&now] { return now; });

  // Nothing is touched before the first line.
  EXPECT_EQ(filesIn(folder).size(), 8u);
  ASSERT_TRUE(log.append("第一行"));
  ASSERT_TRUE(log.append("second"));
  // 31 March and the 29 days before it are kept, their site indexes with
  // them; other names are left alone.
  EXPECT_EQ(filesIn(folder), (std::set<std::string>{"vexor-20260302.log", "vexor-20260302.sites", "vexor-20260330.log",
                                                    "vexor-20260331.log", "notes.txt", "vexor-2026.log"}));
  const std::regex twoDatedLines(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 第一行\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d second\n)");
  EXPECT_TRUE(std::regex_match(readFileBytes(folder + "/vexor-20260331.log"), twoDatedLines))
      << readFileBytes(folder + "/vexor-20260331.log");

  // Past midnight the next line starts a new file and the oldest day goes.
  now = localNoon(2026, 4, 1);
  ASSERT_TRUE(log.append("next day"));
  EXPECT_EQ(filesIn(folder), (std::set<std::string>{"vexor-20260330.log", "vexor-20260331.log",
                                                    "vexor-20260401.log", "notes.txt", "vexor-2026.log"}));
  EXPECT_THAT(readFileBytes(folder + "/vexor-20260401.log"), HasSubstr(" next day\n"));
  EXPECT_THAT(readFileBytes(folder + "/vexor-20260331.log"), ::testing::Not(HasSubstr("next day")));
}

TEST(DailyLog, AFolderThatCannotBeMadeIsReportedOnceAndRetried) {
  TempDirectory directory;
  const std::string folder = directory.file("logs");
  writeFileBytes(folder, "a file where the folder should be");
  std::vector<std::string> reports;
  DailyLog log(folder, 30, [&](const std::string& reason) { reports.push_back(reason); });
  for (int n = 0; n < 3; ++n) EXPECT_FALSE(log.append("lost"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_THAT(reports[0], HasSubstr(folder));

  std::filesystem::remove(pathFromUtf8(folder));
  EXPECT_TRUE(log.append("kept"));
  EXPECT_THAT(readFileBytes(folder + "/" + DailyLog::fileName(std::time(nullptr))), HasSubstr(" kept\n"));
  EXPECT_EQ(reports.size(), 1u);
}

// One site's lines come back from the day's file, which holds the lines as
// they ever were; a restart the same day numbers on; what another writer
// slipped into the file is never given to a site.
TEST(SiteLog, TheDaysLinesOfOneSiteComeBackInOrderAndTheFileKeepsItsText) {
  TempDirectory directory;
  const std::string folder = directory.file("logs");
  const std::time_t today = localNoon(2026, 5, 9);
  const std::string a = siteLogTag("http://a/admin.php\nadmin"), b = siteLogTag("http://b/admin.php\nadmin");
  ASSERT_NE(a, b);
  {
    DailyLog log(folder, 30, nullptr, [&] { return today; });
    DailyLog::Place place;
    ASSERT_TRUE(log.appendOfSite("【甲】，正在登录...", a, &place));
    EXPECT_EQ(place.file, "vexor-20260509.log");
    EXPECT_EQ(place.line, 1u);
    ASSERT_TRUE(log.appendOfSite("正在采集【站B】资源站...", b));
    ASSERT_TRUE(log.append("设置文件：x"));
    ASSERT_TRUE(log.appendOfSite("两行的\n消息", a, &place));
    EXPECT_EQ(place.line, 4u);
    ASSERT_TRUE(log.appendOfSite("正在采集【站A】资源站...", a, &place));
    EXPECT_EQ(place.line, 6u);
  }
  const std::string logPath = folder + "/vexor-20260509.log";
  const std::regex plainLines(
      R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (【甲】，正在登录\.\.\.|正在采集【站B】资源站\.\.\.|设置文件：x|两行的)\n)+消息\n)"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 正在采集【站A】资源站\.\.\.\n)");
  EXPECT_TRUE(std::regex_match(readFileBytes(logPath), plainLines)) << readFileBytes(logPath);

  {
    // Started again the same day: its lines follow the first session's.
    DailyLog log(folder, 30, nullptr, [&] { return today; });
    DailyLog::Place place;
    ASSERT_TRUE(log.appendOfSite("采集【站A】资源站成功。", a, &place));
    EXPECT_EQ(place.line, 7u);
  }
  const auto texts = [](const SiteLogLines& read) {
    std::vector<std::string> lines;
    for (const std::string& line : read.lines) lines.push_back(line.substr(20));
    return lines;
  };
  SiteLogLines read = readSiteLog(logPath, a);
  EXPECT_EQ(read.problem, "");
  EXPECT_EQ(texts(read), (std::vector<std::string>{"【甲】，正在登录...", "两行的\n消息", "正在采集【站A】资源站...",
                                                   "采集【站A】资源站成功。"}));
  EXPECT_EQ(texts(readSiteLog(logPath, b)), std::vector<std::string>{"正在采集【站B】资源站..."});
  // Only what lies before a line: the pane holds the rest.
  EXPECT_EQ(texts(readSiteLog(logPath, a, 6)), (std::vector<std::string>{"【甲】，正在登录...", "两行的\n消息"}));

  // Another program's line in the middle: the lines after it no longer
  // match their entries and are left out, with the reason.
  std::string text = readFileBytes(logPath);
  text.insert(text.find("正在采集【站A】") - 20, "2026-05-09 12:00:00 别的程序\n");
  writeFileBytes(logPath, text);
  read = readSiteLog(logPath, a);
  EXPECT_EQ(texts(read), (std::vector<std::string>{"【甲】，正在登录...", "两行的\n消息"}));
  EXPECT_THAT(read.problem, HasSubstr("2行与日志文件对不上"));
}

TEST(SiteLog, AMissingOrUnreadableFileSaysWhy) {
  TempDirectory directory;
  const std::string missing = directory.file("vexor-20260509.log");
  SiteLogLines read = readSiteLog(missing, siteLogTag("x"));
  EXPECT_TRUE(read.lines.empty());
  EXPECT_THAT(read.problem, HasSubstr("不存在"));
  EXPECT_THAT(read.problem, HasSubstr(missing));

  std::filesystem::create_directory(pathFromUtf8(missing));  // a folder where the file should be
  read = readSiteLog(missing, siteLogTag("x"));
  EXPECT_TRUE(read.lines.empty());
  EXPECT_THAT(read.problem, HasSubstr("无法读取"));

  // A damaged index: its lines are skipped, the good ones still count.
  const std::string log = directory.file("vexor-20260510.log");
  writeFileBytes(log, "2026-05-10 08:00:00 one\n2026-05-10 08:00:01 two\n");
  writeFileBytes(directory.file("vexor-20260510.sites"),
                 "garbage\n2 1 " + std::string(8, 'z') + " " + siteLogTag("x") + "\n" +
                     siteIndexEntry(2, "two", siteLogTag("x")) + "\n" + std::string(500, 'q') + "\n");
  read = readSiteLog(log, siteLogTag("x"));
  ASSERT_EQ(read.lines.size(), 1u);
  EXPECT_EQ(read.lines[0], "2026-05-10 08:00:01 two");
}

}  // namespace
}  // namespace vexor
