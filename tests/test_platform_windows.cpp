// What only Windows has: DPAPI behind the password fields, saves over a file
// another program holds open, the wide environment, thread priority, ended
// processes, the command line in UTF-16 and Ctrl-C / Ctrl-Break through the
// console.
#include <windows.h>
#include <dpapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/headless/console.h"
#include "app/headless/stop_signals.h"
#include "platform/platform.h"
#include "sites/password_protect.h"
#include "temp_directory.h"
#include "test_platform.h"

namespace vexor {
namespace {

using testing::TempDirectory;

// Decoded bytes are never longer than their Base64 text, so a buffer of the field's own size is
// enough, and the count from libsodium then trims it. With no end pointer given, leftover
// characters make the call fail, and failure is returned as empty bytes.
std::string fromBase64(const Text& field) {
  std::string bytes(field.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), field.data(),
                        field.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  bytes.resize(size);
  return bytes;
}

// The length from libsodium counts the terminating zero: three bytes such as "abc" ask for 5
// characters and fill 4, "YWJj". Base64 text holds no zero itself, so cutting at the first one
// leaves the exact field.
Text toBase64(const std::string& bytes) {
  std::string field(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(field.data(), field.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  field.resize(field.find('\0'));
  return field;
}

// The blob borrows the string's buffer. The string must stay alive and unchanged in size for as
// long as the blob is used.
DATA_BLOB blobOf(std::string& bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
}

TEST(PasswordsOnWindows, FieldIsADpapiBlobOfTheCurrentUser) {
  Text error;
  EXPECT_TRUE(passwordKeyReady(&error));
  setPasswordKeyPath("Z:\\nowhere\\password.key");  // no key file on Windows: nothing changes
  const Text stored = protectPassword(GBK("管理员密码"));
  // The empty path is put back before the first assertion, since a failing ASSERT returns at once
  // and would leave the odd path set for later tests.
  setPasswordKeyPath({});
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(unprotectPassword(stored), GBK("管理员密码"));

  std::string sealed = fromBase64(stored);
  DATA_BLOB input = blobOf(sealed), clear{};
  // Opening the field directly, with no entropy given, pins the stored format: Base64 around a
  // DPAPI blob of the GBK bytes. UI_FORBIDDEN makes the call fail rather than show a prompt.
  ASSERT_TRUE(CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                 CRYPTPROTECT_UI_FORBIDDEN, &clear));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(clear.pbData), clear.cbData), GBK("管理员密码"));
  // DPAPI allocates the output and the caller frees it with LocalFree. The comparison above has
  // already copied the bytes.
  LocalFree(clear.pbData);
}

// A blob sealed with other entropy stands for one that belongs to another
// program or user: it does not open, so the field is the password itself.
TEST(PasswordsOnWindows, ABlobThatDoesNotOpenIsThePasswordItself) {
  std::string secret = "elsewhere", salt = "another program";
  DATA_BLOB clear = blobOf(secret), entropy = blobOf(salt), sealed{};
  ASSERT_TRUE(CryptProtectData(&clear, nullptr, &entropy, nullptr, nullptr,
                               CRYPTPROTECT_UI_FORBIDDEN, &sealed));
  // The field is valid Base64 around a real blob, so only the missing entropy keeps it from
  // opening.
  const Text field = toBase64(std::string(reinterpret_cast<char*>(sealed.pbData), sealed.cbData));
  LocalFree(sealed.pbData);
  EXPECT_EQ(unprotectPassword(field), field);
}

class AtomicSaveOnWindows : public ::testing::Test {
 protected:
  // The old list is written through the same function under test. A fatal failure here skips the
  // test body, so the tests can rely on the old file being there.
  void SetUp() override {
    std::string reason;
    ASSERT_TRUE(replaceFile(path, temporary, "old list", reason)) << reason;
  }
  std::wstring widePath() const { return fsPath(path).wstring(); }

