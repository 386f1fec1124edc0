// The terminal on Windows. A console is written in UTF-16 (WriteConsoleW) and
// read in UTF-16 (ReadConsoleW), so Chinese shows and types whatever the
// console's code page; a file or a pipe gets the UTF-8 bytes as they are.
#include <windows.h>
#include <shellapi.h>

#include <iostream>
#include <streambuf>

#include "console.h"

namespace vexor::headless {
namespace {

std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  std::string utf8(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
  return utf8;
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

// Takes UTF-8 and writes whole characters to the console as UTF-16; a
// character split between two writes waits for its last bytes.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char byte = traits_type::to_char_type(ch);
    xsputn(&byte, 1);
    return ch;
  }

  std::streamsize xsputn(const char* data, std::streamsize size) override {
    pending_.append(data, static_cast<std::size_t>(size));
    std::size_t whole = pending_.size();
    for (std::size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
      const auto byte = static_cast<unsigned char>(pending_[pending_.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (length > back) whole = pending_.size() - back;
      break;
    }
    const std::wstring wide = toWide(std::string_view(pending_).substr(0, whole));
    DWORD written = 0;
    if (!wide.empty()) WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    pending_.erase(0, whole);
    return size;
  }

 private:
  HANDLE console_;
  std::string pending_;
};

}  // namespace

std::vector<std::string> setUpConsole(int argc, char** argv) {
  static ConsoleBuffer* outputBuffer = nullptr;
  static ConsoleBuffer* errorBuffer = nullptr;
  if (HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE); isConsole(output) && !outputBuffer) {
    outputBuffer = new ConsoleBuffer(output);
    std::cout.rdbuf(outputBuffer);
  }
  if (HANDLE error = GetStdHandle(STD_ERROR_HANDLE); isConsole(error) && !errorBuffer) {
    errorBuffer = new ConsoleBuffer(error);
    std::cerr.rdbuf(errorBuffer);
  }
  // The arguments as typed, not as the ANSI code page can hold them.
  std::vector<std::string> arguments;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int k = 0; k < count; ++k) arguments.push_back(toUtf8(wide[k]));
    LocalFree(wide);
    return arguments;
  }
  return {argv, argv + argc};
}

bool inputIsTerminal() { return isConsole(GetStdHandle(STD_INPUT_HANDLE)); }

std::optional<std::string> readHiddenLine() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  GetConsoleMode(input, &saved);
  SetConsoleMode(input, (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
  std::wstring line;
  bool ended = false;
  for (;;) {
    wchar_t buffer[256];
    DWORD got = 0;
    if (!ReadConsoleW(input, buffer, 256, &got, nullptr) || got == 0) {
      ended = true;
      break;
    }
    line.append(buffer, got);
    if (line.find(L'\n') != std::wstring::npos) break;
  }
  SetConsoleMode(input, saved);
  if (ended && line.empty()) return std::nullopt;
  line = line.substr(0, line.find(L'\n'));
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  return toUtf8(line);
}

}  // namespace vexor::headless
