#include "app/gateways/ElevatedChildProxy.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <tuple>

#include "core/CommandLineParser.h"
#include "core/ZevozoLog.h"

namespace zzapp {

namespace {

const char* const kElevatedChildProxyComponent = "ElevatedChildProxy";

std::atomic<bool>& RootsProxy() {
  static std::atomic<bool> roots{false};
  return roots;
}

bool rootSets(const zzplatform::SystemProxy::Lookup& environment,
              std::initializer_list<const char*> names) {
  if (!environment) return false;
  for (const char* name : names) {
    const char* value = environment(name);
    if (value && *value) return true;
  }
  return false;
}

bool rootSetsProxy(const zzplatform::SystemProxy::Lookup& environment) {
  return rootSets(environment, {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"});
}

bool rootSetsNoProxy(const zzplatform::SystemProxy::Lookup& environment) {
  return rootSets(environment, {"no_proxy", "NO_PROXY"});
}

// The entries of a no-proxy list the child can read; the others are left off
// and counted, never named (they are the user's or root's own text). One bad
// entry must not send every host, `localhost` included, through the proxy.
std::string readableNoProxyEntries(const std::string& text, const char* source) {
  size_t leftOff = 0;
  std::string list = zzplatform::SystemProxy::NoProxyListKeepingValidEntries(text, &leftOff);
  if (leftOff > 0) {
    AppLog(zevozo::kLogWarn, kElevatedChildProxyComponent,
           "No-proxy entries left off %s (not hosts the list can name): %zu", source, leftOff);
  }
  return list;
}

// Root's no_proxy (either case), checked as the parent's list is.
std::string rootNoProxyList(const zzplatform::SystemProxy::Lookup& environment) {
  zzplatform::SystemProxySettings root;
  zzplatform::SystemProxy::GetSettingsFrom(environment, &root);
  return readableNoProxyEntries(root.noProxy, "no_proxy of root's configuration");
}

// The value is the parent's and reaches the log only once it parsed; a
// refused one is named by its option alone.
void takeServer(const zevozo::CommandLineParser& options, const char* key,
                zzplatform::ProxyServer* out) {
  std::string value;
  if (!options.getOptionValue(key, value)) return;
  if (!zzplatform::SystemProxy::ParseProxyValue(value, out)) {
    AppLog(zevozo::kLogError, kElevatedChildProxyComponent,
           "Refused the parent's --%s: not a proxy address", key);
  }
}

// Whether root's settings name `proxy` (for either scheme) without a pair of
// their own: the user's pair for the very same proxy then answers it, where
// root's own pair would come first.
bool takesHandedOverPair(const zzplatform::SystemProxySettings& settings,
                         const zzplatform::ProxyServer& proxy) {
  for (const zzplatform::ProxyServer* root : {&settings.http, &settings.https}) {
    if (zzplatform::SystemProxy::SameProxy(*root, proxy) && !root->hasCredentials()) return true;
  }
  return false;
}

std::string describeProxy(const zzplatform::SystemProxySettings& s) {
  auto one = [](const zzplatform::ProxyServer& server) {
    return server.enabled() ? server.url() : std::string("none");
  };
  return "http " + one(s.http) + ", https " + one(s.https) +
         ", no proxy for \"" + s.noProxy + "\"";
}

}  // namespace

std::vector<std::string> ElevatedChildProxyArguments(const zzplatform::SystemProxySettings& proxy) {
  std::vector<std::string> args;
  if (proxy.http.enabled()) args.push_back("--httpProxy=" + proxy.http.url());
  if (proxy.https.enabled()) args.push_back("--httpsProxy=" + proxy.https.url());
  if (!proxy.noProxy.empty()) args.push_back("--noProxy=" + proxy.noProxy);
  return args;
}

zzplatform::SystemProxySettings ElevatedChildProxySettings(
    const zevozo::CommandLineParser& options, const zzplatform::SystemProxy::Lookup& environment) {
  zzplatform::SystemProxySettings settings;
  if (rootSetsProxy(environment)) {
    zzplatform::SystemProxy::GetSettingsFrom(environment, &settings);
    // The same rules as the parent's values: what does not parse is left off
    // and said so, not used as given.
    for (const auto& [lower, upper, server] :
         {std::make_tuple("http_proxy", "HTTP_PROXY", &settings.http),
          std::make_tuple("https_proxy", "HTTPS_PROXY", &settings.https)}) {
      const char* value = environment(lower);
      if (!value || !*value) value = environment(upper);
      if (value && *value && !server->enabled()) {
        AppLog(zevozo::kLogError, kElevatedChildProxyComponent,
               "Refused %s of root's configuration: not a proxy address", lower);
      }
    }
    settings.noProxy = rootNoProxyList(environment);
    const bool handedOver = options.isOptionPresent("httpProxy") ||
                            options.isOptionPresent("httpsProxy") ||
                            options.isOptionPresent("noProxy");
    AppLog(zevozo::kLogInfo, kElevatedChildProxyComponent,
           "Proxy of root's configuration%s: %s",
           handedOver ? " (the parent's is ignored)" : "", describeProxy(settings).c_str());
    return settings;
  }
  takeServer(options, "httpProxy", &settings.http);
  takeServer(options, "httpsProxy", &settings.https);
  if (rootSetsNoProxy(environment)) {
    // Root names only the hosts that go direct: the user's proxies stay, with
    // root's exceptions in place of the user's.
    settings.noProxy = rootNoProxyList(environment);
    AppLog(zevozo::kLogInfo, kElevatedChildProxyComponent,
           "Proxy handed over by the parent, no proxy as root's configuration says: %s",
           describeProxy(settings).c_str());
    return settings;
  }
  std::string list;
  if (options.getOptionValue("noProxy", list))
    settings.noProxy = readableNoProxyEntries(list, "the parent's --noProxy");
  AppLog(zevozo::kLogInfo, kElevatedChildProxyComponent, "Proxy handed over by the parent: %s",
         describeProxy(settings).c_str());
  return settings;
}

void ApplyElevatedChildProxy(const zevozo::CommandLineParser& options) {
  const zzplatform::SystemProxy::Lookup environment = [](const char* name) {
    return static_cast<const char*>(std::getenv(name));
  };
  const zzplatform::SystemProxySettings settings = ElevatedChildProxySettings(options, environment);
  const bool roots = rootSetsProxy(environment);
  RootsProxy().store(roots);
  zzplatform::SystemProxy::UseFixedSettings(settings);
  // The user's credentials for the handed-over proxies come over the channel
  // to the parent, which opens after the child's first requests (its
  // analytics): such a proxy's demand before then waits for them rather
  // than fail for want of them. Of root's proxies only those the parent
  // handed over too can get a pair that way, and only those without root's
  // own pair take it.
  std::vector<zzplatform::ProxyServer> awaited;
  if (!roots) {
    awaited = {settings.http, settings.https};
  } else {
    std::vector<zzplatform::ProxyServer> handed;
    for (const char* key : {"httpProxy", "httpsProxy"}) {
      std::string value;
      zzplatform::ProxyServer server;
      if (options.getOptionValue(key, value) &&
          zzplatform::SystemProxy::ParseProxyValue(value, &server))
        handed.push_back(server);
    }
    for (const zzplatform::ProxyServer* root : {&settings.http, &settings.https}) {
      if (!takesHandedOverPair(settings, *root)) continue;
      for (const zzplatform::ProxyServer& server : handed) {
        if (zzplatform::SystemProxy::SameProxy(*root, server)) awaited.push_back(*root);
      }
    }
  }
  zzplatform::SystemProxy::ExpectEnteredCredentials(awaited, std::chrono::seconds(20));
}

bool ElevatedChildProxyIsRoots() { return RootsProxy().load(); }

bool ElevatedChildProxyTakesHandedOverPair(const zzplatform::ProxyServer& proxy) {
  if (!ElevatedChildProxyIsRoots()) return true;
  zzplatform::SystemProxySettings settings;
  zzplatform::SystemProxy::GetSettings(&settings);
  return takesHandedOverPair(settings, proxy);
}

}  // namespace zzapp
