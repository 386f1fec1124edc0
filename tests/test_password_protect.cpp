/*
 * Checks how passwords are sealed into storable fields and opened again, and how the key behind
 * them is created, reused, refused when damaged and shared between racing threads or processes.
 * The fixture points the process-wide key path into a temporary directory, and the first call that
 * needs a key makes the file there. Setting the path again also drops the key held in memory,
 * which is how a test imitates a later process or switches keys. Because a field that cannot be
 * opened comes back unchanged, a wrong key shows up as a mismatched password, not as an error.
 */
#include "sites/password_protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "forked_child.h"
#include "temp_directory.h"
#include "test_platform.h"

namespace vexor {
namespace {

using testing::readFileBytes;
using testing::TempDirectory;
using testing::writeFileBytes;

constexpr const char* noKeyFile = "Windows keeps no key file: DPAPI seals for the current user";

// GoogleTest builds a new fixture object for each test, so each gets its own directory and starts
// without a key file. The key path outlives the object, so TearDown has to reset it; an empty path
// selects the default location.
class PasswordProtectTest : public ::testing::Test {
 protected:
  void SetUp() override { setPasswordKeyPath(keyPath()); }
  void TearDown() override { setPasswordKeyPath({}); }
  std::string keyPath() const { return directory.file("keys/password.key"); }

  TempDirectory directory;
};

TEST_F(PasswordProtectTest, RoundTripsAndNeverStoresTheClearText) {
  // The samples cover plain ASCII, multibyte GBK text, a password that itself contains separator
  // characters, and a long one of 200 bytes.
  for (const Text& password : {Text("hunter2"), GBK("管理员密码"), Text("a|b$$c#d"), Text(200, 'x')}) {
    const Text stored = protectPassword(password);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.find(password), Text::npos);
    EXPECT_EQ(stored.find_first_of("|$\r\n"), Text::npos) << stored;
    EXPECT_EQ(unprotectPassword(stored), password);
    // A fresh nonce each time: equal passwords do not give equal fields.
    EXPECT_NE(protectPassword(password), stored);
  }
  // An empty password is not sealed: it stays empty in both directions.
  EXPECT_EQ(protectPassword(""), "");
  EXPECT_EQ(unprotectPassword(""), "");
}

TEST_F(PasswordProtectTest, KeyIsMadeOnFirstUseAsAPrivateFile) {
  if (testing::onWindows) GTEST_SKIP() << noKeyFile;
  ASSERT_FALSE(std::filesystem::exists(keyPath()));
  Text error;
  ASSERT_TRUE(passwordKeyReady(&error)) << error;
  struct stat info {};
  ASSERT_EQ(stat(keyPath().c_str(), &info), 0);
  // The mask drops the file type bits from st_mode, leaving only permissions: read and write for
  // the owner, nothing for others.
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
  if (testing::onWindows) GTEST_SKIP() << noKeyFile;
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  // Copied before the variable is changed, since the pointer from getenv may not survive a later
  // change to the environment.
  const std::string saved = previous ? previous : "";
  testing::setEnvironment("XDG_CONFIG_HOME", directory.path());
  setPasswordKeyPath({});
  const bool ready = passwordKeyReady();
  // Restored before the assertions, because a failing ASSERT_TRUE returns at once and would leave
  // later tests with the altered variable.
  if (previous) testing::setEnvironment("XDG_CONFIG_HOME", saved);
  else testing::unsetEnvironment("XDG_CONFIG_HOME");
  ASSERT_TRUE(ready);
  EXPECT_EQ(readFileBytes(directory.file("vexor/password.key")).size(), 32u);
}

TEST_F(PasswordProtectTest, FieldsThatDoNotDecryptAreThePasswordItself) {
  const Text otherKeysField = protectPassword("elsewhere");
  setPasswordKeyPath(directory.file("other.key"));
  std::vector<Text> cases = {
      "hunter2",                  // not Base64
      "aGVsbG8=",                 // Base64, but too short to be a sealed box
      "!!!!",                     // not Base64 at all
      otherKeysField.substr(4),   // damaged
  };
  // With DPAPI the key path plays no part in sealing, so on Windows this field would still open.
  if (!testing::onWindows) cases.push_back(otherKeysField);  // sealed with another key file's key
  for (const Text& field : cases) EXPECT_EQ(unprotectPassword(field), field) << field;
}

TEST_F(PasswordProtectTest, DamagedKeyFileIsReportedAndNeverReplaced) {
  if (testing::onWindows) GTEST_SKIP() << noKeyFile;
  std::filesystem::create_directories(directory.file("keys"));
  writeFileBytes(keyPath(), "short");
  Text error;
  EXPECT_FALSE(passwordKeyReady(&error));
  EXPECT_NE(error.find("password.key"), Text::npos);
  // Without a key nothing is written rather than the clear text.
  EXPECT_EQ(protectPassword("secret"), "");
  // The bad file must survive untouched: overwriting it with a new key would make fields sealed
  // under the old one impossible to open.
  EXPECT_EQ(readFileBytes(keyPath()), "short");
}

TEST_F(PasswordProtectTest, ThreadsOnFirstUseShareOneKey) {
  // Sized up front so that each thread writes only its own element and nothing reallocates; no
  // lock is needed.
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
  if (!testing::canFork) GTEST_SKIP() << testing::noForkReason;
  constexpr int processCount = 6;
  std::vector<std::unique_ptr<testing::ForkedChild>> children;
  for (int i = 0; i < processCount; ++i) {
    // A child's memory is separate from the parent's, so its field travels back through a file.
    // The parent must not use a key before forking, or the children would inherit it and there
    // would be no race.
    children.push_back(std::make_unique<testing::ForkedChild>([this, i] {
      writeFileBytes(directory.file("field" + std::to_string(i)), protectPassword("from child " + std::to_string(i)));
    }));
    ASSERT_TRUE(children.back()->started());
  }
  for (auto& child : children) child->waitForEnd();
  // Makes the parent load the key from disk. If child 3 had sealed with a key that lost the race,
  // field3 would come back still sealed instead of as "from child 3".
  setPasswordKeyPath(keyPath());
  for (int i = 0; i < processCount; ++i) {
    const Text field = readFileBytes(directory.file("field" + std::to_string(i)));
    EXPECT_EQ(unprotectPassword(field), "from child " + std::to_string(i)) << field;
  }
}

}  // namespace
}  // namespace vexor
