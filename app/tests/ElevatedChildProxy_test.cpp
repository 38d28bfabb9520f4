#include "app/gateways/ElevatedChildProxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/CommandLineParser.h"
#include "core/tests/support/LogCapture.h"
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
      {"a bad list is refused",
       {"--httpsProxy=p.corp:3129", "--noProxy=a;touch /x"},
       {},
       {"", "http://p.corp:3129", ""},
       {"Refused the parent's --noProxy: not a list of hosts"}},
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
      {"a bad list of root's is refused, the parent's does not come back",
       {"--httpsProxy=http://user.corp:2", "--noProxy=intranet"},
       {{"no_proxy", "a b"}},
       {"", "http://user.corp:2", ""},
       {"Refused no_proxy of root's configuration: not a list of hosts"}},
      {"root's bad values are refused too",
       {},
       {{"http_proxy", "ftp://root.corp"}, {"https_proxy", "root.corp:3129"},
        {"no_proxy", "a b"}},
       {"", "http://root.corp:3129", ""},
       {"Refused http_proxy of root's configuration: not a proxy address",
        "Refused no_proxy of root's configuration: not a list of hosts"}},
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
