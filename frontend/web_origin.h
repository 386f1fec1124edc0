// Addresses as the front-end watch compares them: the origin a URL names,
// a relative reference resolved against its page, and the registrable domain
// ("example.com.cn" for "img3.cdn.example.com.cn") by the Public Suffix List
// built into libpsl, so a CDN that rotates host names within one domain is
// one domain, and no data file is needed at run time.
#pragma once

#include "text/gbk_text.h"

namespace vexor::frontend {

// "https://x.example" or "http://127.0.0.1:8840": scheme, lower-case host and
// a port other than the scheme's own; "" when `url` is not an absolute
// http(s) address.
Text originOf(const Text& url);
// The lower-case host of an absolute http(s) URL; "" when there is none.
Text hostOf(const Text& url);
// The path of an absolute URL ("/template/default/js/home.js"), without the
// query; "/" when it has none.
Text pathOf(const Text& url);
// `reference` (absolute, scheme-relative "//cdn.x/a.js", root-relative or
// relative) resolved against `base`; "" when the result is not http(s).
Text resolveReference(const Text& base, const Text& reference);
// The registrable domain of a host; an IP address, "localhost" or a host
// the list does not know stands for itself.
Text registrableDomain(const Text& host);

}  // namespace vexor::frontend
