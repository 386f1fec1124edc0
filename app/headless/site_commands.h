// Site management from the command line: list, add, edit, remove, and
// import and export (site_transfer.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "sites/site_record.h"
#include "sites/site_store.h"

namespace vexor::headless {

// Runs line.command (list, add, edit, remove, import or export) on the settings file; returns
// the exit status.
int runSiteCommand(const CommandLine& line, const std::string& settingsPath);

// Says "vexor-run: message" on standard error and returns `status`.
int fail(int status, const std::string& message);

// Loads the list; which of its entries the list shows as a row.
std::vector<bool> loadWithRows(SiteStore& store);

// Sites named by 1-based number or by remark; all sites with a row when none
// is named. Nothing, with `error`, when a name matches no site.
std::optional<std::vector<int>> selectSites(const std::vector<std::string>& names,
                                            const SiteTable& table, const std::vector<bool>& hasRow,
                                            std::string& error);

// The list and the sites the command line names, for a command that acts on
// sites; nothing, with `error`, when a name matches no site.
struct ChosenSites {
  SiteTable table;
  std::vector<int> sites;  // 1-based indexes into table
};
std::optional<ChosenSites> chooseSites(const CommandLine& line, const std::string& settingsPath, std::string& error);

}  // namespace vexor::headless
