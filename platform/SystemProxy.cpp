#include "platform/SystemProxy.h"

#include <gio/gio.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <unistd.h>

#include "platform/CaseText.h"
#include "platform/PercentEncoding.h"

namespace zzplatform {

namespace {

std::string Trim(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return text.substr(a, b - a);
}

int DefaultPort(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 1080;  // the SOCKS family
}

bool KnownScheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
         scheme == "socks5" || scheme == "socks5h";
}

// Host names and address literals only: anything else could change what the
// client library reads from the URL we build.
bool ValidHost(const std::string& host, bool bracketed) {
  if (host.empty()) return false;
  for (char c : host) {
    unsigned char u = static_cast<unsigned char>(c);
    bool ok = std::isalnum(u) || c == '-' || c == '.' || c == '_' || (bracketed && c == ':');
    if (!ok) return false;
  }
  return true;
}

// The first set one of the two spellings; the lower-case name wins.
std::string Variable(const SystemProxy::Lookup& lookup, const char* lower, const char* upper) {
  const char* value = lookup(lower);
  if (!value || !*value) value = lookup(upper);
  return value ? Trim(value) : std::string();
}

std::mutex& TestResolverMutex() {
  static std::mutex mutex;
  return mutex;
}
GProxyResolver*& TestResolver() {
  static GProxyResolver* resolver = nullptr;
  return resolver;
}
GSettings*& TestDesktopSettings() {
  static GSettings* settings = nullptr;
  return settings;
}
// -1: the process's own effective user.
long& TestEffectiveUser() {
  static long uid = -1;
  return uid;
}

// A process running as root reads no user's stored proxy password.
bool RunsAsRoot() {
  {
    std::lock_guard<std::mutex> lock(TestResolverMutex());
    if (TestEffectiveUser() >= 0) return TestEffectiveUser() == 0;
  }
  return ::geteuid() == 0;
}

constexpr const char* kGnomeProxySchema = "org.gnome.system.proxy";

// GNOME's proxy settings, referenced, when they are what `resolver` answers
// from: the test's stand-in with the test's resolver, else GNOME's own with
// GNOME's resolver (and its schema installed). Null otherwise.
GSettings* DesktopProxySettings(GProxyResolver* resolver) {
  {
    std::lock_guard<std::mutex> lock(TestResolverMutex());
    if (TestResolver()) {
      return TestDesktopSettings() ? static_cast<GSettings*>(g_object_ref(TestDesktopSettings()))
                                   : nullptr;
    }
  }
  if (std::strcmp(G_OBJECT_TYPE_NAME(resolver), "GProxyResolverGnome") != 0) return nullptr;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, kGnomeProxySchema, TRUE) : nullptr;
  if (!schema) return nullptr;
  g_settings_schema_unref(schema);
  return g_settings_new(kGnomeProxySchema);
}

// GNOME's exceptions as a no-proxy list when its mode is manual ("" else).
std::string DesktopNoProxy(GProxyResolver* resolver, size_t* leftOff) {
  GSettings* settings = DesktopProxySettings(resolver);
  if (!settings) return "";
  std::string list;
  gchar* mode = g_settings_get_string(settings, "mode");
  if (mode && std::strcmp(mode, "manual") == 0) {
    gchar** hosts = g_settings_get_strv(settings, "ignore-hosts");
    std::vector<std::string> entries;
    for (gchar** host = hosts; host && *host; ++host) entries.emplace_back(*host);
    g_strfreev(hosts);
    list = SystemProxy::NoProxyListFromDesktop(entries, leftOff);
  }
  g_free(mode);
  g_object_unref(settings);
  return list;
}

