// Windows: the command goes to cmd.exe (%ComSpec%) in a job object of its
// own, so an overdue command is stopped with everything it started.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <thread>
#include <vector>

#include "platform/child_command.h"
#include "platform/platform.h"

namespace vexor {
namespace {

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  std::wstring out(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)),
                   L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), static_cast<int>(out.size()));
  return out;
}

std::wstring shellProgram() {
  const std::string comspec = environmentVariable("ComSpec");
  return comspec.empty() ? L"cmd.exe" : wide(comspec);
}

// The program's standard error, as a handle the command can inherit; null
// when the program has none.
HANDLE inheritableErrorOutput() {
  const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE copy = nullptr;
  if (errors == nullptr || errors == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), errors, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

// Fed from a thread of its own: a command that reads slowly or not at all
// must not hold up the bounded wait. The write fails once the command (and
// whatever it started) is gone.
std::thread feed(HANDLE pipe, std::string input, std::promise<void> fed) {
  return std::thread([pipe, input = std::move(input), fed = std::move(fed)]() mutable {
    std::string_view rest = input;
    DWORD written = 0;
    while (!rest.empty() &&
           WriteFile(pipe, rest.data(), static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20)),
                     &written, nullptr))
      rest.remove_prefix(written);
    CloseHandle(pipe);
    fed.set_value();
  });
}

}  // namespace

std::string runShellCommand(const std::string& commandLine, const std::string& input,
                            std::chrono::milliseconds limit) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE toChild[2] = {nullptr, nullptr};
  if (!CreatePipe(&toChild[0], &toChild[1], &inherited, 0)) return "no pipe";
  SetHandleInformation(toChild[1], HANDLE_FLAG_INHERIT, 0);
  const HANDLE errors = inheritableErrorOutput();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = toChild[0];
  startup.hStdOutput = errors;
  startup.hStdError = errors;
  // /s: cmd takes everything between the outer quotes as the command.
  std::wstring line = L"\"" + shellProgram() + L"\" /d /s /c \"" + wide(commandLine) + L"\"";
  PROCESS_INFORMATION process{};
  // A process group of its own: the runner's Ctrl-C is the runner's.
  const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                                      &startup, &process);
  const std::string startError = started ? "" : lastSystemError();
  CloseHandle(toChild[0]);
  if (errors) CloseHandle(errors);
  if (!started) {
    CloseHandle(toChild[1]);
    return "cannot start: " + startError;
  }
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  const bool inJob = job && AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  std::promise<void> fedPromise;
  std::future<void> fed = fedPromise.get_future();
  std::thread feeder = feed(toChild[1], input, std::move(fedPromise));

  std::string result;
  const auto waitMs = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(0, limit.count()));
  if (WaitForSingleObject(process.hProcess, waitMs) == WAIT_TIMEOUT) {
    if (!inJob || !TerminateJobObject(job, 1)) TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 5000);
    result = "did not finish within " + std::to_string((limit.count() + 999) / 1000) + " s; stopped";
  } else {
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    if (status != 0) result = "exited with status " + std::to_string(status);
  }
  // Something the command left running may still hold its input open.
  if (fed.wait_for(std::chrono::seconds(1)) == std::future_status::ready)
    feeder.join();
  else
    feeder.detach();
  CloseHandle(process.hProcess);
  if (job) CloseHandle(job);
  return result;
}

// As cmd would find it: one of its own commands, or a program with one of
// the PATHEXT endings in the current folder or on PATH.
bool shellFindsProgram(const std::string& program) {
  static const char* const builtins[] = {
      "assoc", "break", "call",  "cd",    "chdir", "cls",   "color",  "copy",     "date",  "del",
      "dir",   "echo",  "endlocal", "erase", "exit", "for", "ftype",  "goto",     "if",    "md",
      "mkdir", "mklink", "move", "path",  "pause", "popd",  "prompt", "pushd",    "rd",    "rem",
      "ren",   "rename", "rmdir", "set",  "setlocal", "shift", "start", "time",   "title", "type",
      "ver",   "verify", "vol"};
  std::string lower = program;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* builtin : builtins)
    if (lower == builtin) return true;

  const std::wstring name = wide(program);
  std::string endings = environmentVariable("PATHEXT");
  if (endings.empty()) endings = ".COM;.EXE;.BAT;.CMD";
  std::vector<std::wstring> tries;
  if (program.find('.') != std::string::npos) tries.push_back(L"");
  for (std::size_t from = 0; from <= endings.size();) {
    const std::size_t to = std::min(endings.find(';', from), endings.size());
    if (to > from) tries.push_back(wide(endings.substr(from, to - from)));
    from = to + 1;
  }
  for (const std::wstring& ending : tries) {
    wchar_t found[MAX_PATH];
    const DWORD length =
        SearchPathW(nullptr, name.c_str(), ending.empty() ? nullptr : ending.c_str(), MAX_PATH, found, nullptr);
    if (length > 0 && length < MAX_PATH) {
      const DWORD attributes = GetFileAttributesW(found);
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    }
  }
  return false;
}

}  // namespace vexor
