#include "app/gateways/ElevatedChildProxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/CommandLineParser.h"
#include "core/tests/support/LogCapture.h"
#include "platform/tests/support/GnomeProxySettings.h"
#include "testbed/ScopedEnv.h"

namespace zzapp {
namespace {

using zzplatform::SystemProxy;
using zzplatform::SystemProxySettings;

SystemProxySettings ProxySettingsOf(const char* http, const char* https, const char* noProxy) {
  SystemProxySettings s;
  if (*http) SystemProxy::ParseProxyValue(http, &s.http);
  if (*https) SystemProxy::ParseProxyValue(https, &s.https);
  s.noProxy = noProxy;
  return s;
}

std::vector<std::string> ProxyUrlsOf(const SystemProxySettings& s) {
  return {s.http.url(), s.https.url(), s.noProxy};
}

// The parent's side: only what is set, scheme, host and port.
TEST(ElevatedChildProxyTest, TheParentHandsOverOnlyWhatIsSet) {
  EXPECT_EQ(ElevatedChildProxyArguments(SystemProxySettings()), std::vector<std::string>{});
  EXPECT_EQ(ElevatedChildProxyArguments(
                ProxySettingsOf("http://user:secret@p.corp:3128", "socks5h://[::1]", "localhost,.corp")),
            (std::vector<std::string>{"--httpProxy=http://p.corp:3128",
                                      "--httpsProxy=socks5h://[::1]:1080",
                                      "--noProxy=localhost,.corp"}));
  EXPECT_EQ(ElevatedChildProxyArguments(ProxySettingsOf("", "t.corp:8443", "")),
            (std::vector<std::string>{"--httpsProxy=http://t.corp:8443"}));
}

// The child's side: what it is handed, parsed by the usual rules; root's own
// settings (the daemon's configuration) over the parent's.
TEST(ElevatedChildProxyTest, TheChildTakesRootsOrTheParentsSetting) {
  struct Case {
    const char* name;
    std::vector<const char*> arguments;
    std::map<std::string, std::string> rootEnvironment;
    std::vector<std::string> expected;  // http, https, no proxy
    std::vector<const char*> logged;
  } cases[] = {
      {"nothing: direct", {}, {}, {"", "", ""}, {"Proxy handed over by the parent: http none"}},
      {"handed over",
       {"--httpProxy=http://p.corp:3128", "--httpsProxy=http://p.corp:3129",
        "--noProxy=localhost, .corp"},
       {},
       {"http://p.corp:3128", "http://p.corp:3129", "localhost,.corp"},
       {"Proxy handed over by the parent: http http://p.corp:3128, https http://p.corp:3129, "
        "no proxy for \"localhost,.corp\""}},
      {"a bad address is refused, the rest kept",
       {"--httpProxy=ftp://p.corp:21", "--httpsProxy=p.corp:3129"},
       {},
       {"", "http://p.corp:3129", ""},
       {"Refused the parent's --httpProxy: not a proxy address"}},
      {"a bad list is left off",
       {"--httpsProxy=p.corp:3129", "--noProxy=a;touch /x"},
       {},
       {"", "http://p.corp:3129", ""},
       {"No-proxy entries left off the parent's --noProxy (not hosts the list can name): 1"}},
      {"root's configuration wins",
       {"--httpProxy=http://user.corp:1", "--httpsProxy=http://user.corp:2"},
       {{"HTTPS_PROXY", "http://root.corp:8080"}, {"no_proxy", "intranet"}},
       {"", "http://root.corp:8080", "intranet"},
       {"Proxy of root's configuration (the parent's is ignored): http none, https "
        "http://root.corp:8080"}},
      {"root's HTTPS_PROXY alone decides: the parent's list goes too",
       {"--httpProxy=http://user.corp:1", "--noProxy=intranet"},
       {{"HTTPS_PROXY", "root.corp:8080"}},
       {"", "http://root.corp:8080", ""},
       {"Proxy of root's configuration (the parent's is ignored): http none"}},
      {"root's no-proxy list alone replaces the parent's list only",
       {"--httpsProxy=http://user.corp:2", "--noProxy=intranet"},
       {{"no_proxy", "localhost,.root.corp"}},
       {"", "http://user.corp:2", "localhost,.root.corp"},
       {"Proxy handed over by the parent, no proxy as root's configuration says: http none, "
        "https http://user.corp:2, no proxy for \"localhost,.root.corp\""}},
      {"either case of it: every host direct",
       {"--httpsProxy=http://user.corp:2"},
       {{"NO_PROXY", "*"}},
       {"", "http://user.corp:2", "*"},
       {"no proxy as root's configuration says"}},
      {"a bad list of root's is left off, the parent's does not come back",
       {"--httpsProxy=http://user.corp:2", "--noProxy=intranet"},
       {{"no_proxy", "a b"}},
       {"", "http://user.corp:2", ""},
       {"No-proxy entries left off no_proxy of root's configuration (not hosts the list can "
        "name): 1"}},
      {"root's bad values are refused too",
       {},
       {{"http_proxy", "ftp://root.corp"}, {"https_proxy", "root.corp:3129"},
        {"no_proxy", "a b"}},
       {"", "http://root.corp:3129", ""},
       {"Refused http_proxy of root's configuration: not a proxy address",
        "No-proxy entries left off no_proxy of root's configuration (not hosts the list can "
        "name): 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zevozo::testing::LogCapture log;
    zevozo::CommandLineParser options;
    std::vector<const char*> argv = {"Install", "--pipename=p"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    options.parseCommandLine(static_cast<int>(argv.size()), argv.data());
    const auto lookup = [&c](const char* name) -> const char* {
      auto it = c.rootEnvironment.find(name);
      return it == c.rootEnvironment.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(ProxyUrlsOf(ElevatedChildProxySettings(options, lookup)), c.expected);
    for (const char* line : c.logged) EXPECT_TRUE(log.contains(line)) << line;
  }
}

// One entry the child cannot read leaves the others of a list in force (one
// refused entry used to send every host through the proxy); the log says how
// many were left off, never what they were.
TEST(ElevatedChildProxyTest, NoProxyListsKeepTheirReadableEntries) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> rootEnvironment;
    std::string noProxy;
    const char* logged;
  } cases[] = {
      {"the parent's list",
       {"--httpsProxy=p.corp:3129", "--noProxy=localhost,*.corp, .corp.example,host:8080,10.0.0.0/8"},
       {},
       "localhost,.corp.example,10.0.0.0/8",
       "No-proxy entries left off the parent's --noProxy (not hosts the list can name): 2"},
      {"root's list beside the parent's proxy",
       {"--httpsProxy=p.corp:3129", "--noProxy=intranet"},
       {{"no_proxy", "*.corp,localhost"}},
       "localhost",
       "No-proxy entries left off no_proxy of root's configuration (not hosts the list can name): 1"},
      {"root's list with root's proxy",
       {},
       {{"HTTPS_PROXY", "root.corp:8080"}, {"NO_PROXY", "localhost , *.corp,::1"}},
       "localhost,::1",
       "No-proxy entries left off no_proxy of root's configuration (not hosts the list can name): 1"},
      {"a list over the child's limit keeps what fits",
       {"--httpsProxy=p.corp:3129", "--noProxy=localhost," + std::string(4086, 'a') + ",b,*.corp"},
       {},
       "localhost," + std::string(4086, 'a'),
       "No-proxy entries left off the parent's --noProxy (not hosts the list can name): 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zevozo::CommandLineParser options;
    std::vector<std::string> arguments = {"Install", "--pipename=p"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    options.parseCommandLine(static_cast<int>(argv.size()), argv.data());
    // What the child makes of the list (the parser logs its arguments itself).
    zevozo::testing::LogCapture log;
    const auto lookup = [&c](const char* name) -> const char* {
      auto it = c.rootEnvironment.find(name);
      return it == c.rootEnvironment.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(ElevatedChildProxySettings(options, lookup).noProxy, c.noProxy);
    EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    for (const auto& line : log.lines()) {
      for (const char* text : {"*.corp", "host:8080", ",b,"})
        EXPECT_EQ(line.message.find(text), std::string::npos) << line.message;
    }
  }
}

// GNOME's exceptions past what the child's list can hold: the parent hands
// over the first ones that fit, and the child keeps every one of them rather
// than refuse a list too long for it.
TEST(ElevatedChildProxyTest, GnomesLongExceptionsReachTheChildAsAList) {
  std::vector<std::string> hosts;
  for (int i = 0; i < 400; ++i) hosts.push_back("host-" + std::to_string(i) + ".corp.example");
  std::vector<const char*> ignoreHosts;
  for (const std::string& host : hosts) ignoreHosts.push_back(host.c_str());
  GSettings* gnome = zztest::NewGnomeProxySettings("manual", ignoreHosts);
  ASSERT_NE(gnome, nullptr) << "GNOME's proxy schema (gsettings-desktop-schemas) is not installed";
  GProxyResolver* desktop = g_simple_proxy_resolver_new("http://p.corp:3128", nullptr);
  struct DesktopReset {
    ~DesktopReset() {
      SystemProxy::SetDesktopProxySettingsForTesting(nullptr);
      SystemProxy::SetDesktopResolverForTesting(nullptr);
    }
  } reset;
  SystemProxy::SetDesktopResolverForTesting(desktop);
  SystemProxy::SetDesktopProxySettingsForTesting(gnome);
  g_object_unref(desktop);
  g_object_unref(gnome);
  SystemProxySettings handed;
  size_t leftOff = 0;
  ASSERT_TRUE(SystemProxy::GetSettingsToHandOver("https://svc.example/x", &handed, &leftOff));
  EXPECT_GT(leftOff, 0u);
  EXPECT_EQ(handed.noProxy.rfind("host-0.corp.example,host-1.corp.example,", 0), 0u);

  zevozo::testing::LogCapture log;
  std::vector<std::string> arguments = {"Install", "--pipename=p"};
  for (const std::string& a : ElevatedChildProxyArguments(handed)) arguments.push_back(a);
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  zevozo::CommandLineParser options;
  options.parseCommandLine(static_cast<int>(argv.size()), argv.data());
  const SystemProxySettings child =
      ElevatedChildProxySettings(options, [](const char*) -> const char* { return nullptr; });
  EXPECT_EQ(child.noProxy, handed.noProxy);
  EXPECT_EQ(child.https.url(), "http://p.corp:3128");
  EXPECT_FALSE(log.contains("No-proxy entries left off"));
}

// What the parent hands over is what the child uses, on every road: the
// process's settings are fixed, whatever its desktop or environment says.
TEST(ElevatedChildProxyTest, TheHandOverArrivesWholeAndIsFixedForTheProcess) {
  zztestbed::ScopedEnv http("http_proxy", nullptr);
  zztestbed::ScopedEnv upperHttp("HTTP_PROXY", nullptr);
  zztestbed::ScopedEnv https("https_proxy", nullptr);
  zztestbed::ScopedEnv upperHttps("HTTPS_PROXY", nullptr);
  zztestbed::ScopedEnv noProxy("no_proxy", nullptr);
  zztestbed::ScopedEnv upperNoProxy("NO_PROXY", nullptr);
  zztestbed::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
  const SystemProxySettings parent =
      ProxySettingsOf("http://p.corp:3128", "socks5://[fe80::1]:1080", "localhost,10.0.0.0/8");
  std::vector<std::string> arguments = {"Install", "--pipename=p"};
  for (const std::string& a : ElevatedChildProxyArguments(parent)) arguments.push_back(a);
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  zevozo::CommandLineParser options;
  options.parseCommandLine(static_cast<int>(argv.size()), argv.data());

  ApplyElevatedChildProxy(options);
  EXPECT_STREQ(SystemProxy::SourceName(), "fixed");
  SystemProxySettings used;
  ASSERT_TRUE(SystemProxy::GetSettingsFor("https://cdn.example/p.zip", &used));
  SystemProxy::ClearFixedSettingsForTesting();
  EXPECT_EQ(ProxyUrlsOf(used), ProxyUrlsOf(parent));
}

}  // namespace
}  // namespace zzapp
