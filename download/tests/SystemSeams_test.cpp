// The engine's default seams follow the platform layer.

#include <gtest/gtest.h>
#include <pwd.h>

#include <cstdlib>

#include "download/IConsoleUser.h"
#include "download/IProxyProvider.h"

namespace zevado {
namespace {

TEST(SystemSeamsTest, ConsoleUserFollowsThePlatform) {
  uid_t uid = 0;
  ::setenv("ZADARIZIZO_CONSOLE_USER", "-", 1);
  EXPECT_FALSE(systemConsoleUser().consoleUserId(uid));
  ::setenv("ZADARIZIZO_CONSOLE_USER", "65534", 1);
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

}  // namespace
}  // namespace zevado
