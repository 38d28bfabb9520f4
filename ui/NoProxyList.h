#pragma once
// Whether a host is exempt from the proxy by a no-proxy list, read as libcurl
// reads CURLOPT_NOPROXY (the roads that hand the list to libcurl decide the
// same way): entries separated by commas or blanks; "*" alone exempts every
// host; a host name entry (a leading dot ignored) exempts that name and every
// name under it, without case; an address entry exempts that address, and
// with "/bits" the addresses of that range; IPv6 entries with or without
// brackets. Stateless; any thread.

#include <string>

namespace zzui {

class NoProxyList {
 public:
  // `host` as a URL names it (IPv6 literals with or without brackets).
  static bool exempts(const std::string& list, const std::string& host);
};

}  // namespace zzui
