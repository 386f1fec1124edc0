// What the operating system does differently, behind one small interface: the
// build compiles platform_posix.cpp or platform_windows.cpp. Paths are UTF-8
// throughout the program; the Windows side turns them into UTF-16 at the API.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexor {

// The folder that holds the running program; "." when it cannot be told.
std::string programDirectory();

// The per-user configuration folder, created private to the user when
// missing: $XDG_CONFIG_HOME/vexor (by default ~/.config/vexor), or
// %APPDATA%\Vexor on Windows. "" and *error (the OS reason) when it cannot be had.
std::string userConfigDirectory(std::string* error = nullptr);

// mkdir -p; every folder it creates is private to the user.
bool makeDirectories(const std::string& path, std::string* error = nullptr);

// True when files can be created in the folder.
bool isWritableDirectory(const std::string& path);

// An environment variable as UTF-8; "" when unset.
std::string environmentVariable(const char* name);

// Reads a whole file; false when it cannot be opened. Reading never stands in
// the way of replaceFile.
bool readWholeFile(const std::string& path, std::string& content);

// Writes `content` in full to `temporary` (a new name in the same folder),
// flushes it to disk and renames it over `path`: a crash, a kill or a full
// disk leaves either the old or the new file, and a reader holding the old
// one open keeps reading it. On failure the temporary is gone and `reason`
// says why.
bool replaceFile(const std::string& path, const std::string& temporary, std::string_view content,
                 std::string& reason);
// The same through a temporary beside `path` whose name is made up and
// created exclusively: two writers at once (threads or programs) never share
// one, so each leaves a whole file and the last rename wins.
bool replaceFileThroughNewTemporary(const std::string& path, std::string_view content, std::string& reason);

// Writes `content` to a new file in `folder` named `prefix`, random letters
// and `suffix`, readable by its owner alone (mode 0600 on POSIX; on Windows
// the folder is the user's own): never a file or link that was there
// before, so another user of a shared folder can neither guess the name,
// read the file nor point it elsewhere. Its path, or "" with `reason`.
std::string writeNewPrivateFile(const std::string& folder, std::string_view prefix, std::string_view suffix,
                                std::string_view content, std::string& reason);

// Whether the files replaceFile makes are readable by their owner alone
// (mode 0600 on POSIX); on Windows they take their folder's permissions.
bool newFilesAreOwnerOnly();

// The local date and time now, safe from any thread.
std::tm localTimeNow();
// The local date and time of `time`, and the same in UTC, safe from any thread.
std::tm localTimeOf(std::time_t time);
std::tm utcTimeOf(std::time_t time);

// The system's words for the last failed call of this thread (errno, or
// GetLastError on Windows).
std::string lastSystemError();

long currentProcessId();
// False only when no process with that id is running.
bool processExists(long processId);

// Runs yield the processor to the window: a flood of log lines from busy
// workers must not starve the event loop.
void lowerThreadPriority();

// The same path for the standard library: UTF-16 inside on Windows.
inline std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string utf8Path(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace vexor
