#include "watch/digest_schedule.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <system_error>
#include <vector>

#include "memory/collection_history.h"
#include "platform/platform.h"

namespace vexor {
namespace {

namespace chr = std::chrono;

// Claims older than this are removed when a new one is made.
constexpr int keptClaimDays = 40;

// Beside a day's claim, the note of its refusals.
constexpr char refusedSuffix[] = ".refused";

// The whole text must be a number, so "" and "9x" are refused. A minus sign is accepted, which
// leaves range checks to the callers.
bool readNumber(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

std::optional<chr::year_month_day> parseDay(std::string_view day) {
  int year = 0, month = 0, date = 0;
  if (day.size() != 10 || day[4] != '-' || day[7] != '-' || !readNumber(day.substr(0, 4), year) ||
      !readNumber(day.substr(5, 2), month) || !readNumber(day.substr(8, 2), date))
    return std::nullopt;
  const chr::year_month_day ymd{chr::year(year), chr::month(unsigned(month)), chr::day(unsigned(date))};
  // Refuses well-formed texts that name no real day, such as "2023-02-30".
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::string dayText(chr::year_month_day ymd) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()));
  return text;
}

// Counting in sys_days carries over months and leap years: "2024-03-01" with -1 gives
// "2024-02-29". The day must be valid, since the parse result is used unchecked.
std::string daysAfter(const std::string& day, int count) {
  return dayText(chr::sys_days(*parseDay(day)) + chr::days(count));
}

// Local wall-clock time on `day`; a time a DST change skips is taken as the
// system's mktime takes it.
Clock::time_point localTimeOn(const std::string& day, int hour, int minute) {
  const chr::year_month_day ymd = *parseDay(day);
  std::tm local{};
  // tm counts years from 1900 and months from 0, so 2024-03-01 becomes 124, 2, 1.
  local.tm_year = int(ymd.year()) - 1900;
  local.tm_mon = int(unsigned(ymd.month())) - 1;
  local.tm_mday = int(unsigned(ymd.day()));
  local.tm_hour = hour;
  local.tm_min = minute;
  // Lets mktime work out whether summer time applies on that day.
  local.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&local));
}

// The day a claim or a refusal note is of (a note's temporary, which a kill
// may leave behind, included); "" for anything else in the folder.
std::string dayOfEntry(const std::string& name) {
  const std::string day = name.substr(0, 10);
  if (!isDigestDay(day)) return {};
  const std::string rest = name.substr(10);
  const bool note = rest == refusedSuffix;
  const bool noteBeingWritten = rest.starts_with(refusedSuffix + std::string(".tmp-"));
  if (!rest.empty() && !note && !noteBeingWritten) return {};
  return day;
}

}  // namespace

std::optional<DigestClock> parseDigestClock(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  const std::size_t colon = text.find(':');
  // One or two characters before the colon and exactly two after it: "9:05" passes, "9:5" does
  // not.
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || text.size() - colon != 3)
    return std::nullopt;
  DigestClock clock;
  if (!readNumber(text.substr(0, colon), clock.hour) || !readNumber(text.substr(colon + 1), clock.minute))
    return std::nullopt;
  // The lower bounds matter because "-5:00" gets through the length and number checks.
  if (clock.hour < 0 || clock.hour > 23 || clock.minute < 0 || clock.minute > 59) return std::nullopt;
  return clock;
}

bool isDigestDay(std::string_view day) { return parseDay(day).has_value(); }

std::string dayBefore(const std::string& day) { return daysAfter(day, -1); }

Clock::time_point localDayStart(const std::string& day) { return localTimeOn(day, 0, 0); }

DigestDue nextDigestTime(Clock::time_point now, std::string_view timeText, const std::string& lastSentDay) {
  DigestDue due;
  // Stays at 09:00 when the text is empty or refused.
  DigestClock clock;
  if (!timeText.empty()) {
    if (const auto parsed = parseDigestClock(timeText))
      clock = *parsed;
    else
      due.problem = "digest time \"" + std::string(timeText) +
                    "\" in notify.ini is not HH:MM from 00:00 to 23:59; 09:00 is used";
  }
  const std::string today = localDate(now);
  const std::string yesterday = dayBefore(today);
  // Days compare as their texts do; "" (never sent) comes before every day.
  if (lastSentDay < yesterday) {
    // At 08:00 on 2024-05-10 with 2024-05-08 sent last, this gives 2024-05-09, due at 09:00 today.
    // At 10:00 the same result already lies in the past, which means send now.
    due.day = yesterday;
    due.at = localTimeOn(today, clock.hour, clock.minute);
  } else {
    due.day = today;
    // Tomorrow's date is turned into a time anew, not reached by adding 24 hours, so the clock
    // time holds across a summer time change.
    due.at = localTimeOn(daysAfter(today, 1), clock.hour, clock.minute);
  }
  return due;
}

