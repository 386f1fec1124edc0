#include "watch/front_watch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "frontend/front_check.h"
#include "frontend/web_origin.h"
#include "http/http_request.h"
#include "pipeline/run_identity.h"
#include "sites/address_credentials.h"
#include "text/text_convert.h"
#include "watch/log_file.h"
#include "watch/site_notices.h"

namespace vexor {

using namespace frontend;

namespace {

// The site's public list is asked for its newest video, whose page is the
// second page checked; it is small, a page of the list.
constexpr std::size_t listBytes = 256u << 10;

Text seconds(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000.0);
  return text;
}

Text siteName(const SiteRecord& site) { return GBK("【") + site.remark + GBK("】"); }

std::int64_t median(std::vector<std::int64_t> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Why a view did not answer, in a few words.
Text failureOf(const FrontView& view) {
  if (!view.visit.failure.empty()) return view.visit.failure;
  if (view.cmsErrorPage) return GBK("CMS错误页");
  return "HTTP " + std::to_string(view.visit.status);
}

// A desktop visitor's look at a small page of the site: its list, its admin entry.
PageVisit smallVisit(const FrontTarget& target, const Text& url) {
  PageVisitRequest request;
  request.url = url;
  request.gateOrigin = target.gateOrigin;
  request.gateUser = target.gateUser;
  request.gatePassword = target.gatePassword;
  request.maxBytes = listBytes;
  // Like the visitors' pages: a redirect out of the site's domain is not followed.
  request.siteDomain = registrableDomain(hostOf(url));
  return visitPage(request);
}

bool answers(const PageVisit& visit) { return visit.failure.empty() && visit.status > 0 && visit.status < 500; }

FrontNotice noticeOf(const SiteRecord& site, std::string event, bool recovered, std::vector<Text> lines) {
  FrontNotice notice;
  notice.event = std::move(event);
  notice.recovered = recovered;
  notice.remark = site.remark;
  notice.address = site.address;
  notice.lines = std::move(lines);
  notice.time = fullDate(std::time(nullptr));
  return notice;
}

// A site's state is read, compared and written by one thread at a time in
// the program, whichever watch it goes through: the desktop program builds a
// watch for each run's check, another for a round and one to accept, all on
// the same files, so the turns are the program's, not a watch's.
class SiteTurn {
 public:
  SiteTurn(const std::string& folder, const Text& site) : key_(folder + '\n' + site) {
    Turns& all = turns();
    std::unique_lock lock(all.lock);
    all.ended.wait(lock, [&] { return !all.busy.count(key_); });
    all.busy.insert(key_);
  }
  ~SiteTurn() {
    Turns& all = turns();
    {
      std::lock_guard lock(all.lock);
      all.busy.erase(key_);
    }
    all.ended.notify_all();
  }
  SiteTurn(const SiteTurn&) = delete;
  SiteTurn& operator=(const SiteTurn&) = delete;

 private:
  struct Turns {
    std::mutex lock;
    std::condition_variable ended;
    std::set<std::string> busy;
  };
  // Never destroyed: a round's thread may still end its turn during exit.
  static Turns& turns() {
    static Turns* all = new Turns;
    return *all;
  }
  const std::string key_;
};

}  // namespace

FrontWatch::FrontWatch(BaselineStore store, RunMemory* memory, SiteNotices* notices, Log log,
                       FrontWatchOptions options)
    : store_(std::move(store)), memory_(memory), notices_(notices), log_(std::move(log)), options_(options) {}

Clock::time_point FrontWatch::now() const { return memory_ ? memory_->now() : Clock::now(); }

void FrontWatch::say(const Text& line) {
  if (!log_ || line.empty()) return;
  std::lock_guard lock(logLock_);
  log_({}, line);
}

void FrontWatch::sayOf(const SiteRecord& site, const Text& line) {
  if (!log_ || line.empty()) return;
  std::lock_guard lock(logLock_);
  log_(siteKey(site), line);
}

SiteFrontResult FrontWatch::checkSite(const SiteRecord& site, std::optional<bool> adminAnswered) {
  SiteFrontResult result = check(site, adminAnswered);
  send({result});
  return result;
}

std::vector<SiteFrontResult> FrontWatch::round(const std::vector<SiteRecord>& sites) {
  std::vector<SiteFrontResult> results(sites.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next++) < sites.size();) results[i] = check(sites[i], std::nullopt);
  };
  const std::size_t threads = std::min<std::size_t>(sites.size(), static_cast<std::size_t>(std::max(1, options_.parallel)));
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  send(results);
  return results;
}

