#include "platform/SystemProxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/tests/support/GnomeProxySettings.h"
#include "testbed/ScopedEnv.h"

namespace {

using zzplatform::ProxyServer;
using zzplatform::SystemProxy;
using zzplatform::SystemProxySettings;

TEST(SystemProxyTest, ParsesProxyValues) {
  struct Case {
    const char* text;
    bool ok;
    const char* url;
  } cases[] = {
      {"proxy.corp:3128", true, "http://proxy.corp:3128"},
      {"proxy.corp", true, "http://proxy.corp:80"},
      {"http://proxy.corp:8080/", true, "http://proxy.corp:8080"},
      {"HTTPS://Proxy.corp", true, "https://Proxy.corp:443"},
      {"socks5h://10.0.0.1", true, "socks5h://10.0.0.1:1080"},
      {"http://user:p@ss@proxy.corp:3128", true, "http://proxy.corp:3128"},
      {"http://[::1]:3128", true, "http://[::1]:3128"},
      {"[::1]", true, "http://[::1]:80"},
      {"  127.0.0.1:9  ", true, "http://127.0.0.1:9"},
      {"ftp://proxy.corp:21", false, ""},
      {"http://:3128", false, ""},
      {"http://proxy.corp:0", false, ""},
      {"http://proxy.corp:65536", false, ""},
      {"http://proxy.corp:80x", false, ""},
      {"http://[::1", false, ""},
      {"http://pro xy:80", false, ""},
      {"http://proxy\r\nX:80", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    ProxyServer server;
    server.host = "stale";
    EXPECT_EQ(SystemProxy::ParseProxyValue(c.text, &server), c.ok) << c.text;
    EXPECT_EQ(server.url(), c.url) << c.text;
  }
  EXPECT_FALSE(SystemProxy::ParseProxyValue("x:1", nullptr));
}

// The credentials written into a proxy value, decoded as curl decodes them;
// the address never carries them.
TEST(SystemProxyTest, KeepsTheCredentialsOfAProxyValue) {
  const struct {
    const char* text;
    const char* user;
    const char* password;
  } cases[] = {
      {"http://user:password@proxy.corp:3128", "user", "password"},
      {"http://user:p%40ss%3Aw%25rd@proxy.corp:3128", "user", "p@ss:w%rd"},
      {"http://user:p@ss@proxy.corp:3128", "user", "p@ss"},  // the last "@" ends them
      {"http://us%3Aer:a:b@proxy.corp:3128", "us:er", "a:b"},  // the first ":" ends the user
      {"http://CORP%5Cjane:pw@proxy.corp:3128", "CORP\\jane", "pw"},
      {"http://CORP\\jane:pw@proxy.corp:3128", "CORP\\jane", "pw"},
      {"http://user:@proxy.corp:3128", "user", ""},
      {"http://user@proxy.corp:3128", "user", ""},
      {"http://user:p%4@proxy.corp:3128", "user", "p%4"},  // not an escape: as written
      {"http://:password@proxy.corp:3128", "", ""},  // no user: none
      {"http://user:p%00w@proxy.corp:3128", "", ""},  // a NUL: none
      {"proxy.corp:3128", "", ""},
  };
  for (const auto& c : cases) {
    ProxyServer server;
    ASSERT_TRUE(SystemProxy::ParseProxyValue(c.text, &server)) << c.text;
    EXPECT_EQ(server.url(), "http://proxy.corp:3128") << c.text;
    EXPECT_EQ(server.user, c.user) << c.text;
    EXPECT_EQ(server.password, c.password) << c.text;
    EXPECT_EQ(server.hasCredentials(), *c.user != '\0') << c.text;
  }
}

// A pair belongs to one proxy: its scheme, its host without case, its port
// with the default filled in. Given pairs come before the setting's own for
// that proxy alone; an added one only where neither is held; a direct
// request has none.
TEST(SystemProxyTest, APairAnswersOnlyTheProxyItWasGivenFor) {
  auto proxy = [](const char* text) {
    ProxyServer server;
    EXPECT_TRUE(SystemProxy::ParseProxyValue(text, &server)) << text;
    return server;
  };
  struct Case {
    const char* given;    // the proxy a pair was given for ("" none)
    const char* added;    // the proxy a pair was added for ("" none)
    const char* asking;   // the proxy whose 407 is answered, with its setting's own pair
    const char* answer;   // "given", "added", "own" or "" for none
  } cases[] = {
      {"http://a.corp:3128", "", "http://a.corp:3128", "given"},
      {"http://a.corp:3128", "", "http://A.CORP:3128", "given"},
      {"http://a.corp", "", "http://a.corp:80", "given"},
      {"http://a.corp:80", "", "http://a.corp", "given"},
      {"https://a.corp", "", "https://A.corp:443", "given"},
      {"https://a.corp:443", "", "https://a.corp", "given"},
      {"a.corp", "", "http://a.corp:80", "given"},
      {"http://a.corp", "", "http://a.corp:443", ""},
      {"https://a.corp", "", "https://a.corp:80", ""},
      {"http://a.corp", "", "https://a.corp", ""},
      {"", "", "http://own:pw@a.corp", "own"},
      {"", "", "https://own:pw@a.corp:443", "own"},
      {"a.corp:3128", "", "http://a.corp:3128", "given"},
      {"http://a.corp:3128", "", "http://b.corp:3128", ""},
      {"http://a.corp:3128", "", "http://a.corp:3129", ""},
      {"http://a.corp:3128", "", "https://a.corp:3128", ""},
      {"http://a.corp:3128", "", "socks5://a.corp:3128", ""},
      {"http://a.corp:3128", "", "http://own:pw@b.corp:3128", "own"},
      {"http://a.corp:3128", "", "http://own:pw@a.corp:3128", "given"},
      {"", "http://a.corp:3128", "http://a.corp:3128", "added"},
      {"", "http://a.corp:3128", "http://own:pw@a.corp:3128", "own"},
      {"", "http://a.corp:3128", "http://b.corp:3128", ""},
      {"http://a.corp:3128", "http://a.corp:3128", "http://a.corp:3128", "given"},
      {"", "", "http://own:pw@a.corp:3128", "own"},
      {"", "", "http://a.corp:3128", ""},
  };
  for (const Case& c : cases) {
    SystemProxy::ForgetEnteredCredentials();
    if (*c.given) SystemProxy::SetEnteredCredentials(proxy(c.given), {"given", "g-pw"});
    if (*c.added) SystemProxy::AddEnteredCredentials(proxy(c.added), {"added", "a-pw"});
    zzplatform::ProxyCredentialPair out;
    const bool answered = SystemProxy::CredentialsFor(proxy(c.asking), &out);
    const std::string where = std::string(c.given) + " / " + c.added + " / " + c.asking;
    EXPECT_EQ(answered ? out.user : std::string(), c.answer) << where;
    if (answered) {
      EXPECT_EQ(out.password, out.user == "own" ? "pw" : out.user.substr(0, 1) + "-pw") << where;
    }
    ProxyServer noted;
    ASSERT_TRUE(SystemProxy::LastAskingProxy(&noted)) << where;
    EXPECT_TRUE(SystemProxy::SameProxy(noted, proxy(c.asking))) << where;
    EXPECT_TRUE(noted.user.empty()) << "the noted proxy carries no credentials";
  }
  // Nothing for a direct request; an empty user forgets that proxy's pair
  // alone.
  zzplatform::ProxyCredentialPair out;
  EXPECT_FALSE(SystemProxy::CredentialsFor(ProxyServer(), &out));
  SystemProxy::SetEnteredCredentials(proxy("http://a.corp:1"), {"a", "1"});
  SystemProxy::SetEnteredCredentials(proxy("http://b.corp:1"), {"b", "2"});
  SystemProxy::SetEnteredCredentials(proxy("http://A.corp:1"), {"", "ignored"});
  EXPECT_FALSE(SystemProxy::CredentialsFor(proxy("http://a.corp:1"), &out));
  ASSERT_TRUE(SystemProxy::CredentialsFor(proxy("http://b.corp:1"), &out));
  EXPECT_EQ(out.user, "b");
  // A given pair is never replaced by an added one.
  EXPECT_FALSE(SystemProxy::AddEnteredCredentials(proxy("http://b.corp:1"), {"x", "y"}));
  ASSERT_TRUE(SystemProxy::CredentialsFor(proxy("http://b.corp:1"), &out));
  EXPECT_EQ(out.user, "b");
  SystemProxy::ForgetEnteredCredentials();
  ProxyServer none;
  EXPECT_FALSE(SystemProxy::LastAskingProxy(&none));
}

TEST(SystemProxyTest, ReadsEitherCaseLowerCaseFirst) {
  std::map<std::string, std::string> env = {{"http_proxy", "http://a.example:1"},
                                            {"HTTP_PROXY", "http://b.example:2"},
                                            {"HTTPS_PROXY", "c.example:3"},
                                            {"NO_PROXY", "localhost,.corp"}};
  auto lookup = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  SystemProxySettings s;
  ASSERT_TRUE(SystemProxy::GetSettingsFrom(lookup, &s));
  EXPECT_EQ(s.http.url(), "http://a.example:1");
  EXPECT_EQ(s.https.url(), "http://c.example:3");
  EXPECT_EQ(s.noProxy, "localhost,.corp");
  EXPECT_FALSE(s.autoDiscovery);
  EXPECT_FALSE(s.autoConfig);

  // An empty lower-case value falls back to the other spelling; a bad one is left off.
  env = {{"http_proxy", ""}, {"HTTP_PROXY", "b.example:2"}, {"https_proxy", "ftp://x:1"}};
  ASSERT_TRUE(SystemProxy::GetSettingsFrom(lookup, &s));
  EXPECT_EQ(s.http.url(), "http://b.example:2");
  EXPECT_FALSE(s.https.enabled());
  EXPECT_EQ(s.noProxy, "");

  env.clear();
  ASSERT_TRUE(SystemProxy::GetSettingsFrom(lookup, &s));
  EXPECT_FALSE(s.http.enabled());
  EXPECT_FALSE(s.https.enabled());
  EXPECT_FALSE(SystemProxy::GetSettings(nullptr));
}

// In a desktop session the desktop's resolver answers per URL, ahead of the
// environment; without one, the environment.
TEST(SystemProxyTest, TheDesktopsResolverWinsWhereThereIsOne) {
  zztestbed::ScopedEnv http("http_proxy", "http://env.example:1");
  zztestbed::ScopedEnv noProxy("no_proxy", "intranet.corp");
  zztestbed::ScopedEnv https("https_proxy", nullptr);
  const gchar* ignore[] = {"intranet.corp", nullptr};
  GProxyResolver* desktop =
      g_simple_proxy_resolver_new("http://user:p%40ss@proxy.corp:3128", const_cast<gchar**>(ignore));
  g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(desktop), "https", "socks://s.corp:1080");
  SystemProxy::SetDesktopResolverForTesting(desktop);
  g_object_unref(desktop);
  SystemProxy::SetEffectiveUserForTesting(1000);  // a user's process, whoever runs the test
  struct Case {
    const char* url;
    const char* http;
    const char* https;
  };
  const Case desktopCases[] = {
      {"http://a.example/x", "http://proxy.corp:3128", ""},
      {"https://a.example/x", "", "socks5://s.corp:1080"},
      {"https://intranet.corp/x", "", ""},  // the desktop's exception
  };
  EXPECT_STREQ(SystemProxy::SourceName(), "desktop");
  for (const Case& c : desktopCases) {
    SystemProxySettings s;
    ASSERT_TRUE(SystemProxy::GetSettingsFor(c.url, &s));
    EXPECT_EQ(s.http.url(), c.http) << c.url;
    EXPECT_EQ(s.https.url(), c.https) << c.url;
    EXPECT_EQ(s.noProxy, "") << c.url;
  }
  // The desktop's stored authentication stays with its proxy, decoded.
  SystemProxySettings s;
  ASSERT_TRUE(SystemProxy::GetSettingsFor("http://a.example/x", &s));
  EXPECT_EQ(s.http.user, "user");
  EXPECT_EQ(s.http.password, "p@ss");
  // As root, the resolver's answer names the proxy and nothing more: root's
  // own pair comes from root's configuration, never from a user's desktop;
  // nor does one go to another process.
  SystemProxy::SetEffectiveUserForTesting(0);
  ASSERT_TRUE(SystemProxy::GetSettingsFor("http://a.example/x", &s));
  EXPECT_EQ(s.http.url(), "http://proxy.corp:3128");
  EXPECT_EQ(s.http.user, "");
  EXPECT_EQ(s.http.password, "");
  ASSERT_TRUE(SystemProxy::GetSettingsToHandOver("http://a.example/x", &s));
  EXPECT_EQ(s.http.url(), "http://proxy.corp:3128");
  EXPECT_EQ(s.http.user, "");
  EXPECT_EQ(s.http.password, "");
  SystemProxy::SetEffectiveUserForTesting(-1);
  SystemProxy::SetDesktopResolverForTesting(nullptr);

  zztestbed::ScopedEnv noDesktop("XDG_CURRENT_DESKTOP", nullptr);
  EXPECT_STREQ(SystemProxy::SourceName(), "environment");
  ASSERT_TRUE(SystemProxy::GetSettingsFor("https://a.example/x", &s));
  EXPECT_EQ(s.http.url(), "http://env.example:1");
  EXPECT_FALSE(s.https.enabled());
  EXPECT_EQ(s.noProxy, "intranet.corp");
  EXPECT_FALSE(SystemProxy::GetSettingsFor("http://a/", nullptr));
}

TEST(SystemProxyTest, ParsesNoProxyLists) {
  const struct {
    const char* text;
    bool ok;
    const char* list;
  } cases[] = {
      {"", true, ""},
      {"localhost, .corp ,10.0.0.0/8,,*", true, "localhost,.corp,10.0.0.0/8,*"},
      {"::1,[fe80::1],host_1.example", true, "::1,[fe80::1],host_1.example"},
      {"::1/128, fe80::/10,[fe80::]/10", true, "::1/128,fe80::/10,[fe80::]/10"},
      {".corp.example,*", true, ".corp.example,*"},
      {"a b", false, ""},
      {"intranet;rm -rf", false, ""},
      {"host:8080", false, ""},  // curl takes no ports here
      {"10.0.0.0/", false, ""},
      {"10.0.0.0/8x", false, ""},
      {"a\nb", false, ""},
      {"*.corp", false, ""},
      {"[::1", false, ""},
  };
  for (const auto& c : cases) {
    std::string list = "stale";
    EXPECT_EQ(SystemProxy::ParseNoProxyList(c.text, &list), c.ok) << c.text;
    EXPECT_EQ(list, c.list) << c.text;
  }
  std::string list;
  EXPECT_TRUE(SystemProxy::ParseNoProxyList(std::string(4096, 'a'), &list));
  EXPECT_FALSE(SystemProxy::ParseNoProxyList(std::string(4097, 'a'), &list));
  EXPECT_FALSE(SystemProxy::ParseNoProxyList("a", nullptr));
}

// Read one entry at a time, a list keeps what every road can read; the rest
// is left off and counted.
TEST(SystemProxyTest, KeepsTheReadableEntriesOfANoProxyList) {
  const struct {
    std::string text;
    std::string list;
    size_t leftOff;
  } cases[] = {
      {"", "", 0},
      {" , ,", "", 0},
      {"localhost,*.corp", "localhost", 1},
      {"*.corp, localhost ,host:8080,,10.0.0.0/8,a b,[::1", "localhost,10.0.0.0/8", 4},
      {"intranet;rm -rf,.corp.example,*", ".corp.example,*", 1},
      {"a\nb,c", "c", 1},
      // Within the 4096 characters of the list: what does not fit is left off.
      {std::string(4096, 'a') + ",b", std::string(4096, 'a'), 1},
      {"b," + std::string(4095, 'a') + ",c", "b,c", 1},
      {std::string(4094, 'a') + ",b,c", std::string(4094, 'a') + ",b", 1},
  };
  for (const auto& c : cases) {
    size_t leftOff = 99;
    EXPECT_EQ(SystemProxy::NoProxyListKeepingValidEntries(c.text, &leftOff), c.list) << c.text;
    EXPECT_EQ(leftOff, c.leftOff) << c.text;
  }
  EXPECT_EQ(SystemProxy::NoProxyListKeepingValidEntries("localhost,*.corp", nullptr), "localhost");
}

// Puts the rule back however a test ends: the fixed settings are the process's.
struct FixedProxyReset {
  ~FixedProxyReset() {
    SystemProxy::ClearFixedSettingsForTesting();
    SystemProxy::SetDesktopResolverForTesting(nullptr);
  }
};

// What another process is handed: the desktop's answers for one address under
// both schemes, else the environment's settings with their exceptions.
TEST(SystemProxyTest, HandsOverWhatThisProcesssRoadsUse) {
  FixedProxyReset reset;
  zztestbed::ScopedEnv http("http_proxy", "http://env.example:1");
  zztestbed::ScopedEnv https("https_proxy", "env.example:2");
  zztestbed::ScopedEnv noProxy("no_proxy", "intranet.corp");
  const gchar* ignore[] = {"intranet.corp", nullptr};
  GProxyResolver* desktop =
      g_simple_proxy_resolver_new("http://user:secret@proxy.corp:3128", const_cast<gchar**>(ignore));
  g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(desktop), "https",
                                        "http://tls.corp:3129");
  SystemProxy::SetDesktopResolverForTesting(desktop);
  g_object_unref(desktop);
  SystemProxy::SetEffectiveUserForTesting(1000);  // a user's process, whoever runs the test
  SystemProxySettings s;
  ASSERT_TRUE(SystemProxy::GetSettingsToHandOver("https://svc.example:8443/core/v1/x", &s));
  EXPECT_EQ(s.http.url(), "http://proxy.corp:3128");
  EXPECT_EQ(s.http.user, "user");  // for <proxydata>: ElevatedChildProxyArguments uses url()
  EXPECT_EQ(s.https.url(), "http://tls.corp:3129");
  EXPECT_EQ(s.noProxy, "");
  ASSERT_TRUE(SystemProxy::GetSettingsToHandOver("https://intranet.corp/x", &s));
  EXPECT_FALSE(s.http.enabled());
  EXPECT_FALSE(s.https.enabled());
  SystemProxy::SetEffectiveUserForTesting(-1);
  SystemProxy::SetDesktopResolverForTesting(nullptr);

