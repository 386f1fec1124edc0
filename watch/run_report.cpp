#include "watch/run_report.h"

#include <cstdio>
#include <ctime>
#include <map>

#include "watch/json_text.h"
#include "platform/platform.h"
#include "sites/address_credentials.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

std::string utf8(const Text& text) { return textToUtf8(text); }

// Terminal columns of a UTF-8 text: wide (CJK) characters take two.
int displayWidth(const std::string& text) {
  int width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Only a character's first byte counts; continuation bytes (0x80 to 0xBF) match neither test
    // and add nothing. "资源站" is 9 bytes with first bytes 0xE8, 0xE6 and 0xE7, which gives 6
    // columns, while "é" (0xC3 0xA9) gives 1.
    if (c < 0x80) ++width;
    else if ((c & 0xC0) == 0xC0) width += c >= 0xE1 ? 2 : 1;
  }
  return width;
}

// Pads by columns, not bytes, so Chinese and Latin cells line up. At least one space is added: a
// name 16 columns wide in a 16-column cell comes out 17 wide and shifts its row, but stays apart
// from the next cell. The max also keeps a negative difference from turning into a huge size_t.
std::string padded(const std::string& text, int width) {
  return text + std::string(static_cast<std::size_t>(std::max(1, width - displayWidth(text))), ' ');
}

std::string rightAligned(const std::string& text, int width) {
  return std::string(static_cast<std::size_t>(std::max(1, width - displayWidth(text))), ' ') + text;
}

// The UTC form is 20 characters and its terminator, well within the 32 bytes. A format that
// outgrew the buffer would leave its contents undefined.
std::string clockTime(std::chrono::system_clock::time_point at, bool utc) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  const std::tm parts = utc ? utcTimeOf(seconds) : localTimeOf(seconds);
  char text[32];
  std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%SZ" : "%m/%d %H:%M:%S", &parts);
  return text;
}

// The test for collected comes first, so a station that was stopped and not collected counts as
// failed. stationResultText has to test in the same order, or the table and the JSON would
// disagree.
const char* stationResult(const StationReport& station) {
  if (!station.collected) return "failed";
  return station.stoppedByOperator ? "stopped" : "collected";
}

std::string stationResultText(const StationReport& station) {
  if (!station.collected) return "失败";
  return station.stoppedByOperator ? "已停止" : "完成";
}

// Page 3 of 12 gives "3/12"; with no known page count it gives "3" rather than "3/0".
std::string pagesText(const StationReport& station) {
  if (station.lastPage == 0) return "-";
  std::string text = std::to_string(station.lastPage);
  if (station.pageCount > 0) text += "/" + std::to_string(station.pageCount);
  return text;
}

// What went wrong with the site as a whole; the stations' own failures are
// reported with each station.
std::vector<std::string> siteErrors(const SiteReport& site) {
  // Returning here also guards the dereference below: a site that never ran has no outcome to
  // read.
  if (!site.outcome) return {"未运行"};
  const RunOutcome& outcome = *site.outcome;
  std::vector<std::string> errors;
  // Only the earliest failure is named, because the later steps depend on it: a site that was not
  // found could not sign in either.
  if (!outcome.siteFound) errors.push_back("站点不存在");
  else if (!outcome.signedIn) errors.push_back("登录失败");
  else if (!outcome.reachedEnd) errors.push_back("任务未执行完所有步骤，详见日志");
  // Outside the chain, since unknown station numbers can occur in a run that otherwise reached its
  // end.
  if (outcome.stationsSkipped > 0)
    errors.push_back(std::to_string(outcome.stationsSkipped) + "个采集接口编号不存在");
  return errors;
}

std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + jsonString(items[i]);
  return out + "]";
}

