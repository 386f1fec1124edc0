// The Windows side of ChildProcess: CreateProcessW with a UTF-16 command
// line and environment, anonymous pipes read as data arrives, Ctrl-Break.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vexor::testing::platform {

// UTF-8 never takes fewer bytes than UTF-16 takes units, so one unit per byte is enough room; the
// result is then cut to the real length. Empty input or a failed conversion gives an empty string.
inline std::wstring wide(const std::string& utf8) {
  std::wstring result(utf8.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         result.data(), static_cast<int>(result.size()));
  result.resize(length > 0 ? length : 0);
  return result;
}

// Three bytes per unit is the most UTF-8 can need: a surrogate pair takes four bytes for its two
// units.
inline std::string narrow(const std::wstring& utf16) {
  std::string result(utf16.size() * 3, '\0');
  const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                         result.data(), static_cast<int>(result.size()), nullptr, nullptr);
  result.resize(length > 0 ? length : 0);
  return result;
}

inline std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a run of null-terminated strings closed by an empty one; the extra 1 steps over
  // each terminator.
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) entries.push_back(narrow(entry));
  FreeEnvironmentStringsW(block);
  return entries;
}

// One argument as the C runtime splits a command line: quoted when it holds
// blanks or quotes, backslashes doubled only before a quote.
inline std::wstring quotedArgument(const std::wstring& argument) {
  // An empty argument still needs its quotes, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n+1: one becomes three, which the child reads as one
    // backslash and a literal quote. Before other characters they stay as they are.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // These stand before the closing quote and are doubled so that they do not escape it.
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// The full path of a program found on PATH, or "" when there is none.
inline std::string findProgram(const std::string& name) {
  wchar_t found[MAX_PATH];
  if (SearchPathW(nullptr, wide(name).c_str(), L".exe", MAX_PATH, found, nullptr)) return narrow(found);
  return "";
}

// A null handle means not open or already closed. Destruction only closes handles and does not end
// the child, so the owner has to call kill() first if it may still be running.
class Process {
 public:
  ~Process() {
    for (HANDLE handle : {stdin_, stdout_, stderr_, process_})
      if (handle) CloseHandle(handle);
  }

  void start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment) {
    std::wstring commandLine = quotedArgument(wide(program));
    for (const auto& arg : args) commandLine += L" " + quotedArgument(wide(arg));
    std::wstring block;
    for (const auto& entry : environment) block += wide(entry) + L'\0';
    // Each entry brought its own terminator; this further null ends the block.
    block += L'\0';

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childIn, childOut, childErr;
    if (!CreatePipe(&childIn, &stdin_, &inheritable, 0) || !CreatePipe(&stdout_, &childOut, &inheritable, 0) ||
        !CreatePipe(&stderr_, &childErr, &inheritable, 0))
      throw std::runtime_error("CreatePipe");
    // The child must not inherit this side's ends. If it held a copy of its own input's write end,
    // closeInput() would never give it end of file.
    for (HANDLE mine : {stdin_, stdout_, stderr_}) SetHandleInformation(mine, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childErr;
    PROCESS_INFORMATION info{};
    // Its own process group, so a Ctrl-Break reaches the child alone.
    const std::wstring application = wide(program);
    // CreateProcessW may modify the command line, hence the writable buffer. If it fails, process_
    // stays null and started() reports false; nothing is thrown.
    if (CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, block.data(), nullptr,
                       &startup, &info)) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
      // In a new process group this id is also the group id, which requestStop() needs.
      id_ = info.dwProcessId;
    }
    // Closed whether or not the child started. While this process kept the write ends, the output
    // pipes would never count as broken and read() would go on until its deadline.
    for (HANDLE theirs : {childIn, childOut, childErr}) CloseHandle(theirs);
  }
  bool started() const { return process_ != nullptr; }

  void writeInput(const std::string& text) {
    DWORD written = 0;
    if (stdin_ && !WriteFile(stdin_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
      closeInput();
  }
  void closeInput() {
    if (stdin_) CloseHandle(stdin_);
    stdin_ = nullptr;
  }

  // One round of reading; false once both pipes are closed or time is up.
  // Anonymous pipes cannot be polled, so they are peeked at short intervals.
  bool read(std::chrono::steady_clock::time_point deadline, std::string& out, std::string& err) {
    if (!stdout_ && !stderr_) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The single | reads both pipes in every round; || would skip stderr while stdout has data,
    // and a child filling stderr could block.
    const bool gotSome = readFrom(stdout_, out) | readFrom(stderr_, err);
    if (!gotSome) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
  }

  // Gives the code only once, since the handle is closed with it; later calls return nullopt, so
  // the caller has to keep the value.
  std::optional<int> exitStatus() {
    if (!process_ || WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    return static_cast<int>(code);
  }
  void requestStop() { GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_); }
  void kill() {
    if (!process_) return;
    TerminateProcess(process_, 137);
    // TerminateProcess returns before the process is gone, so this waits for the end, at most ten
    // seconds.
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
    process_ = nullptr;
  }

 private:
  static bool readFrom(HANDLE& pipe, std::string& into) {
    if (!pipe) return false;
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      CloseHandle(pipe);  // the child closed its end
      pipe = nullptr;
      return false;
    }
    // False with the pipe still open means nothing has arrived yet; only a null handle marks the
    // end.
    if (available == 0) return false;
    char buffer[4096];
    DWORD got = 0;
    // Asking for no more than is available keeps ReadFile from blocking. With 10000 bytes waiting,
    // three rounds take 4096, 4096 and 1808.
    if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) return false;
    into.append(buffer, got);
    return true;
  }

  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  HANDLE stdin_ = nullptr, stdout_ = nullptr, stderr_ = nullptr;
};

}  // namespace vexor::testing::platform