void FrontWatch::send(const std::vector<SiteFrontResult>& results) {
  std::vector<const SiteFrontResult*> noticed;
  for (const SiteFrontResult& result : results)
    if (!result.notices.empty()) noticed.push_back(&result);
  if (noticed.empty()) return;
  // A shared template or a CDN that moves changes many sites at once: one
  // notice says so, and each site's lines stand in the log.
  if (static_cast<int>(noticed.size()) > options_.summaryAbove) {
    Text names;
    for (std::size_t i = 0; i < noticed.size() && i < 10; ++i) names += (i ? GBK("、") : Text()) + noticed[i]->remark;
    if (noticed.size() > 10) names += GBK("等");
    const Text line = GBK("本轮前台监测有") + std::to_string(noticed.size()) +
                      GBK("个站点出现变化或异常（可能是共用模板或CDN变动），各站详情见日志：") + names;
    say(line);
    FrontNotice summary;
    summary.event = "frontend-summary";
    summary.lines = {line};
    summary.time = fullDate(std::time(nullptr));
    if (notices_) notices_->frontNotice(summary);
    return;
  }
  if (!notices_) return;
  for (const SiteFrontResult* result : noticed)
    for (const FrontNotice& notice : result->notices) notices_->frontNotice(notice);
}

SiteFrontResult FrontWatch::check(const SiteRecord& site, std::optional<bool> adminAnswered) {
  const SiteTurn turn(store_.folder(), maskedAddress(site.address));
  SiteFrontResult result;
  result.remark = site.remark;
  const Text key = maskedAddress(site.address);
  AddressCredentials gate;
  const Text address = withoutCredentials(site.address, &gate);
  FrontTarget target;
  target.homeUrl = frontHomeUrl(address);
  if (target.homeUrl.empty()) {
    result.problem = GBK("地址无效");
    return result;
  }
  target.gateOrigin = originOf(address);
  target.gateUser = gate.user;
  target.gatePassword = gate.password;

  // The newest video of the site's public list stands for its latest collection.
  const PageVisit listed = smallVisit(target, target.homeUrl + "api.php/provide/vod/?ac=list");
  result.bytesRead += listed.bytes;
  if (answers(listed)) target.videoUrl = videoPageFromList(target.homeUrl, listed.body);

  const FrontCheck check = checkFrontEnd(target);
  result.bytesRead += check.bytesRead;
  const Clock::time_point at = now();

  Text problem;
  SiteWatchState state = store_.load(key, problem).value_or(SiteWatchState{});
  if (!problem.empty()) sayOf(site, problem);
  state.site = key;
  const bool firstCheck = state.checkedAt == 0;
  state.checkedAt = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();

  std::vector<Text> details;
  // What visitors get: each change is told once, until it is accepted or gone.
  state.latest = snapshotOf(check);
  Comparison compared = compareWithBaseline(state.baseline, state.latest, check.siteDomain);
  state.baseline = std::move(compared.baseline);
  std::set<Text> current;
  std::vector<FrontChange> unreported;
  for (const FrontChange& change : compared.changes) {
    current.insert(change.key);
    if (!state.reported.count(change.key)) unreported.push_back(change);
  }
  for (const Text& line : changeLines(site.remark, compared.changes)) details.push_back(line);
  const std::vector<Text> fresh = changeLines(site.remark, unreported);
  for (const Text& line : fresh) sayOf(site, line);
  // A view that did not answer this time hides its changes, it does not end
  // them: what was told of it stays told.
  std::set<Text> told = current;
  for (const Text& reportedKey : state.reported)
    if (const auto view = viewOfChange(reportedKey); view && !state.latest.views.count(*view)) told.insert(reportedKey);
  state.reported = std::move(told);
  if (!fresh.empty()) result.notices.push_back(noticeOf(site, "tamper", false, fresh));

  // Health, from the desktop visitor's home page.
  const FrontView& home = check.views.front();
  const bool homeAnswers = home.answered();
  bool down = state.down;
  if (!homeAnswers) {
    // Only a front end that fails while its admin answers is this alert's;
    // a site down as a whole is the run's failure.
    bool adminAnswers = adminAnswered.value_or(false);
    if (!adminAnswered) {
      const PageVisit answer = smallVisit(target, address);
      result.bytesRead += answer.bytes;
      adminAnswers = answers(answer);
    }
    const Text line = siteName(site) + GBK("前台无法访问（") + failureOf(home) + GBK("）") +
                      (adminAnswers ? GBK("，后台正常") : GBK("，后台也无响应"));
    details.push_back(line);
    if (adminAnswers) down = true;
  } else {
    down = false;
  }
  if (down != state.down) {
    const Text line = down ? details.back() : siteName(site) + GBK("前台已恢复访问");
    sayOf(site, line);
    result.notices.push_back(noticeOf(site, "frontend-down", !down, {line}));
    state.down = down;
  }
  for (const FrontView& view : check.views) {
    if (&view != &home && !view.answered() && view.landingDomain == check.siteDomain)
      details.push_back(siteName(site) + visitorName(view.visitor) + GBK("访问") + pageName(view.page) +
                        GBK("失败（") + failureOf(view) + GBK("）"));
    if (view.visit.cutShort) {
      const Text line = siteName(site) + visitorName(view.visitor) + GBK("访问") + pageName(view.page) +
                        GBK("超过") + std::to_string(maxPageBytes >> 20) + GBK(" MB，只读取了前") +
                        std::to_string(maxPageBytes >> 20) + GBK(" MB");
      details.push_back(line);
      if (view.visitor == Visitor::desktop) sayOf(site, line);
    }
  }

  if (homeAnswers && home.visit.certificateDaysLeft) {
    const int days = *home.visit.certificateDaysLeft;
    const bool near = days < options_.certificateDays;
    const Text line = near ? siteName(site) + (days >= 0 ? GBK("前台证书将在") + std::to_string(days) + GBK("天后到期")
                                                         : GBK("前台证书已过期") + std::to_string(-days) + GBK("天"))
                           : siteName(site) + GBK("前台证书已更新，还有") + std::to_string(days) + GBK("天到期");
    if (near) details.push_back(line);
    if (near != state.certificate) {
      sayOf(site, line);
      result.notices.push_back(noticeOf(site, "certificate", !near, {line}));
      state.certificate = near;
    }
  }

  if (homeAnswers) {
    Text memoryProblem;
    std::vector<std::int64_t> times;
    if (memory_)
      times = memory_->frontTtfbSince(key, at - std::chrono::hours(24 * options_.slowMedianDays), memoryProblem);
    if (!memoryProblem.empty()) sayOf(site, memoryProblem);
    const std::int64_t ttfb = home.visit.ttfbMs;
    if (static_cast<int>(times.size()) >= options_.slowSamplesNeeded) {
      const std::int64_t usual = median(times);
      const bool slow = ttfb > options_.slowFactor * usual && ttfb > options_.slowFloorMs;
      const Text line = slow ? siteName(site) + GBK("首页首字节时间") + seconds(ttfb) + GBK("秒，超过7天中位数") +
                                   seconds(usual) + GBK("秒的") + std::to_string(options_.slowFactor) + GBK("倍")
                             : siteName(site) + GBK("首页首字节时间恢复为") + seconds(ttfb) + GBK("秒");
      if (slow) details.push_back(line);
      if (slow != state.slow) {
        sayOf(site, line);
        result.notices.push_back(noticeOf(site, "slow", !slow, {line}));
        state.slow = slow;
      }
    }
  }

  if (!current.empty()) result.problem = GBK("被篡改");
  else if (state.down || !homeAnswers) result.problem = GBK("无法访问");
  else if (state.slow) result.problem = GBK("变慢");
  else if (state.certificate) result.problem = GBK("证书将到期");
  else if (!details.empty()) result.problem = GBK("部分异常");
  result.details = joinText(details, "\n");
  state.problem = result.problem;
  state.details = result.details;
  // Transfers cut short by the program's end found nothing of the site: its
  // state, its memory and its notices stay as they were.
  if (thisThreadsTransfersStopped()) {
    SiteFrontResult stopped;
    stopped.remark = site.remark;
    stopped.problem = GBK("已停止");
    stopped.bytesRead = result.bytesRead;
    return stopped;
  }
  if (firstCheck && current.empty()) sayOf(site, siteName(site) + GBK("前台监测已建立基准"));
  if (!store_.save(state, problem)) sayOf(site, problem);

  if (memory_) {
    FrontCheckRecord record;
    record.site = key;
    record.at = at;
    record.ttfbMs = homeAnswers ? home.visit.ttfbMs : -1;
    record.bytes = static_cast<std::int64_t>(result.bytesRead);
    record.tamper = !fresh.empty();
    record.down = state.down;
    record.slow = state.slow;
    record.certificate = state.certificate;
    record.problem = result.problem;
    Text memoryProblem;
    if (!memory_->noteFrontCheck(record, memoryProblem)) sayOf(site, memoryProblem);
  }
  return result;
}

