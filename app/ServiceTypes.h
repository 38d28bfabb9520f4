#pragma once
// Small value types shared by the interfaces of the neighbouring services.

#include <map>
#include <string>

namespace zzapp {

// Event parameters and other text maps of the analytics services.
using ParamMap = std::map<std::string, std::string>;

// Proxy credentials as the installer passes them between the sign-in front
// end, the analytics facades and the product-install library. They are
// secrets: never logged, never written in the clear.
struct ProxyCredentials {
  std::string userName;
  std::string password;
  bool remember = false;
  // "scheme://host:port" of the one proxy the pair belongs to (never with
  // credentials); empty where the one who sets the pair leaves it to the
  // application context (ApplicationContext::setProxyCredentials).
  std::string proxy{};
};

}  // namespace zzapp
