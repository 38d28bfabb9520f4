/*
 * Checks that proxy routes come from a snapshot of the system settings and that a session can
 * replace its ProxyManager without disturbing holders of the old one. A ProxyManager reads its
 * provider when it is built and again on proxyHasChanged; between those moments its routes stay
 * fixed. HttpSession has no manager until init succeeds, and it hands managers out as shared
 * pointers.
 */
#include "download/HttpSession.h"

#include <gtest/gtest.h>

#include "download/DownloadSettings.h"
#include "download/ProxyManager.h"
#include "download/tests/support/EngineLogCapture.h"
#include "download/tests/support/FakeProxyProvider.h"

namespace zevado {
namespace {

using testing::EngineLogCapture;
using testing::FakeProxyProvider;

TEST(ProxyManagerTest, RoutesFollowTheSnapshot) {
  FakeProxyProvider provider;
  zzplatform::SystemProxySettings settings;
  settings.http = {"http", "proxy.example", 3128, "", ""};
  settings.noProxy = "localhost,.internal";
  provider.set(settings);
  ProxyManager manager(provider);
  EXPECT_EQ(manager.routeFor(false).proxyUrl, "http://proxy.example:3128");
  EXPECT_EQ(manager.routeFor(false).noProxy, "localhost,.internal");
  // The argument chooses between the https route (true) and the http route (false).
  EXPECT_EQ(manager.routeFor(true).proxyUrl, "");  // no https proxy: direct

  // A change is seen only once the manager reads again.
  provider.setLocalProxy(8888);
  EXPECT_EQ(manager.routeFor(true).proxyUrl, "");
  manager.proxyHasChanged();
  EXPECT_EQ(manager.routeFor(true).proxyUrl, "http://127.0.0.1:8888");
  // The new snapshot replaces the old one as a whole, so the earlier noProxy list is gone too.
  EXPECT_EQ(manager.routeFor(false).noProxy, "");

  // Installs a snapshot directly, without asking the provider, which still offers port 8888.
  manager.setGProxyDict(zzplatform::SystemProxySettings());
  EXPECT_EQ(manager.routeFor(false).proxyUrl, "");
  EXPECT_FALSE(manager.gProxyDict().http.enabled());
}

TEST(HttpSessionTest, InitNeedsSettings) {
  EngineLogCapture capture;
  HttpSession session;
  DLEErrorInfo error;
  // Preset to false so that the later check for true proves init wrote the field.
  error.userRetryable = false;
  EXPECT_FALSE(session.init(nullptr, &error));
  EXPECT_EQ(error.errorType, ERROR_INVALID_CONFIGURATION);
  EXPECT_EQ(error.message, "Input preference is null");
  EXPECT_TRUE(error.userRetryable);
  EXPECT_FALSE(session.isInitialised());
  EXPECT_EQ(session.proxyManager(), nullptr);
  EXPECT_FALSE(session.init(nullptr));  // no error record: still no crash
}

TEST(HttpSessionTest, RecreatedProxyManagerReadsTheSettingsAgain) {
  FakeProxyProvider provider;
  HttpSession session;
  session.setProxyProvider(provider);
  DownloadSettings settings;
  ASSERT_TRUE(session.init(&settings));
  EXPECT_EQ(session.settings(), &settings);
  std::shared_ptr<ProxyManager> first = session.proxyManager();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->routeFor(false).proxyUrl, "");

  provider.setLocalProxy(3128);
  session.recreateProxyManager();
  std::shared_ptr<ProxyManager> second = session.proxyManager();
  // Recreating must build a new object rather than refresh the shared one, or the first manager's
  // route would change under its holder.
  EXPECT_NE(second, first);
  EXPECT_EQ(second->routeFor(false).proxyUrl, "http://127.0.0.1:3128");
  // A holder of the old manager keeps a working object.
  EXPECT_EQ(first->routeFor(false).proxyUrl, "");

  session.setRunETag("\"v1\"");
  EXPECT_EQ(session.runETag(), "\"v1\"");
}

}  // namespace
}  // namespace zevado
