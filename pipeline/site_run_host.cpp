#include "pipeline/site_run_host.h"

#include "sites/address_credentials.h"

namespace vexor {

Text siteLogKey(const SiteRecord& site) { return maskedAddress(site.address) + "\n" + site.account; }

}  // namespace vexor
