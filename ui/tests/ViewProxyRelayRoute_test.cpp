// Where the relay sends a request: the rule every road follows, with a
// proxy's pair found in the answer for the other scheme when the desktop's
// resolver writes it there alone, and never another proxy's.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/SystemProxy.h"
#include "testbed/ScopedEnv.h"
#include "ui/ViewProxyRelayConnection.h"

namespace {

using zzplatform::SystemProxy;
using zzui::ViewProxyRelayConnection;

class ViewProxyRelayRouteTest : public ::testing::Test {
 protected:
  // A user's desktop session, whoever runs the test: root takes no pair from
  // the resolver's answers.
  void SetUp() override { SystemProxy::SetEffectiveUserForTesting(1000); }
  void TearDown() override {
    SystemProxy::SetDesktopResolverForTesting(nullptr);
    SystemProxy::SetEffectiveUserForTesting(-1);
  }
  static void resolver(const char* http, const char* https) {
    GProxyResolver* r = g_simple_proxy_resolver_new(nullptr, nullptr);
    g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(r), "http", http);
    g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(r), "https", https);
    SystemProxy::SetDesktopResolverForTesting(r);
    g_object_unref(r);
  }
  zztestbed::ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", "GNOME"};
};

TEST_F(ViewProxyRelayRouteTest, AProxysPairFromTheOtherSchemesAnswerIsItsOwnAlone) {
  resolver("http://alice:p%41ss@proxy.test:3128", "http://proxy.test:3128");
  ASSERT_STREQ(SystemProxy::SourceName(), "desktop");
  const auto route = ViewProxyRelayConnection::routeFor("https", "service.test", 443);
  ASSERT_FALSE(route.direct);
  EXPECT_EQ(route.proxy.url(), "http://proxy.test:3128");
  EXPECT_EQ(route.proxy.user, "alice");
  EXPECT_EQ(route.proxy.password, "pAss");

  // Another proxy (another port) for https:// addresses: no pair of the first.
  resolver("http://alice:secret@proxy.test:3128", "http://proxy.test:8080");
  const auto other = ViewProxyRelayConnection::routeFor("https", "service.test", 443);
  EXPECT_EQ(other.proxy.url(), "http://proxy.test:8080");
  EXPECT_EQ(other.proxy.user, "");
  EXPECT_EQ(other.proxy.password, "");
}

TEST_F(ViewProxyRelayRouteTest, DirectAnswersAndExemptHostsAreDirect) {
  resolver("direct://", "direct://");
  EXPECT_TRUE(ViewProxyRelayConnection::routeFor("https", "service.test", 443).direct);
  SystemProxy::SetDesktopResolverForTesting(nullptr);
  zzplatform::SystemProxySettings fixed;
  fixed.http = {"http", "proxy.test", 3128, "", ""};
  fixed.https = fixed.http;
  fixed.noProxy = "localhost,.corp.test";
  SystemProxy::UseFixedSettings(fixed);
  EXPECT_TRUE(ViewProxyRelayConnection::routeFor("http", "localhost", 80).direct);
  EXPECT_TRUE(ViewProxyRelayConnection::routeFor("https", "a.corp.test", 443).direct);
  EXPECT_FALSE(ViewProxyRelayConnection::routeFor("https", "service.test", 443).direct);
  SystemProxy::ClearFixedSettingsForTesting();
}

}  // namespace
