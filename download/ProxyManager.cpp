/*
 * Gives requests their own copy of a proxy route, taken from the stored snapshot or from the
 * provider's answer for the URL. mutex_ guards settings_ and handedIn_, which change together;
 * provider calls are made without it, so a slow lookup does not block other threads.
 */
#include "download/ProxyManager.h"

#include "download/EngineLog.h"

namespace zevado {

namespace {

void logSettings(const zzplatform::SystemProxySettings& settings) {
  // Host and port only: credentials stay out of the log.
  if (settings.http.enabled())
    engineLogger().trace("ProxyManager: http proxy %s:%d", settings.http.host.c_str(),
                         settings.http.port);
  if (settings.https.enabled())
    engineLogger().trace("ProxyManager: https proxy %s:%d", settings.https.host.c_str(),
                         settings.https.port);
  if (!settings.http.enabled() && !settings.https.enabled())
    engineLogger().trace("ProxyManager: no proxy set");
}

}  // namespace

ProxyManager::ProxyManager(IProxyProvider& provider) : provider_(provider) {
  settings_ = provider_.currentSettings();
  logSettings(settings_);
}

// Proxy and noProxy are copied under one lock, so a route never mixes two snapshots.
ProxyManager::Route ProxyManager::routeFor(bool https) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Route route;
  route.proxy = https ? settings_.https : settings_.http;
  route.proxyUrl = route.proxy.url();
  route.noProxy = settings_.noProxy;
  return route;
}

ProxyManager::Route ProxyManager::routeFor(const std::string& url, bool https) const {
  bool handedIn = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handedIn = handedIn_;
  }
  zzplatform::SystemProxySettings resolved;
  // Handed-in settings win without asking the provider; when it has no answer for the URL, the
  // snapshot decides.
  if (handedIn || !provider_.settingsFor(url, resolved)) return routeFor(https);
  Route route;
  route.proxy = https ? resolved.https : resolved.http;
  route.proxyUrl = route.proxy.url();
  route.noProxy = resolved.noProxy;
  return route;
}

zzplatform::SystemProxySettings ProxyManager::gProxyDict() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

void ProxyManager::setGProxyDict(const zzplatform::SystemProxySettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
  handedIn_ = true;
}

// Also ends the effect of setGProxyDict: with handedIn_ cleared, routes by URL ask the provider
// again.
void ProxyManager::proxyHasChanged() {
  zzplatform::SystemProxySettings fresh = provider_.currentSettings();
  logSettings(fresh);
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = fresh;
  handedIn_ = false;
}

}  // namespace zevado
