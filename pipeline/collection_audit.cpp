#include "pipeline/collection_audit.h"

#include <algorithm>
#include <unordered_set>

#include "memory/run_memory.h"
#include "pipeline/stages.h"
#include "sites/address_credentials.h"

namespace vexor {
namespace {

Text bracketed(const Text& name) { return GBK("【") + name + GBK("】"); }

bool stopped(const SiteRun& run) { return run.control.runningFlag == 0; }

// A batch of ids the CMS takes in one collection page: as many as one page of
// the station's list holds, since it asks the station for one page of them.
// A listing that could not tell goes in tens, few enough for most stations.
int batchSize(const VodListing& listing) {
  return listing.ownPageSize > 0 ? std::clamp(listing.ownPageSize, 1, listPageSize) : 10;
}

Text namesLine(const std::vector<Text>& names) {
  std::vector<Text> shown(names.begin(), names.begin() + std::min<std::size_t>(names.size(), maxLoggedNames));
  Text line = joinText(shown, GBK("、"));
  if (names.size() > shown.size()) line += GBK("等") + std::to_string(names.size()) + GBK("条");
  return line;
}

VodListReader siteReader(SiteRun& run) {
  VodListReader reader(siteRootOf(run.client.baseUrl) + "/api.php/provide/vod/", true);
  reader.cookies = &run.client.cookies;
  reader.connections = &run.client.connections;
  reader.gateUser = run.client.gateUser;
  reader.gatePassword = run.client.gatePassword;
  return reader;
}

// The site's own list for the window, as the keys of its names.
struct SiteList {
  bool read = false;
  bool stopped = false;
  Text error;
  std::unordered_set<Text> keys;
  NameRules rules;  // how the site renames what it collects
};

SiteList readSiteList(SiteRun& run, int hours) {
  SiteList list;
  VodListReader reader = siteReader(run);
  VodListing listing;
  if (!reader.readWindow(hours, listing, list.error, [&run] { return stopped(run); })) return list;
  if (listing.stopped) {
    list.stopped = true;
    return list;
  }
  for (const ListedVideo& video : listing.videos) list.keys.insert(video.key);
  list.rules = run.client.nameRules();
  list.read = true;
  return list;
}

// Collects the missing videos by their ids, batch by batch, and counts what
// the CMS answered; a video it said it collected is looked up once more, so
// one the CMS lost again is not counted as repaired.
void repair(SiteRun& run, const ResourceStation& station, const VodListing& listing, const NameRules& rules,
            const std::vector<const ListedVideo*>& missing, StationAudit& audit) {
  const std::size_t batch = static_cast<std::size_t>(batchSize(listing));
  VodListReader reader = siteReader(run);
  for (std::size_t from = 0; from < missing.size(); from += batch) {
    if (stopped(run)) {
      audit.stopped = true;
      return;
    }
    const std::size_t to = std::min(missing.size(), from + batch);
    std::vector<int> ids;
    for (std::size_t i = from; i < to; ++i) ids.push_back(missing[i]->id);
    std::vector<CollectedVideo> answered;
    Text error;
    if (!run.client.collectByIds(station.url, ids, answered, error)) {
      for (std::size_t i = from; i < to; ++i) {
        audit.repairAnswers.emplace_back(missing[i]->name, error);
        audit.unrepairedNames.push_back(missing[i]->name + GBK("（") + error + GBK("）"));
      }
      continue;
    }
    for (std::size_t i = from; i < to; ++i) {
      const ListedVideo& video = *missing[i];
      // The page names each video as the site renamed it.
      const Text siteKey = rules.siteKey(video.key);
      const auto said = std::find_if(answered.begin(), answered.end(),
                                     [&](const CollectedVideo& line) { return nameKey(line.name) == siteKey; });
      audit.repairAnswers.emplace_back(video.name, said == answered.end() ? Text() : said->words);
      if (said == answered.end()) {
        audit.unrepairedNames.push_back(video.name + GBK("（采集页未列出）"));
        continue;
      }
      switch (said->result) {
        case VideoResult::unchanged:
          // Held under the CMS's own matching rules, where the site's list
          // did not show it: held, not missing.
          ++audit.held;
          --audit.missing;
          std::erase(audit.missingNames, video.name);
          continue;
        case VideoResult::added:
        case VideoResult::updated:
          break;
        default:
          audit.unrepairedNames.push_back(video.name + GBK("（") + said->words + GBK("）"));
          continue;
      }
      bool found = false, undecided = false;
      if (!reader.findByName(siteKey, found, error, &undecided)) {
        audit.unrepairedNames.push_back(video.name + GBK("（") + error + GBK("）"));
      } else if (!found && !undecided) {
        audit.unrepairedNames.push_back(video.name + GBK("（补采后站内仍未找到）"));
      } else {
        ++audit.repaired;
      }
    }
  }
}

void auditStation(SiteRun& run, const ResourceStation& station, const SiteList& siteList, int hours,
                  bool repairing, StationAudit& audit) {
  audit.stationName = station.name;
  audit.stationUrl = station.url;
  audit.hours = hours;
  audit.repairAsked = repairing;
  const auto isStopped = [&run] { return stopped(run); };
  std::shared_ptr<const StationListing> shared;
  std::unique_ptr<StationListings> own;
  StationListings* listings = run.host.stationListings();
  if (!listings) listings = (own = std::make_unique<StationListings>()).get();
  shared = listings->listing(station.url, hours, isStopped);
  if (!shared->read) {
    audit.skipped = true;
    audit.error = GBK("资源站列表读取失败：") + shared->error;
    return;
  }
  if (shared->listing.stopped) {
    audit.stopped = true;
    return;
  }
  const VodListing& listing = shared->listing;
  audit.published = static_cast<int>(listing.videos.size());
  if (!siteList.read) {
    audit.error = siteList.error;
    return;
  }
  std::vector<int> boundTypes;
  if (!run.client.listBoundTypes(station.url, boundTypes, audit.error)) return;
  std::vector<const ListedVideo*> missing;
  VodListReader reader = siteReader(run);
  bool undecided = false;
  for (const ListedVideo& video : listing.videos) {
    if (std::find(boundTypes.begin(), boundTypes.end(), video.typeId) == boundTypes.end()) continue;
    ++audit.bound;
    const Text siteKey = siteList.rules.siteKey(video.key);
    if (siteList.keys.count(siteKey)) {
      ++audit.held;
      continue;
    }
    // Not in the list as read: it may have moved between pages, or be held
    // but not updated in the window. Only a lookup by name tells.
    if (stopped(run)) {
      audit.error = GBK("已停止");
      return;
    }
    // A name many others hold cannot be told by the lookup; the repair then
    // asks the CMS, whose own matching answers 无需更新 for one it holds.
    bool found = false;
    if (!reader.findByName(siteKey, found, audit.error, &undecided)) return;
    if (found) {
      ++audit.held;
      ++audit.stale;
    } else {
      missing.push_back(&video);
      audit.missingNames.push_back(video.name);
    }
  }
  audit.missing = static_cast<int>(missing.size());
  audit.compared = true;
  if (repairing && !missing.empty()) repair(run, station, listing, siteList.rules, missing, audit);
}

// The log's summary of one station's audit.
Text summaryLine(const SiteRun& run, const StationAudit& audit) {
  Text line = bracketed(run.site.remark) + GBK("核对") + bracketed(audit.stationName) +
              std::to_string(audit.hours) + GBK("小时：发布") + std::to_string(audit.published) +
              GBK("条，已绑定分类") + std::to_string(audit.bound) + GBK("条，站内已有") +
              std::to_string(audit.held) + GBK("条，漏采") + std::to_string(audit.missing) + GBK("条");
  if (audit.missing > 0 && audit.repairAsked)
    line += GBK("，补采新增") + std::to_string(audit.repaired) + GBK("条");
  else if (audit.missing > 0)
    line += GBK("，未补采");
  return line;
}

void recordAudit(SiteRun& run, const StationAudit& audit) {
  RunMemory* memory = run.memoryFailed ? nullptr : run.host.runMemory();
  if (!memory) return;
  AuditRecord record;
  record.site = maskedAddress(run.site.address);
  record.station = audit.stationUrl;
  record.stationName = audit.stationName;
  record.at = memory->now();
  record.published = audit.published;
  record.bound = audit.bound;
  record.held = audit.held;
  record.missing = audit.missing;
  record.repaired = audit.repaired;
  record.failed = audit.failed();
  record.error = audit.error;
  Text problem;
  memory->recordAudit(record, problem);
  if (!problem.empty()) {
    run.memoryFailed = !memory->isOpen();
    run.host.appendLog(problem);
  }
}

}  // namespace

std::shared_ptr<const StationListing> StationListings::listing(const Text& stationUrl, int hours,
                                                               const std::function<bool()>& stopped) {
  const auto key = std::make_pair(stationUrl, hours);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Entry& entry = entries_[key];
    if (entry.result && std::chrono::steady_clock::now() - entry.readAt <= maxAge_) return entry.result;
    if (!entry.reading) break;
    done_.wait(lock);
  }
  entries_[key].reading = true;
  ++reads_;
  lock.unlock();