// Names and error texts go through jsonString, which supplies their quotes. The result is one of
// stationResult's fixed words, so it is quoted by hand.
std::string stationJson(const StationReport& station) {
  const CollectionCounts& c = station.counts;
  std::vector<std::string> unbound;
  for (const Text& name : station.unboundCategories) unbound.push_back(utf8(name));
  return "{\"station\":" + jsonString(utf8(station.name)) + ",\"result\":\"" + stationResult(station) +
         "\",\"error\":" + jsonString(utf8(station.errorText)) +
         ",\"pagesRead\":" + std::to_string(station.pagesRead) +
         ",\"page\":" + std::to_string(station.lastPage) +
         ",\"pageCount\":" + std::to_string(station.pageCount) +
         // null hours: all of the station's videos were asked for
         ",\"hours\":" + (station.hoursSent > 0 ? std::to_string(station.hoursSent) : "null") +
         ",\"firstPage\":" + std::to_string(station.firstPage) +
         ",\"added\":" + std::to_string(c.added) + ",\"updated\":" + std::to_string(c.updated) +
         ",\"unchanged\":" + std::to_string(c.unchanged) + ",\"skipped\":" + std::to_string(c.skipped) +
         ",\"unbound\":" + std::to_string(c.unbound) + ",\"unboundCategories\":" + jsonList(unbound) + "}";
}

std::vector<std::string> utf8List(const std::vector<Text>& texts) {
  std::vector<std::string> items;
  for (const Text& text : texts) items.push_back(utf8(text));
  return items;
}

// What the CMS answered for each video of the repair.
std::string repairsJson(const StationAudit& audit) {
  std::string out = "[";
  for (std::size_t i = 0; i < audit.repairAnswers.size(); ++i)
    out += (i ? ",{\"name\":" : "{\"name\":") + jsonString(utf8(audit.repairAnswers[i].first)) +
           ",\"answer\":" + jsonString(utf8(audit.repairAnswers[i].second)) + "}";
  return out + "]";
}

const char* auditResult(const StationAudit& audit) {
  if (audit.skipped) return "skipped";
  return audit.failed() ? "failed" : "audited";
}

std::string auditJson(const StationAudit& audit) {
  return "{\"station\":" + jsonString(utf8(audit.stationName)) + ",\"result\":\"" + auditResult(audit) +
         "\",\"error\":" + jsonString(utf8(audit.error)) + ",\"hours\":" + std::to_string(audit.hours) +
         ",\"published\":" + std::to_string(audit.published) + ",\"bound\":" + std::to_string(audit.bound) +
         ",\"held\":" + std::to_string(audit.held) + ",\"notUpdated\":" + std::to_string(audit.stale) +
         ",\"missing\":" + std::to_string(audit.missing) + ",\"repaired\":" + std::to_string(audit.repaired) +
         ",\"missingNames\":" + jsonList(utf8List(audit.missingNames)) +
         ",\"unrepaired\":" + jsonList(utf8List(audit.unrepairedNames)) + ",\"repairs\":" + repairsJson(audit) + "}";
}

// The audits' figures under the site, every missing name with them.
std::string auditTable(const std::vector<StationAudit>& audits) {
  std::string out = "   " + padded("核对", 16) + padded("结果", 8) + rightAligned("发布", 8) +
                    rightAligned("已绑定", 8) + rightAligned("站内已有", 10) + rightAligned("漏采", 8) +
                    rightAligned("补采", 8) + "\n";
  for (const StationAudit& audit : audits) {
    const std::string result = audit.skipped ? "跳过" : audit.failed() ? "失败" : "完成";
    out += "   " + padded(utf8(audit.stationName), 16) + padded(result, 8) +
           rightAligned(std::to_string(audit.published), 8) + rightAligned(std::to_string(audit.bound), 8) +
           rightAligned(std::to_string(audit.held), 10) + rightAligned(std::to_string(audit.missing), 8) +
           rightAligned(std::to_string(audit.repaired), 8);
    if (!audit.error.empty()) out += "  " + utf8(audit.error);
    out += "\n";
    std::string names;
    for (const Text& name : audit.missingNames) names += (names.empty() ? "" : "、") + utf8(name);
    if (!names.empty()) out += "     漏采：" + names + "\n";
    names.clear();
    for (const Text& name : audit.unrepairedNames) names += (names.empty() ? "" : "、") + utf8(name);
    if (!names.empty()) out += "     补采失败：" + names + "\n";
  }
  return out;
}

}  // namespace

// The caller learns only whether the write succeeded; replaceFile's reason is dropped.
bool writeReportFile(const std::string& path, const std::string& text) {
  std::string reason;
  return replaceFile(path, path + ".tmp", text, reason);
}

