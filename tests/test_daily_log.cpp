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
  for (const char* name : {"vexor-20260219.log.1", "vexor-20260301.log", "vexor-20260302.log",
                           "vexor-20260330.log", "notes.txt", "vexor-2026.log"})
    writeFileBytes(folder + "/" + name, "old\n");
  std::time_t now = localNoon(2026, 3, 31);
  DailyLog log(folder, 30, nullptr, [&now] { return now; });

  // Nothing is touched before the first line.
  EXPECT_EQ(filesIn(folder).size(), 6u);
  ASSERT_TRUE(log.append("第一行"));
  ASSERT_TRUE(log.append("second"));
  // 31 March and the 29 days before it are kept; other names are left alone.
  EXPECT_EQ(filesIn(folder), (std::set<std::string>{"vexor-20260302.log", "vexor-20260330.log",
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

}  // namespace
}  // namespace vexor
