// The views' proxy relay in front of a SOCKS proxy (the testbed's stand-in):
// every spelling the installer accepts carries a tunnel and a forwarded
// request, a name goes to the proxy where the spelling says so, the pair
// held for that proxy reaches it alone, in its handshake, and a SOCKS proxy
// that wants a pair the relay does not hold (or refuses it) is a refusal the
// relay names and records, like an http proxy's. The relay's refusals are
// recorded for the request they answer; a 407 from an origin is not.

#include <gtest/gtest.h>

#include <string>

#include "platform/SystemProxy.h"
#include "testbed/Eventually.h"
#include "testbed/ProxyCredentialRows.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/SocksProxyStandIn.h"
#include "ui/ViewProxyRefusals.h"
#include "ui/ViewProxyRelay.h"
#include "ui/tests/support/RelayTestClient.h"

namespace view_proxy_relay_socks_test {
namespace {

using zzplatform::SystemProxy;
using zztestbed::ScriptedHttpServer;
using zztestbed::SocksProxyStandIn;
using zzui::ViewProxyRefusals;
using zzui::ViewProxyRelay;
namespace relay_client = zzui::testing::relay_client;
using zzui::testing::relay_client::anyCarries;

constexpr const char* kOrigin = R"({"routes": [
    {"path": "/page", "responses": [{"body": "hello from the origin"}]},
    {"path": "/asks", "responses": [{"status": 407,
        "headers": [["Proxy-Authenticate", "Basic realm=\"http://127.0.0.1:1\""]]}]}]})";

class ViewProxyRelaySocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(origin_.start(kOrigin)) << origin_.error();
    ViewProxyRefusals::clearForTesting();
  }
  void TearDown() override {
    relay_.stop();
    SystemProxy::ForgetEnteredCredentials();
    SystemProxy::ClearFixedSettingsForTesting();
    ViewProxyRefusals::clearForTesting();
  }

  // Both schemes go to the stand-in, spelt `scheme`, with `user`/`password`
  // written into the setting (may be empty).
  zzplatform::ProxyServer useSocks(const std::string& scheme, const std::string& user = "",
                                   const std::string& password = "") {
    zzplatform::SystemProxySettings fixed;
    fixed.http = {scheme, "127.0.0.1", socks_.port(), user, password};
    fixed.https = fixed.http;
    SystemProxy::UseFixedSettings(fixed);
    return {scheme, "127.0.0.1", socks_.port(), "", ""};
  }
  // The relay's answer to CONNECT host:<origin's port>, then the page's
  // through the tunnel when it opened.
  std::string throughTunnel(const std::string& host, std::string* connectAnswer) {
    return relay_client::throughTunnel(relay_.port(), host + ":" + std::to_string(origin_.port()),
                                       connectAnswer);
  }
  // A forwarded GET for http://host:<origin's port><path>: the relay's answer.
  std::string forwarded(const std::string& host, const std::string& path = "/page") {
    const std::string address = host + ":" + std::to_string(origin_.port());
    return relay_client::exchange(relay_.port(), "GET http://" + address + path +
                                                     " HTTP/1.1\r\nHost: " + address +
                                                     "\r\nProxy-Authorization: Basic "
                                                     "ZW5naW5lOm93bg==\r\n\r\n");
  }

  ScriptedHttpServer origin_;
  SocksProxyStandIn socks_;
  ViewProxyRelay relay_;
};

// Each spelling, with the destination each sends: socks4 and socks5 resolve
// the name themselves, socks4a and socks5h hand the name to the proxy.
struct SpellingRow {
  const char* scheme;
  const char* host;  // what the engine asks for
  int version;
  bool byName;
};
class ViewProxyRelaySocksSpellingTest : public ViewProxyRelaySocksTest,
                                        public ::testing::WithParamInterface<SpellingRow> {};

TEST_P(ViewProxyRelaySocksSpellingTest, CarriesATunnelAndAForwardedRequest) {
  const SpellingRow row = GetParam();
  ASSERT_TRUE(socks_.start());
  useSocks(row.scheme);
  ASSERT_TRUE(relay_.start());
  std::string connectAnswer;
  const std::string page = throughTunnel(row.host, &connectAnswer);
  EXPECT_EQ(connectAnswer.compare(0, 12, "HTTP/1.1 200"), 0) << connectAnswer;
  EXPECT_NE(page.find("hello from the origin"), std::string::npos) << page;
  const std::string answer = forwarded(row.host);
  EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 200"), 0) << answer;
  EXPECT_NE(answer.find("hello from the origin"), std::string::npos) << answer;

  const auto seen = socks_.connections();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& c : seen) {
    EXPECT_EQ(c.version, row.version);
    EXPECT_EQ(c.byName, row.byName);
    EXPECT_EQ(c.host, row.host);
    EXPECT_EQ(c.port, origin_.port());
    EXPECT_TRUE(c.granted);
    if (row.version == 5) {
      EXPECT_EQ(c.methods, std::vector<int>{0}) << "no pair held: none offered";
    }
    EXPECT_EQ(c.user, "");
  }
  // The engine's own field goes nowhere.
  EXPECT_FALSE(anyCarries(origin_, "Proxy-Authorization"));
}

