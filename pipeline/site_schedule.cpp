#include "pipeline/site_schedule.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace vexor {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

// Long enough for any operator's list; longer input is refused, not cut.
constexpr std::size_t maxScheduleText = 512;

Text inQuotes(std::string_view text) { return GBK("“") + Text(text) + GBK("”"); }

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "H:MM" or "HH:MM" as minutes; 24:00 only when `endOfDay` is allowed.
std::optional<int> parseTime(std::string_view text, bool endOfDay, Text& error) {
  const std::string_view trimmed = trimmedView(text);
  const auto colon = trimmed.find(':');
  const std::string_view hours = trimmed.substr(0, colon);
  const std::string_view minutes =
      colon == std::string_view::npos ? std::string_view() : trimmed.substr(colon + 1);
  // Digits and lengths are checked before the conversion, so textToInt sees two digits at most.
  // "3:00" passes; "3:0" and "003:00" do not.
  if (colon == std::string_view::npos || !allDigits(hours) || hours.size() > 2 ||
      !allDigits(minutes) || minutes.size() != 2) {
    error = inQuotes(trimmed) + GBK("不是时间，请写成时:分，如03:00");
    return std::nullopt;
  }
  const int h = textToInt(hours), m = textToInt(minutes);
  // 24:00 becomes minutesPerDay, one past 23:59, so a window that ends there still holds the day's
  // last minute.
  if (h == 24 && m == 0 && endOfDay) return minutesPerDay;
  if (h > 23 || m > 59) {
    error = inQuotes(trimmed) + GBK("不是一天中的时间（00:00到23:59") +
            (endOfDay ? GBK("，时段结束可写24:00）") : GBK("）"));
    return std::nullopt;
  }
  return h * 60 + m;
}

std::tm localOf(const LocalTimeFunctions& local, TimePoint time) {
  return local.toLocal(std::chrono::system_clock::to_time_t(time));
}

int minuteOfDay(const std::tm& time) { return time.tm_hour * 60 + time.tm_min; }

// `minutes` after local midnight of the day `days` after `day`'s date.
TimePoint atLocal(const LocalTimeFunctions& local, const std::tm& day, int days, int minutes) {
  std::tm wanted{};
  wanted.tm_year = day.tm_year;
  wanted.tm_mon = day.tm_mon;
  // The day may run past the month's end: mktime, which systemLocalTime supplies, carries January
  // 32 over to February 1.
  wanted.tm_mday = day.tm_mday + days;
  wanted.tm_hour = minutes / 60;
  wanted.tm_min = minutes % 60;
  // -1 has mktime work out daylight saving for the wanted date; copying the flag of `day` could
  // shift the result by an hour across a change.
  wanted.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(local.fromLocal(wanted));
}

// The start minute is inside and the end minute outside. For 22:00-06:00 (1320 and 360), 23:00 is
// minute 1380 and passes the first test, 02:00 is 120 and passes the second, and 06:00 itself
// fails both.
bool insideWindow(const DayWindow& window, int minute) {
  return window.overnight() ? minute >= window.start || minute < window.end
                            : minute >= window.start && minute < window.end;
}

// `time`, or the window's next opening when `time` falls outside it.
TimePoint intoWindow(const DayWindow& window, TimePoint time, const LocalTimeFunctions& local) {
  // With a window of 08:00-20:00, 21:00 is minute 1260, past the end at 1200, so the search starts
  // with tomorrow's opening; 07:00 is minute 420 and starts with today's.
  const std::tm wall = localOf(local, time);
  const int minute = minuteOfDay(wall);
  if (insideWindow(window, minute)) return time;
  // Outside a same-day window after its end, the opening is tomorrow's;
  // otherwise it is later today.
  int days = !window.overnight() && minute >= window.end ? 1 : 0;
  // A daylight-saving change can put an opening at or before `time`.
  for (TimePoint opening; days < 3; ++days) {
    opening = atLocal(local, wall, days, window.start);
    if (opening > time) return opening;
  }
  return time;
}

}  // namespace

LocalTimeFunctions systemLocalTime() {
  // mktime writes the normalized fields back into its argument, so the second function takes its
  // own copy.
  return {[](std::time_t time) { return localTimeOf(time); },
          [](std::tm wall) { return std::mktime(&wall); }};
}

std::optional<std::vector<int>> parseTimesOfDay(std::string_view text, Text& error) {
  if (text.size() > maxScheduleText) {
    error = GBK("时间列表太长");
    return std::nullopt;
  }
  std::vector<int> times;
  for (const Text& piece : splitText(text, ",")) {
    // Stray commas are harmless: "03:00,,15:30," gives two times.
    if (trimmedView(piece).empty()) continue;
    const auto time = parseTime(piece, false, error);
    if (!time) return std::nullopt;
    // Minutes are compared, not text, so "3:00" and "03:00" count as the same time.
    if (std::find(times.begin(), times.end(), *time) != times.end()) {
      error = GBK("时间") + formatTimeOfDay(*time) + GBK("重复列出");
      return std::nullopt;
    }
    times.push_back(*time);
  }
  if (times.empty()) {
    error = GBK("时间列表为空，请写成如03:00,15:30");
    return std::nullopt;
  }
  // nextRun takes the first listed time that is still to come, so it relies on this ascending
  // order.
  std::sort(times.begin(), times.end());
  return times;
}

