// The engine's default seams follow the platform layer.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <cstdlib>

#include "download/IConsoleUser.h"
#include "download/IProxyProvider.h"
#include "download/ProxyManager.h"

namespace zevado {
namespace {

// The environment variable overrides who counts as the console user: "-" means nobody, a number is
// taken as the user's id.
TEST(SystemSeamsTest, ConsoleUserFollowsThePlatform) {
  uid_t uid = 0;
  ::setenv("ZADARIZIZO_CONSOLE_USER", "-", 1);
  EXPECT_FALSE(systemConsoleUser().consoleUserId(uid));
  ::setenv("ZADARIZIZO_CONSOLE_USER", "65534", 1);
  // Not every system has an account with id 65534, so the positive case is checked only where it
  // exists.
  if (::getpwuid(65534) != nullptr) {
    ASSERT_TRUE(systemConsoleUser().consoleUserId(uid));
    EXPECT_EQ(uid, 65534u);
  }
  ::unsetenv("ZADARIZIZO_CONSOLE_USER");
}

TEST(SystemSeamsTest, ProxySettingsAreReadAgainOnEveryCall) {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
  // This first read finds no proxy. The variables are set only afterwards, so the next call sees
  // them only if nothing was cached.
  EXPECT_FALSE(systemProxyProvider().currentSettings().http.enabled());
  ::setenv("http_proxy", "http://127.0.0.1:3128", 1);
  ::setenv("no_proxy", "localhost", 1);
  zzplatform::SystemProxySettings settings = systemProxyProvider().currentSettings();
  EXPECT_EQ(settings.http.url(), "http://127.0.0.1:3128");
  EXPECT_FALSE(settings.https.enabled());
  EXPECT_EQ(settings.noProxy, "localhost");
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
}

// In a desktop session the engine asks the desktop's resolver for each
// request's URL; without one its snapshot of the environment holds.
TEST(SystemSeamsTest, TheDesktopsProxyIsAskedPerRequest) {
  // The local reference is given up right after the resolver is installed; the calls below rely on
  // the one held by SetDesktopResolverForTesting.
  GProxyResolver* desktop = g_simple_proxy_resolver_new("http://proxy.corp:3128", nullptr);
  zzplatform::SystemProxy::SetDesktopResolverForTesting(desktop);
  g_object_unref(desktop);
  zzplatform::SystemProxySettings settings;
  ASSERT_TRUE(systemProxyProvider().settingsFor("https://cdn.example/f.bin", settings));
  EXPECT_EQ(settings.https.url(), "http://proxy.corp:3128");
  ProxyManager manager(systemProxyProvider());
  EXPECT_EQ(manager.routeFor("https://cdn.example/f.bin", true).proxyUrl, "http://proxy.corp:3128");
  // These settings are empty, yet they still replace the desktop's proxy: the route comes out with
  // no proxy at all instead of falling back to the system's.
  zzplatform::SystemProxySettings handedIn;  // settings handed in win over the system's
  manager.setGProxyDict(handedIn);
  EXPECT_EQ(manager.routeFor("https://cdn.example/f.bin", true).proxyUrl, "");
  // The resolver is shared by the whole process, so it has to be removed before the case without a
  // desktop and before other tests run.
  zzplatform::SystemProxy::SetDesktopResolverForTesting(nullptr);

  const char* desktopName = getenv("XDG_CURRENT_DESKTOP");
  // Copied because the pointer from getenv may not outlive the unsetenv below. An unset variable
  // is told apart from an empty one by desktopName, which is only compared with null afterwards.
  const std::string saved = desktopName ? desktopName : "";
  ::unsetenv("XDG_CURRENT_DESKTOP");
  // With no desktop named, the provider has no answer for a single URL and returns false.
  EXPECT_FALSE(systemProxyProvider().settingsFor("https://cdn.example/f.bin", settings));
  if (desktopName) ::setenv("XDG_CURRENT_DESKTOP", saved.c_str(), 1);
}

}  // namespace
}  // namespace zevado