  zztestbed::ScopedEnv noDesktop("XDG_CURRENT_DESKTOP", nullptr);
  ASSERT_TRUE(SystemProxy::GetSettingsToHandOver("https://svc.example/x", &s));
  EXPECT_EQ(s.http.url(), "http://env.example:1");
  EXPECT_EQ(s.https.url(), "http://env.example:2");
  EXPECT_EQ(s.noProxy, "intranet.corp");
  EXPECT_FALSE(SystemProxy::GetSettingsToHandOver("https://svc.example/x", nullptr));
}

// GNOME's exceptions in the child's no-proxy syntax: what the list can say
// stays, the rest is left off and counted.
TEST(SystemProxyTest, TranslatesTheDesktopsExceptions) {
  const struct {
    std::vector<std::string> hosts;
    const char* list;
    size_t leftOff;
  } cases[] = {
      {{"localhost", "127.0.0.0/8", "::1"}, "localhost,127.0.0.0/8,::1", 0},
      {{"*.corp.example", " intranet ", "fe80::/10"}, ".corp.example,intranet,fe80::/10", 0},
      {{"host:8080", "*", "*corp", "192.168.*", "a,b", "[::1]:80", "ok.example"}, "ok.example", 6},
      {{}, "", 0},
  };
  for (const auto& c : cases) {
    size_t leftOff = 99;
    EXPECT_EQ(SystemProxy::NoProxyListFromDesktop(c.hosts, &leftOff), c.list);
    EXPECT_EQ(leftOff, c.leftOff) << c.list;
  }
}

