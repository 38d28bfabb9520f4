#pragma once
// The system proxy settings of one download. A snapshot is read from the
// proxy provider when the manager is made and again on proxyHasChanged(); a
// paused download that resumes gets a new manager (HttpSession). Every
// request copies the route it needs, so a change never alters a request that
// is already on its way.
//
// Automatic configuration (WPAD, PAC) cannot be followed here: such settings
// are used for their fixed proxies only, else the request goes direct.
// All members may be called from any thread.

#include <mutex>
#include <string>

#include "download/IProxyProvider.h"

namespace zevado {

class ProxyManager {
 public:
  // How one request reaches its server.
  struct Route {
    std::string proxyUrl;  // "scheme://host:port"; "" = direct
    std::string noProxy;   // hosts that go direct, comma-separated
    // The proxy itself, with the credentials its setting names (kept for its
    // 407, never sent before it).
    zzplatform::ProxyServer proxy;
  };

  // Reads the settings now. The provider must outlive the manager.
  explicit ProxyManager(IProxyProvider& provider);
  ProxyManager(const ProxyManager&) = delete;
  ProxyManager& operator=(const ProxyManager&) = delete;

  // The route for a request to an https (or http) server.
  Route routeFor(bool https) const;
  // The same for the request's URL: where the system decides per address,
  // its answer for this URL, unless settings were handed in (setGProxyDict).
  Route routeFor(const std::string& url, bool https) const;

  // The current settings (a copy) and their replacement.
  zzplatform::SystemProxySettings gProxyDict() const;
  void setGProxyDict(const zzplatform::SystemProxySettings& settings);

  // Drops the snapshot and reads the current settings.
  void proxyHasChanged();

 private:
  IProxyProvider& provider_;
  mutable std::mutex mutex_;
  zzplatform::SystemProxySettings settings_;
  bool handedIn_ = false;  // settings_ came from setGProxyDict
};

}  // namespace zevado
