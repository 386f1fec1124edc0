// Facts about the system the tests run on and the environment calls that
// differ between POSIX and Windows, for the few tests that depend on them.
#pragma once

#include <malloc.h>

#include <cstdlib>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace vexor::testing {

#ifdef _WIN32
inline constexpr bool onWindows = true;
// Wine's ntdll names itself; Windows' does not have this entry.
inline bool runningUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
inline void setEnvironment(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}
inline void unsetEnvironment(const std::string& name) { _putenv_s(name.c_str(), ""); }
inline std::size_t heapBlockSize(void* block) { return _msize(block); }
#else
inline constexpr bool onWindows = false;
inline bool runningUnderWine() { return false; }
inline void setEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}
inline void unsetEnvironment(const std::string& name) { ::unsetenv(name.c_str()); }
inline std::size_t heapBlockSize(void* block) { return malloc_usable_size(block); }
#endif

}  // namespace vexor::testing
