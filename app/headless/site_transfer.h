// The runner's import and export of the site list; the verdicts, counts and
// file forms are the core's (sites/site_import.h), as in the desktop program.
#pragma once

#include "command_line.h"
#include "sites/presets.h"
#include "sites/site_store.h"

namespace vexor::headless {

// Reads line.file, prints each line's verdict (never a password) and, unless
// line.dryRun, saves the list once. exitFailed when the file is refused or a
// line had an error (the good lines are stored all the same).
int importSites(const CommandLine& line, SiteStore& store, const Presets& presets);

// Writes the list to line.file as CSV, passwords only with line.withPasswords.
int exportSites(const CommandLine& line, const SiteTable& table, const Presets& presets);

}  // namespace vexor::headless
