#include "sites/site_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "sites/password_protect.h"
#include "forked_child.h"
#include "temp_directory.h"
#include "test_platform.h"

namespace vexor {

bool operator==(const SiteRecord& a, const SiteRecord& b) {
  return a.remark == b.remark && a.address == b.address && a.account == b.account &&
         a.password == b.password && a.timerEnabled == b.timerEnabled &&
         a.timerMinutes == b.timerMinutes && a.sources == b.sources;
}
void PrintTo(const SiteRecord& r, std::ostream* os) {
  *os << "{" << r.remark << "|" << r.address << "|" << r.account << "|" << r.password << "|"
      << r.sources << "|" << r.timerEnabled << "|" << r.timerMinutes << "}";
}

namespace {

using testing::readFileBytes;
using testing::TempDirectory;
using testing::writeFileBytes;

SiteRecord makeSite(const Text& remark, const Text& password = "pw", int minutes = 10) {
  return SiteRecord{remark, "http://" + remark + ".test/admin.php", "admin", password, 1, minutes, "0#0$3#2"};
}

SiteTable makeTable(int count, const Text& prefix) {
  SiteTable table;
  for (int i = 1; i <= count; ++i)
    table.push_back(makeSite(prefix + GBK("站点") + std::to_string(i), "pass-" + std::to_string(i)));
  return table;
}

class SiteStoreTest : public ::testing::Test {
 protected:
  SiteStoreTest() : store(directory.file(settingsFileName)) {
    setPasswordKeyPath(directory.file("password.key"));
    store.setReloadListener([this](const SiteTable& table, const std::vector<bool>& rows) {
      ++reloads;
      shown = table;
      hasRow = rows;
      // The listener may read the store back: it is called without the lock.
      EXPECT_EQ(store.size(), static_cast<int>(table.size()));
    });
  }
  ~SiteStoreTest() override { setPasswordKeyPath({}); }

  void writeSettings(const std::string& content) { writeFileBytes(store.path(), content); }
  void writeSites(const Text& value) { writeSettings("[CONFIG]\r\nsites=" + value + "\r\n"); }
  // The value of sites= as the store wrote it.
  Text storedValue() const {
    const std::string file = readFileBytes(store.path());
    const std::string head = "[CONFIG]\r\nsites=";
    EXPECT_EQ(file.rfind(head, 0), 0u);
    EXPECT_TRUE(file.ends_with("\r\n"));
    return file.substr(head.size(), file.size() - head.size() - 2);
  }

