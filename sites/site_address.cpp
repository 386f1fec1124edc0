/*
 * Reduces an address to a normal form and compares sites by it. addressKey takes the text apart
 * from left to right, drops what does not count and fills in the default port; sameSiteAddress and
 * findSameAddress compare its results as plain text.
 */
#include "sites/site_address.h"

namespace vexor {

Text addressKey(std::string_view address) {
  const Text lowered = asciiLower(trimmedView(address));
  std::string_view rest = lowered;
  std::string_view scheme;
  if (const auto colon = rest.find("://"); colon != std::string_view::npos) {
    scheme = rest.substr(0, colon);
    rest.remove_prefix(colon + 3);
  }
  // Cut before the rest is split, so a "/" or "@" inside a query is not taken for part of the
  // address.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view path = rest.substr(authority.size());
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  Text host(authority);
  // An IPv6 host holds colons of its own; its port follows the bracket.
  const auto portColon = host.rfind(':');
  // In "[::1]" a bracket follows the last colon, so there is no port; in "[::1]:8080" none does,
  // and 8080 is the port.
  const bool hasPort = portColon != Text::npos && host.find(']', portColon) == Text::npos;
  Text port = hasPort ? host.substr(portColon + 1) : Text();
  if (hasPort) host.resize(portColon);
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return Text(scheme) + "://" + host + ":" + port + Text(path);
}

bool sameSiteAddress(std::string_view a, std::string_view b) { return addressKey(a) == addressKey(b); }

int findSameAddress(const SiteTable& table, std::string_view address, int except) {
  const Text key = addressKey(address);
  for (std::size_t k = 1; k <= table.size(); ++k) {
    // An entry without an address matches nothing, not even a search for an empty address.
    if (static_cast<int>(k) == except || table[k - 1].address.empty()) continue;
    if (addressKey(table[k - 1].address) == key) return static_cast<int>(k);
  }
  return 0;
}

}  // namespace vexor
