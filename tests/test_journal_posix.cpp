// The runner's journal on Linux, in its native protocol: each field's name,
// its length and its bytes, a message's line breaks kept; entries reach the
// socket, and the journal is taken only when standard output is a journal
// stream.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "app/headless/journal.h"
#include "temp_directory.h"

namespace vexor::headless {

namespace {

// The fields of one entry in the binary form.
std::map<std::string, std::string> fieldsOf(const std::string& entry) {
  std::map<std::string, std::string> fields;
  std::size_t at = 0;
  while (at < entry.size()) {
    const std::size_t nameEnd = entry.find('\n', at);
    if (nameEnd == std::string::npos || nameEnd + 9 > entry.size()) break;
    const std::string name = entry.substr(at, nameEnd - at);
    std::uint64_t size = 0;
    for (int byte = 7; byte >= 0; --byte) size = size << 8 | static_cast<unsigned char>(entry[nameEnd + 1 + byte]);
    fields[name] = entry.substr(nameEnd + 9, size);
    at = nameEnd + 9 + size;
    EXPECT_EQ(entry[at], '\n') << name;
    ++at;
  }
  EXPECT_EQ(at, entry.size());
  return fields;
}

TEST(Journal, AnEntryCarriesTheMessageItsSiteAndWhoSentIt) {
  const auto fields =
      fieldsOf(journalEntry("05/09 12:00 第一行\n第二行", {{"SITE", "http://a/admin.php"}, {"SITE_ACCOUNT", "admin"}}));
  EXPECT_EQ(fields, (std::map<std::string, std::string>{{"MESSAGE", "05/09 12:00 第一行\n第二行"},
                                                        {"SITE", "http://a/admin.php"},
                                                        {"SITE_ACCOUNT", "admin"},
                                                        {"PRIORITY", "6"},
                                                        {"SYSLOG_IDENTIFIER", "vexor-run"}}));
}


TEST(Journal, EntriesReachTheSocketAndOnlyAJournalStreamIsTaken) {
  testing::TempDirectory directory;
  const std::string path = directory.file("journal.socket");
  const int receiving = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(receiving, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(bind(receiving, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const auto journal = Journal::at(path);
  ASSERT_TRUE(journal);
  ASSERT_TRUE(journal->send("05/09 12:00 正在采集【站A】资源站...", {{"SITE", "http://a/admin.php"}}));
  char buffer[4096];
  const ssize_t got = recv(receiving, buffer, sizeof buffer, 0);
  ASSERT_GT(got, 0);
  const auto fields = fieldsOf(std::string(buffer, std::size_t(got)));
  EXPECT_EQ(fields.at("MESSAGE"), "05/09 12:00 正在采集【站A】资源站...");
  EXPECT_EQ(fields.at("SITE"), "http://a/admin.php");
  close(receiving);

  EXPECT_FALSE(Journal::at(directory.file("no-such.socket")));
  // Standard output here is no journal stream, whatever the variable says.
  unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(Journal::ifStandardOutputIsJournal());
  setenv("JOURNAL_STREAM", "1:2", 1);
  EXPECT_FALSE(Journal::ifStandardOutputIsJournal());
  unsetenv("JOURNAL_STREAM");
}

}  // namespace
}  // namespace vexor::headless
