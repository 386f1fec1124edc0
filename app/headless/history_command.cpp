#include "history_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "watch/json_text.h"
#include "memory/collection_history.h"
#include "platform/platform.h"
#include "site_commands.h"
#include "sites/address_credentials.h"
#include "sites/site_store.h"
#include "text/text_convert.h"

namespace vexor::headless {
namespace {

std::string utf8(const Text& text) { return textToUtf8(text); }

// Returns bare members without braces, because siteJson splices them into the object of a day.
std::string countsJson(const CollectionCounts& c) {
  return "\"added\":" + std::to_string(c.added) + ",\"updated\":" + std::to_string(c.updated) +
         ",\"unchanged\":" + std::to_string(c.unchanged) + ",\"skipped\":" +
         std::to_string(c.skipped) + ",\"unbound\":" + std::to_string(c.unbound);
}

std::string frontJson(const std::vector<FrontDay>& days) {
  std::string json = ",\"frontend\":[";
  for (std::size_t d = 0; d < days.size(); ++d) {
    const FrontDay& day = days[d];
    json += (d ? ",{" : "{") + std::string("\"date\":\"") + day.day + "\",\"checks\":" + std::to_string(day.checks) +
            ",\"problems\":" + std::to_string(day.problems) + ",\"tamper\":" + std::to_string(day.tamper) +
            ",\"down\":" + std::to_string(day.down) + ",\"slow\":" + std::to_string(day.slow) +
            ",\"certificate\":" + std::to_string(day.certificate) + ",\"bytes\":" + std::to_string(day.bytes) +
            ",\"slowest_ttfb_ms\":" + std::to_string(day.ttfbMaxMs) +
            ",\"last_problem\":" + jsonString(utf8(day.lastProblem)) + "}";
  }
  return json + "]";
}

// The front-end checks of each day under the collections.
std::string frontTable(const std::vector<FrontDay>& days) {
  if (days.empty()) return "";
  std::string table = "   " + utf8(GBK("前台检查  日期          次数  异常  篡改  无法访问  变慢  证书  最慢首字节  最后状态")) + "\n";
  char line[160];
  for (const FrontDay& day : days) {
    std::snprintf(line, sizeof line, "%-10s  %6d%6d%6d%10d%6d%6d%10.1fs  ", day.day.c_str(), day.checks, day.problems,
                  day.tamper, day.down, day.slow, day.certificate, static_cast<double>(day.ttfbMaxMs) / 1000.0);
    table += "   " + std::string(10, ' ') + line + utf8(day.lastProblem.empty() ? GBK("正常") : day.lastProblem) + "\n";
  }
  return table;
}

std::string siteJson(int number, const SiteRecord& site, const std::vector<StationHistory>& stations) {
  std::string json = "{\"number\":" + std::to_string(number) + ",\"site\":" +
                     jsonString(utf8(site.remark)) + ",\"address\":" +
                     jsonString(utf8(maskedAddress(site.address))) + ",\"stations\":[";
  for (std::size_t s = 0; s < stations.size(); ++s) {
    const StationHistory& station = stations[s];
    json += (s ? ",{" : "{") + std::string("\"station\":") + jsonString(utf8(station.stationName)) +
            ",\"url\":" + jsonString(utf8(station.station)) + ",\"days\":[";
    for (std::size_t d = 0; d < station.days.size(); ++d) {
      const DayTotals& day = station.days[d];
      json += (d ? ",{" : "{") + std::string("\"date\":\"") + day.date + "\",\"runs\":" +
              std::to_string(day.runs) + ",\"complete\":" + std::to_string(day.complete) +
              ",\"interrupted\":" + std::to_string(day.interrupted) + "," + countsJson(day.counts) +
              ",\"audits\":" + std::to_string(day.audit.audits) + ",\"missing\":" +
              std::to_string(day.audit.missing) + ",\"repaired\":" + std::to_string(day.audit.repaired) + "}";
    }
    json += "]}";
  }
  return json + "]}";
}

// Station names are padded by their width on a terminal: a Chinese character
// takes two columns, as its GBK form takes two bytes.
std::string padded(const Text& text, std::size_t width) {
  // A name of three Chinese characters is 6 GBK bytes, so width 16 adds 10 spaces. A name of 16
  // bytes or more still gets one space, which keeps it apart from the date.
  return utf8(text) + std::string(text.size() < width ? width - text.size() : 1, ' ');
}

std::string siteTable(int number, const SiteRecord& site, const std::vector<StationHistory>& stations) {
  std::string table = std::to_string(number) + ". " + utf8(GBK("【") + site.remark + GBK("】")) +
                      " " + utf8(maskedAddress(site.address)) + "\n";
  if (stations.empty()) return table + "   " + utf8(GBK("没有采集记录")) + "\n";
  table += "   " + padded(GBK("资源站"), 16) +
           utf8(GBK("日期          次数  完成  中断    新增    更新  无需更新    跳过  分类未绑定  漏采  补采")) +
           "\n";
  char line[160];
  for (const StationHistory& station : stations) {
    for (const DayTotals& day : station.days) {
      const CollectionCounts& c = day.counts;
      // A day without an audit shows "-": nothing was checked, not none missing.
      char audit[32] = "     -     -";
      if (day.audit.audits > 0)
        std::snprintf(audit, sizeof audit, "%6d%6d", day.audit.missing, day.audit.repaired);
      std::snprintf(line, sizeof line, "%-10s  %6d%6d%6d%8d%8d%10d%8d%12d%s\n", day.date.c_str(),
                    day.runs, day.complete, day.interrupted, c.added, c.updated, c.unchanged,
                    c.skipped, c.unbound, audit);
      table += "   " + padded(station.stationName, 16) + line;
    }
  }
  return table;
}

}  // namespace

int showHistory(const CommandLine& line, const std::string& settingsPath) {
  SiteStore store(settingsPath);
  const std::vector<bool> hasRow = loadWithRows(store);
  const SiteTable table = store.table();
  std::string error;
  const auto selected = selectSites(line.sites, table, hasRow, error);
  if (!selected) {
    std::cerr << "vexor-run: " << error << "\n";
    return exitUsage;
  }

  const std::string memoryPath = RunMemory::pathBeside(settingsPath);
  // Before the first run there is nothing to read, and a look leaves no empty file behind.
  const bool remembered = std::filesystem::exists(fsPath(memoryPath));
  RunMemory memory(memoryPath);
  // The last N local dates, today's included, as the memory keeps its totals.
  const Clock::time_point now = memory.now();
  const std::string from = localDate(now - std::chrono::hours(24) * (std::max(line.historyDays, 1) - 1));
  const std::string to = localDate(now);
  std::string out = line.json ? "{\"days\":" + std::to_string(line.historyDays) + ",\"sites\":[" : "";
  Text problem;
  for (std::size_t i = 0; i < selected->size(); ++i) {
    const int number = (*selected)[i];
    const SiteRecord& site = table[number - 1];
    const auto stations = remembered ? historyFromDays(memory.dayTotals(maskedAddress(site.address), from, to, problem))
                                     : std::vector<StationHistory>{};
    if (!problem.empty()) break;
    const auto front = remembered ? memory.frontDays(maskedAddress(site.address), from, to, problem)
                                  : std::vector<FrontDay>{};
    if (!problem.empty()) break;
    if (line.json) {
      std::string json = siteJson(number, site, stations);
      json.insert(json.size() - 1, frontJson(front));
      out += (i ? ",\n" : "\n") + json;
    } else {
      out += siteTable(number, site, stations) + frontTable(front);
    }
  }
  if (!problem.empty()) {
    std::cerr << "vexor-run: " << utf8(problem) << "\n";
    return exitFailed;
  }
  std::cout << out << (line.json ? "\n]}\n" : "") << std::flush;
  return exitOk;
}

}  // namespace vexor::headless