INSTANTIATE_TEST_SUITE_P(Spellings, ViewProxyRelaySocksSpellingTest,
                         ::testing::Values(SpellingRow{"socks4", "127.0.0.1", 4, false},
                                           SpellingRow{"socks4a", "origin.socks.test", 4, true},
                                           SpellingRow{"socks5", "127.0.0.1", 5, false},
                                           SpellingRow{"socks5h", "origin.socks.test", 5, true}),
                         [](const auto& info) { return std::string(info.param.scheme); });

// A SOCKS5 proxy that asks for a pair (RFC 1929) gets the one held for it,
// exactly as typed, in its handshake; the engine and the origin get none.
TEST_F(ViewProxyRelaySocksTest, ASocks5ProxyThatAsksGetsThePairHeldForIt) {
  for (const auto& row : zztestbed::TypedProxyCredentialRows()) {
    SocksProxyStandIn::Options options;
    options.user = row.user;
    options.password = row.password;
    SocksProxyStandIn socks;
    ASSERT_TRUE(socks.start(options));
    zzplatform::SystemProxySettings fixed;
    fixed.http = {"socks5h", "127.0.0.1", socks.port(), "", ""};
    fixed.https = fixed.http;
    SystemProxy::UseFixedSettings(fixed);
    SystemProxy::SetEnteredCredentials(fixed.http, {row.user, row.password});
    ASSERT_TRUE(relay_.start());
    std::string connectAnswer;
    const std::string page = throughTunnel("origin.socks.test", &connectAnswer);
    EXPECT_NE(page.find("hello from the origin"), std::string::npos) << row.name << connectAnswer;
    const std::string answer = forwarded("origin.socks.test");
    EXPECT_NE(answer.find("hello from the origin"), std::string::npos) << row.name << answer;
    const auto seen = socks.connections();
    ASSERT_EQ(seen.size(), 2u) << row.name;
    for (const auto& c : seen) {
      EXPECT_EQ(c.methods, (std::vector<int>{0, 2})) << row.name;
      EXPECT_TRUE(c.authenticated) << row.name;
      EXPECT_EQ(c.user, row.user) << row.name;
      EXPECT_EQ(c.password, row.password) << row.name;
      EXPECT_TRUE(c.granted) << row.name;
    }
    relay_.stop();
    SystemProxy::ForgetEnteredCredentials();
  }
  EXPECT_FALSE(anyCarries(origin_, "Proxy-Authorization"));
}

// The pair written into the setting itself ("socks5://alice:pw@host") is that
// proxy's, as for an http proxy.
TEST_F(ViewProxyRelaySocksTest, ThePairOfTheSettingItselfAnswersItsSocks5Proxy) {
  SocksProxyStandIn::Options options;
  options.user = "alice";
  options.password = "p%41ss";
  ASSERT_TRUE(socks_.start(options));
  useSocks("socks5", "alice", "p%41ss");
  ASSERT_TRUE(relay_.start());
  std::string connectAnswer;
  EXPECT_NE(throughTunnel("127.0.0.1", &connectAnswer).find("hello from the origin"),
            std::string::npos)
      << connectAnswer;
  const auto seen = socks_.connections();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].password, "p%41ss");
  EXPECT_TRUE(seen[0].granted);
}

// A SOCKS4 proxy gets the user as its user id, and nothing else.
TEST_F(ViewProxyRelaySocksTest, ASocks4ProxyGetsTheUserIdHeldForIt) {
  SocksProxyStandIn::Options options;
  options.user = "alice";
  ASSERT_TRUE(socks_.start(options));
  const auto proxy = useSocks("socks4a");
  SystemProxy::SetEnteredCredentials(proxy, {"alice", "unused"});
  ASSERT_TRUE(relay_.start());
  EXPECT_NE(forwarded("origin.socks.test").find("hello from the origin"), std::string::npos);
  const auto seen = socks_.connections();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].user, "alice");
  EXPECT_TRUE(seen[0].granted);
}

