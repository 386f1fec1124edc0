#include "pipeline/stages.h"

#include <string>

#include "memory/run_memory.h"
#include "pipeline/collection_audit.h"
#include "platform/platform.h"
#include "sites/address_credentials.h"

namespace vexor {
namespace {

// The memory knows a site by its address as the list shows it: a gate's
// password must never reach the memory file.
Text memorySiteKey(const SiteRecord& site) { return maskedAddress(site.address); }

constexpr int maxPageFailures = 5;

Text bracketed(const Text& name) { return GBK("【") + name + GBK("】"); }

// A preset chosen by its 1-based index, or null when nothing valid is chosen.
template <typename Table>
const typename Table::value_type* chosen(const Table& table, int index) {
  return index >= 1 && index <= static_cast<int>(table.size()) ? &table[index - 1] : nullptr;
}

// The station a source names; a stored index outside the table is skipped
// with a line rather than bringing the run down.
const ResourceStation* stationOf(SiteRun& run, const SiteSource& source) {
  const auto& stations = run.presets.resourceStations;
  if (source.stationIndex >= 0 && source.stationIndex < static_cast<int>(stations.size()))
    return &stations[source.stationIndex];
  logLine(run, bracketed(run.site.remark) + GBK("采集接口编号") +
                   std::to_string(source.stationIndex) + GBK("不存在，跳过！"));
  return nullptr;
}

bool isRegistered(const SiteRun& run, const Text& url) {
  for (const CollectSource& source : run.existingSources)
    if (source.url == url) return true;
  return false;
}

// Registers the station unless the site listed it when the run began.
// False only when a registration was tried and refused.
bool registerIfMissing(SiteRun& run, const ResourceStation& station) {
  if (isRegistered(run, station.url)) return true;
  logLine(run, GBK("正在添加") + bracketed(station.name) + GBK("自定义接口..."));
  if (!run.client.addCollectSource(station.name, station.url, run.errorText)) {
    logLine(run,
            GBK("添加") + bracketed(station.name) + GBK("自定义接口失败，错误：") + run.errorText);
    return false;
  }
  logLine(run, GBK("添加") + bracketed(station.name) + GBK("自定义接口成功。"));
  // Collection later in this run asks again: it is there now.
  run.existingSources.push_back({station.name, station.url, {}});
  return true;
}

bool listSources(SiteRun& run) {
  const Text& r = run.site.remark;
  logLine(run, GBK("正在获取") + bracketed(r) + GBK("资源接口列表..."));
  if (run.client.listCollectSources(run.existingSources, run.errorText) == -1) {
    logLine(run, GBK("获取") + bracketed(r) + GBK("资源接口列表失败，跳过！"));
    return false;
  }
  logLine(run, GBK("获取") + bracketed(r) + GBK("资源接口列表，成功。"));
  return true;
}

bool addPlayer(SiteRun& run, const StageOptions& options) {
  const Text* line = chosen(run.presets.playerPresets, options.playerPreset);
  if (!line) {
    logLine(run, GBK("未选中播放器！"));
    return false;
  }
  const std::vector<Text> fields = splitText(*line, "|");
  if (fields.size() != 3) {
    logLine(run, GBK("配置规则错误，如：编码|名称|代码"));
    return false;
  }
  const Text& name = fields[1];
  logLine(run, GBK("正在添加") + bracketed(name) + GBK("播放器..."));
  if (run.client.addPlayer(fields[0], name, fields[2], run.errorText))
    logLine(run, GBK("添加") + bracketed(name) + GBK("播放器成功。"));
  else
    logLine(run, GBK("添加") + bracketed(name) + GBK("播放器失败，错误：") + run.errorText);
  return true;
}

bool createCategories(SiteRun& run, const StageOptions& options) {
  const CategorySqlPreset* preset = chosen(run.presets.categorySqlPresets, options.categoryPreset);
  if (!preset) {
    logLine(run, GBK("未选中一键资源站接口分类绑定！"));
    return false;
  }
  const Text& r = run.site.remark;
  logLine(run, GBK("正在执行") + bracketed(r) + GBK("一键创建分类..."));
  if (run.client.executeSql(preset->sql, run.errorText))
    logLine(run, GBK("执行") + bracketed(r) + GBK("一键创建分类，成功。"));
  else
    logLine(run, GBK("执行") + bracketed(r) + GBK("一键创建分类，错误：") + run.errorText);
  return true;
}

void bindStation(SiteRun& run, const ResourceStation& station, const BindingPreset* preset) {
  const Text& r = run.site.remark;
  if (!preset) {
    logLine(run, bracketed(r) + GBK("未选中资源分类绑定规则，跳过绑定！"));
    return;
  }
  logLine(run, GBK("正在绑定") + bracketed(r) + GBK("分类..."));
  std::vector<Text> unbound;
  if (run.client.bindCategories(station.url, preset->rules, run.errorText, &unbound))
    logLine(run, GBK("绑定") + bracketed(r) + GBK("分类，成功。"));
  else
    logLine(run, GBK("绑定") + bracketed(r) + GBK("分类，错误：") + run.errorText);
  // The CMS skips every video of these; the operator needs their names to
  // add the rules.
  if (!unbound.empty())
    logLine(run, bracketed(r) + station.name + GBK("有") + std::to_string(unbound.size()) +
                     GBK("个分类未绑定：") + joinText(unbound, GBK("、")));
  run.unboundByUrl[station.url] = std::move(unbound);
}

bool registerAndBind(SiteRun& run, const std::vector<SiteSource>& sources,
                     const StageOptions& options) {
  if (sources.empty()) {
    logLine(run,
            bracketed(run.site.remark) + GBK("采集接口数量为0（在编辑站点->添加采集），跳过！"));
    return false;
  }
  const BindingPreset* preset = chosen(run.presets.bindingPresets, options.bindingPreset);
  for (const SiteSource& source : sources) {
    const ResourceStation* station = stationOf(run, source);
    if (station && registerIfMissing(run, *station)) bindStation(run, *station, preset);
  }
  return true;
}

// The host's memory for this run, or null once it failed in this run.
RunMemory* memoryOf(SiteRun& run) { return run.memoryFailed ? nullptr : run.host.runMemory(); }

// Said once per run, beside the run's own lines: a failing memory never
// becomes the reason a stage failed. A damaged file set aside leaves a fresh
// one open, which keeps this run's rows.
void memoryProblem(SiteRun& run, RunMemory& memory, const Text& problem) {
  if (problem.empty() || run.memoryFailed) return;
  run.memoryFailed = !memory.isOpen();
  run.host.appendLog(problem);
}

// The window and first page the memory asks for; the range's own without it.
CollectionPlan planStation(SiteRun& run, const ResourceStation& station, int range) {
  StationMemory known;
  Clock::time_point now = Clock::now();
  if (RunMemory* memory = memoryOf(run)) {
    Text problem;
    known = memory->stationMemory(memorySiteKey(run.site), station.url, problem);
    memoryProblem(run, *memory, problem);
    now = memory->now();
  }
  return planCollection(station.name, range, known, now, run.host.stageOptions().catchUp);
}

// A row per station collection, written when it begins and after every page,
// so a killed run loses at most the page in hand.
struct CollectionMemo {
  CollectionRecord record;

