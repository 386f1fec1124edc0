#include "frontend/front_baseline.h"

#include <algorithm>

namespace vexor::frontend {

bool ViewRecord::operator==(const ViewRecord& other) const {
  if (landingDomain != other.landingDomain || landingUrl != other.landingUrl || scripts != other.scripts) return false;
  if (outside.size() != other.outside.size()) return false;
  for (const auto& [domain, origin] : outside) {
    const auto found = other.outside.find(domain);
    if (found == other.outside.end() || found->second.url != origin.url || found->second.kind != origin.kind ||
        found->second.where != origin.where)
      return false;
  }
  return true;
}

FrontSnapshot snapshotOf(const FrontCheck& check) {
  FrontSnapshot snapshot;
  for (const FrontView& view : check.views) {
    // A refusal (403, 404, 429: a firewall, a rate limit) is not the page the
    // visitor gets: it neither forms nor ends a baseline, as a failure does not.
    if (!view.answered() || view.visit.status >= 400) continue;
    ViewRecord& record = snapshot.views[{view.visitor, view.page}];
    for (const OutsideOrigin& origin : view.outside) record.outside.emplace(origin.domain, origin);
    record.landingDomain = view.landingDomain;
    record.landingUrl = boundedAddress(view.visit.finalUrl);
    record.scripts = view.scriptHashes;
  }
  return snapshot;
}

namespace {

Text viewKeyText(const ViewKey& key) { return Text(visitorKey(key.first)) + " " + pageKey(key.second); }

FrontChange outsideChange(const ViewKey& key, const OutsideOrigin& origin) {
  Text what = GBK("出现新的外部") + referenceKindName(origin.kind) + GBK("：") + origin.url;
  if (!origin.where.empty()) what += GBK("（") + origin.where + GBK(" 中）");
  return {"outside " + viewKeyText(key) + " " + origin.domain, key, what};
}

FrontChange landingChange(const ViewKey& key, const ViewRecord& view) {
  return {"landing " + viewKeyText(key) + " " + view.landingDomain, key, GBK("被跳转到其他域名：") + view.landingUrl};
}

FrontChange scriptChange(const ViewKey& key, const Text& path, const Text& hash) {
  return {"script " + viewKeyText(key) + " " + path + " " + hash, key, GBK("的站内脚本被改动：") + path};
}

}  // namespace

std::vector<Text> changeLines(const Text& remark, const std::vector<FrontChange>& changes) {
  // By `what` in the order first met, each with its visitors and pages in order.
  std::vector<Text> order;
  std::map<Text, std::pair<std::vector<Visitor>, std::vector<FrontPage>>> seen;
  for (const FrontChange& change : changes) {
    auto [entry, added] = seen.try_emplace(change.what);
    if (added) order.push_back(change.what);
    auto& [visitors, pages] = entry->second;
    if (std::find(visitors.begin(), visitors.end(), change.view.first) == visitors.end()) visitors.push_back(change.view.first);
    if (std::find(pages.begin(), pages.end(), change.view.second) == pages.end()) pages.push_back(change.view.second);
  }
  std::vector<Text> lines;
  for (const Text& what : order) {
    auto [visitors, pages] = seen[what];
    std::sort(visitors.begin(), visitors.end());
    std::sort(pages.begin(), pages.end());
    Text line = GBK("【") + remark + GBK("】");
    for (std::size_t i = 0; i < visitors.size(); ++i) line += (i ? GBK("、") : Text()) + visitorName(visitors[i]);
    line += GBK("访问");
    for (std::size_t i = 0; i < pages.size(); ++i) line += (i ? GBK("、") : Text()) + pageName(pages[i]);
    lines.push_back(line + what);
  }
  return lines;
}

Comparison compareWithBaseline(const FrontSnapshot& baseline, const FrontSnapshot& latest, const Text& siteDomain) {
  Comparison result;
  result.baseline = baseline;
  for (const auto& [key, view] : latest.views) {
    const auto known = baseline.views.find(key);
    if (known != baseline.views.end()) {
      const ViewRecord& before = known->second;
      for (const auto& [domain, origin] : view.outside)
        if (!before.outside.count(domain)) result.changes.push_back(outsideChange(key, origin));
      if (view.landingDomain != before.landingDomain && view.landingDomain != siteDomain)
        result.changes.push_back(landingChange(key, view));
      ViewRecord& grown = result.baseline.views[key];
      for (const auto& [path, hash] : view.scripts) {
        const auto had = before.scripts.find(path);
        if (had == before.scripts.end())
          grown.scripts.emplace(path, hash);  // a new file is no alert; its changes from now on are
        else if (had->second != hash)
          result.changes.push_back(scriptChange(key, path, hash));
      }
      continue;
    }
    // A view seen for the first time: what the desktop visitor does not get
    // is hidden from the owner, who looks with a desktop browser. It joins
    // the baseline without what is told, which stays a change until accepted.
    ViewRecord& joined = result.baseline.views[key] = view;
    if (key.first == Visitor::desktop) continue;
    const auto desktop = latest.views.find({Visitor::desktop, key.second});
    if (desktop == latest.views.end()) continue;
    for (const auto& [domain, origin] : view.outside) {
      if (desktop->second.outside.count(domain)) continue;
      result.changes.push_back(outsideChange(key, origin));
      joined.outside.erase(domain);
    }
    if (view.landingDomain != desktop->second.landingDomain && view.landingDomain != siteDomain) {
      result.changes.push_back(landingChange(key, view));
      joined.landingDomain = desktop->second.landingDomain;
      joined.landingUrl = desktop->second.landingUrl;
    }
  }
  return result;
}

std::optional<ViewKey> viewOfChange(const Text& key) {
  const std::vector<Text> words = splitText(key, " ");
  ViewKey view;
  if (words.size() < 3 || !visitorOfKey(words[1], view.first) || !pageOfKey(words[2], view.second)) return std::nullopt;
  return view;
}

FrontSnapshot acceptedBaseline(const FrontSnapshot& baseline, const FrontSnapshot& latest) {
  FrontSnapshot accepted = latest;
  for (const auto& [key, view] : baseline.views) {
    const auto [entry, added] = accepted.views.emplace(key, view);
    if (added) continue;
    // What was accepted before and not met this time (a rotating ad network's
    // other domain, a script not fetched) stays accepted; the latest wins where both have it.
    entry->second.outside.insert(view.outside.begin(), view.outside.end());
    entry->second.scripts.insert(view.scripts.begin(), view.scripts.end());
  }
  return accepted;
}

}  // namespace vexor::frontend
