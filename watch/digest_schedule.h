// When the daily digest is due, and which program sends it. The digest of
// day D goes out at D+1 at the operator's time (notify.ini's "digest = HH:MM",
// 09:00 by default). A program that starts after that time and finds
// yesterday's digest unsent sends it at once, once; days missed before
// yesterday are not sent one by one (vexor-run digest --day sends any day).
// The desktop program and the runner may share one settings folder: each
// claims a day before sending it, and only one claim of a day succeeds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "memory/collection_plan.h"

namespace vexor {

struct DigestClock {
  int hour = 9, minute = 0;
};

// "HH:MM" or "H:MM", 00:00 to 23:59, blanks around it allowed; nullopt otherwise.
std::optional<DigestClock> parseDigestClock(std::string_view text);

struct DigestDue {
  Clock::time_point at{};  // when to send; at or before now means now
  std::string day;         // the day the digest reports, "YYYY-MM-DD"
  std::string problem;     // a time text that was refused, and that 09:00 stands in
};

// The next digest after `lastSentDay` ("YYYY-MM-DD", or "" when none was sent):
// yesterday's at today's time when yesterday's is unsent (past already when
// the program starts late), else today's at tomorrow's time. `timeText` is
// notify.ini's digest value; "" means the default.
DigestDue nextDigestTime(Clock::time_point now, std::string_view timeText,
                         const std::string& lastSentDay);

// "YYYY-MM-DD" of a real calendar day.
bool isDigestDay(std::string_view day);
// The calendar day before `day`, which must be a real day.
std::string dayBefore(const std::string& day);
// Local midnight at the start of `day`, which must be a real day.
Clock::time_point localDayStart(const std::string& day);

// The days claimed for sending, kept as one entry per day in a folder beside
// the settings file ("digests"); the last month's are kept.
class DigestClaims {
 public:
  explicit DigestClaims(std::string settingsDirectory);
  // The latest day claimed, "" when none.
  std::string lastSentDay() const;
  // True for the one caller, of any program, that gets `day`; false when it
  // was claimed before, or when the folder cannot be written (`problem` says so).
  bool claim(const std::string& day, std::string& problem);

 private:
  std::string folder_;
};

}  // namespace vexor