// GNOME's stored pair, with the http proxy it belongs to (its host and port,
// scheme http), when its mode is manual and use-authentication is set. GNOME
// keeps one pair, for its http proxy alone; its resolver writes it only into
// the answers for http:// addresses, so the same proxy answering for an
// https:// address would otherwise have none. False as root, and where the
// desktop's proxy settings are not GNOME's.
bool DesktopStoredPair(GProxyResolver* resolver, ProxyServer* out) {
  if (RunsAsRoot()) return false;
  GSettings* settings = DesktopProxySettings(resolver);
  if (!settings) return false;
  bool found = false;
  gchar* mode = g_settings_get_string(settings, "mode");
  if (mode && std::strcmp(mode, "manual") == 0) {
    GSettings* http = g_settings_get_child(settings, "http");
    if (http && g_settings_get_boolean(http, "use-authentication")) {
      gchar* host = g_settings_get_string(http, "host");
      gchar* user = g_settings_get_string(http, "authentication-user");
      gchar* password = g_settings_get_string(http, "authentication-password");
      const int port = g_settings_get_int(http, "port");
      std::string name = host ? Trim(host) : std::string();
      if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
      if (!name.empty() && port > 0 && port <= 65535 && user && *user) {
        out->scheme = "http";
        out->host = name;
        out->port = port;
        out->user = user;
        out->password = password ? password : "";
        found = true;
      }
      g_free(host);
      g_free(user);
      if (password) {
        std::memset(password, 0, std::strlen(password));
        g_free(password);
      }
    }
    if (http) g_object_unref(http);
  }
  g_free(mode);
  g_object_unref(settings);
  return found;
}

// `server`, a resolver's answer, gets GNOME's stored pair when it is GNOME's
// http proxy (host without case, port), whatever address it answered for and
// whatever use-same-proxy says; never another proxy.
void AttachDesktopPair(GProxyResolver* resolver, ProxyServer* server) {
  if (!server->enabled() || server->hasCredentials() || server->scheme != "http") return;
  ProxyServer stored;
  if (!DesktopStoredPair(resolver, &stored)) return;
  if (stored.port != server->port || LowerCased(stored.host) != LowerCased(server->host)) return;
  server->user = stored.user;
  server->password = stored.password;
}

// The settings a process fixed for itself; guarded by TestResolverMutex().
struct FixedProxy {
  bool set = false;
  SystemProxySettings settings;
};
FixedProxy& Fixed() {
  static FixedProxy fixed;
  return fixed;
}

bool FixedSettings(SystemProxySettings* out) {
  std::lock_guard<std::mutex> lock(TestResolverMutex());
  if (!Fixed().set) return false;
  if (out) *out = Fixed().settings;
  return true;
}

// The pairs the user gave this process, each with its proxy (keyed by
// ProxyKey), the proxies whose pair is still to come from another process,
// and the proxy that asked last; guarded by TestResolverMutex().
struct EnteredCredentials {
  std::map<std::string, ProxyCredentialPair> pairs;
  // Added without replacing anything: answered only where neither a given
  // pair nor the setting's own one is held for that proxy.
  std::map<std::string, ProxyCredentialPair> added;
  std::set<std::string> expected;
  std::chrono::steady_clock::time_point deadline;
  ProxyServer lastAsking;
};
EnteredCredentials& Entered() {
  static EnteredCredentials entered;
  return entered;
}
std::condition_variable& EnteredArrived() {
  static std::condition_variable arrived;
  return arrived;
}

// One proxy's identity: its scheme, its host without case, its port.
std::string ProxyKey(const ProxyServer& proxy) {
  return proxy.scheme + "://" + LowerCased(proxy.host) + ":" + std::to_string(proxy.port);
}

// "user[:password]" of a proxy setting, decoded; false leaves `out` without
// credentials.
bool TakeCredentials(const std::string& userInfo, ProxyServer* out) {
  const size_t colon = userInfo.find(':');
  const std::string user = PercentDecodeKeepingMalformed(userInfo.substr(0, colon));
  const std::string password =
      colon == std::string::npos ? std::string() : PercentDecodeKeepingMalformed(userInfo.substr(colon + 1));
  if (user.empty() || user.find('\0') != std::string::npos ||
      password.find('\0') != std::string::npos)
    return false;
  out->user = user;
  out->password = password;
  return true;
}

