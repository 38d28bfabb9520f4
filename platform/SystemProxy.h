#pragma once
// The system proxy settings, as the desktop session hands them to programs: the
// environment variables http_proxy, https_proxy and no_proxy (the lower-case
// name wins when both cases are set). HTTP clients apply the settings
// explicitly to every connection, so that a client library never picks up
// proxies on its own; "no proxy" is an empty setting, not a missing one.
//
// Credentials written into a proxy variable (scheme://user:password@host) are
// dropped: proxy credentials are only ever sent after the proxy asked for them.
// Automatic configuration (WPAD, PAC) has no environment form, so those fields
// stay off here; they exist for providers that can read them.

#include <functional>
#include <string>

namespace zzplatform {

struct ProxyServer {
  std::string scheme;  // lower case: "http", "https", "socks4", "socks4a", "socks5", "socks5h"
  std::string host;    // without brackets for IPv6 literals
  int port = 0;

  bool enabled() const { return !host.empty() && port > 0; }
  // "scheme://host:port" (IPv6 literals in brackets); "" when not enabled.
  std::string url() const;
};

struct SystemProxySettings {
  ProxyServer http;     // for http:// URLs
  ProxyServer https;    // for https:// URLs
  std::string noProxy;  // hosts that bypass the proxy, comma-separated as given
  bool autoDiscovery = false;  // WPAD
  bool autoConfig = false;     // PAC
  std::string autoConfigUrl;
};

class SystemProxy {
 public:
  // Name -> value, or null when the variable is not set.
  using Lookup = std::function<const char*(const char* name)>;

  // The settings of this process's environment. False only for a null `out`;
  // an unset, empty or unreadable variable leaves its entry off.
  static bool GetSettings(SystemProxySettings* out);
  // The same from any lookup (tests hand in a table).
  static bool GetSettingsFrom(const Lookup& lookup, SystemProxySettings* out);

  // One proxy value: "host", "host:port" or "scheme://[user[:password]@]host[:port][/...]".
  // Without a port: 80 for http, 443 for https, 1080 for SOCKS. False (and
  // `out` cleared) for an empty host, an unknown scheme or a bad port.
  static bool ParseProxyValue(const std::string& text, ProxyServer* out);
};

}  // namespace zzplatform