  // Declaration order matters: the path is built from the directory and the temporary name from
  // the path.
  TempDirectory directory;
  const std::string path = directory.file("\xE5\x88\x97\xE8\xA1\xA8.ini");  // 列表.ini
  const std::string temporary = path + ".tmp-1";
};

TEST_F(AtomicSaveOnWindows, ReplacesAFileOpenForReadingAndTheReaderKeepsTheOldOne) {
  // Sharing deletion is what lets Windows put another file in place of one that is open.
  HANDLE reader = CreateFileW(widePath().c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::string reason;
  const bool replaced = replaceFile(path, temporary, "new list", reason);
  char buffer[64] = {};
  DWORD got = 0;
  // The read comes after the replacement on purpose: a handle belongs to the file it opened and
  // not to the name, so it should still give the 8 bytes of "old list".
  ReadFile(reader, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(reader);

  EXPECT_EQ(std::string(buffer, got), "old list");
  EXPECT_FALSE(std::filesystem::exists(fsPath(temporary)));
  std::string content;
  ASSERT_TRUE(readWholeFile(path, content));
  // A refusal under Wine is accepted only once the old content has been found whole. On Windows
  // itself it goes on to the assertion below and fails.
  if (!replaced && testing::runningUnderWine()) {
    EXPECT_EQ(content, "old list");
    GTEST_SKIP() << "Wine refuses to rename over a file that another handle holds, even one "
                    "that shares deletion: "
                 << reason;
  }
  ASSERT_TRUE(replaced) << reason;
  EXPECT_EQ(content, "new list");
}

// A program that opens the file without sharing deletion (the C library's
// fopen does so) holds the name: the save waits a moment, then fails and
// leaves the old file whole, with the system's reason.
TEST_F(AtomicSaveOnWindows, AReaderThatHoldsTheNameMakesTheSaveFailCleanly) {
  FILE* reader = _wfopen(widePath().c_str(), L"rb");
  ASSERT_NE(reader, nullptr);
  std::string reason;
  const bool replaced = replaceFile(path, temporary, "new list", reason);
  // Closed before any assertion or skip can return, so the file is not left open when the
  // directory is removed.
  std::fclose(reader);
  if (replaced && testing::runningUnderWine())
    GTEST_SKIP() << "Wine lets a rename replace a file opened without FILE_SHARE_DELETE";
  EXPECT_FALSE(replaced);
  EXPECT_FALSE(reason.empty());
  std::string content;
  ASSERT_TRUE(readWholeFile(path, content));
  EXPECT_EQ(content, "old list");
  EXPECT_FALSE(std::filesystem::exists(fsPath(temporary)));
}

TEST(SystemOnWindows, EnvironmentAndFoldersInUtf16) {
  // Set through the wide call, so the code page plays no part: the two UTF-16 units must come back
  // as six UTF-8 bytes.
  ASSERT_TRUE(SetEnvironmentVariableW(L"VEXOR_PLATFORM_TEST", L"\u4E2D\u6587"));  // 中文
  EXPECT_EQ(environmentVariable("VEXOR_PLATFORM_TEST"), "\xE4\xB8\xAD\xE6\x96\x87");
  SetEnvironmentVariableW(L"VEXOR_PLATFORM_TEST", nullptr);

  wchar_t* roaming = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)));
  const std::string expected = utf8Path(std::filesystem::path(roaming)) + "\\Vexor";
  CoTaskMemFree(roaming);
  EXPECT_EQ(userConfigDirectory(), expected);
}

TEST(SystemOnWindows, RunWorkersRunBelowNormalPriority) {
  int priority = 0;
  // The priority is read inside the worker because GetCurrentThread means the calling thread.
  // Using a separate thread leaves the test runner's own priority alone, and join makes the plain
  // int readable afterwards.
  std::thread([&priority] {
    lowerThreadPriority();
    priority = GetThreadPriority(GetCurrentThread());
  }).join();
  EXPECT_EQ(priority, THREAD_PRIORITY_BELOW_NORMAL);
}

TEST(SystemOnWindows, AProcessThatEndedIsGone) {
  // A writable array, because CreateProcessW may modify its command line.
  wchar_t command[] = L"cmd.exe /c exit 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process))
    GTEST_SKIP() << "cmd.exe could not be started (error " << GetLastError() << ")";
  const long id = static_cast<long>(process.dwProcessId);
  // The child may already have ended by now, so a signalled handle is accepted as well as a live
  // process.
  EXPECT_TRUE(processExists(id) || WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0);
  WaitForSingleObject(process.hProcess, 30000);
  CloseHandle(process.hThread);
  // An open handle keeps an ended process object and its id in being, so both handles are closed
  // before the last check.
  CloseHandle(process.hProcess);
  EXPECT_FALSE(processExists(id));
}

TEST(ConsoleOnWindows, ArgumentsComeFromTheWideCommandLine) {
  // The narrow argument is a decoy: finding the program's name in the result shows that the
  // system's command line was read.
  char* narrow[] = {const_cast<char*>("ignored")};
  const std::vector<std::string> arguments = headless::setUpConsole(1, narrow);
  ASSERT_FALSE(arguments.empty());
  EXPECT_NE(arguments[0].find("test_platform_windows"), std::string::npos) << arguments[0];
}

// Polls every 20 ms for up to 10 seconds. It accepts a count past the wanted one, so callers check
// the exact value themselves.
bool waitFor(const std::atomic<int>& value, int wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (value < wanted && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return value >= wanted;
}

TEST(ConsoleOnWindows, CtrlCThenCtrlBreakCountAsFirstAndSecondStop) {
  std::atomic<int> count{0};
  // Windows runs console handlers on a thread of their own, hence the atomic. The counter is
  // declared first, so it outlives the handler that refers to it.
  headless::StopSignals signals([&count](int n) { count = n; });
  bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  DWORD error = sent ? 0 : GetLastError();
  // A test run from a pipe may have no console of its own yet.
  if (!sent && AllocConsole()) {
    SetConsoleCtrlHandler(nullptr, FALSE);  // Ctrl-C is not ignored in a new console
    sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    error = sent ? 0 : GetLastError();
  }
  if (!sent) GTEST_SKIP() << "no console to send Ctrl-C through (error " << error << ")";
  // Only Wine may skip after a timeout; elsewhere the next check fails with a count of 0.
  if (!waitFor(count, 1) && testing::runningUnderWine())
    GTEST_SKIP() << "this Wine console does not deliver Ctrl-C to the program";
  EXPECT_EQ(count, 1);
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
    std::printf("Ctrl-Break could not be sent (error %lu): a second Ctrl-C instead\n",
                GetLastError());
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  }
  EXPECT_TRUE(waitFor(count, 2));
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace vexor
