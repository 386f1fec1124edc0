#include "watch/site_log.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <map>

#include "platform/platform.h"

namespace vexor {
namespace {

// "YYYY-MM-DD hh:mm:ss " at the start of every line LogFile writes.
constexpr std::size_t fullDateLength = 20;

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string hex(std::uint64_t value, int digits) {
  static const char digitsOf[] = "0123456789abcdef";
  std::string out(std::size_t(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[std::size_t(i)] = digitsOf[value & 15];
  return out;
}

std::string lineCheck(std::string_view line) { return hex(fnv1a64(line) & 0xffffffffu, 8); }

struct Entry {
  std::size_t lines = 1;
  std::string check;
};

bool readNumber(std::string_view field, std::size_t& value) {
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size() && value > 0;
}

// The site's entries by their first line; malformed lines are skipped.
std::map<std::size_t, Entry> siteEntries(const std::string& index, const std::string& tag, std::size_t beforeLine) {
  std::map<std::size_t, Entry> entries;
  std::size_t start = 0;
  while (start < index.size()) {
    std::size_t end = index.find('\n', start);
    if (end == std::string::npos) end = index.size();
    const std::string_view line(index.data() + start, end - start);
    start = end + 1;
    if (line.size() > siteIndexMaxLine) continue;
    // First, lines, check, tag.
    std::string_view rest = line;
    std::string_view fields[4];
    int count = 0;
    while (count < 4 && !rest.empty()) {
      const std::size_t blank = rest.find(' ');
      fields[count++] = rest.substr(0, blank);
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    std::size_t first = 0, lines = 0;
    if (count != 4 || !rest.empty() || fields[3] != tag || !readNumber(fields[0], first) ||
        !readNumber(fields[1], lines))
      continue;
    if (beforeLine > 0 && first >= beforeLine) continue;
    entries[first] = {lines, std::string(fields[2])};
  }
  return entries;
}

}  // namespace

std::string siteLogTag(const Text& siteKey) { return hex(fnv1a64(siteKey), 16); }

std::string siteIndexFileName(const std::string& logFileName) {
  const std::string_view log = ".log";
  const bool isLog = logFileName.size() > log.size() && logFileName.ends_with(log);
  return (isLog ? logFileName.substr(0, logFileName.size() - log.size()) : logFileName) + ".sites";
}

std::size_t physicalLines(std::string_view line) {
  std::size_t lines = 1;
  for (const char c : line) lines += c == '\n';
  return lines;
}

std::string siteIndexEntry(std::size_t first, std::string_view line, std::string_view tag) {
  return std::to_string(first) + " " + std::to_string(physicalLines(line)) + " " + lineCheck(line) + " " +
         std::string(tag);
}

SiteLogLines readSiteLog(const std::string& logPath, const std::string& tag, std::size_t beforeLine) {
  SiteLogLines read;
  const std::filesystem::path log = fsPath(logPath);
  std::error_code error;
  if (!std::filesystem::exists(log, error)) {
    read.problem = "今天的日志文件 " + logPath + " 不存在";
    return read;
  }
  const std::uintmax_t size = std::filesystem::file_size(log, error);
  if (!error && size > siteLogMaxBytes) {
    read.problem = "今天的日志文件 " + logPath + " 超过256MB，未读取";
    return read;
  }
  std::string text;
  if (error || !readWholeFile(logPath, text)) {
    read.problem = "今天的日志文件 " + logPath + " 无法读取：" + lastSystemError();
    return read;
  }
  const std::string indexPath = utf8Path(log.parent_path() / fsPath(siteIndexFileName(utf8Path(log.filename()))));
  std::string index;
  // No index yet: no line of today's file is of a run.
  if (std::filesystem::exists(fsPath(indexPath), error) && !readWholeFile(indexPath, index)) {
    read.problem = "今天的日志索引 " + indexPath + " 无法读取：" + lastSystemError();
    return read;
  }
  if (index.size() > siteLogMaxBytes) index.clear();
  const std::map<std::size_t, Entry> entries = siteEntries(index, tag, beforeLine);

  std::size_t mismatched = 0;
  std::size_t number = 1, start = 0;
  auto next = entries.begin();
  while (next != entries.end() && start < text.size()) {
    if (number < next->first) {
      const std::size_t end = text.find('\n', start);
      if (end == std::string::npos) break;
      start = end + 1;
      ++number;
      continue;
    }
    // The entry's lines, as one text.
    std::size_t end = start;
    for (std::size_t line = 0; line < next->second.lines && end != std::string::npos; ++line)
      end = text.find('\n', line == 0 ? end : end + 1);
    if (end == std::string::npos) break;
    const std::string_view whole(text.data() + start, end - start);
    if (whole.size() >= fullDateLength && lineCheck(whole.substr(fullDateLength)) == next->second.check)
      read.lines.emplace_back(whole);
    else
      ++mismatched;
    number += next->second.lines;
    start = end + 1;
    // Entries that overlap the one just taken cannot be right.
    for (++next; next != entries.end() && next->first < number; ++next) ++mismatched;
  }
  for (; next != entries.end(); ++next) ++mismatched;
  if (mismatched > 0)
    read.problem = "日志索引中有" + std::to_string(mismatched) + "行与日志文件对不上，未显示";
  return read;
}

}  // namespace vexor