// From a desktop session the child is handed GNOME's exceptions with the
// proxy, when GNOME's proxy mode is manual.
TEST(SystemProxyTest, HandsOverTheDesktopsManualExceptions) {
  FixedProxyReset reset;
  GSettings* gnome =
      zztest::NewGnomeProxySettings("manual", {"localhost", "*.corp.example", "10.0.0.0/8", "host:8080"});
  ASSERT_NE(gnome, nullptr) << "GNOME's proxy schema (gsettings-desktop-schemas) is not installed";
  GProxyResolver* desktop = g_simple_proxy_resolver_new("http://user:pw@proxy.corp:3128", nullptr);
  SystemProxy::SetDesktopResolverForTesting(desktop);
  SystemProxy::SetDesktopProxySettingsForTesting(gnome);
  g_object_unref(desktop);

  for (const char* mode : {"manual", "auto", "none"}) {
    ASSERT_TRUE(g_settings_set_string(gnome, "mode", mode));
    SystemProxySettings s;
    size_t leftOff = 99;
    ASSERT_TRUE(SystemProxy::GetSettingsToHandOver("https://svc.example/x", &s, &leftOff));
    EXPECT_EQ(s.https.url(), "http://proxy.corp:3128") << mode;
    const bool manual = std::string(mode) == "manual";
    EXPECT_EQ(s.noProxy, manual ? "localhost,.corp.example,10.0.0.0/8" : "") << mode;
    EXPECT_EQ(leftOff, manual ? 1u : 0u) << mode;
  }
  SystemProxy::SetDesktopProxySettingsForTesting(nullptr);
  g_object_unref(gnome);
}

