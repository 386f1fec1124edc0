#include "sites/password_protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "temp_directory.h"

namespace vexor {
namespace {

using testing::readFileBytes;
using testing::TempDirectory;
using testing::writeFileBytes;

class PasswordProtectTest : public ::testing::Test {
 protected:
  void SetUp() override { setPasswordKeyPath(keyPath()); }
  void TearDown() override { setPasswordKeyPath({}); }
  std::string keyPath() const { return directory.file("keys/password.key"); }

  TempDirectory directory;
};

TEST_F(PasswordProtectTest, RoundTripsAndNeverStoresTheClearText) {
  for (const Text& password : {Text("hunter2"), GBK("管理员密码"), Text("a|b$$c#d"), Text(200, 'x')}) {
    const Text stored = protectPassword(password);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.find(password), Text::npos);
    EXPECT_EQ(stored.find_first_of("|$\r\n"), Text::npos) << stored;
    EXPECT_EQ(unprotectPassword(stored), password);
    // A fresh nonce each time: equal passwords do not give equal fields.
    EXPECT_NE(protectPassword(password), stored);
  }
  EXPECT_EQ(protectPassword(""), "");
  EXPECT_EQ(unprotectPassword(""), "");
}

TEST_F(PasswordProtectTest, KeyIsMadeOnFirstUseAsAPrivateFile) {
  ASSERT_FALSE(std::filesystem::exists(keyPath()));
  Text error;
  ASSERT_TRUE(passwordKeyReady(&error)) << error;
  struct stat info {};
  ASSERT_EQ(stat(keyPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  ASSERT_EQ(stat(directory.file("keys").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(PasswordProtectTest, KeyOnDiskIsReusedByALaterProcess) {
  const Text stored = protectPassword("secret");
  setPasswordKeyPath(keyPath());  // forget the key held in memory
  EXPECT_EQ(unprotectPassword(stored), "secret");
}

TEST_F(PasswordProtectTest, DefaultKeyLivesInTheUsersConfigDirectory) {
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = previous ? previous : "";
  setenv("XDG_CONFIG_HOME", directory.path().c_str(), 1);
  setPasswordKeyPath({});
  const bool ready = passwordKeyReady();
  if (previous) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(ready);
  EXPECT_EQ(readFileBytes(directory.file("vexor/password.key")).size(), 32u);
}

TEST_F(PasswordProtectTest, FieldsThatDoNotDecryptAreThePasswordItself) {
  const Text otherKeysField = protectPassword("elsewhere");
  setPasswordKeyPath(directory.file("other.key"));
  const Text cases[] = {
      "hunter2",                  // not Base64
      "aGVsbG8=",                 // Base64, but too short to be a sealed box
      "!!!!",                     // not Base64 at all
      otherKeysField,             // sealed with another key
      otherKeysField.substr(4),   // damaged
  };
  for (const Text& field : cases) EXPECT_EQ(unprotectPassword(field), field) << field;
}

TEST_F(PasswordProtectTest, DamagedKeyFileIsReportedAndNeverReplaced) {
  std::filesystem::create_directories(directory.file("keys"));
  writeFileBytes(keyPath(), "short");
  Text error;
  EXPECT_FALSE(passwordKeyReady(&error));
  EXPECT_NE(error.find("password.key"), Text::npos);
  // Without a key nothing is written rather than the clear text.
  EXPECT_EQ(protectPassword("secret"), "");
  EXPECT_EQ(readFileBytes(keyPath()), "short");
}

TEST_F(PasswordProtectTest, ThreadsOnFirstUseShareOneKey) {
  std::vector<Text> fields(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < fields.size(); ++i)
    threads.emplace_back([&fields, i] { fields[i] = protectPassword("p" + std::to_string(i)); });
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < fields.size(); ++i)
    EXPECT_EQ(unprotectPassword(fields[i]), "p" + std::to_string(i));
}

// Several processes starting at once must agree on one key: each seals a
// password with whatever key it found or made, and all must open with the
// key left on disk.
TEST_F(PasswordProtectTest, ProcessesRacingOnFirstUseShareOneKey) {
  constexpr int processCount = 6;
  int pipes[processCount][2];
  for (int i = 0; i < processCount; ++i) {
    ASSERT_EQ(pipe(pipes[i]), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const Text field = protectPassword("from child " + std::to_string(i));
      const bool ok = write(pipes[i][1], field.data(), field.size()) == static_cast<ssize_t>(field.size());
      _exit(ok ? 0 : 1);
    }
    close(pipes[i][1]);
  }
  setPasswordKeyPath(keyPath());
  for (int i = 0; i < processCount; ++i) {
    Text field;
    char buffer[256];
    for (ssize_t got; (got = read(pipes[i][0], buffer, sizeof buffer)) > 0;) field.append(buffer, got);
    close(pipes[i][0]);
    int status = 0;
    wait(&status);
    EXPECT_EQ(unprotectPassword(field), "from child " + std::to_string(i)) << field;
  }
}

}  // namespace
}  // namespace vexor