bool FrontWatch::accept(const SiteRecord& site) {
  // A check under way would write its older baseline over the accepted one.
  const SiteTurn turn(store_.folder(), maskedAddress(site.address));
  Text problem;
  std::optional<SiteWatchState> state = store_.load(maskedAddress(site.address), problem);
  if (!problem.empty()) sayOf(site, problem);
  if (!state) {
    sayOf(site, siteName(site) + GBK("还没有前台监测记录，无可接受的变化"));
    return false;
  }
  state->baseline = acceptedBaseline(state->baseline, state->latest);
  const bool hadChanges = !state->reported.empty();
  state->reported.clear();
  if (state->problem == GBK("被篡改")) state->problem.clear();
  std::vector<Text> kept;
  for (const Text& line : splitText(state->details, "\n"))
    if (line.find(GBK("出现新的外部")) == Text::npos && line.find(GBK("被跳转到其他域名")) == Text::npos &&
        line.find(GBK("的站内脚本被改动")) == Text::npos)
      kept.push_back(line);
  state->details = joinText(kept, "\n");
  if (!store_.save(*state, problem)) {
    sayOf(site, problem);
    return false;
  }
  sayOf(site, siteName(site) + (hadChanges ? GBK("已接受前台的变化作为新的基准") : GBK("前台没有未接受的变化，基准已按最近一次检查更新")));
  return true;
}

std::optional<Clock::time_point> FrontWatch::lastChecked(const SiteRecord& site) {
  const auto found = state(site);
  if (!found || found->checkedAt == 0) return std::nullopt;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(found->checkedAt)));
}

std::optional<SiteWatchState> FrontWatch::state(const SiteRecord& site) {
  Text problem;
  auto found = store_.load(maskedAddress(site.address), problem);
  if (!problem.empty()) sayOf(site, problem);
  return found;
}

}  // namespace vexor