// Once fixed, every question gets the fixed settings: neither the desktop's
// resolver nor the environment answers any more.
TEST(SystemProxyTest, FixedSettingsAnswerEveryRoad) {
  FixedProxyReset reset;
  zztestbed::ScopedEnv http("http_proxy", "http://env.example:1");
  zztestbed::ScopedEnv noProxy("no_proxy", "intranet.corp");
  GProxyResolver* desktop = g_simple_proxy_resolver_new("http://desktop.corp:3128", nullptr);
  SystemProxy::SetDesktopResolverForTesting(desktop);
  g_object_unref(desktop);
  SystemProxySettings fixed;
  ASSERT_TRUE(SystemProxy::ParseProxyValue("http://handed.example:8080", &fixed.https));
  fixed.noProxy = "localhost";
  fixed.autoConfig = true;
  fixed.autoConfigUrl = "http://wpad.example/proxy.pac";
  SystemProxy::UseFixedSettings(fixed);
  EXPECT_STREQ(SystemProxy::SourceName(), "fixed");
  SystemProxySettings s;
  for (const char* url : {"http://a.example/x", "https://a.example/x"}) {
    ASSERT_TRUE(SystemProxy::GetSettingsFor(url, &s));
    EXPECT_FALSE(s.http.enabled()) << url;
    EXPECT_EQ(s.https.url(), "http://handed.example:8080") << url;
    EXPECT_EQ(s.noProxy, "localhost") << url;
    EXPECT_FALSE(s.autoConfig) << url;
    EXPECT_EQ(s.autoConfigUrl, "") << url;
  }
  ASSERT_TRUE(SystemProxy::GetSettings(&s));
  EXPECT_EQ(s.https.url(), "http://handed.example:8080");
  EXPECT_FALSE(s.http.enabled());
  ASSERT_TRUE(SystemProxy::GetSettingsToHandOver("https://a.example/", &s));
  EXPECT_EQ(s.https.url(), "http://handed.example:8080");

  // No proxy is a setting too: direct, whatever the desktop says.
  SystemProxy::UseFixedSettings(SystemProxySettings());
  ASSERT_TRUE(SystemProxy::GetSettingsFor("http://a.example/x", &s));
  EXPECT_FALSE(s.http.enabled());
  EXPECT_EQ(s.noProxy, "");
}