std::optional<DayWindow> parseDayWindow(std::string_view text, Text& error) {
  const std::string_view trimmed = trimmedView(text.substr(0, maxScheduleText));
  const auto dash = trimmed.find('-');
  if (dash == std::string_view::npos) {
    error = inQuotes(trimmed) + GBK("不是时段，请写成开始-结束，如08:00-24:00");
    return std::nullopt;
  }
  const auto start = parseTime(trimmed.substr(0, dash), false, error);
  if (!start) return std::nullopt;
  const auto end = parseTime(trimmed.substr(dash + 1), true, error);
  if (!end) return std::nullopt;
  if (*start == *end || (*start == 0 && *end == minutesPerDay)) {
    error = inQuotes(trimmed) + GBK("没有限定时段：开始和结束相同，不限时段请不写");
    return std::nullopt;
  }
  return DayWindow{*start, *end};
}

std::optional<unsigned> parseWeekdays(std::string_view text, Text& error) {
  if (text.size() > maxScheduleText) {
    error = GBK("星期列表太长");
    return std::nullopt;
  }
  unsigned days = 0;
  for (const Text& piece : splitText(text, ",")) {
    const std::string_view item = trimmedView(piece);
    if (item.empty()) continue;
    const auto dash = item.find('-');
    const std::string_view first = trimmedView(item.substr(0, dash));
    const std::string_view last =
        dash == std::string_view::npos ? first : trimmedView(item.substr(dash + 1));
    // Anything but a single digit becomes 0 and fails the range test below, which also catches
    // "12", "1-" and "1-3-5".
    const int from = allDigits(first) && first.size() == 1 ? textToInt(first) : 0;
    const int to = allDigits(last) && last.size() == 1 ? textToInt(last) : 0;
    if (from < 1 || from > 7 || to < 1 || to > 7) {
      error = inQuotes(item) + GBK("不是星期，请用1-7（1为周一，7为周日），如1-5或6,7");
      return std::nullopt;
    }
    if (to < from) {
      error = inQuotes(item) + GBK("起止颠倒，跨周请写成如6-7,1-2");
      return std::nullopt;
    }
    // Monday is bit 0 and Sunday bit 6: "1-5" gives 31 and "6,7" gives 96. Days named twice merge.
    for (int day = from; day <= to; ++day) days |= 1u << (day - 1);
  }
  if (days == 0) {
    error = GBK("星期列表为空，请用1-7（1为周一，7为周日），如1-5");
    return std::nullopt;
  }
  return days;
}

Text formatTimeOfDay(int minutes) {
  char text[8];
  // The window end 1440 prints as 24:00, which parseTime accepts back as an end.
  std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60 % 100, minutes % 60);
  return text;
}

// Neighbouring days are joined into ranges: 31 gives "1-5", 96 gives "6-7" and 21 gives "1,3,5". A
// range stops at Sunday and never wraps to Monday, because parseWeekdays refuses a reversed one.
Text formatWeekdays(unsigned weekdays) {
  std::vector<Text> pieces;
  for (int day = 0; day < 7;) {
    if (!(weekdays & (1u << day))) {
      ++day;
      continue;
    }
    int last = day;
    while (last + 1 < 7 && (weekdays & (1u << (last + 1)))) ++last;
    pieces.push_back(last == day ? std::to_string(day + 1)
                                 : std::to_string(day + 1) + "-" + std::to_string(last + 1));
    day = last + 1;
  }
  return joinText(pieces, ",");
}

Text formatSchedule(const SiteSchedule& schedule) {
  if (schedule.atTimes()) {
    std::vector<Text> times;
    for (int time : schedule.timesOfDay) times.push_back(formatTimeOfDay(time));
    Text stored = "at " + joinText(times, ",");
    if (schedule.weekdays != everyWeekday) stored += " days " + formatWeekdays(schedule.weekdays);
    return stored;
  }
  if (schedule.window)
    return "between " + formatTimeOfDay(schedule.window->start) + "-" +
           formatTimeOfDay(schedule.window->end);
  // With neither times nor a window the text is empty, which plannedSite takes as having no
  // schedule.
  return {};
}