const size_t kMaxNoProxyList = 4096;

bool NoProxyEntry(const std::string& entry) {
  if (entry == "*") return true;
  std::string host = entry;
  size_t slash = host.find('/');
  if (slash != std::string::npos) {
    const std::string bits = host.substr(slash + 1);
    if (bits.empty() || bits.size() > 3) return false;
    for (char c : bits) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    host.resize(slash);
  }
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  if (!host.empty() && host.front() == '.' && !bracketed) host = host.substr(1);
  // A colon outside brackets belongs to an IPv6 literal, never to a port.
  if (!bracketed && host.find(':') != std::string::npos) {
    for (char c : host) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    return true;
  }
  return ValidHost(host, bracketed);
}

// The resolver of the desktop session, referenced; null when there is no
// session or GLib has no module that reads its settings (its stand-in answers
// "direct" to everything).
GProxyResolver* DesktopResolver() {
  {
    std::lock_guard<std::mutex> lock(TestResolverMutex());
    if (TestResolver()) return static_cast<GProxyResolver*>(g_object_ref(TestResolver()));
  }
  const char* desktop = getenv("XDG_CURRENT_DESKTOP");
  if (!desktop || !*desktop) return nullptr;
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (!resolver || std::strcmp(G_OBJECT_TYPE_NAME(resolver), "GDummyProxyResolver") == 0)
    return nullptr;
  return static_cast<GProxyResolver*>(g_object_ref(resolver));
}

// The resolver's answer for `url`: its first proxy this system can speak to,
// or none for "direct". False when the resolver gives no answer.
bool ResolveWith(GProxyResolver* resolver, const std::string& url, ProxyServer* out) {
  GError* error = nullptr;
  gchar** answers = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (!answers) {
    if (error) g_error_free(error);
    return false;
  }
  *out = ProxyServer();
  for (gchar** answer = answers; *answer; ++answer) {
    std::string text = *answer;
    if (text.rfind("direct://", 0) == 0) break;
    // GNOME names a SOCKS proxy without its version: GLib speaks 5 to it.
    if (text.rfind("socks://", 0) == 0) text = "socks5" + text.substr(5);
    if (SystemProxy::ParseProxyValue(text, out)) break;
  }
  g_strfreev(answers);
  if (RunsAsRoot()) {
    // GNOME's resolver writes the user's stored pair into its answers for
    // http:// addresses; root's own pair comes from root's configuration.
    out->user.clear();
    out->password.clear();
  }
  return true;
}

}  // namespace

std::string ProxyServer::url() const {
  if (!enabled()) return "";
  bool v6 = host.find(':') != std::string::npos;
  return scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool SystemProxy::ParseProxyValue(const std::string& text, ProxyServer* out) {
  if (!out) return false;
  *out = ProxyServer();
  std::string rest = Trim(text);
  std::string scheme = "http";
  size_t sep = rest.find("://");
  if (sep != std::string::npos) {
    scheme = LowerCased(rest.substr(0, sep));
    rest = rest.substr(sep + 3);
  }
  if (!KnownScheme(scheme)) return false;
  size_t slash = rest.find('/');
  if (slash != std::string::npos) rest.resize(slash);
  std::string userInfo;
  size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    userInfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
  }

  std::string host, portText;
  bool bracketed = !rest.empty() && rest[0] == '[';
  if (bracketed) {
    size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    host = rest.substr(1, close - 1);
    std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      portText = after.substr(1);
    }
  } else {
    size_t colon = rest.rfind(':');
    host = rest.substr(0, colon);
    if (colon != std::string::npos) portText = rest.substr(colon + 1);
  }
  if (!ValidHost(host, bracketed)) return false;

  int port = DefaultPort(scheme);
  if (!portText.empty()) {
    if (portText.size() > 5) return false;
    port = 0;
    for (char c : portText) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return false;
  }
  out->scheme = scheme;
  out->host = host;
  out->port = port;
  if (!userInfo.empty()) TakeCredentials(userInfo, out);
  return true;
}