RunReport makeRunReport(const SiteTable& table, const std::vector<int>& siteIndexes,
                        const std::map<int, RunOutcome>& outcomes) {
  RunReport report;
  for (int index : siteIndexes) {
    // Site numbers are 1-based, so with 3 sites 0 and 4 are skipped silently. The check must come
    // before the index - 1 accesses below. Order and duplicates of siteIndexes are kept.
    if (index < 1 || index > static_cast<int>(table.size())) continue;
    SiteReport site;
    site.siteIndex = index;
    site.remark = table[index - 1].remark;
    site.address = table[index - 1].address;
    if (const auto found = outcomes.find(index); found != outcomes.end()) site.outcome = found->second;
    report.sites.push_back(std::move(site));
  }
  return report;
}

std::string reportTable(const RunReport& report) {
  std::string out = "运行结果 " + clockTime(report.startedAt, false) + " - " +
                    clockTime(report.endedAt, false) + "\n";
  for (const SiteReport& site : report.sites) {
    out += std::to_string(site.siteIndex) + ". 【" + utf8(site.remark) + "】";
    if (site.outcome && site.outcome->signedIn) out += "登录成功";
    for (const std::string& error : siteErrors(site)) out += "  " + error;
    out += "\n";
    if (site.outcome && !site.outcome->audits.empty()) out += auditTable(site.outcome->audits);
    if (!site.outcome || site.outcome->stations.empty()) continue;
    out += "   " + padded("资源站", 16) + padded("结果", 8) + rightAligned("页", 9) +
           rightAligned("新增", 8) + rightAligned("更新", 8) + rightAligned("无需更新", 10) +
           rightAligned("跳过", 8) + rightAligned("分类未绑定", 12) + "\n";
    for (const StationReport& station : site.outcome->stations) {
      const CollectionCounts& c = station.counts;
      out += "   " + padded(utf8(station.name), 16) + padded(stationResultText(station), 8) +
             rightAligned(pagesText(station), 9) + rightAligned(std::to_string(c.added), 8) +
             rightAligned(std::to_string(c.updated), 8) + rightAligned(std::to_string(c.unchanged), 10) +
             rightAligned(std::to_string(c.skipped), 8) + rightAligned(std::to_string(c.unbound), 12);
      if (!station.collected) out += "  " + utf8(station.errorText);
      out += "\n";
      if (!station.unboundCategories.empty()) {
        std::string names;
        for (const Text& name : station.unboundCategories) names += (names.empty() ? "" : "、") + utf8(name);
        out += "     未绑定的分类：" + names + "\n";
      }
    }
  }
  return out;
}

std::string reportJson(const RunReport& report) {
  std::string out = "{\"started\":" + jsonString(clockTime(report.startedAt, true)) +
                    ",\"ended\":" + jsonString(clockTime(report.endedAt, true)) + ",\"sites\":[";
  for (std::size_t i = 0; i < report.sites.size(); ++i) {
    const SiteReport& site = report.sites[i];
    out += std::string(i ? "," : "") + "\n{\"number\":" + std::to_string(site.siteIndex) +
           ",\"site\":" + jsonString(utf8(site.remark)) +
           ",\"address\":" + jsonString(utf8(maskedAddress(site.address))) +
           ",\"ran\":" + (site.outcome ? "true" : "false");
    if (site.outcome) {
      const RunOutcome& outcome = *site.outcome;
      out += std::string(",\"signedIn\":") + (outcome.signedIn ? "true" : "false") +
             ",\"collectedEverything\":" + (outcome.collectedEverything() ? "true" : "false") +
             ",\"stoppedByOperator\":" + (outcome.stoppedByOperator ? "true" : "false") +
             ",\"started\":" + jsonString(clockTime(outcome.startedAt, true)) +
             ",\"ended\":" + jsonString(clockTime(outcome.endedAt, true)) + ",\"stations\":[";
      for (std::size_t k = 0; k < outcome.stations.size(); ++k)
        out += (k ? "," : "") + stationJson(outcome.stations[k]);
      out += "],\"audits\":[";
      for (std::size_t k = 0; k < outcome.audits.size(); ++k)
        out += (k ? "," : "") + auditJson(outcome.audits[k]);
      out += "]";
    }
    out += ",\"errors\":" + jsonList(siteErrors(site)) + "}";
  }
  return out + "\n]}\n";
}

}  // namespace vexor