  TempDirectory directory;
  SiteStore store;
  int reloads = 0;
  SiteTable shown;
  std::vector<bool> hasRow;
};

TEST_F(SiteStoreTest, NoListLeavesTheTableButEmptiesTheView) {
  const SiteTable previous = makeTable(2, "old");
  const std::string cases[] = {
      "",                                         // no file at all
      "[CONFIG]\r\nother=1\r\n",                  // no key
      "[OTHER]\r\nsites=a|b|c|d||0|10\r\n",       // key in another section
      "[CONFIG]\r\nsites=\r\n",                   // empty value
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    std::filesystem::remove(store.path());
    if (!content.empty()) writeSettings(content);
    store.setTable(previous);
    reloads = 0;
    store.loadSites();
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(store.table(), previous);
    EXPECT_EQ(hasRow, std::vector<bool>(2, false));
  }
}

TEST_F(SiteStoreTest, LoadsTheStoredForms) {
  const SiteRecord blank;
  const struct {
    Text value;
    SiteTable table;
    std::vector<bool> rows;
  } cases[] = {
      {"a|b|c|d||0|10", {{"a", "b", "c", "d", 0, 10, ""}}, {true}},
      {"a|b|c|d||1|10", {{"a", "b", "c", "d", 1, 10, ""}}, {true}},
      {"a|b|c|d|0#0$3#2|1|5$$$$e|f|g|h||0|0",
       {{"a", "b", "c", "d", 1, 5, "0#0$3#2"}, blank, {"e", "f", "g", "h", 0, 0, ""}},
       {true, false, true}},
      {"a|b|c|d||0|10$$", {{"a", "b", "c", "d", 0, 10, ""}}, {true}},
      // Cut or hand-edited pieces load with the fields they have.
      {"a|b", {{"a", "b", "", "", 0, 0, ""}}, {true}},
      {"only$$a|b|c|d|1#2|1", {{"only", "", "", "", 0, 0, ""}, {"a", "b", "c", "d", 1, 0, "1#2"}}, {true, true}},
      // A "|" byte inside a two-byte character is no separator.
      {"\x81\x7C|b|c|d||0|1", {{"\x81\x7C", "b", "c", "d", 0, 1, ""}}, {true}},
      {GBK("影视站|http://v.test|管理|口令||0|x"), {{GBK("影视站"), "http://v.test", GBK("管理"), GBK("口令"), 0, 0, ""}}, {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    writeSites(c.value);
    store.loadSites();
    EXPECT_EQ(store.table(), c.table);
    EXPECT_EQ(shown, c.table);
    EXPECT_EQ(hasRow, c.rows);
  }
}

// The sites both programs count: the entries with a row, as last shown.
TEST_F(SiteStoreTest, ListedSitesAreTheEntriesTheListShows) {
  const SiteRecord a{"a", "b", "c", "d", 0, 10, ""}, e{"e", "f", "g", "h", 0, 0, ""};
  writeSites("a|b|c|d||0|10$$$$e|f|g|h||0|0");
  store.loadSites();
  ASSERT_EQ(store.table().size(), 3u);
  EXPECT_EQ(store.listedSites(), (SiteTable{a, e}));
  // A file without a list keeps the table and shows no rows: no sites.
  writeSettings("[CONFIG]\r\nother=1\r\n");
  store.loadSites();
  EXPECT_EQ(store.listedSites(), SiteTable{});
  // A table set for a save counts before the save shows it.
  store.setTable({a, e, a});
  EXPECT_EQ(store.listedSites().size(), 3u);
}

TEST_F(SiteStoreTest, FindsTheValueInAnyReasonableIniFile) {
  const std::string cases[] = {
      "[CONFIG]\nsites=r|a|c|p||0|10\n",
      "\xEF\xBB\xBF; comment\r\n[Other]\r\nsites=wrong\r\n[config]\r\nkey=1\r\n sites = r|a|c|p||0|10\r\n[Next]\r\nsites=wrong\r\n",
      "[CONFIG]\r\nsites=r|a|c|p||0|10",  // no line end at all
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    writeSettings(content);
    store.loadSites();
    ASSERT_EQ(store.size(), 1);
    EXPECT_EQ(store.site(1)->remark, "r");
    EXPECT_EQ(store.site(1)->timerMinutes, 10);
  }
}

TEST_F(SiteStoreTest, SaveWritesTheWholeFileAndReloads) {
  store.setTable({});
  ASSERT_TRUE(store.saveSites()) << store.lastError();
  EXPECT_EQ(readFileBytes(store.path()), "[CONFIG]\r\nsites=\r\n");
  EXPECT_EQ(reloads, 1);
  EXPECT_TRUE(shown.empty());

  store.setTable({SiteRecord{}, makeSite("x")});
  ASSERT_TRUE(store.saveSites()) << store.lastError();
  const Text stored = storedValue();
  EXPECT_EQ(stored.rfind("|||||0|0$$x|http://x.test/admin.php|admin|", 0), 0u) << stored;
  EXPECT_TRUE(stored.ends_with("|0#0$3#2|1|10")) << stored;
  // The blank entry now has a row of empty cells.
  EXPECT_EQ(hasRow, (std::vector<bool>{true, true}));
  EXPECT_EQ(store.table(), (SiteTable{SiteRecord{}, makeSite("x")}));
}

TEST_F(SiteStoreTest, LoadThenSaveKeepsEverythingButPasswordFields) {
  const Text original = GBK("主站|http://a.test/admin.php|admin|clear-pw|0#0$3#2|1|30$$") +
                        GBK("备用|http://b.test/x.php|root||1#1|0|10");
  writeSites(original);
  store.loadSites();
  ASSERT_TRUE(store.saveSites()) << store.lastError();

  const Text stored = storedValue();
  EXPECT_EQ(stored.find("clear-pw"), Text::npos);
  const std::vector<Text> before = splitText(original, "$$");
  const std::vector<Text> after = splitText(stored, "$$");
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    std::vector<Text> expected = splitText(before[i], "|"), actual = splitText(after[i], "|");
    ASSERT_EQ(actual.size(), 7u);
    expected[3] = actual[3] = "";
    EXPECT_EQ(actual, expected);
  }
  EXPECT_EQ(store.site(1)->password, "clear-pw");
  EXPECT_EQ(store.site(2)->password, "");
}

TEST_F(SiteStoreTest, PasswordsNeverReachTheFileInClear) {
  SiteTable table = makeTable(3, "p");
  table[0].password = "Tr0ub4dor&3";
  table[1].password = GBK("中文密码");
  table[2].password = "a|b$$c";  // safe in a password: it is stored as Base64
  store.setTable(table);
  ASSERT_TRUE(store.saveSites()) << store.lastError();
  const std::string file = readFileBytes(store.path());
  for (const SiteRecord& site : table) EXPECT_EQ(file.find(site.password), std::string::npos);
  store.setTable({});
  store.loadSites();
  EXPECT_EQ(store.table(), table);
}

TEST_F(SiteStoreTest, GatePasswordsInAddressesNeverReachTheFileInClear) {
  SiteTable table = makeTable(2, "g");
  table[0].address = "http://gate:Tr0ub4dor%263@g1.test/admin.php";
  table[0].password = "";  // the gate alone needs the key
  table[1].password = "";
  store.setTable(table);
  ASSERT_TRUE(store.saveSites()) << store.lastError();
  const std::string file = readFileBytes(store.path());
  EXPECT_EQ(file.find("Tr0ub4dor"), std::string::npos) << file;
  EXPECT_EQ(file.find("gate"), std::string::npos) << file;
  EXPECT_NE(file.find("|http://vexor-sealed:"), std::string::npos) << file;
  EXPECT_NE(file.find("|" + table[1].address + "|"), std::string::npos) << file;
  SiteStore reader(store.path());
  reader.loadSites();
  EXPECT_EQ(reader.table(), table);
}

TEST_F(SiteStoreTest, GatePasswordWithoutAKeyKeepsTheOldFile) {
  if (testing::onWindows) GTEST_SKIP() << "Windows keeps no key file: DPAPI seals for the current user";
  writeSites("a|b|c|||0|10");
  writeFileBytes(directory.file("damaged.key"), "not a key");
  setPasswordKeyPath(directory.file("damaged.key"));
  SiteTable table = makeTable(1, "new");
  table[0].password = "";
  table[0].address = "http://gate:secret@new.test/admin.php";
  store.setTable(table);
  EXPECT_FALSE(store.saveSites());
  EXPECT_NE(store.lastError().find("damaged.key"), Text::npos) << store.lastError();
  EXPECT_EQ(storedValue(), "a|b|c|||0|10");
}

TEST_F(SiteStoreTest, LongListsSurviveWhole) {
  const SiteTable table = makeTable(100, "long-remark-for-a-long-list-");
  store.setTable(table);
  ASSERT_TRUE(store.saveSites()) << store.lastError();
  EXPECT_GT(std::filesystem::file_size(store.path()), 10'239u);
  SiteStore reader(store.path());
  reader.loadSites();
  EXPECT_EQ(reader.table(), table);
}

TEST_F(SiteStoreTest, FailedSaveKeepsTheTableAndSaysWhy) {
  writeFileBytes(directory.file("not-a-directory"), "x");
  SiteStore broken(directory.file("not-a-directory/") + settingsFileName);
  SiteTable seen;
  broken.setReloadListener([&seen](const SiteTable& table, const std::vector<bool>&) { seen = table; });
  const SiteTable table = makeTable(2, "kept");
  broken.setTable(table);

  EXPECT_FALSE(broken.saveSites());
  EXPECT_EQ(broken.table(), table);
  EXPECT_EQ(seen, table);
  EXPECT_NE(broken.lastError().find(GBK("未能保存")), Text::npos);
  EXPECT_NE(broken.lastError().find("not-a-directory/rROPvn28M.ini"), Text::npos) << broken.lastError();
  if (!testing::onWindows) {  // Windows words the reason its own way
    EXPECT_NE(broken.lastError().find("Not a directory"), Text::npos) << broken.lastError();
  }
}

TEST_F(SiteStoreTest, SaveWithoutAPasswordKeyKeepsTheOldFile) {
  if (testing::onWindows) GTEST_SKIP() << "Windows keeps no key file: DPAPI seals for the current user";
  writeSites("a|b|c|d||0|10");
  writeFileBytes(directory.file("damaged.key"), "not a key");
  setPasswordKeyPath(directory.file("damaged.key"));
  store.setTable(makeTable(1, "new"));
  EXPECT_FALSE(store.saveSites());
  EXPECT_NE(store.lastError().find("damaged.key"), Text::npos) << store.lastError();
  EXPECT_EQ(storedValue(), "a|b|c|d||0|10");
  EXPECT_EQ(store.table(), makeTable(1, "new"));
}

// A save killed at any moment leaves a file that loads to the old list or
// the new one, never a mixture or nothing.
TEST_F(SiteStoreTest, KilledSaveLeavesTheOldOrTheNewList) {
  if (!testing::canFork) GTEST_SKIP() << testing::noForkReason;
  const SiteTable listA = makeTable(40, "A"), listB = makeTable(60, "B");
  store.setTable(listA);
  ASSERT_TRUE(store.saveSites());  // makes the key too, before any child needs it

  std::mt19937 random(12345);
  for (int round = 0; round < 30; ++round) {
    testing::ForkedChild child([&] {
      SiteStore saver(store.path());
      for (int i = 0;; ++i) {
        saver.setTable(i % 2 ? listA : listB);
        saver.saveSites();
      }
    });
    ASSERT_TRUE(child.started());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    child.killHard();

    SiteStore reader(store.path());
    reader.loadSites();
    const SiteTable loaded = reader.table();
    EXPECT_TRUE(loaded == listA || loaded == listB) << "round " << round << ": " << loaded.size() << " sites";
  }
}

TEST_F(SiteStoreTest, SaveRemovesTemporariesOfKilledSavesOnly) {
  if (!testing::canFork) GTEST_SKIP() << testing::noForkReason;
  const long gone = testing::endedProcessId();
  const std::string abandoned = store.path() + ".tmp-" + std::to_string(gone);
  const std::string inProgress = store.path() + ".tmp-" + std::to_string(testing::parentProcessId());
  const std::string unrelated = directory.file("other.ini.tmp-" + std::to_string(gone));
  for (const std::string& file : {abandoned, inProgress, unrelated}) writeFileBytes(file, "x");

  store.setTable(makeTable(2, "T"));
  ASSERT_TRUE(store.saveSites());
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(inProgress));  // a live saver may still rename it
  EXPECT_TRUE(std::filesystem::exists(unrelated));
}

TEST_F(SiteStoreTest, WorkersReadWholeRecordsWhileTheListIsSaved) {
  const SiteTable small = makeTable(2, "s"), large = makeTable(30, "l");
  store.setTable(small);
  std::atomic<bool> stop = false;
  std::atomic<int> torn = 0;
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&] {
      while (!stop) {
        for (int index = 1; index <= 31; ++index) {
          const std::optional<SiteRecord> site = store.site(index);
          if (!site) continue;
          const bool fromSmall = index <= 2 && *site == small[index - 1];
          const bool fromLarge = index <= 30 && *site == large[index - 1];
          if (!fromSmall && !fromLarge) ++torn;
        }
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    store.setTable(i % 2 ? small : large);
    EXPECT_TRUE(store.saveSites()) << store.lastError();
  }
  stop = true;
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(torn, 0);
  EXPECT_FALSE(store.site(0));
}

// Restores an environment variable when the test ends.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    const char* value = std::getenv(name);
    if (value) saved_ = value;
  }
  ~SavedVariable() {
    if (saved_) testing::setEnvironment(name_, *saved_);
    else testing::unsetEnvironment(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(SettingsPath, FollowsOptionThenEnvironmentThenProgramLayout) {
  if (testing::onWindows) GTEST_SKIP() << "expects the XDG configuration folder of Linux";
  TempDirectory directory;
  SavedVariable settings("VEXOR_SETTINGS"), config("XDG_CONFIG_HOME");
  testing::unsetEnvironment("VEXOR_SETTINGS");
  testing::setEnvironment("XDG_CONFIG_HOME", directory.file("config"));
  std::filesystem::create_directory(directory.file("program"));

  EXPECT_EQ(resolveSettingsPath("/given.ini", directory.file("program")), "/given.ini");
  // An installed program: the list goes to the config directory, made on the way.
  EXPECT_EQ(resolveSettingsPath("", directory.file("program")), directory.file("config/vexor/rROPvn28M.ini"));
  EXPECT_TRUE(std::filesystem::is_directory(directory.file("config/vexor")));
  writeFileBytes(directory.file("program/portable"), "");
  EXPECT_EQ(resolveSettingsPath("", directory.file("program")), directory.file("program/rROPvn28M.ini"));
  testing::setEnvironment("VEXOR_SETTINGS", "/from/env.ini");
  EXPECT_EQ(resolveSettingsPath("", directory.file("program")), "/from/env.ini");
  EXPECT_EQ(resolveSettingsPath("/given.ini", directory.file("program")), "/given.ini");
}

TEST(SettingsPath, BesideTheProgramOnlyInAPortableLayout) {
  const struct {
    const char* name;
    std::vector<std::string> besideProgram;  // files next to the program
    bool configKnown;
    bool expectBesideProgram;
  } cases[] = {
      {"installed program", {}, true, false},
      {"other files next to it", {"vexor-run", "stations.txt"}, true, false},
      {"list carried over from Windows", {"rROPvn28M.ini"}, true, true},
      {"portable marker", {"portable"}, true, true},
      {"marker and list", {"portable", "rROPvn28M.ini"}, true, true},
      {"marker of another name", {"portable.txt", "Portable.ini"}, true, false},
      {"no config directory", {}, false, true},
  };
  for (const auto& c : cases) {
    TempDirectory program, config;
    for (const auto& name : c.besideProgram) writeFileBytes(program.file(name), "");
    const std::string chosen = settingsPathFor(program.path(), c.configKnown ? config.path() : "");
    EXPECT_EQ(chosen, c.expectBesideProgram ? program.file("rROPvn28M.ini") : config.file("rROPvn28M.ini"))
        << c.name;
  }
}

TEST(SettingsPath, AnUnknownProgramDirectoryIsNotPortable) {
  TempDirectory config;
  EXPECT_EQ(settingsPathFor("/nonexistent/program", config.path()), config.file("rROPvn28M.ini"));
  EXPECT_EQ(settingsPathFor("", config.path()), config.file("rROPvn28M.ini"));
}

TEST(SiteRecordCheck, RefusesRecordsThatWouldCorruptTheList) {
  const SiteRecord good = makeSite("ok");
  const struct {
    void (*change)(SiteRecord&);
    const char* fieldInMessage;  // empty: the record may be stored
  } cases[] = {
      {[](SiteRecord&) {}, ""},
      {[](SiteRecord& r) { r.remark = "a|b"; }, "网站备注"},
      {[](SiteRecord& r) { r.address = "http://x.test/?a=$$"; }, "网站地址"},
      {[](SiteRecord& r) { r.account = "ad\nmin"; }, "网站账号"},
      {[](SiteRecord& r) { r.sources = "0#0$$1#1"; }, "采集资源"},
      {[](SiteRecord& r) { r.password = "p|w$$\r\n"; }, ""},
      {[](SiteRecord& r) { r.remark = "one$two"; }, ""},
      {[](SiteRecord& r) { r.remark = "\x81\x7C"; }, ""},  // "|" as a second byte
      {[](SiteRecord& r) { r.timerMinutes = 0; }, "分钟"},
      {[](SiteRecord& r) { r.timerMinutes = maxTimerMinutes + 1; }, "分钟"},
      {[](SiteRecord& r) { r.timerMinutes = maxTimerMinutes; }, ""},
      {[](SiteRecord& r) { r.timerMinutes = 1; }, ""},
      {[](SiteRecord& r) { r.timerEnabled = 0; r.timerMinutes = 0; }, ""},
  };
  for (const auto& c : cases) {
    SiteRecord record = good;
    c.change(record);
    const std::optional<Text> message = checkSiteRecord(record);
    SCOPED_TRACE(c.fieldInMessage);
    if (*c.fieldInMessage == '\0') {
      EXPECT_FALSE(message) << *message;
    } else {
      ASSERT_TRUE(message);
      EXPECT_NE(message->find(gbkFromUtf8Literal(c.fieldInMessage)), Text::npos) << *message;
    }
  }
}

TEST(SiteSources, ParseAndFormat) {
  const std::vector<SiteSource> parsed = parseSources("0#0$3#2$12#1");
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[1].stationIndex, 3);
  EXPECT_EQ(parsed[1].range, 2);
  EXPECT_EQ(parsed[2].stationIndex, 12);
  EXPECT_EQ(formatSources(parsed), "0#0$3#2$12#1");
  EXPECT_TRUE(parseSources("").empty());
  EXPECT_EQ(formatSources({}), "");
  const std::vector<SiteSource> rough = parseSources("4$$5#x");
  ASSERT_EQ(rough.size(), 2u);
  EXPECT_EQ(rough[0].stationIndex, 4);
  EXPECT_EQ(rough[0].range, 0);
  EXPECT_EQ(rough[1].range, 0);
}

}  // namespace
}  // namespace vexor