void SystemProxy::SetEnteredCredentials(const ProxyServer& proxy,
                                        const ProxyCredentialPair& pair) {
  if (!proxy.enabled()) return;
  {
    std::lock_guard<std::mutex> lock(TestResolverMutex());
    const std::string key = ProxyKey(proxy);
    if (pair.user.empty()) {
      Entered().pairs.erase(key);
    } else {
      Entered().pairs[key] = pair;
    }
    Entered().expected.erase(key);
  }
  EnteredArrived().notify_all();
}

bool SystemProxy::AddEnteredCredentials(const ProxyServer& proxy, const ProxyCredentialPair& pair) {
  if (!proxy.enabled() || pair.user.empty()) return false;
  std::lock_guard<std::mutex> lock(TestResolverMutex());
  const std::string key = ProxyKey(proxy);
  if (Entered().pairs.count(key)) return false;
  Entered().added[key] = pair;
  return true;
}

void SystemProxy::ForgetEnteredCredentials() {
  {
    std::lock_guard<std::mutex> lock(TestResolverMutex());
    Entered().pairs.clear();
    Entered().added.clear();
    Entered().expected.clear();
    Entered().lastAsking = ProxyServer();
  }
  EnteredArrived().notify_all();
}

void SystemProxy::ExpectEnteredCredentials(const std::vector<ProxyServer>& proxies,
                                           std::chrono::milliseconds within) {
  std::lock_guard<std::mutex> lock(TestResolverMutex());
  for (const ProxyServer& proxy : proxies) {
    if (proxy.enabled()) Entered().expected.insert(ProxyKey(proxy));
  }
  Entered().deadline = std::chrono::steady_clock::now() + within;
}

void SystemProxy::HandedOverNone(const ProxyServer& proxy) {
  if (!proxy.enabled()) return;
  {
    std::lock_guard<std::mutex> lock(TestResolverMutex());
    Entered().expected.erase(ProxyKey(proxy));
  }
  EnteredArrived().notify_all();
}

bool SystemProxy::CredentialsFor(const ProxyServer& proxy, ProxyCredentialPair* out) {
  if (!out || !proxy.enabled()) return false;
  {
    std::unique_lock<std::mutex> lock(TestResolverMutex());
    EnteredCredentials& entered = Entered();
    entered.lastAsking = proxy;
    entered.lastAsking.user.clear();
    entered.lastAsking.password.clear();
    const std::string key = ProxyKey(proxy);
    if (entered.expected.count(key)) {
      EnteredArrived().wait_until(lock, entered.deadline,
                                  [&entered, &key] { return !entered.expected.count(key); });
      entered.expected.erase(key);  // past the deadline nobody waits again
    }
  }
  return HeldCredentialsFor(proxy, out);
}

bool SystemProxy::HeldCredentialsFor(const ProxyServer& proxy, ProxyCredentialPair* out) {
  if (!out || !proxy.enabled()) return false;
  std::lock_guard<std::mutex> lock(TestResolverMutex());
  const std::string key = ProxyKey(proxy);
  auto given = Entered().pairs.find(key);
  if (given != Entered().pairs.end()) {
    *out = given->second;
    return true;
  }
  if (proxy.hasCredentials()) {
    out->user = proxy.user;
    out->password = proxy.password;
    return true;
  }
  auto added = Entered().added.find(key);
  if (added == Entered().added.end()) return false;
  *out = added->second;
  return true;
}

bool SystemProxy::LastAskingProxy(ProxyServer* out) {
  if (!out) return false;
  std::lock_guard<std::mutex> lock(TestResolverMutex());
  if (!Entered().lastAsking.enabled()) return false;
  *out = Entered().lastAsking;
  return true;
}

void SystemProxy::NoteAskingProxy(const ProxyServer& proxy) {
  if (!proxy.enabled()) return;
  std::lock_guard<std::mutex> lock(TestResolverMutex());
  Entered().lastAsking = proxy;
  Entered().lastAsking.user.clear();
  Entered().lastAsking.password.clear();
}

