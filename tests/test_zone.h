// A time zone the tests own, with daylight saving, so schedule arithmetic is
// tested the same whatever zone the machine is in.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "pipeline/site_schedule.h"
#include "platform/platform.h"

namespace vexor::testing::zone {

using TimePoint = std::chrono::system_clock::time_point;

// A zone the test owns: UTC+1, and UTC+2 from 2027-03-28 01:00 UTC (02:00
// local jumps to 03:00) until 2027-10-31 01:00 UTC (03:00 local falls back
// to 02:00), whatever zone the machine is in.
inline constexpr std::time_t hour = 3600;

inline long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

inline std::time_t utcSeconds(int y, int mo, int d, int h, int mi) {
  return static_cast<std::time_t>(daysFromCivil(y, mo, d) * 86400 + h * hour + mi * 60);
}

inline const std::time_t summerStarts = utcSeconds(2027, 3, 28, 1, 0);
inline const std::time_t summerEnds = utcSeconds(2027, 10, 31, 1, 0);

inline std::time_t offsetAt(std::time_t utc) {
  return utc >= summerStarts && utc < summerEnds ? 2 * hour : hour;
}

inline std::tm testToLocal(std::time_t utc) {
  const std::time_t offset = offsetAt(utc);
  std::tm wall = utcTimeOf(utc + offset);
  wall.tm_isdst = offset == 2 * hour;
  return wall;
}

// As mktime: out-of-range fields carry over; a wall time that happens twice
// gives the first, one that never happens is read with the winter offset.
inline std::time_t testFromLocal(std::tm wall) {
  // Months may overflow: add them through a normalised year and month.
  int year = wall.tm_year + 1900 + wall.tm_mon / 12, month = wall.tm_mon % 12;
  if (month < 0) month += 12, --year;
  const std::time_t seconds = static_cast<std::time_t>(daysFromCivil(year, month + 1, 1) * 86400) +
                              (wall.tm_mday - 1) * 86400 + wall.tm_hour * hour + wall.tm_min * 60 +
                              wall.tm_sec;
  if (offsetAt(seconds - 2 * hour) == 2 * hour) return seconds - 2 * hour;
  return seconds - hour;
}

inline const LocalTimeFunctions testZone{testToLocal, testFromLocal};

// "2027-01-04 10:05" on the test zone's wall clock.
inline TimePoint at(const char* wall) {
  int y, mo, d, h, mi;
  EXPECT_EQ(std::sscanf(wall, "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi), 5) << wall;
  std::tm parts{};
  parts.tm_year = y - 1900;
  parts.tm_mon = mo - 1;
  parts.tm_mday = d;
  parts.tm_hour = h;
  parts.tm_min = mi;
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(testFromLocal(parts));
}

inline std::string shown(std::optional<TimePoint> time) {
  if (!time) return "never";
  const std::tm wall = testToLocal(std::chrono::system_clock::to_time_t(*time));
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d%s", wall.tm_year + 1900,
                wall.tm_mon + 1, wall.tm_mday, wall.tm_hour, wall.tm_min,
                wall.tm_isdst ? " summer" : "");
  return text;
}

}  // namespace vexor::testing::zone
