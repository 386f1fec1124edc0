// The site list under faults: kill -9 in the middle of saves, a full disk, a
// directory that refuses writes, and a file cut inside a character. Whatever
// happens, the file loads to the old list or the new one and the list in
// memory survives a failed save.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "sites/password_protect.h"
#include "sites/site_store.h"
#include "temp_directory.h"

namespace vexor {
namespace {

using testing::TempDirectory;

bool sameRecord(const SiteRecord& a, const SiteRecord& b) {
  return a.remark == b.remark && a.address == b.address && a.account == b.account &&
         a.password == b.password && a.timerEnabled == b.timerEnabled &&
         a.timerMinutes == b.timerMinutes && a.sources == b.sources;
}

bool sameTable(const SiteTable& a, const SiteTable& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameRecord);
}

SiteTable makeTable(int count, const std::string& prefix) {
  SiteTable table;
  for (int i = 1; i <= count; ++i) {
    const Text name = prefix + GBK("站点") + std::to_string(i);
    table.push_back({name, "http://" + prefix + std::to_string(i) + ".test/admin.php", "admin",
                     "pass-" + std::to_string(i), 1, i, "0#0$3#2"});
  }
  return table;
}

SiteTable loadedFrom(const std::string& path) {
  SiteStore reader(path);
  reader.loadSites();
  return reader.table();
}

class StoreFaultsTest : public ::testing::Test {
 protected:
  StoreFaultsTest() : store(settings.file(settingsFileName)) {
    setPasswordKeyPath(keys.file("password.key"));
    store.setReloadListener([this](const SiteTable& table, const std::vector<bool>&) { shown = table; });
    store.setTable(oldList);
    EXPECT_TRUE(store.saveSites()) << store.lastError();  // makes the key as well
    store.setTable(newList);
  }
  ~StoreFaultsTest() override { setPasswordKeyPath({}); }

  // A failed save says where and why, keeps the new list in memory and on
  // show, and leaves the old file as it was.
  void expectFailedSaveKeepsEverything(const char* osReason) {
    EXPECT_NE(store.lastError().find(GBK("未能保存")), Text::npos);
    EXPECT_NE(store.lastError().find(store.path()), Text::npos) << store.lastError();
    EXPECT_NE(store.lastError().find(osReason), Text::npos) << store.lastError();
    EXPECT_TRUE(sameTable(store.table(), newList));
    EXPECT_TRUE(sameTable(shown, newList));
    EXPECT_TRUE(sameTable(loadedFrom(store.path()), oldList));
  }

  TempDirectory settings, keys;
  SiteStore store;
  const SiteTable oldList = makeTable(25, "old"), newList = makeTable(70, "new");
  SiteTable shown;
};

// Kills land anywhere in a save: each child tells when its save begins, and
// the kill follows after a delay spread over twice the time one save takes on
// this machine, a few hundred times, each save replacing the list on disk
// with the other one.
TEST_F(StoreFaultsTest, KillNineAtAnyMomentLeavesTheOldOrTheNewList) {
  const auto started = std::chrono::steady_clock::now();
  constexpr int timedSaves = 10;
  for (int i = 0; i < timedSaves; ++i) ASSERT_TRUE(store.saveSites());
  const auto saveTime = (std::chrono::steady_clock::now() - started) / timedSaves;

  std::mt19937 random(20261216);
  std::uniform_int_distribution<long> delayNs(0, 2 * std::chrono::nanoseconds(saveTime).count());
  const SiteTable* onDisk = &newList;
  int keptOld = 0, gotNew = 0;
  for (int round = 0; round < 300; ++round) {
    const SiteTable& next = onDisk == &oldList ? newList : oldList;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SiteStore saver(store.path());
      saver.setTable(next);
      if (write(ready[1], "s", 1) != 1) _exit(1);
      saver.saveSites();
      _exit(0);
    }
    close(ready[1]);
    char signal;
    ASSERT_EQ(read(ready[0], &signal, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::nanoseconds(delayNs(random)));
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);

    const SiteTable loaded = loadedFrom(store.path());
    if (sameTable(loaded, next)) {
      ++gotNew;
      onDisk = &next;
    } else {
      ASSERT_TRUE(sameTable(loaded, *onDisk)) << "round " << round << ": " << loaded.size() << " sites";
      ++keptOld;
    }
  }
  // Both outcomes occur, so the kills did fall before and after the switch.
  EXPECT_GT(keptOld, 0);
  EXPECT_GT(gotNew, 0);
  std::printf("300 kills, one save %.2f ms: %d kept the old list, %d had the new one\n",
              std::chrono::duration<double, std::milli>(saveTime).count(), keptOld, gotNew);
}

TEST_F(StoreFaultsTest, FullDiskGivesAClearMessageAndKeepsTheList) {
  // A file size limit fails the write the way a full disk does, without a mount.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = saved;
  tiny.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const bool savedOk = store.saveSites();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(savedOk);
  expectFailedSaveKeepsEverything("File too large");
}

// Root writes anywhere; dropping the override capability from this thread
// makes the directory's mode count, as it does for an ordinary user.
class WithoutOverride {
 public:
  WithoutOverride() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH);
    active_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutOverride() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }
  bool active() const { return active_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

TEST_F(StoreFaultsTest, ReadOnlyDirectoryGivesAClearMessageAndKeepsTheList) {
  ASSERT_EQ(chmod(settings.path().c_str(), 0555), 0);
  bool savedOk;
  {
    WithoutOverride ordinaryUser;
    ASSERT_TRUE(ordinaryUser.active());
    savedOk = store.saveSites();
  }
  chmod(settings.path().c_str(), 0755);

  EXPECT_FALSE(savedOk);
  expectFailedSaveKeepsEverything("Permission denied");
  // Once writable again the same list saves.
  EXPECT_TRUE(store.saveSites()) << store.lastError();
  EXPECT_TRUE(sameTable(loadedFrom(store.path()), newList));
}

// A list cut inside its last character: the dangling byte would otherwise
// swallow the "|" after it when the list is saved again, shifting every
// following field of that site.
TEST_F(StoreFaultsTest, ListCutInsideACharacterSavesBackUnshifted) {
  const Text stored = "a|http://a.test/admin.php|admin|pw|0#0|1|5$$b|http://b.test/\xD5";
  const SiteTable loaded = SiteStore::parseTable(stored);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[1].address, "http://b.test/");
  const SiteTable reread = SiteStore::parseTable(SiteStore::formatTable(loaded));
  EXPECT_TRUE(sameTable(reread, loaded));
}

}  // namespace
}  // namespace vexor