bool SystemProxy::ExpectsEnteredCredentials(const ProxyServer& proxy) {
  if (!proxy.enabled()) return false;
  std::lock_guard<std::mutex> lock(TestResolverMutex());
  return Entered().expected.count(ProxyKey(proxy)) != 0 &&
         std::chrono::steady_clock::now() < Entered().deadline;
}

bool SystemProxy::ProxyForUrl(const std::string& url, ProxyServer* out) {
  SystemProxySettings settings;
  if (!GetSettingsFor(url, &settings)) return false;
  const bool https = url.size() >= 6 && LowerCased(url.substr(0, 6)) == "https:";
  ProxyServer proxy = https ? settings.https : settings.http;
  if (!proxy.enabled()) return false;
  proxy.user.clear();
  proxy.password.clear();
  if (out) *out = proxy;
  return true;
}

bool SystemProxy::ParseProxyIdentity(const std::string& text, ProxyServer* out) {
  if (!out) return false;
  // Only the form url() writes (the host's case aside): a scheme, no user
  // information, the port written, nothing after it.
  if (text.find("://") == std::string::npos || text.find('@') != std::string::npos ||
      !ParseProxyValue(text, out) || LowerCased(out->url()) != LowerCased(text)) {
    *out = ProxyServer();
    return false;
  }
  return true;
}

bool SystemProxy::SameProxy(const ProxyServer& a, const ProxyServer& b) {
  return a.enabled() && b.enabled() && ProxyKey(a) == ProxyKey(b);
}

bool SystemProxy::ParseNoProxyList(const std::string& text, std::string* out) {
  if (!out) return false;
  out->clear();
  if (text.size() > kMaxNoProxyList) return false;
  std::string list;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string entry = Trim(text.substr(start, comma - start));
    // Empty entries (",," or a trailing comma) are what curl skips too.
    if (!entry.empty()) {
      if (!NoProxyEntry(entry)) return false;
      if (!list.empty()) list += ",";
      list += entry;
    }
    start = comma + 1;
  }
  *out = list;
  return true;
}

std::string SystemProxy::NoProxyListKeepingValidEntries(const std::string& text, size_t* leftOff) {
  std::string list;
  size_t refused = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string entry = Trim(text.substr(start, comma - start));
    if (!entry.empty()) {
      const size_t grown = list.size() + (list.empty() ? 0 : 1) + entry.size();
      if (!NoProxyEntry(entry) || grown > kMaxNoProxyList) {
        ++refused;
      } else {
        if (!list.empty()) list += ",";
        list += entry;
      }
    }
    start = comma + 1;
  }
  if (leftOff) *leftOff = refused;
  return list;
}

bool SystemProxy::GetSettingsFrom(const Lookup& lookup, SystemProxySettings* out) {
  if (!out) return false;
  *out = SystemProxySettings();
  if (!lookup) return true;
  std::string http = Variable(lookup, "http_proxy", "HTTP_PROXY");
  std::string https = Variable(lookup, "https_proxy", "HTTPS_PROXY");
  if (!http.empty()) ParseProxyValue(http, &out->http);
  if (!https.empty()) ParseProxyValue(https, &out->https);
  out->noProxy = Variable(lookup, "no_proxy", "NO_PROXY");
  return true;
}

bool SystemProxy::GetSettings(SystemProxySettings* out) {
  if (!out) return false;
  if (FixedSettings(out)) return true;
  return GetSettingsFrom([](const char* name) { return static_cast<const char*>(getenv(name)); },
                         out);
}

