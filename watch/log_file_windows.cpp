// Windows: a handle with append access only, so each WriteFile lands whole
// at the end, shared for reading, writing and deletion so other runners and
// the rotation can work beside it; rotation under a lock on the old file.
#include <windows.h>

#include "watch/log_file.h"
#include "platform/platform.h"

namespace vexor {
namespace {

std::wstring widePath(const std::string& utf8) { return fsPath(utf8).wstring(); }

HANDLE openShared(const std::string& path, DWORD access, DWORD creation) {
  return CreateFileW(widePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE handleOf(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

bool identify(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  return file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The file at `path` now, as the system identifies it.
bool identifyPath(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE named = openShared(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
  const bool ok = identify(named, info);
  if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
  return ok;
}

void moveOver(const std::string& from, const std::string& to) {
  MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

void LogFile::closeFile() {
  if (file_ != -1) CloseHandle(handleOf(file_));
  file_ = -1;
}

bool LogFile::openFile() {
  closeFile();
  const HANDLE file = openShared(path_, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return fail(lastSystemError());
  file_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

// Another runner may have rotated the file: then this one follows to the new
// file. Rotation itself happens under an exclusive lock on the old file, so
// two runners never both shift the old files.
void LogFile::rotateIfFull(std::uint64_t adding) {
  BY_HANDLE_FILE_INFORMATION current{}, named{};
  if (!identify(handleOf(file_), current)) return;
  if (!identifyPath(path_, named) || !sameFile(current, named)) {
    if (!openFile() || !identify(handleOf(file_), current)) return;
  }
  const std::uint64_t size = (std::uint64_t{current.nFileSizeHigh} << 32) | current.nFileSizeLow;
  if (size == 0 || size + adding <= maxBytes_) return;

  // The lock is on a byte far past any end, so it never stands in a write's way.
  const HANDLE lock = openShared(path_, GENERIC_READ, OPEN_EXISTING);
  OVERLAPPED farByte{};
  farByte.OffsetHigh = 0x40000000;
  const bool locked =
      lock != INVALID_HANDLE_VALUE && LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &farByte);
  if (locked && identifyPath(path_, named) && sameFile(current, named)) {
    for (int k = keptFiles_ - 1; k >= 1; --k)
      moveOver(path_ + "." + std::to_string(k), path_ + "." + std::to_string(k + 1));
    moveOver(path_, path_ + ".1");
  }
  if (locked) UnlockFileEx(lock, 0, 1, 0, &farByte);
  if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
  openFile();
}

std::string LogFile::writeWhole(const std::string& text) {
  DWORD written = 0;
  if (!WriteFile(handleOf(file_), text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
    return lastSystemError();
  return written == text.size() ? "" : "short write";
}

}  // namespace vexor
