#include "sites/address_credentials.h"

#include <gtest/gtest.h>

#include "sites/password_protect.h"
#include "sites/site_address.h"
#include "sites/site_store.h"
#include "temp_directory.h"
#include "test_platform.h"
#include "watch/run_report.h"

namespace vexor {
namespace {

using testing::TempDirectory;
using testing::writeFileBytes;

struct AddressCase {
  Text address;
  Text without;  // the address withoutCredentials gives
  Text user, password;
  Text masked;
};

std::vector<AddressCase> addressCases() {
  return {
      {"http://example.com/admin.php", "http://example.com/admin.php", "", "", "http://example.com/admin.php"},
      {"http://gate@example.com/admin.php", "http://example.com/admin.php", "gate", "",
       "http://****@example.com/admin.php"},
      {"http://gate:secret@example.com/admin.php", "http://example.com/admin.php", "gate", "secret",
       "http://****@example.com/admin.php"},
      {"https://g%40te:p%40ss%3Aw%25rd@example.com:8443/admin.php?x=1", "https://example.com:8443/admin.php?x=1",
       "g@te", "p@ss:w%rd", "https://****@example.com:8443/admin.php?x=1"},
      // An "@" after the authority is no user info.
      {"http://example.com/u@v/admin.php?next=a@b#c@d", "http://example.com/u@v/admin.php?next=a@b#c@d", "", "",
       "http://example.com/u@v/admin.php?next=a@b#c@d"},
      {"http://gate:pw@example.com/u@v/admin.php?next=a@b", "http://example.com/u@v/admin.php?next=a@b", "gate",
       "pw", "http://****@example.com/u@v/admin.php?next=a@b"},
      {"http://gate:pw@example.com?x=a@b", "http://example.com?x=a@b", "gate", "pw", "http://****@example.com?x=a@b"},
      {"http://gate:pw@example.com", "http://example.com", "gate", "pw", "http://****@example.com"},
      // The last "@" of the authority ends the user info.
      {"http://a@b:c@d@example.com/", "http://example.com/", "a@b", "c@d", "http://****@example.com/"},
      {"http://gate:pw@[::1]:8080/admin.php", "http://[::1]:8080/admin.php", "gate", "pw",
       "http://****@[::1]:8080/admin.php"},
      {"http://[::1]:8080/admin.php", "http://[::1]:8080/admin.php", "", "", "http://[::1]:8080/admin.php"},
      {"http://gate:pw@127.0.0.1:8080/", "http://127.0.0.1:8080/", "gate", "pw", "http://****@127.0.0.1:8080/"},
      // Only a real scheme starts an authority.
      {"example.com/admin.php?u=http://gate:pw@x", "example.com/admin.php?u=http://gate:pw@x", "", "",
       "example.com/admin.php?u=http://gate:pw@x"},
      // Bad escapes stay as written; a zero byte never enters a text.
      {"http://u:%zz%00%4@example.com/", "http://example.com/", "u", "%zz%00%4", "http://****@example.com/"},
      // GBK user info, and a host whose character's second byte is "@".
      {GBK("http://用户:密码@example.com/"), "http://example.com/", GBK("用户"), GBK("密码"),
       "http://****@example.com/"},
      {GBK("http://gate:pw@丂.cn/admin.php"), GBK("http://丂.cn/admin.php"), "gate", "pw",
       GBK("http://****@丂.cn/admin.php")},
  };
}

class AddressCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override { setPasswordKeyPath(directory.file("password.key")); }
  void TearDown() override { setPasswordKeyPath({}); }
  TempDirectory directory;
};

TEST_F(AddressCredentialsTest, SplitsMasksAndSealsEachForm) {
  ASSERT_EQ(Text(GBK("丂")), "\x81@");  // the host case above means what it says
  for (const AddressCase& c : addressCases()) {
    SCOPED_TRACE(c.address);
    AddressCredentials credentials{"stale", "stale"};
    EXPECT_EQ(withoutCredentials(c.address, &credentials), c.without);
    EXPECT_EQ(credentials.user, c.user);
    EXPECT_EQ(credentials.password, c.password);
    EXPECT_EQ(maskedAddress(c.address), c.masked);
    EXPECT_TRUE(sameSiteAddress(c.address, c.without));

    const Text sealed = sealedAddress(c.address);
    EXPECT_EQ(unsealedAddress(sealed), c.address);
    EXPECT_TRUE(sameSiteAddress(sealed, c.address));
    if (!credentials.present()) {
      EXPECT_EQ(sealed, c.address);  // stored as before, byte for byte
      continue;
    }
    // Still an address with user info, on the same site, the clear text gone.
    AddressCredentials stored;
    EXPECT_EQ(withoutCredentials(sealed, &stored), c.without);
    const std::size_t userInfo = sealed.find("://") + 3;
    ASSERT_EQ(sealed.compare(userInfo, 13, "vexor-sealed:"), 0) << sealed;
    EXPECT_EQ(sealed.substr(userInfo + 13, sealed.size() - c.without.size() - 1 - 13)
                  .find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              Text::npos)
        << sealed;
    const Text clearUserInfo =
        c.address.substr(c.address.find("://") + 3, c.address.size() - c.without.size() - 1);
    EXPECT_EQ(sealed.find(clearUserInfo + "@"), Text::npos) << sealed;
    EXPECT_NE(sealedAddress(c.address), sealed);  // a fresh nonce each time
  }
}

// A seal that does not open here is neither sent as if it were the user and
// password nor dropped: it stays as stored, so saving the list keeps it for
// the user and machine it opens for.
TEST_F(AddressCredentialsTest, SealsThatDoNotOpenAreKeptAsStoredAndSendNothing) {
  const Text address = "http://gate:secret@example.com/admin.php";
  const Text sealed = sealedAddress(address);
  const auto marker = sealed.find("vexor-sealed:") + 13;
  Text damaged = sealed;
  damaged[marker + 5] = damaged[marker + 5] == 'A' ? 'B' : 'A';
  std::vector<Text> cases = {
      damaged,
      sealed.substr(0, marker + 10) + sealed.substr(sealed.find('@')),  // cut short
      "http://vexor-sealed:not+base64!@example.com/admin.php",
      "http://vexor-sealed:@example.com/admin.php",
  };
  // Another user's key (on Windows DPAPI is per user, with no key file to switch).
  if (!testing::onWindows) {
    setPasswordKeyPath(directory.file("another-user.key"));
    cases.push_back(sealed);
  }
  for (const Text& stored : cases) {
    SCOPED_TRACE(stored);
    const Text read = unsealedAddress(stored);
    EXPECT_EQ(read, stored);
    AddressCredentials gate{"stale", "stale"};
    EXPECT_EQ(withoutCredentials(read, &gate), "http://example.com/admin.php");
    EXPECT_TRUE(gate.sealedElsewhere);
    EXPECT_FALSE(gate.present());
    EXPECT_EQ(sealedAddress(read), stored);
    EXPECT_EQ(maskedAddress(read), "http://****@example.com/admin.php");
  }

  // Through the settings file: loaded and saved again, byte for byte.
  const std::string settings = directory.file("settings.ini");
  writeFileBytes(settings, "[CONFIG]\r\nsites=r|" + cases[0] + "|admin||0#0|0|0\r\n");
  SiteStore store(settings);
  store.loadSites();
  ASSERT_EQ(store.size(), 1);
  ASSERT_TRUE(store.saveSites()) << store.lastError();
  EXPECT_NE(testing::readFileBytes(settings).find("|" + cases[0] + "|"), std::string::npos);

  // Clear credentials, written by hand or by another version, are taken as they are.
  EXPECT_EQ(unsealedAddress(address), address);
  EXPECT_EQ(unsealedAddress("http://vexor-sealed@example.com/"), "http://vexor-sealed@example.com/");
}

TEST_F(AddressCredentialsTest, WithoutAKeyTheCredentialsAreLeftOutNotKeptClear) {
  if (testing::onWindows) GTEST_SKIP() << "Windows keeps no key file: DPAPI seals for the current user";
  writeFileBytes(directory.file("damaged.key"), "not a key");
  setPasswordKeyPath(directory.file("damaged.key"));
  EXPECT_EQ(sealedAddress("http://gate:secret@example.com/a.php"), "http://example.com/a.php");
}

TEST(ShownAddress, TheRunReportMasksTheGate) {
  SiteTable table(2);
  table[0].address = "http://gate:secret@example.com/admin.php";
  table[1].address = "http://example.com/other.php";
  const std::string json = reportJson(makeRunReport(table, {1, 2}, {}));
  EXPECT_NE(json.find("\"address\":\"http://****@example.com/admin.php\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"address\":\"http://example.com/other.php\""), std::string::npos) << json;
  EXPECT_EQ(json.find("secret"), std::string::npos) << json;
}

TEST(EditorAddress, MasksThePasswordAndKeepsItWhenLeftMasked) {
  const Text stored = "http://gate:p%40ss@example.com/admin.php";
  EXPECT_EQ(editorAddress(stored), "http://gate:****@example.com/admin.php");
  EXPECT_EQ(editorAddress("http://gate@example.com/admin.php"), "http://gate@example.com/admin.php");
  EXPECT_EQ(editorAddress("http://example.com/a@b"), "http://example.com/a@b");

  const struct {
    Text edited, stored, saved;
  } cases[] = {
      {editorAddress(stored), stored, stored},
      // A typed password replaces the stored one.
      {"http://gate:n3w@example.com/admin.php", stored, "http://gate:n3w@example.com/admin.php"},
      // A changed user or address keeps the password left masked.
      {"http://other:****@example.com/admin.php", stored, "http://other:p%40ss@example.com/admin.php"},
      {"https://gate:****@example.net/admin.php?x=1", stored, "https://gate:p%40ss@example.net/admin.php?x=1"},
      // Credentials taken out stay out.
      {"http://example.com/admin.php", stored, "http://example.com/admin.php"},
      // maskedAddress' form stands for the whole user info, and for none when there was none.
      {maskedAddress(stored), stored, stored},
      {"http://****@example.com/admin.php", "http://example.com/admin.php", "http://example.com/admin.php"},
      // With no password before, "****" as a password is what was typed.
      {"http://gate:****@example.com/", "http://gate@example.com/", "http://gate:****@example.com/"},
      {"http://gate:****@example.com/", "", "http://gate:****@example.com/"},
  };
  for (const auto& c : cases) EXPECT_EQ(addressAfterEdit(c.edited, c.stored), c.saved) << c.edited;
}

}  // namespace
}  // namespace vexor
