// When two site addresses name the same CMS entry: scheme, host, port and
// path compared without case and without a trailing slash, the default port
// written or not. Used wherever a site is added: the editor, the runner's
// add and the import.
#pragma once

#include "sites/site_record.h"

namespace vexor {

// The form two addresses are compared in, e.g. "https://example.com:443/admin.php"
// for "HTTPS://Example.com/admin.php/". Query, fragment and user name do not count.
Text addressKey(std::string_view address);

bool sameSiteAddress(std::string_view a, std::string_view b);

// The first entry (1-based) of `table` whose address is the same as
// `address`, leaving out entry `except`; 0 when there is none.
int findSameAddress(const SiteTable& table, std::string_view address, int except = 0);

}  // namespace vexor
