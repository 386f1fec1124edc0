// A run's sign-in: a kept session first, when the host keeps them, then the
// CMS's sign-in with whatever it asks for; internal to the pipeline.
#pragma once

#include "pipeline/stages.h"

namespace vexor {

// True when signed in; `reason` says why not, in the log's words.
bool signIn(SiteRun& run, Text& reason);
// Keeps the session again when the run's requests changed its cookies.
void keepSessionAfterRun(SiteRun& run);

}  // namespace vexor
