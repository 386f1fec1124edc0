// When the daily digest is due, and which program sends it. The digest of
// day D goes out at D+1 at the operator's time (notify.ini's "digest = HH:MM",
// 09:00 by default). A program that starts after that time and finds
// yesterday's digest unsent sends it at once, once; days missed before
// yesterday are not sent one by one (vexor-run digest --day sends any day).
// The desktop program and the runner may share one settings folder: each
// claims a day before sending it, and only one claim of a day succeeds.
#pragma once

#include <chrono>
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
// the settings file ("digests"); the last month's are kept. A day no channel
// took is given back, and a note beside it ("YYYY-MM-DD.refused": the
// refusals so far and the time of the last) sets when any program may try
// it again.
class DigestClaims {
 public:
  // Waits between tries of a refused digest: doubling from the first, at
  // most the longest, so a bot that is down is asked a few times an hour.
  static constexpr std::chrono::minutes firstRetryWait{5}, longestRetryWait{60};

  explicit DigestClaims(std::string settingsDirectory);
  // The latest day claimed before `today`, "" when none. Digests are claimed
  // the day after; a claim of today or later was made while the clock ran
  // ahead, and says nothing of what was sent.
  std::string lastSentDay(const std::string& today) const;
  // Removes the claims and notes of `today` and later (see lastSentDay), so
  // those days' digests go when their time comes.
  void forgetClaimsFrom(const std::string& today);
  // True for the one caller, of any program, that gets `day`; false when it
  // was claimed before, or when the folder cannot be written (`problem` says so).
  bool claim(const std::string& day, std::string& problem);
  // No channel took the digest of `day`: the refusal is noted and the claim
  // given back.
  void release(const std::string& day, Clock::time_point now);
  // When `day`'s digest may be tried again after its refusals; nullopt when
  // it was not refused, or when the last refusal lies ahead of `now` (the
  // clock was set back).
  std::optional<Clock::time_point> retryAt(const std::string& day, Clock::time_point now) const;

 private:
  struct Refusals {
    int count = 0;
    Clock::time_point last{};
  };
  std::optional<Refusals> refusals(const std::string& day) const;

  std::string folder_;
};

}  // namespace vexor
