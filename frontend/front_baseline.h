// What a site's front end showed, kept as its baseline, and the changes a
// later check shows against it. Domains are registrable domains, so a CDN's
// rotating host names are one domain; a view that did not answer (a failed
// visit, or a refusal with a 4xx status) is left out and never compared.
//
// The rules: a view the baseline has alerts on a new outside domain, on a
// landing in another domain than before, and on a changed hash of a script
// it had; a view the baseline lacks (the first check) joins it, alerting only
// on what the phone or search visitors get and the desktop visitor does not,
// which it joins without, so that stays a change until accepted.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "frontend/front_check.h"

namespace vexor::frontend {

struct ViewRecord {
  std::map<Text, OutsideOrigin> outside;  // by domain
  Text landingDomain, landingUrl;
  std::map<Text, Text> scripts;           // path -> hash
  bool operator==(const ViewRecord&) const;
};

using ViewKey = std::pair<Visitor, FrontPage>;

struct FrontSnapshot {
  std::map<ViewKey, ViewRecord> views;
  bool operator==(const FrontSnapshot&) const = default;
};

// The views of a check that got their page (2xx, or a redirect).
FrontSnapshot snapshotOf(const FrontCheck& check);

// One change in one view, with a key that names it (the same change gives
// the same key in every check) and what changed, GBK:
// "出现新的外部脚本：https://x.example/a.js（/template/default/js/home.js 中）".
struct FrontChange {
  Text key;
  ViewKey view;
  Text what;
};
// The view a change's key names; nothing for a key it cannot read.
std::optional<ViewKey> viewOfChange(const Text& key);

// The changes as the log and the notice say them, one line for each `what`
// naming every visitor and page that met it:
// "【主站】手机访问首页出现新的外部脚本：https://x.example/a.js（/template/default/js/home.js 中）".
std::vector<Text> changeLines(const Text& remark, const std::vector<FrontChange>& changes);

struct Comparison {
  std::vector<FrontChange> changes;
  FrontSnapshot baseline;  // the baseline with the views and scripts it lacked added
};

Comparison compareWithBaseline(const FrontSnapshot& baseline, const FrontSnapshot& latest, const Text& siteDomain);

// What accepting makes the baseline: the latest views, with the domains and
// scripts of the baseline's that they lack, and the baseline's own views for
// those the latest check did not see.
FrontSnapshot acceptedBaseline(const FrontSnapshot& baseline, const FrontSnapshot& latest);

}  // namespace vexor::frontend