std::optional<SiteSchedule> parseSchedule(std::string_view stored, Text& error) {
  SiteSchedule schedule;
  bool hasDays = false;
  const std::vector<Text> words = splitText(trimmedView(stored.substr(0, maxScheduleText)), " ");
  for (std::size_t at = 0; at < words.size(); ++at) {
    if (words[at].empty()) continue;
    if (at + 1 >= words.size()) {
      error = inQuotes(words[at]) + GBK("后缺少内容");
      return std::nullopt;
    }
    // This step uses up the value, so the loop's own step lands on the next keyword: in "at 03:00
    // days 1-5" the keywords are words 0 and 2. A keyword given twice keeps its last value.
    const Text& value = words[++at];
    if (words[at - 1] == "at") {
      const auto times = parseTimesOfDay(value, error);
      if (!times) return std::nullopt;
      schedule.timesOfDay = *times;
    } else if (words[at - 1] == "between") {
      const auto window = parseDayWindow(value, error);
      if (!window) return std::nullopt;
      schedule.window = *window;
    } else if (words[at - 1] == "days") {
      const auto days = parseWeekdays(value, error);
      if (!days) return std::nullopt;
      schedule.weekdays = *days;
      hasDays = true;
    } else {
      error = inQuotes(words[at - 1]) + GBK("不是计划的一项");
      return std::nullopt;
    }
  }
  // Combinations are checked only after every word is read, so "days 1-5 at 03:00" is as good as
  // the other order.
  if (schedule.atTimes() && schedule.window) {
    error = GBK("定时运行与时段不能同时设置：时段只限定按间隔的运行");
    return std::nullopt;
  }
  // hasDays is needed because a written "days 1-7" cannot be told from every weekday by the mask.
  if (hasDays && !schedule.atTimes()) {
    error = GBK("星期只用于定时运行，请同时给出时间");
    return std::nullopt;
  }
  return schedule;
}

Text describeSchedule(const SiteSchedule& schedule, int intervalMinutes) {
  if (schedule.atTimes()) {
    std::vector<Text> times;
    for (int time : schedule.timesOfDay) times.push_back(formatTimeOfDay(time));
    const Text days = schedule.weekdays == everyWeekday ? GBK("每天")
                                                        : GBK("周") + formatWeekdays(schedule.weekdays) + " ";
    return days + joinText(times, ",");
  }
  Text said = intervalMinutes > 0 ? GBK("每") + std::to_string(intervalMinutes) + GBK("分钟")
                                  : GBK("不重复");
  // Without an interval there are no runs for the window to limit, so it is left out here;
  // scheduleSummary adds a note for that case.
  if (schedule.window && intervalMinutes > 0) {
    said += GBK("，仅") + formatTimeOfDay(schedule.window->start) + "-" +
            formatTimeOfDay(schedule.window->end);
    if (schedule.window->overnight()) said += GBK("（跨夜）");
  }
  return said;
}

Text scheduleSummary(const SiteSchedule& schedule, int intervalMinutes) {
  Text said = describeSchedule(schedule, intervalMinutes);
  if (schedule.window && schedule.window->overnight())
    said += GBK("，从") + formatTimeOfDay(schedule.window->start) + GBK("到次日") +
            formatTimeOfDay(schedule.window->end);
  if (schedule.window && intervalMinutes <= 0) said += GBK("（采集分钟未开启：开始时只运行一次，时段不起作用）");
  return said;
}

std::optional<TimePoint> nextRun(const SiteSchedule& schedule, int intervalMinutes,
                                 std::optional<TimePoint> lastRunEnd, TimePoint now,
                                 const LocalTimeFunctions& local) {
  // An end later than `now`, as after the clock was set back, would put off the next run, so it
  // counts as `now`: with 30 minutes, an end at 12:00 and now 11:00, the run is due 11:30, not
  // 12:30.
  const std::optional<TimePoint> base =
      lastRunEnd ? std::optional<TimePoint>(std::min(*lastRunEnd, now)) : std::nullopt;

  if (!schedule.atTimes()) {
    if (intervalMinutes <= 0) return std::nullopt;
    // With 30 minutes and an end at 10:00, the run is due 10:30 when asked at 10:10, and at once
    // when asked at 11:00.
    const TimePoint due =
        base ? std::max(*base + std::chrono::minutes(intervalMinutes), now) : now;
    return schedule.window ? intoWindow(*schedule.window, due, local) : due;
  }

  // Searching from the last end, not from `now`, is how a missed time is found. For 03:00 daily
  // with the last end yesterday at 04:00 and now 09:00, today's 03:00 is the first match.
  const TimePoint after = base.value_or(now);
  const std::tm wall = localOf(local, after);
  const int afterMinute = minuteOfDay(wall);
  // Eight days reach every weekday once more; the weekdays are never empty.
  for (int days = 0; days <= 8; ++days) {
    // tm_wday has Sunday as 0 while the mask has Monday as bit 0; adding 6 modulo 7 converts, so
    // Sunday 0 becomes 6 and Wednesday 3 becomes 2.
    if (!(schedule.weekdays & (1u << ((wall.tm_wday + 6 + days) % 7)))) continue;
    for (int time : schedule.timesOfDay) {
      // Compared on the wall clock first, so an hour repeated when daylight
      // saving ends does not run a time twice.
      if (days == 0 && time <= afterMinute) continue;
      const TimePoint due = atLocal(local, wall, days, time);
      // Instants are compared as well, since a clock change can put a later wall-clock time at or
      // before `after`.
      if (due <= after) continue;
      // A missed time is answered as `now`. Once that run's end is noted, the search starts after
      // it, so several missed times cost one run.
      return std::max(due, now);
    }
  }
  return std::nullopt;
}

}  // namespace vexor
