#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/SystemProxy.h"

namespace {

using zzplatform::ProxyCredentialPair;
using zzplatform::ProxyServer;
using zzplatform::SystemProxy;

ProxyServer Proxy(const char* text) {
  ProxyServer server;
  EXPECT_TRUE(SystemProxy::ParseProxyValue(text, &server)) << text;
  return server;
}

// A proxy's demand waits only where a pair for that proxy can still come:
// the one expected waits until its pair (or word of none) arrives, another
// proxy is answered at once.
TEST(SystemProxyWaitTest, OnlyAnExpectedProxyWaitsAndOnlyForItsOwnPair) {
  SystemProxy::ForgetEnteredCredentials();
  const ProxyServer a = Proxy("http://a.corp:3128");
  const ProxyServer b = Proxy("http://b.corp:3128");
  const ProxyServer rootOwn = Proxy("http://root:pw@r.corp:3128");
  SystemProxy::ExpectEnteredCredentials({a, b}, std::chrono::seconds(60));

  // Not expected: answered at once with its own pair.
  ProxyCredentialPair out;
  ASSERT_TRUE(SystemProxy::CredentialsFor(rootOwn, &out));
  EXPECT_EQ(out.user, "root");

  auto forA = std::async(std::launch::async, [&a] {
    ProxyCredentialPair pair;
    SystemProxy::CredentialsFor(a, &pair);
    return pair.user;
  });
  auto forB = std::async(std::launch::async, [&b] {
    ProxyCredentialPair pair;
    return SystemProxy::CredentialsFor(b, &pair) ? pair.user : std::string("none");
  });
  // B's pair arriving does not end A's wait.
  SystemProxy::SetEnteredCredentials(b, {"bee", "2"});
  EXPECT_EQ(forB.get(), "bee");
  EXPECT_EQ(forA.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  SystemProxy::HandedOverNone(a);
  EXPECT_EQ(forA.get(), "");
  SystemProxy::ForgetEnteredCredentials();
}

// The handed-over form of a proxy: exactly what ProxyServer::url writes.
TEST(SystemProxyWaitTest, AProxyIsNamedByItsSchemeHostAndPortAlone) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"http://a.corp:3128", true},         {"https://A.Corp:443", true},
      {"socks5://[fe80::1]:1080", true},    {"http://a.corp", false},
      {"a.corp:3128", false},               {"http://u:p@a.corp:3128", false},
      {"http://a.corp:3128/", false},       {"http://a.corp:3128 ", false},
      {"ftp://a.corp:21", false},           {"", false},
  };
  for (const Case& c : cases) {
    ProxyServer out;
    EXPECT_EQ(SystemProxy::ParseProxyIdentity(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(out.enabled(), c.ok) << c.text;
    EXPECT_TRUE(out.user.empty()) << c.text;
  }
}

}  // namespace
