// The runner's kept log: full dates, append mode, whole lines from several
// processes at once, rotation by size, and a path that cannot be written.
#include "watch/log_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "forked_child.h"
#include "temp_directory.h"
#include "test_platform.h"

namespace vexor::headless {
namespace {

using testing::TempDirectory;
using testing::readFileBytes;
using testing::writeFileBytes;
using ::testing::HasSubstr;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::regex datedLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*))");

// The message part of every line; an empty result marks a line without the date.
std::vector<std::string> messagesOf(const std::string& text) {
  std::vector<std::string> messages;
  for (const std::string& line : linesOf(text)) {
    std::smatch match;
    messages.push_back(std::regex_match(line, match, datedLine) ? match[1].str() : "");
  }
  return messages;
}

TEST(LogFile, AppendsDatedLinesAfterWhatIsThere) {
  TempDirectory directory;
  const std::string path = directory.file("run.log");
  writeFileBytes(path, "an earlier run\n");
  {
    LogFile log(path, 10 << 20, 5, nullptr);
    EXPECT_TRUE(log.append("设置文件：/var/lib/vexor/rROPvn28M.ini"));
    // Each line is in the file as soon as it is appended.
    EXPECT_THAT(readFileBytes(path), HasSubstr("设置文件："));
    EXPECT_TRUE(log.append("第二行"));
  }
  const auto lines = linesOf(readFileBytes(path));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "an earlier run");
  EXPECT_EQ(messagesOf(readFileBytes(path)),
            (std::vector<std::string>{"", "设置文件：/var/lib/vexor/rROPvn28M.ini", "第二行"}));
}

TEST(LogFile, RotatesBySizeKeepingTheNewestFiles) {
  TempDirectory directory;
  const std::string path = directory.file("run.log");
  // 20 bytes of date, "line-NN" and a line end: 28 bytes, three lines a file.
  LogFile log(path, 100, 5, nullptr);
  for (int n = 10; n < 40; ++n) ASSERT_TRUE(log.append("line-" + std::to_string(n)));

  std::vector<std::string> kept;
  for (const std::string suffix : {".5", ".4", ".3", ".2", ".1", ""}) {
    const std::string file = path + suffix;
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_LE(std::filesystem::file_size(file), 100u) << file;
    for (const std::string& message : messagesOf(readFileBytes(file))) kept.push_back(message);
  }
  EXPECT_FALSE(std::filesystem::exists(path + ".6"));
  std::vector<std::string> newest;
  for (int n = 22; n < 40; ++n) newest.push_back("line-" + std::to_string(n));
  EXPECT_EQ(kept, newest);
}

TEST(LogFile, AnOverlongLineStillGetsWritten) {
  TempDirectory directory;
  const std::string path = directory.file("run.log");
  LogFile log(path, 50, 5, nullptr);
  ASSERT_TRUE(log.append("short"));
  ASSERT_TRUE(log.append(std::string(200, 'x')));
  EXPECT_EQ(messagesOf(readFileBytes(path)), std::vector<std::string>{std::string(200, 'x')});
  EXPECT_EQ(messagesOf(readFileBytes(path + ".1")), std::vector<std::string>{"short"});
}

// Several runners on one file, rotating it under each other: every line
// arrives whole and none is lost (enough old files are kept to count them).
TEST(LogFile, SeveralProcessesNeverMixInsideALineNorLoseOne) {
  TempDirectory directory;
  const std::string path = directory.file("run.log");
  if (!testing::canFork) GTEST_SKIP() << testing::noForkReason;
  constexpr int writers = 3, linesEach = 1500, keptFiles = 1000;
  std::vector<std::unique_ptr<testing::ForkedChild>> children;
  for (int w = 0; w < writers; ++w) {
    children.push_back(std::make_unique<testing::ForkedChild>([&] {
      LogFile log(path, 4096, keptFiles, nullptr);
      const std::string padding(60, static_cast<char>('a' + w));
      for (int n = 0; n < linesEach; ++n)
        if (!log.append(std::to_string(w) + ":" + std::to_string(n) + ":" + padding)) std::_Exit(1);
    }));
    ASSERT_TRUE(children.back()->started());
  }
  // A writer that failed is seen below by its missing lines.
  for (auto& child : children) child->waitForEnd();

  std::vector<std::vector<int>> seen(writers);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
    ++files;
    for (const std::string& message : messagesOf(readFileBytes(entry.path().string()))) {
      const std::regex whole(R"(([0-9]):([0-9]+):([a-z]{60}))");
      std::smatch match;
      ASSERT_TRUE(std::regex_match(message, match, whole)) << "torn line: " << message;
      const int w = std::stoi(match[1]);
      EXPECT_EQ(match[3].str(), std::string(60, static_cast<char>('a' + w)));
      seen[w].push_back(std::stoi(match[2]));
    }
  }
  EXPECT_GT(files, 10);  // rotation did happen while they wrote
  for (int w = 0; w < writers; ++w) {
    std::sort(seen[w].begin(), seen[w].end());
    ASSERT_EQ(seen[w].size(), static_cast<std::size_t>(linesEach)) << "writer " << w;
    for (int n = 0; n < linesEach; ++n) ASSERT_EQ(seen[w][n], n);
  }
}

TEST(LogFile, AnUnwritablePathIsReportedOnceAndRetried) {
  TempDirectory directory;
  const std::string path = directory.file("missing/run.log");
  std::vector<std::string> reports;
  LogFile log(path, 10 << 20, 5, [&](const std::string& reason) { reports.push_back(reason); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_THAT(reports[0], HasSubstr(path));
  // The system's own words, which differ between systems.
  if (!testing::onWindows) {
    EXPECT_THAT(reports[0], HasSubstr("No such file or directory"));
  }

  EXPECT_FALSE(log.append("lost"));
  EXPECT_FALSE(log.append("lost too"));
  EXPECT_EQ(reports.size(), 1u);

  std::filesystem::create_directory(directory.file("missing"));
  EXPECT_TRUE(log.append("kept"));
  EXPECT_EQ(messagesOf(readFileBytes(path)), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace vexor::headless