DigestClaims::DigestClaims(std::string settingsDirectory)
    : folder_(utf8Path(fsPath(settingsDirectory) / "digests")) {}

std::string DigestClaims::lastSentDay(const std::string& today) const {
  std::string last;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fsPath(folder_), error)) {
    const std::string name = utf8Path(entry.path().filename());
    if (isDigestDay(name) && name > last && name < today) last = name;
  }
  return last;
}

void DigestClaims::forgetClaimsFrom(const std::string& today) {
  std::error_code error;
  std::vector<std::filesystem::path> ahead;
  for (const auto& entry : std::filesystem::directory_iterator(fsPath(folder_), error)) {
    const std::string day = dayOfEntry(utf8Path(entry.path().filename()));
    if (!day.empty() && day >= today) ahead.push_back(entry.path());
  }
  for (const auto& path : ahead) std::filesystem::remove(path, error);
}

std::optional<DigestClaims::Refusals> DigestClaims::refusals(const std::string& day) const {
  std::string text;
  // Two numbers: anything longer is not a note of ours.
  if (!readWholeFile(utf8Path(fsPath(folder_) / fsPath(day + refusedSuffix)), text) || text.size() > 63)
    return std::nullopt;
  std::istringstream numbers(text);
  Refusals refusals;
  long long seconds = 0;
  if (!(numbers >> refusals.count >> seconds) || refusals.count < 1 || seconds < 0) return std::nullopt;
  refusals.last = Clock::from_time_t(static_cast<std::time_t>(seconds));
  return refusals;
}

void DigestClaims::release(const std::string& day, Clock::time_point now) {
  const std::optional<Refusals> before = refusals(day);
  const int count = before ? before->count + 1 : 1;
  // Replaced whole, under a name of this writer's own: another program
  // reading it meanwhile sees the old note or the new one, never none.
  const std::string note = std::to_string(std::min(count, 1000)) + " " +
                           std::to_string(static_cast<long long>(Clock::to_time_t(now))) + "\n";
  std::string reason;
  replaceFileThroughNewTemporary(utf8Path(fsPath(folder_) / fsPath(day + refusedSuffix)), note, reason);
  std::error_code error;
  std::filesystem::remove(fsPath(folder_) / fsPath(day), error);
}

std::optional<Clock::time_point> DigestClaims::retryAt(const std::string& day, Clock::time_point now) const {
  const std::optional<Refusals> refused = refusals(day);
  if (!refused || refused->last > now) return std::nullopt;
  chr::minutes wait = firstRetryWait;
  for (int i = 1; i < refused->count && wait < longestRetryWait; ++i) wait *= 2;
  return refused->last + std::min(wait, longestRetryWait);
}

// A day's claim is a folder named after it: making a folder is the one
// create-if-absent step the standard library offers atomically on every
// system, and one program's success is every other's failure.
bool DigestClaims::claim(const std::string& day, std::string& problem) {
  std::string reason;
  if (!makeDirectories(folder_, &reason)) {
    problem = "cannot make the folder " + folder_ + ": " + reason;
    return false;
  }
  std::error_code error;
  const bool made = std::filesystem::create_directory(fsPath(folder_) / fsPath(day), error);
  if (error) {
    problem = "cannot claim the digest of " + day + " in " + folder_ + ": " + error.message();
    return false;
  }
  if (!made) return false;
  const std::string oldest = daysAfter(day, -keptClaimDays);
  std::vector<std::filesystem::path> old;
  for (const auto& entry : std::filesystem::directory_iterator(fsPath(folder_), error)) {
    const std::string entryDay = dayOfEntry(utf8Path(entry.path().filename()));
    if (!entryDay.empty() && entryDay < oldest) old.push_back(entry.path());
  }
  for (const auto& path : old) std::filesystem::remove(path, error);
  return true;
}

}  // namespace vexor
