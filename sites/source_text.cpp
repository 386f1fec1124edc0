/*
 * Turns sources typed by an operator into checked station and range numbers, and stored sources
 * back into names. The reader makes the separators ASCII, chooses one form for the whole text and
 * stops at the first bad piece. Its result then holds either every source or a problem with the
 * piece at fault, and the message text is built from that pair. Going back to names uses the same
 * station lookup, so a name is given only if it would be read as the same station.
 */
#include "sites/source_text.h"

#include <set>

namespace vexor {
namespace {

// Nine digits give at most 999999999, which fits a 32-bit int, so the later conversion cannot
// overflow. Signs and blanks are refused, so no negative number gets through.
bool isDecimal(std::string_view text) {
  return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == Text::npos;
}

// The name must survive the trip to a code and back, so whatever code an unknown name gets, it is
// not accepted as that code's range.
bool isRangeName(std::string_view name) { return !name.empty() && rangeName(rangeCode(name)) == name; }

// Full-width separators are what a Chinese keyboard gives; both are taken.
Text withAsciiSeparators(std::string_view text) {
  return replaceAll(replaceAll(text, GBK("："), ":"), GBK("；"), ";");
}

}  // namespace

int findStation(std::string_view name, const std::vector<ResourceStation>& stations) {
  // The first match wins: with stations "A" and "a", both spellings give position 0.
  const Text wanted = asciiLower(trimmedView(name));
  for (std::size_t i = 0; i < stations.size(); ++i)
    if (asciiLower(stations[i].name) == wanted) return static_cast<int>(i);
  return -1;
}

SourcesReading readSourcesText(std::string_view text, const std::vector<ResourceStation>& stations) {
  SourcesReading reading;
  const Text normal = withAsciiSeparators(trimmedView(text));
  // Decided once for the whole text. A colon anywhere selects the name form, so "a#1:x" is station
  // "a#1" with range "x".
  const bool storedForm = containsText(normal, "#") && !containsText(normal, ":");
  std::set<int> seen;
  const auto fail = [&reading](SourcesProblem problem, std::string_view piece) {
    reading.problem = problem;
    reading.piece = Text(trimmedView(piece));
    // Drops the sources already read, so a failure at the third piece does not leave the first two
    // behind.
    reading.sources.clear();
    return reading;
  };
  for (const Text& piece : splitText(normal, storedForm ? "$" : ";")) {
    if (trimmedView(piece).empty()) {
      if (storedForm) return fail(SourcesProblem::malformed, piece);
      continue;  // "a;b;" as a spreadsheet user types it
    }
    SiteSource source;
    if (storedForm) {
      const std::vector<Text> fields = splitText(piece, "#");
      if (fields.size() != 2 || !isDecimal(fields[0]) || !isDecimal(fields[1]))
        return fail(SourcesProblem::malformed, piece);
      source = {textToInt(fields[0]), textToInt(fields[1])};
      if (rangeName(source.range).empty()) return fail(SourcesProblem::unknownRange, piece);
      if (source.stationIndex >= static_cast<int>(stations.size()))
        return fail(SourcesProblem::unknownStation, piece);
    } else {
      const std::vector<Text> fields = splitText(piece, ":");
      if (fields.empty() || fields.size() > 2) return fail(SourcesProblem::malformed, piece);
      // "name" and "name:" are alike here: both leave the range empty and get code 0.
      const Text range = fields.size() == 2 ? trimText(fields[1]) : Text();
      if (!range.empty() && !isRangeName(range)) return fail(SourcesProblem::unknownRange, piece);
      source = {findStation(fields[0], stations), range.empty() ? 0 : rangeCode(range)};
      if (source.stationIndex < 0) return fail(SourcesProblem::unknownStation, fields[0]);
    }
    // Keyed by position alone, so "0#0$0#1" is a repeat although the ranges differ.
    if (!seen.insert(source.stationIndex).second) return fail(SourcesProblem::repeatedStation, piece);
    reading.sources.push_back(source);
  }
  return reading;
}

Text sourcesProblemText(const SourcesReading& reading, std::size_t stationCount) {
  switch (reading.problem) {
    case SourcesProblem::none:
      return {};
    case SourcesProblem::malformed:
      return GBK("采集资源“") + reading.piece + GBK("”看不懂：应为0#0$3#2或无尽资源:当天;索尼资源:全部");
    case SourcesProblem::unknownStation:
      if (containsText(reading.piece, "#"))
        return GBK("没有编号为") + splitText(reading.piece, "#").front() + GBK("的资源站（编号0到") +
               std::to_string(static_cast<int>(stationCount) - 1) + GBK("）");
      return GBK("没有名为“") + reading.piece + GBK("”的资源站");
    case SourcesProblem::repeatedStation:
      return GBK("采集站也存在，不能重复添加！");
    case SourcesProblem::unknownRange: {
      std::vector<Text> names;
      // Lists codes from 0 up to the first without a name, so a range code after a gap would not
      // be shown.
      for (int range = 0; !rangeName(range).empty(); ++range)
        names.push_back(std::to_string(range) + " " + rangeName(range));
      return GBK("采集资源“") + reading.piece + GBK("”的采集数据不对，可用：") + joinText(names, GBK("，"));
    }
  }
  return {};
}

Text sourcesAsNames(std::string_view stored, const std::vector<ResourceStation>& stations) {
  std::vector<Text> named;
  for (const SiteSource& source : parseSources(stored)) {
    // The bounds are tested before the name is looked up by index. A name holding ":" or ";" would
    // be split when read again, and a later duplicate would lead to the earlier station.
    const bool known = source.stationIndex >= 0 &&
                       source.stationIndex < static_cast<int>(stations.size()) &&
                       findStation(stations[source.stationIndex].name, stations) == source.stationIndex &&
                       !rangeName(source.range).empty() &&
                       !containsText(stations[source.stationIndex].name, ":") &&
                       !containsText(stations[source.stationIndex].name, ";");
    // One unsuitable source returns the whole stored text, because a mix of both forms could not
    // be read back.
    if (!known) return Text(stored);
    named.push_back(stations[source.stationIndex].name + ":" + rangeName(source.range));
  }
  return joinText(named, ";");
}

}  // namespace vexor
