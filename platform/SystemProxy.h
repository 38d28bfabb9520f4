#pragma once
// The system proxy settings, one rule for every road (the engine, the
// connector, the client library and the web views):
//   - in a desktop session (XDG_CURRENT_DESKTOP set), the desktop's settings
//     through GLib's default proxy resolver, asked for the request's URL
//     (GNOME's settings through its module, other desktops' and, where a
//     desktop sets none, the environment through libproxy);
//   - otherwise, or where GLib has no proxy resolver module, the environment
//     variables http_proxy, https_proxy and no_proxy (the lower-case name
//     wins when both cases are set).
// HTTP clients apply the settings explicitly to every connection, so that a
// client library never picks up proxies on its own; "no proxy" is an empty
// setting, not a missing one.
//
// Credentials written into a proxy setting (scheme://user:password@host, as
// the environment or the desktop's resolver gives them; GNOME's stored pair,
// which belongs to its http proxy, with every answer naming that proxy's host
// and port, for https:// addresses too) are kept with the proxy they belong
// to, percent-decoded, in memory only: url() never carries them, and no road
// sends them before that proxy answered 407. Credentials the user gave this
// process (the proxy dialog, the ones remembered, the ones handed over) are
// held with the one proxy they were given for, and come before the setting's
// own for that proxy alone (CredentialsFor). A process running as root keeps
// no credentials from the desktop's resolver (GNOME's writes the user's
// stored pair into its answers): its own come from its own configuration.
// Automatic configuration (WPAD, PAC) has no environment form, so those fields
// stay off here; they exist for providers that can read them.
//
// A process may fix its settings once (UseFixedSettings): from then on every
// road gets exactly those, and neither the desktop's resolver nor the
// environment is asked. The elevated child does so at start-up, with the one
// setting its parent handed over or root's own: as root it must not load the
// GLib modules and settings a user's session names.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

typedef struct _GProxyResolver GProxyResolver;
typedef struct _GSettings GSettings;

namespace zzplatform {

struct ProxyServer {
  std::string scheme;  // lower case: "http", "https", "socks4", "socks4a", "socks5", "socks5h"
  std::string host;    // without brackets for IPv6 literals
  int port = 0;
  // Written into the setting, percent-decoded ("domain\\user" stays as it
  // is); empty when the setting names none. Secrets: never logged.
  std::string user;
  std::string password;

  bool enabled() const { return !host.empty() && port > 0; }
  bool hasCredentials() const { return enabled() && !user.empty(); }
  // "scheme://host:port" (IPv6 literals in brackets), never the credentials;
  // "" when not enabled.
  std::string url() const;
};

// A user name and password for a proxy's challenge.
struct ProxyCredentialPair {
  std::string user;
  std::string password;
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
  // The settings for a request to `url` by the rule above. From the desktop's
  // resolver only the entry for the URL's scheme is set (its first usable
  // answer; "direct" leaves it off) and noProxy stays empty: the resolver has
  // already applied the desktop's exceptions to this URL. False only for a
  // null `out`. May block while the resolver reads an automatic configuration.
  static bool GetSettingsFor(const std::string& url, SystemProxySettings* out);
  // Where GetSettingsFor takes the settings from now: "desktop", "environment"
  // or "fixed".
  static const char* SourceName();
  // The one setting this process's roads would use for requests like `url`,
  // to hand to another process that cannot ask per request: from the desktop's
  // resolver its answers for `url` under http and under https, with GNOME's
  // exceptions (its ignore-hosts, when its proxy mode is manual) as the
  // no-proxy list (NoProxyListFromDesktop; `leftOff`, when given, gets the
  // number of exceptions the list cannot express); otherwise the
  // environment's settings. False only for a null `out`.
  static bool GetSettingsToHandOver(const std::string& url, SystemProxySettings* out,
                                    size_t* leftOff = nullptr);
  // GNOME's ignore-hosts in the no-proxy list's syntax: "*.domain" becomes
  // ".domain", host names, addresses and ranges stay; an entry the list cannot
  // express (a port, a wildcard elsewhere) is left off and counted in
  // `leftOff` (may be null); the rest stay.
  static std::string NoProxyListFromDesktop(const std::vector<std::string>& ignoreHosts,
                                            size_t* leftOff);
  // From now on GetSettings and GetSettingsFor give `settings` (without the
  // automatic configuration fields) and SourceName "fixed", for the rest of
  // the process. Call before any road asks, from one thread.
  static void UseFixedSettings(const SystemProxySettings& settings);
  // Tests only: the rule above again.
  static void ClearFixedSettingsForTesting();
  // Stands in for the desktop session's resolver (null: the real rule).
  // Tests only; the resolver is referenced while it is set.
  static void SetDesktopResolverForTesting(GProxyResolver* resolver);
  // Stands in for GNOME's proxy settings (schema "org.gnome.system.proxy",
  // its child "http" included), read with the resolver set above (null:
  // GNOME's own, read only where GNOME's resolver answers). Tests only;
  // referenced while set.
  static void SetDesktopProxySettingsForTesting(GSettings* settings);
  // Stands in for the process's effective user id when deciding whether
  // GNOME's stored password may be read (never as root); -1: the real one.
  // Tests only.
  static void SetEffectiveUserForTesting(long uid);
  // The same from any lookup (tests hand in a table).
  static bool GetSettingsFrom(const Lookup& lookup, SystemProxySettings* out);