// GNOME's stored pair belongs to its http proxy's host and port: every answer
// naming that proxy carries it, for https:// addresses too, whatever
// use-same-proxy says; never another proxy, never as root, and only when the
// mode is manual and use-authentication is set.
TEST(SystemProxyTest, GnomesStoredPairGoesWithItsHttpProxyForEveryAddress) {
  struct Case {
    const char* name;
    std::function<void(GSettings* gnome)> change;
    bool pairForHttps;
  };
  auto child = [](GSettings* gnome, const char* name, const std::function<void(GSettings*)>& set) {
    GSettings* c = g_settings_get_child(gnome, name);
    set(c);
    g_object_unref(c);
  };
  const Case cases[] = {
      {"as stored", [](GSettings*) {}, true},
      {"use-same-proxy off",
       [](GSettings* gnome) { g_settings_set_boolean(gnome, "use-same-proxy", FALSE); }, true},
      {"the host in other letters",
       [&](GSettings* gnome) {
         child(gnome, "http", [](GSettings* c) { g_settings_set_string(c, "host", "PROXY.Corp"); });
       },
       true},
      {"authentication off",
       [&](GSettings* gnome) {
         child(gnome, "http", [](GSettings* c) { g_settings_set_boolean(c, "use-authentication", FALSE); });
       },
       false},
      {"no user",
       [&](GSettings* gnome) {
         child(gnome, "http", [](GSettings* c) { g_settings_set_string(c, "authentication-user", ""); });
       },
       false},
      {"mode auto", [](GSettings* gnome) { g_settings_set_string(gnome, "mode", "auto"); }, false},
      {"the http proxy at another port",
       [&](GSettings* gnome) {
         child(gnome, "http", [](GSettings* c) { g_settings_set_int(c, "port", 3129); });
       },
       false},
      {"the http proxy on another host",
       [&](GSettings* gnome) {
         child(gnome, "http", [](GSettings* c) { g_settings_set_string(c, "host", "other.corp"); });
       },
       false},
      {"as root", [](GSettings*) { SystemProxy::SetEffectiveUserForTesting(0); }, false},
  };
  FixedProxyReset reset;
  for (const Case& c : cases) {
    zztest::GnomeDesktopStandIn gnome("proxy.corp", 3128, "DOMAIN\\alice", "p@ss:w %41rd \xc3\xa9");
    ASSERT_NE(gnome.settings(), nullptr)
        << "GNOME's proxy schema (gsettings-desktop-schemas) is not installed";
    c.change(gnome.settings());
    SystemProxySettings s;
    ASSERT_TRUE(SystemProxy::GetSettingsFor("https://svc.example/x", &s)) << c.name;
    EXPECT_EQ(s.https.url(), "http://proxy.corp:3128") << c.name;
    EXPECT_EQ(s.https.user, c.pairForHttps ? "DOMAIN\\alice" : "") << c.name;
    EXPECT_EQ(s.https.password, c.pairForHttps ? "p@ss:w %41rd \xc3\xa9" : "") << c.name;
    zzplatform::ProxyCredentialPair pair;
    EXPECT_EQ(SystemProxy::CredentialsFor(s.https, &pair), c.pairForHttps) << c.name;
    // What is handed to the elevated child names the same proxy with the same pair.
    ASSERT_TRUE(SystemProxy::GetSettingsToHandOver("https://svc.example/x", &s)) << c.name;
    EXPECT_EQ(s.https.user, c.pairForHttps ? "DOMAIN\\alice" : "") << c.name;
    // http:// addresses get the pair in the resolver's own answer, as
    // before; root takes none of it.
    const bool root = std::string(c.name) == "as root";
    ASSERT_TRUE(SystemProxy::GetSettingsFor("http://svc.example/x", &s)) << c.name;
    EXPECT_EQ(s.http.user, root ? "" : "DOMAIN\\alice") << c.name;
    EXPECT_EQ(s.http.password, root ? "" : "p@ss:w %41rd \xc3\xa9") << c.name;
  }
}

}  // namespace
