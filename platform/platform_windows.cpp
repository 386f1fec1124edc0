// Windows: every path and name goes to the wide (UTF-16) API, so a Chinese
// user name or folder works whatever the ANSI code page.
#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <random>
#include <cstring>
#include <thread>

#include "platform/platform.h"

namespace vexor {
namespace {

std::wstring widePath(const std::string& utf8) { return fsPath(utf8).wstring(); }

std::string utf8FromWide(const wchar_t* wide) { return utf8Path(std::filesystem::path(wide)); }

// The system's own words for an error code, as UTF-8.
std::string systemReason(DWORD code) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(message, length) : std::wstring();
  if (message) LocalFree(message);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.' ||
                           text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  return utf8FromWide(text.c_str());
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  bool close() {
    const bool ok = !valid() || CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE handle_;
};

bool writeAll(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

// Renames as POSIX does (Windows 10 1809 and later): the name moves to the
// new file even while a reader that shares deletion holds the old one, and
// that reader keeps reading the old content. False when the system cannot.
bool renameOverOpenFile(const std::wstring& from, const std::wstring& to) {
  Handle file(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  const DWORD nameBytes = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::string buffer(sizeof(FILE_RENAME_INFO) + nameBytes, '\0');
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  rename->FileNameLength = nameBytes;
  std::memcpy(rename->FileName, to.data(), nameBytes);
  // FileRenameInfoEx, which MinGW's header names only for a Windows version
  // number it never reaches.
  constexpr auto renameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  return SetFileInformationByHandle(file.get(), renameInfoEx, rename,
                                    static_cast<DWORD>(buffer.size()));
}

// Another program (a virus scanner, an indexer, a reader that does not share
// deletion) may hold the old file for a moment; wait that out.
bool moveOver(const std::wstring& from, const std::wstring& to) {
  if (renameOverOpenFile(from, to)) return true;
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    const DWORD error = GetLastError();
    if (attempt == 20 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string programDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return ".";
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return utf8Path(std::filesystem::path(buffer).parent_path());
}

bool makeDirectories(const std::string& path, std::string* error) {
  // New folders inherit the parent's access list; under the user's profile
  // that is private to the user already.
  std::error_code code;
  const std::filesystem::path target = fsPath(path);
  std::filesystem::create_directories(target, code);
  if (std::filesystem::is_directory(target, code)) return true;
  if (error) *error = path + ": " + (code ? code.message() : std::string("not a directory"));
  return false;
}

std::string userConfigDirectory(std::string* error) {
  std::string base;
  wchar_t* known = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &known)))
    base = utf8FromWide(known);
  CoTaskMemFree(known);
  if (base.empty()) base = environmentVariable("APPDATA");
  if (base.empty()) {
    if (error) *error = "no application data folder";
    return {};
  }
  const std::string directory = base + "\\Vexor";
  return makeDirectories(directory, error) ? directory : std::string();
}

// Permissions on Windows live in access lists that no attribute shows, so
// ask the file system: create a file that goes away when closed.
bool isWritableDirectory(const std::string& path) {
  const std::wstring probe =
      widePath(path) + L"\\.vexor-write-test-" + std::to_wstring(GetCurrentProcessId());
  Handle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return file.valid();
}

std::string environmentVariable(const char* name) {
  const std::wstring wideName = fsPath(name).wstring();
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return utf8FromWide(value.c_str());
    }
    value.resize(length);
  }
}

bool readWholeFile(const std::string& path, std::string& content) {
  // Shared for deletion too, so a save can replace the file meanwhile.
  Handle file(CreateFileW(widePath(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  content.clear();
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
    content.append(buffer, got);
  return true;
}

namespace {

// Writes the opened temporary, flushes it and moves it over `path`; the
// temporary is gone on failure.
bool finishReplacement(Handle& file, const std::wstring& wideTemporary, const std::string& path,
                       std::string_view content, std::string& reason) {
  bool ok = writeAll(file.get(), content) && FlushFileBuffers(file.get());
  if (!ok) reason = systemReason(GetLastError());
  if (!file.close() && ok) {
    reason = systemReason(GetLastError());
    ok = false;
  }
  if (ok && !moveOver(wideTemporary, widePath(path))) {
    reason = systemReason(GetLastError());
    ok = false;
  }
  if (!ok) DeleteFileW(wideTemporary.c_str());
  return ok;
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& temporary, std::string_view content,
                 std::string& reason) {
  const std::wstring wideTemporary = widePath(temporary);
  Handle file(CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    reason = systemReason(GetLastError());
    return false;
  }
  return finishReplacement(file, wideTemporary, path, content, reason);
}

bool replaceFileThroughNewTemporary(const std::string& path, std::string_view content, std::string& reason) {
  std::random_device random;
  constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temporary = path + ".tmp-";
    for (int i = 0; i < 12; ++i) temporary += letters[random() % (sizeof letters - 1)];
    const std::wstring wideTemporary = widePath(temporary);
    // CREATE_NEW never opens a file another writer made.
    Handle file(CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      reason = systemReason(GetLastError());
      return false;
    }
    return finishReplacement(file, wideTemporary, path, content, reason);
  }
  reason = systemReason(ERROR_FILE_EXISTS);
  return false;
}

std::string writeNewPrivateFile(const std::string& folder, std::string_view prefix, std::string_view suffix,
                                std::string_view content, std::string& reason) {
  std::random_device random;
  constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 12; ++i) name += letters[random() % (sizeof letters - 1)];
    const std::string path = folder + "\\" + name + std::string(suffix);
    // CREATE_NEW never opens what is there already, a planted link included.
    Handle file(CreateFileW(widePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      reason = systemReason(GetLastError());
      return {};
    }
    bool ok = writeAll(file.get(), content);
    if (!ok) reason = systemReason(GetLastError());
    if (!file.close() && ok) {
      reason = systemReason(GetLastError());
      ok = false;
    }
    if (!ok) {
      DeleteFileW(widePath(path).c_str());
      return {};
    }
    return path;
  }
  reason = systemReason(ERROR_FILE_EXISTS);
  return {};
}

bool newFilesAreOwnerOnly() { return false; }

std::tm localTimeNow() { return localTimeOf(std::time(nullptr)); }

std::tm localTimeOf(std::time_t time) {
  std::tm local{};
  localtime_s(&local, &time);
  return local;
}

std::tm utcTimeOf(std::time_t time) {
  std::tm utc{};
  gmtime_s(&utc, &time);
  return utc;
}

std::string lastSystemError() { return systemReason(GetLastError()); }

long currentProcessId() { return static_cast<long>(GetCurrentProcessId()); }

bool processExists(long processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;  // denied means it is there
  DWORD exitCode = 0;
  const bool running = !GetExitCodeProcess(process, &exitCode) || exitCode == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

void lowerThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace vexor
