#pragma once
// Where the engine learns the system proxy settings. The proxy manager of a
// download takes a snapshot when it is made and again on refresh (a paused
// download that resumes gets a fresh one), and hands every request a copy.

#include <string>

namespace zevado {

struct ProxySettings {
  // Proxy for http:// and for https:// URLs, as "host:port" or
  // "scheme://host:port"; empty = direct.
  std::string httpProxy;
  std::string httpsProxy;
  // Hosts that bypass the proxy, comma-separated ("*" = all); empty = none.
  std::string noProxy;

  bool operator==(const ProxySettings&) const = default;
};

class IProxyProvider {
 public:
  virtual ~IProxyProvider() = default;
  // The settings as they are now. Any thread; never blocks on the network.
  virtual ProxySettings currentSettings() = 0;
};

}  // namespace zevado