bool SystemProxy::GetSettingsFor(const std::string& url, SystemProxySettings* out) {
  if (!out) return false;
  if (FixedSettings(out)) return true;
  GProxyResolver* resolver = DesktopResolver();
  if (resolver) {
    ProxyServer server;
    const bool answered = ResolveWith(resolver, url, &server);
    if (answered) AttachDesktopPair(resolver, &server);
    g_object_unref(resolver);
    if (answered) {
      *out = SystemProxySettings();
      const bool https = url.size() >= 6 && LowerCased(url.substr(0, 6)) == "https:";
      (https ? out->https : out->http) = server;
      return true;
    }
  }
  return GetSettings(out);
}

std::string SystemProxy::NoProxyListFromDesktop(const std::vector<std::string>& ignoreHosts,
                                                size_t* leftOff) {
  std::string list;
  size_t refused = 0;
  for (const std::string& given : ignoreHosts) {
    std::string entry = Trim(given);
    if (entry.empty()) continue;
    if (entry.size() > 2 && entry.compare(0, 2, "*.") == 0) entry = entry.substr(1);
    std::string checked;
    // One entry at a time: a refused one leaves the others standing.
    if (entry.find(',') != std::string::npos || entry == "*" ||
        !ParseNoProxyList(entry, &checked) || checked.empty() ||
        list.size() + checked.size() + 1 > kMaxNoProxyList) {
      ++refused;
      continue;
    }
    if (!list.empty()) list += ",";
    list += checked;
  }
  if (leftOff) *leftOff = refused;
  return list;
}

bool SystemProxy::GetSettingsToHandOver(const std::string& url, SystemProxySettings* out,
                                        size_t* leftOff) {
  if (leftOff) *leftOff = 0;
  if (!out) return false;
  if (FixedSettings(out)) return true;
  GProxyResolver* resolver = DesktopResolver();
  if (!resolver) return GetSettings(out);
  const size_t sep = url.find("://");
  const std::string rest = sep == std::string::npos ? url : url.substr(sep + 3);
  SystemProxySettings desktop;
  const bool answered = ResolveWith(resolver, "http://" + rest, &desktop.http) &&
                        ResolveWith(resolver, "https://" + rest, &desktop.https);
  if (answered) {
    AttachDesktopPair(resolver, &desktop.http);
    AttachDesktopPair(resolver, &desktop.https);
    desktop.noProxy = DesktopNoProxy(resolver, leftOff);
  }
  g_object_unref(resolver);
  if (!answered) return GetSettings(out);
  *out = desktop;
  return true;
}

void SystemProxy::UseFixedSettings(const SystemProxySettings& settings) {
  std::lock_guard<std::mutex> lock(TestResolverMutex());
  Fixed().set = true;
  Fixed().settings = SystemProxySettings();
  Fixed().settings.http = settings.http;
  Fixed().settings.https = settings.https;
  Fixed().settings.noProxy = settings.noProxy;
}

void SystemProxy::ClearFixedSettingsForTesting() {
  std::lock_guard<std::mutex> lock(TestResolverMutex());
  Fixed() = FixedProxy();
}

const char* SystemProxy::SourceName() {
  if (FixedSettings(nullptr)) return "fixed";
  GProxyResolver* resolver = DesktopResolver();
  if (!resolver) return "environment";
  g_object_unref(resolver);
  return "desktop";
}

void SystemProxy::SetDesktopProxySettingsForTesting(GSettings* settings) {
  std::lock_guard<std::mutex> lock(TestResolverMutex());
  if (TestDesktopSettings()) g_object_unref(TestDesktopSettings());
  TestDesktopSettings() = settings ? static_cast<GSettings*>(g_object_ref(settings)) : nullptr;
}

void SystemProxy::SetEffectiveUserForTesting(long uid) {
  std::lock_guard<std::mutex> lock(TestResolverMutex());
  TestEffectiveUser() = uid;
}

void SystemProxy::SetDesktopResolverForTesting(GProxyResolver* resolver) {
  std::lock_guard<std::mutex> lock(TestResolverMutex());
  if (TestResolver()) g_object_unref(TestResolver());
  TestResolver() = resolver ? static_cast<GProxyResolver*>(g_object_ref(resolver)) : nullptr;
}

}  // namespace zzplatform
