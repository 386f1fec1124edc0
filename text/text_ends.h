// Where a text or a wide text ends for the conversions: at its first zero
// byte, or its first zero UTF-16 code unit. Shared by each platform's
// converter.
#pragma once

#include <algorithm>
#include <string_view>

namespace vexor {

inline std::string_view untilZeroByte(std::string_view text) {
  return text.substr(0, std::min(text.size(), text.find('\0')));
}

inline std::string_view untilZeroUnit(std::string_view wide) {
  std::size_t end = 0;
  while (end + 1 < wide.size() && (wide[end] != '\0' || wide[end + 1] != '\0')) end += 2;
  return wide.substr(0, end);
}

}  // namespace vexor