  // One proxy value: "host", "host:port" or "scheme://[user[:password]@]host[:port][/...]".
  // Without a port: 80 for http, 443 for https, 1080 for SOCKS. False (and
  // `out` cleared) for an empty host, an unknown scheme or a bad port. The
  // user and password are percent-decoded as curl decodes them (a "%" not
  // followed by two hexadecimal digits stays as written); the user information
  // ends at the last "@" and the user at its first ":". Credentials that
  // decode to a NUL, or have no user, are left off; the proxy stays.
  static bool ParseProxyValue(const std::string& text, ProxyServer* out);

  // A credential pair belongs to one proxy: the proxy's scheme, its host
  // compared without case and its port (as ParseProxyValue fills it in),
  // whatever the scheme of the request that goes through it. Nothing answers
  // another proxy's 407 with it.
  //
  // The pair the user gave this process for `proxy` (the proxy dialog, one
  // remembered, or one handed over by the parent); it replaces the pair
  // held for that proxy, and an empty user forgets it. Pairs of other
  // proxies stay. Nothing for a proxy that is not enabled. Any thread.
  static void SetEnteredCredentials(const ProxyServer& proxy, const ProxyCredentialPair& pair);
  // A pair for `proxy` that replaces none of this process's own: it answers
  // that proxy only where neither a given pair nor the setting's own one is
  // held for it. It replaces an earlier added one. False when a pair was
  // given for `proxy` (SetEnteredCredentials).
  static bool AddEnteredCredentials(const ProxyServer& proxy, const ProxyCredentialPair& pair);
  // Forgets every pair given to this process and every wait for one.
  static void ForgetEnteredCredentials();
  // A process that is handed the pairs for `proxies` by another (the
  // elevated child, over the channel that opens after its first requests)
  // says so at start-up: until a pair (or none) arrives for one of them
  // (SetEnteredCredentials, or HandedOverNone), CredentialsFor for that proxy
  // waits for it, at most until `within` from now. A proxy nobody hands a
  // pair for is never waited on.
  static void ExpectEnteredCredentials(const std::vector<ProxyServer>& proxies,
                                       std::chrono::milliseconds within);
  // The other process said it holds no pair for `proxy`: nothing more to
  // wait for there.
  static void HandedOverNone(const ProxyServer& proxy);
  // What to answer `proxy`'s 407 with: the pair the user gave this process
  // for that proxy, else the one written into the setting of `proxy` itself,
  // else one added for it (AddEnteredCredentials).
  // False (and `out` untouched) for a proxy that is not enabled (a direct
  // request never sends proxy credentials) or when there is none for it.
  // Notes `proxy` as the last one that asked (LastAskingProxy). Any thread;
  // may wait (ExpectEnteredCredentials).
  static bool CredentialsFor(const ProxyServer& proxy, ProxyCredentialPair* out);
  // The same without waiting and without noting the proxy: what this process
  // would hand another for `proxy`.
  static bool HeldCredentialsFor(const ProxyServer& proxy, ProxyCredentialPair* out);
  // The proxy whose 407 a road of this process met last (CredentialsFor,
  // NoteAskingProxy); false before any.
  static bool LastAskingProxy(ProxyServer* out);
  // A road that answers a 407 without CredentialsFor (its pair was taken
  // before the request) notes the proxy that asked: a pair typed at the
  // prompt that follows belongs to that proxy. Nothing for one not enabled.
  static void NoteAskingProxy(const ProxyServer& proxy);
  // Whether CredentialsFor for `proxy` would still wait for a pair another
  // process hands over (ExpectEnteredCredentials). Tests and logs.
  static bool ExpectsEnteredCredentials(const ProxyServer& proxy);
  // The proxy the roads use for a request to `url` (GetSettingsFor, the entry
  // of the URL's scheme), without credentials; false for a direct request.
  static bool ProxyForUrl(const std::string& url, ProxyServer* out);
  // One proxy named as "scheme://host:port" (ProxyServer::url's form, the
  // port written, no credentials, no path); false (and `out` cleared) for
  // anything else.
  static bool ParseProxyIdentity(const std::string& text, ProxyServer* out);
  // Whether two settings name the same proxy by the rule above.
  static bool SameProxy(const ProxyServer& a, const ProxyServer& b);
  // A no-proxy list as curl reads it: entries separated by commas (blanks
  // around them allowed), each a host name, a domain with a leading dot, an
  // address literal (IPv6 bracketed or not), an address range ("/bits"), or
  // "*". False (and `out` cleared) for anything else, a list over 4096
  // characters included; `out` is the list with its blanks removed.
  static bool ParseNoProxyList(const std::string& text, std::string* out);
  // The same list read one entry at a time: each entry ParseNoProxyList takes
  // stays, in order and without blanks, while the list keeps within its 4096
  // characters; every other entry is left off and counted in `leftOff` (may
  // be null). One entry no road can read ("*.corp") leaves the others
  // ("localhost") in force, as every road that reads the list itself does.
  static std::string NoProxyListKeepingValidEntries(const std::string& text, size_t* leftOff);
};

}  // namespace zzplatform
