// The host as one site's run sees it: every line the run logs through
// appendLog(text) reaches the real host with the site beside it, so the
// stages keep logging the text alone. Everything else goes straight through;
// a method added to RunHost must be passed on here too.
#pragma once

#include "pipeline/run_host.h"
#include "pipeline/run_identity.h"

namespace vexor {

class SiteRunHost : public RunHost {
 public:
  SiteRunHost(RunHost& host, Text site) : host_(host), site_(std::move(site)) {}

  const Text& site() const { return site_; }

  void appendLog(const Text& message) override { host_.appendSiteLog(site_, message); }
  void appendSiteLog(const Text& site, const Text& message) override { host_.appendSiteLog(site, message); }
  void setSiteStatus(int row, int column, const Text& text) override { host_.setSiteStatus(row, column, text); }
  int siteIndexOfRow(int row) override { return host_.siteIndexOfRow(row); }
  std::optional<SiteRecord> siteRecord(int siteIndex) override { return host_.siteRecord(siteIndex); }
  StageOptions stageOptions() override { return host_.stageOptions(); }
  void setTimerInterval(int siteIndex, int intervalMs) override { host_.setTimerInterval(siteIndex, intervalMs); }
  void setRunTimerInterval(int row, int siteIndex, int intervalMs) override {
    host_.setRunTimerInterval(row, siteIndex, intervalMs);
  }
  void collectionProgress(int row, int page) override { host_.collectionProgress(row, page); }
  void collectionProgressOf(int row, int page, int pageCount) override {
    host_.collectionProgressOf(row, page, pageCount);
  }
  RunMemory* runMemory() override { return host_.runMemory(); }
  KeptSignIns* keptSignIns() override { return host_.keptSignIns(); }
  StationListings* stationListings() override { return host_.stationListings(); }
  bool auditOnly(int siteIndex) override { return host_.auditOnly(siteIndex); }
  bool canAskVerificationCode() override { return host_.canAskVerificationCode(); }
  CodeAnswer askVerificationCode(int row, int siteIndex, const Text& remark, const Bytes& image,
                                 const Text& reason) override {
    return host_.askVerificationCode(row, siteIndex, remark, image, reason);
  }

 private:
  RunHost& host_;
  const Text site_;
};

}  // namespace vexor