  void begin(SiteRun& run) {
    RunMemory* memory = memoryOf(run);
    if (!memory) return;
    Text problem;
    record.startedAt = record.endedAt = memory->now();
    record.id = memory->beginCollection(record, problem);
    memoryProblem(run, *memory, problem);
  }
  void update(SiteRun& run, const StationReport& report, CollectionOutcome outcome) {
    RunMemory* memory = memoryOf(run);
    if (!memory || record.id == 0) return;
    record.lastPage = report.lastPage;
    record.pageCount = report.pageCount;
    record.counts = report.counts;
    record.error = report.errorText;
    record.outcome = outcome;
    record.endedAt = memory->now();
    Text problem;
    memory->updateCollection(record, problem);
    memoryProblem(run, *memory, problem);
  }
};

// Pages until the CMS says finished, five failures, or the operator's stop.
// Failures count over the whole station, successes do not reset them.
bool collectPages(SiteRun& run, const ResourceStation& station, const CollectionPlan& plan,
                  StationReport& report, CollectionMemo& memo) {
  int page = plan.firstPage;
  int failures = 0;
  bool done = false;
  for (;;) {
    run.host.collectionProgress(run.row, page);
    if (report.pageCount > 0) run.host.collectionProgressOf(run.row, page, report.pageCount);
    CollectionPage told;
    const int result =
        run.client.runCollectionHours(station.url, plan.hours, page, run.errorText, &told);
    if (result == -1) {
      if (++failures == maxPageFailures) break;
    } else {
      ++report.pagesRead;
      report.lastPage = told.page > 0 ? told.page : page;
      if (told.pageCount > 0) report.pageCount = told.pageCount;
      report.counts += told.counts;
      ++page;
      if (result == 0) {
        done = true;
        break;
      }
      memo.update(run, report, CollectionOutcome::running);
    }
    if (run.control.stopAsked(run.row)) break;
  }
  // A station cut short by the operator counts as done.
  if (run.control.stopAsked(run.row)) {
    run.outcome.stoppedByOperator = true;
    report.stoppedByOperator = !done;
    return true;
  }
  return done;
}

void collectStation(SiteRun& run, const SiteSource& source) {
  const ResourceStation* station = stationOf(run, source);
  if (!station) {
    ++run.outcome.stationsSkipped;
    noteFailure(run, "collection");
    return;
  }
  const Text& n = station->name;
  run.host.setSiteStatus(run.row, stationColumn, n);
  run.host.setSiteStatus(run.row, rangeColumn, rangeName(source.range));
  run.host.setSiteStatus(run.row, collectStatusColumn, GBK("采集中"));
  logLine(run, GBK("正在采集") + bracketed(n) + GBK("资源站..."));
  // A refused registration still gets its collection: the CMS may know the
  // station under another name.
  registerIfMissing(run, *station);
  StationReport report;
  report.name = n;
  if (auto unbound = run.unboundByUrl.find(station->url); unbound != run.unboundByUrl.end())
    report.unboundCategories = unbound->second;
  const CollectionPlan plan = planStation(run, *station, source.range);
  if (!plan.notice.empty()) logLine(run, plan.notice);
  report.hoursSent = plan.hours;
  report.firstPage = plan.firstPage;
  CollectionMemo memo;
  memo.record = {.site = memorySiteKey(run.site),
                 .station = station->url,
                 .stationName = n,
                 .range = source.range,
                 .hours = plan.hours,
                 .firstPage = plan.firstPage,
                 .coveredUntil = plan.coveredUntil};
  memo.begin(run);
  report.collected = collectPages(run, *station, plan, report, memo);
  if (!report.collected) report.errorText = run.errorText;
  memo.update(run, report,
              report.stoppedByOperator ? CollectionOutcome::stopped
              : report.collected       ? CollectionOutcome::complete
                                       : CollectionOutcome::failed);
  if (report.collected) {
    ++run.outcome.stationsCollected;
    run.host.setSiteStatus(run.row, collectStatusColumn, GBK("完成"));
    logLine(run, GBK("采集") + bracketed(n) + GBK("资源站成功。"));
  } else {
    ++run.outcome.stationsFailed;
    run.host.setSiteStatus(run.row, collectStatusColumn, GBK("失败"));
    logLine(run, GBK("采集") + bracketed(n) + GBK("资源站失败，错误：") + run.errorText);
    noteFailure(run, "collection");
  }
  // What the CMS's pages said they did, summed over the station.
  const CollectionCounts& c = report.counts;
  Text summary = bracketed(n) + GBK("新增") + std::to_string(c.added) + GBK("条，更新") +
                 std::to_string(c.updated) + GBK("条，无需更新") + std::to_string(c.unchanged) +
                 GBK("条，跳过") + std::to_string(c.skipped) + GBK("条");
  if (c.unbound > 0) summary += GBK("（分类未绑定") + std::to_string(c.unbound) + GBK("条）");
  if (report.stoppedByOperator && report.lastPage == 0) {
    summary += GBK("，停止时尚未采集完任何一页");
  } else if (report.stoppedByOperator) {
    summary += GBK("，停止于第") + std::to_string(report.lastPage);
    if (report.pageCount > 0) summary += "/" + std::to_string(report.pageCount);
    summary += GBK("页");
  }
  logLine(run, summary);
  run.outcome.stations.push_back(std::move(report));
}

void syncImages(SiteRun& run) {
  const Text& r = run.site.remark;
  logLine(run, GBK("正在同步") + bracketed(r) + GBK("图片..."));
  const auto stopped = [&run] { return run.control.stopAsked(run.row); };
  if (run.client.syncImages(run.errorText, stopped))
    logLine(run, GBK("同步") + bracketed(r) + GBK("图片，成功。"));
  else
    logLine(run, GBK("同步") + bracketed(r) + GBK("图片，失败，错误：") + run.errorText);
}

void clearCache(SiteRun& run) {
  const Text& r = run.site.remark;
  logLine(run, GBK("正在清理") + bracketed(r) + GBK("缓存..."));
  if (run.client.clearCache())
    logLine(run, GBK("清理") + bracketed(r) + GBK("缓存，成功。"));
  else
    logLine(run, GBK("清理") + bracketed(r) + GBK("缓存，失败！"));
}

// Why a run failed before collecting, without the site's name, which the
// digest line gives.
Text failedRunReason(const RunOutcome& outcome) {
  Text stage;
  if (outcome.failedStage == "login") stage = GBK("登录失败");
  else if (outcome.failedStage == "sources") stage = GBK("获取资源接口列表失败");
  else return outcome.failure;
  return outcome.failureReason.empty() ? stage : stage + GBK("：") + outcome.failureReason;
}

// After the collection: always with 采集后核对补采, once a day with the
// runner's daily audit (never without the memory that tells the day's).
bool auditDue(SiteRun& run) {
  const StageOptions options = run.host.stageOptions();
  if (options.auditAfterCollection) return true;
  RunMemory* memory = memoryOf(run);
  if (!options.dailyAudit || !memory) return false;
  if (options.dailyAuditMinute >= 0) {
    const std::tm local = localTimeNow();
    if (local.tm_hour * 60 + local.tm_min < options.dailyAuditMinute) return false;
  }
  Text problem;
  const bool audited = memory->auditedOn(memorySiteKey(run.site), memory->now(), problem);
  memoryProblem(run, *memory, problem);
  return problem.empty() && !audited;
}

}  // namespace

void rememberFailedRun(SiteRun& run) {
  const RunOutcome& outcome = run.outcome;
  // An audit's failure is its own in the digest, by what stayed missing.
  if (outcome.failedStage.empty() || outcome.failedStage == "collection" || outcome.failedStage == "audit" ||
      outcome.stoppedByOperator)
    return;
  RunMemory* memory = memoryOf(run);
  if (!memory) return;
  Text problem;
  memory->noteFailedRun(memorySiteKey(run.site), failedRunReason(outcome), problem);
  memoryProblem(run, *memory, problem);
}

void logLine(SiteRun& run, const Text& message) {
  run.lastLine = message;
  run.host.appendLog(message);
}

void noteFailure(SiteRun& run, const char* stage) {
  if (!run.outcome.failedStage.empty()) return;
  run.outcome.failedStage = stage;
  run.outcome.failure = run.lastLine;
}

void runStages(SiteRun& run) {
  if (run.host.auditOnly(run.siteIndex)) {
    auditSite(run);
    run.outcome.reachedEnd = true;
    return;
  }
  if (!listSources(run)) {
    noteFailure(run, "sources");
    run.outcome.failureReason = run.errorText;
    return;
  }

  StageOptions options = run.host.stageOptions();
  if (options.addPlayer && !addPlayer(run, options)) return noteFailure(run, "player");

  options = run.host.stageOptions();
  if (options.createCategories && !createCategories(run, options))
    return noteFailure(run, "categories");

  const std::vector<SiteSource> sources = parseSources(run.site.sources);
  options = run.host.stageOptions();
  if (options.bindCategories && !registerAndBind(run, sources, options))
    return noteFailure(run, "binding");

  for (const SiteSource& source : sources) collectStation(run, source);
  if (run.control.runningFlag != 0 && auditDue(run)) auditSite(run);

  if (run.host.stageOptions().syncImages) syncImages(run);
  if (run.host.stageOptions().clearCache) clearCache(run);
  run.outcome.reachedEnd = true;
}

}  // namespace vexor