// A SOCKS5 proxy that asks while no pair is held for it, or refuses the one
// held: the engine gets the relay's 407 naming that proxy, for a tunnel and
// for a forwarded request, and each refusal is recorded for its request.
TEST_F(ViewProxyRelaySocksTest, ASocks5ProxyThatWantsAPairIsARecordedRefusal) {
  SocksProxyStandIn::Options options;
  options.user = "alice";
  options.password = "secret";
  ASSERT_TRUE(socks_.start(options));
  const auto proxy = useSocks("socks5h");
  // A pair for another proxy only.
  SystemProxy::SetEnteredCredentials({"socks5h", "127.0.0.1", origin_.port(), "", ""},
                                     {"alice", "secret"});
  ASSERT_TRUE(relay_.start());
  const std::string realm =
      "Proxy-Authenticate: Basic realm=\"socks5h://127.0.0.1:" + std::to_string(socks_.port()) +
      "\"";
  for (const bool wrongPair : {false, true}) {
    if (wrongPair) SystemProxy::SetEnteredCredentials(proxy, {"alice", "wrong"});
    const uint64_t mark = ViewProxyRefusals::mark();
    const size_t asked = socks_.connections().size();
    std::string connectAnswer;
    throughTunnel("origin.socks.test", &connectAnswer);
    EXPECT_EQ(connectAnswer.compare(0, 12, "HTTP/1.1 407"), 0) << connectAnswer;
    EXPECT_NE(connectAnswer.find(realm), std::string::npos) << connectAnswer;
    const std::string answer = forwarded("origin.socks.test");
    EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 407"), 0) << answer;
    EXPECT_NE(answer.find(realm), std::string::npos) << answer;
    // One handshake per request, each refused: the relay does not try again
    // on its own, and the stand-in has recorded what it answered.
    EXPECT_EQ(socks_.connections().size(), asked + 2) << "wrong pair " << wrongPair;

    zzplatform::ProxyServer recorded;
    const std::string port = std::to_string(origin_.port());
    ASSERT_TRUE(ViewProxyRefusals::refusedForUrl("https://origin.socks.test:" + port + "/x",
                                                 mark, &recorded));
    EXPECT_EQ(recorded.url(), proxy.url());
    ASSERT_TRUE(ViewProxyRefusals::refusedForUrl("http://ORIGIN.socks.test:" + port + "/page",
                                                 mark, &recorded));
    EXPECT_EQ(recorded.url(), proxy.url());
    EXPECT_TRUE(ViewProxyRefusals::refused(proxy, mark));
    EXPECT_FALSE(ViewProxyRefusals::refusedForUrl("https://elsewhere.test:" + port + "/", mark,
                                                  nullptr));
  }
  for (const auto& c : socks_.connections()) {
    EXPECT_FALSE(c.granted);
    if (c.authenticated) {
      EXPECT_EQ(c.password, "wrong");
    } else {
      EXPECT_EQ(c.methods, std::vector<int>{0}) << "no pair: none offered";
    }
  }
  EXPECT_TRUE(origin_.requests().empty());
}

// An origin that answers 407 behind a SOCKS proxy (which never asks with a
// 407) is no proxy's refusal: the engine gets a 502, and nothing is recorded.
TEST_F(ViewProxyRelaySocksTest, AnOriginsOwn407IsNoRecordedRefusal) {
  ASSERT_TRUE(socks_.start());
  useSocks("socks5");
  ASSERT_TRUE(relay_.start());
  const uint64_t mark = ViewProxyRefusals::mark();
  const std::string answer = forwarded("127.0.0.1", "/asks");
  EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 502"), 0) << answer;
  EXPECT_EQ(answer.find("realm"), std::string::npos) << answer;
  EXPECT_FALSE(ViewProxyRefusals::refused({"http", "127.0.0.1", 1, "", ""}, mark));
  EXPECT_FALSE(ViewProxyRefusals::refusedForUrl(
      "http://127.0.0.1:" + std::to_string(origin_.port()) + "/asks", mark, nullptr));
}

// An http proxy's refusal is recorded for its request too.
TEST_F(ViewProxyRelaySocksTest, AnHttpProxysRefusalIsRecordedForItsRequest) {
  ScriptedHttpServer proxy;
  ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(proxy.start(zztestbed::BasicProxyScript("alice", "secret"), options))
      << proxy.error();
  zzplatform::SystemProxySettings fixed;
  fixed.http = {"http", "127.0.0.1", proxy.port(), "", ""};
  fixed.https = fixed.http;
  SystemProxy::UseFixedSettings(fixed);
  ASSERT_TRUE(relay_.start());
  const uint64_t mark = ViewProxyRefusals::mark();
  std::string connectAnswer;
  throughTunnel("127.0.0.1", &connectAnswer);
  EXPECT_EQ(connectAnswer.compare(0, 12, "HTTP/1.1 407"), 0) << connectAnswer;
  zzplatform::ProxyServer recorded;
  ASSERT_TRUE(ViewProxyRefusals::refusedForUrl(
      "https://127.0.0.1:" + std::to_string(origin_.port()) + "/", mark, &recorded));
  EXPECT_EQ(recorded.url(), fixed.http.url());
  // Not for a load that began after it.
  EXPECT_FALSE(ViewProxyRefusals::refused(fixed.http, ViewProxyRefusals::mark()));
}

}  // namespace
}  // namespace view_proxy_relay_socks_test
