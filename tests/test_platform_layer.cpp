// The platform layer as the rest of the program uses it, on whichever system
// the tests run: folders named in Chinese, atomic saves, the program's own
// folder, the environment, and password fields that were tampered with.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "sites/password_protect.h"
#include "sites/site_store.h"
#include "temp_directory.h"
#include "test_platform.h"

namespace vexor {
namespace {

using testing::TempDirectory;

// "站点 设置" in UTF-8, as paths are inside the program.
const std::string chineseFolder = "\xE7\xAB\x99\xE7\x82\xB9 \xE8\xAE\xBE\xE7\xBD\xAE";

class PlatformLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { setPasswordKeyPath(directory.file("keys/password.key")); }
  void TearDown() override { setPasswordKeyPath({}); }
  TempDirectory directory;
};

TEST_F(PlatformLayerTest, SettingsSaveAndLoadInAFolderNamedInChinese) {
  const std::string folder = directory.file(chineseFolder + "/" + chineseFolder);
  std::string error;
  ASSERT_TRUE(makeDirectories(folder, &error)) << error;
  const std::string path = folder + "/" + settingsFileName;

  SiteStore store(path);
  store.setTable({{GBK("演示站"), "http://a.test/admin.php", "admin", GBK("密码"), 1, 5, "0#0"}});
  ASSERT_TRUE(store.saveSites()) << store.lastError();
  EXPECT_TRUE(std::filesystem::exists(fsPath(path)));

  SiteStore reader(path);
  reader.loadSites();
  ASSERT_EQ(reader.size(), 1);
  EXPECT_EQ(reader.site(1)->remark, GBK("演示站"));
  EXPECT_EQ(reader.site(1)->password, GBK("密码"));

  // A save that fails names the folder in GBK, readable in the log.
  SiteStore nowhere(folder + "/missing/" + settingsFileName);
  nowhere.setTable(store.table());
  EXPECT_FALSE(nowhere.saveSites());
  EXPECT_NE(nowhere.lastError().find(GBK("站点 设置")), Text::npos) << nowhere.lastError();
}

// A file for a shared folder: a fresh name each time that no one can guess,
// readable by its owner alone, in a folder named in Chinese too.
TEST_F(PlatformLayerTest, APrivateFileGetsANameOfItsOwn) {
  const std::string folder = directory.file(chineseFolder);
  std::string reason;
  ASSERT_TRUE(makeDirectories(folder, &reason)) << reason;
  const std::string first = writeNewPrivateFile(folder, "vexor-code-", ".png", "picture one", reason);
  const std::string second = writeNewPrivateFile(folder, "vexor-code-", ".png", "picture two", reason);
  ASSERT_FALSE(first.empty()) << reason;
  ASSERT_FALSE(second.empty()) << reason;
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    const std::string name = utf8Path(fsPath(path).filename());
    EXPECT_TRUE(name.starts_with("vexor-code-") && name.ends_with(".png")) << name;
    EXPECT_GT(name.size(), std::string("vexor-code-.png").size() + 5) << name;
    EXPECT_TRUE(std::filesystem::equivalent(fsPath(path).parent_path(), fsPath(folder)));
    if (newFilesAreOwnerOnly()) {
      EXPECT_EQ(std::filesystem::status(fsPath(path)).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
  }
  std::string content;
  ASSERT_TRUE(readWholeFile(first, content));
  EXPECT_EQ(content, "picture one");
  EXPECT_TRUE(writeNewPrivateFile(folder + "/missing", "vexor-code-", ".png", "x", reason).empty());
  EXPECT_FALSE(reason.empty());
}

TEST_F(PlatformLayerTest, ReplaceFileLeavesTheOldOrTheNewFile) {
  const std::string path = directory.file(chineseFolder + ".ini");
  const std::string temporary = path + ".tmp-test";
  std::string reason, content;
  ASSERT_TRUE(replaceFile(path, temporary, "old", reason)) << reason;
  ASSERT_TRUE(replaceFile(path, temporary, "new", reason)) << reason;
  ASSERT_TRUE(readWholeFile(path, content));
  EXPECT_EQ(content, "new");
  EXPECT_FALSE(std::filesystem::exists(fsPath(temporary)));

  // A temporary that cannot be written leaves the file alone and says why.
  EXPECT_FALSE(replaceFile(path, directory.file("missing/file.tmp"), "lost", reason));
  EXPECT_FALSE(reason.empty());
  ASSERT_TRUE(readWholeFile(path, content));
  EXPECT_EQ(content, "new");
  EXPECT_FALSE(readWholeFile(directory.file("missing.ini"), content));
}

TEST_F(PlatformLayerTest, FoldersAndTheProgramsOwnPlace) {
  EXPECT_TRUE(isWritableDirectory(directory.path()));
  EXPECT_FALSE(isWritableDirectory(directory.file("missing")));

  const std::string program = std::string("test_platform_layer") + (testing::onWindows ? ".exe" : "");
  EXPECT_TRUE(std::filesystem::exists(fsPath(programDirectory()) / program)) << programDirectory();

  // Linux looks here first; Windows asks the system for the roaming AppData.
  const std::string savedXdg = environmentVariable("XDG_CONFIG_HOME");
  testing::setEnvironment("XDG_CONFIG_HOME", directory.path());
  std::string error;
  const std::string config = userConfigDirectory(&error);
  if (savedXdg.empty())
    testing::unsetEnvironment("XDG_CONFIG_HOME");
  else
    testing::setEnvironment("XDG_CONFIG_HOME", savedXdg);
  ASSERT_FALSE(config.empty()) << error;
  EXPECT_TRUE(std::filesystem::is_directory(fsPath(config)));
  EXPECT_EQ(asciiLower(utf8Path(fsPath(config).filename())), "vexor");
}

TEST_F(PlatformLayerTest, EnvironmentAndProcesses) {
  testing::setEnvironment("VEXOR_PLATFORM_TEST", "value");
  EXPECT_EQ(environmentVariable("VEXOR_PLATFORM_TEST"), "value");
  testing::unsetEnvironment("VEXOR_PLATFORM_TEST");
  EXPECT_EQ(environmentVariable("VEXOR_PLATFORM_TEST"), "");

  EXPECT_GT(currentProcessId(), 0);
  EXPECT_TRUE(processExists(currentProcessId()));
}

// Whatever seals the field (secretbox or DPAPI), a field changed by hand or
// by a damaged disk is taken as the password itself, never as garbage.
TEST_F(PlatformLayerTest, TamperedPasswordFieldIsThePasswordItself) {
  const Text stored = protectPassword(GBK("管理员密码"));
  ASSERT_FALSE(stored.empty());
  ASSERT_EQ(unprotectPassword(stored), GBK("管理员密码"));

  std::string sealed(stored.size(), '\0');
  std::size_t size = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(sealed.data()), sealed.size(),
                              stored.data(), stored.size(), nullptr, &size, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  sealed.resize(size);
  // The start, the last bytes of the sealed text, the end.
  for (const std::size_t at : {std::size_t{0}, size - 25, size - 1}) {
    std::string changed = sealed;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    std::string field(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(field.data(), field.size(), reinterpret_cast<const unsigned char*>(changed.data()),
                      size, sodium_base64_VARIANT_ORIGINAL);
    field.resize(field.find('\0'));
    EXPECT_EQ(unprotectPassword(field), field) << "byte " << at;
  }
}

}  // namespace
}  // namespace vexor
