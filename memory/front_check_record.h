// What the run memory keeps of the front-end watch's checks.
#pragma once

#include <cstdint>
#include <string>

#include "memory/collection_record.h"

namespace vexor {

struct FrontCheckRecord {
  Text site;  // the masked address
  Clock::time_point at{};
  std::int64_t ttfbMs = -1;  // the desktop visitor's home page; -1 when it did not answer
  std::int64_t bytes = 0;    // read in the check, pages and scripts
  bool tamper = false, down = false, slow = false, certificate = false;
  Text problem;  // "" when fine
};

struct FrontDay {
  Text site;
  std::string day;  // "YYYY-MM-DD"
  int checks = 0, problems = 0, tamper = 0, down = 0, slow = 0, certificate = 0;
  std::int64_t bytes = 0, ttfbMaxMs = 0;
  Text lastProblem;  // the day's last check's
};

// Fine rows of the checks are kept this long: the slow alert's median spans 7 days.
inline constexpr int frontFineDays = 8;

}  // namespace vexor