  auto result = std::make_shared<StationListing>();
  VodListReader reader(stationUrl, false);
  result->read = reader.readWindow(hours, result->listing, result->error, stopped);
  if (result->read && !result->listing.stopped) {
    // What one collection page of ids can take; a failure leaves it unknown.
    Text ignored;
    result->listing.ownPageSize = reader.ownPageSize(ignored);
  }

  lock.lock();
  Entry& entry = entries_[key];
  entry.reading = false;
  if (!result->listing.stopped) {
    entry.result = result;
    entry.readAt = std::chrono::steady_clock::now();
  }
  done_.notify_all();
  return result;
}

int StationListings::stationReads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

void auditSite(SiteRun& run) {
  const StageOptions options = run.host.stageOptions();
  const int hours = options.auditHours;
  const Text& r = run.site.remark;
  logLine(run, GBK("正在核对") + bracketed(r) + GBK("漏采（") + std::to_string(hours) + GBK("小时）..."));
  const std::vector<SiteSource> sources = parseSources(run.site.sources);
  if (sources.empty()) {
    logLine(run, bracketed(r) + GBK("采集接口数量为0（在编辑站点->添加采集），跳过！"));
    return;
  }
  // The site's own list is read once for all its stations.
  const SiteList siteList = readSiteList(run, hours);
  if (siteList.stopped) {
    logLine(run, GBK("核对") + bracketed(r) + GBK("已停止。"));
    run.outcome.stoppedByOperator = true;
    return;
  }
  if (!siteList.read)
    logLine(run, GBK("读取") + bracketed(r) + GBK("站内列表失败，错误：") + siteList.error);
  for (const SiteSource& source : sources) {
    const auto& stations = run.presets.resourceStations;
    if (source.stationIndex < 0 || source.stationIndex >= static_cast<int>(stations.size())) {
      logLine(run, bracketed(r) + GBK("采集接口编号") + std::to_string(source.stationIndex) + GBK("不存在，跳过！"));
      continue;
    }
    const ResourceStation& station = stations[source.stationIndex];
    StationAudit audit;
    auditStation(run, station, siteList, hours, options.auditRepair, audit);
    if (audit.stopped && !audit.compared) {
      logLine(run, GBK("核对") + bracketed(r) + GBK("已停止。"));
    } else if (audit.skipped) {
      logLine(run, bracketed(r) + GBK("核对") + bracketed(station.name) + GBK("跳过：") + audit.error);
    } else if (!audit.compared) {
      logLine(run, bracketed(r) + GBK("核对") + bracketed(station.name) + GBK("失败，错误：") + audit.error);
      recordAudit(run, audit);
    } else {
      logLine(run, summaryLine(run, audit));
      if (!audit.missingNames.empty())
        logLine(run, bracketed(r) + bracketed(station.name) + GBK("漏采：") + namesLine(audit.missingNames));
      if (!audit.unrepairedNames.empty())
        logLine(run, bracketed(r) + bracketed(station.name) + GBK("补采失败") +
                         std::to_string(audit.unrepairedNames.size()) + GBK("条：") +
                         namesLine(audit.unrepairedNames));
      if (!audit.error.empty())
        logLine(run, bracketed(r) + GBK("核对") + bracketed(station.name) + GBK("失败，错误：") + audit.error);
      if (audit.stopped) logLine(run, bracketed(r) + GBK("核对") + bracketed(station.name) + GBK("补采已停止。"));
      recordAudit(run, audit);
    }
    if (audit.failed()) {
      noteFailure(run, "audit");
      if (run.outcome.failureReason.empty()) run.outcome.failureReason = audit.error;
    }
    run.outcome.audits.push_back(std::move(audit));
    if (stopped(run)) {
      run.outcome.stoppedByOperator = true;
      break;
    }
  }
}

}  // namespace vexor
