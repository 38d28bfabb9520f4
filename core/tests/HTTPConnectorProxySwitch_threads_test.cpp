// The connector when the proxy setting names another proxy between two
// attempts of one request, as an automatic configuration script may answer:
// the pair that answered the first proxy's 407 stays with that proxy. The
// next one, an http proxy or a SOCKS5 one, gets the pair held for it or
// nothing, and its own 407 is answered with its own pair.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Base64.h"
#include "core/HTTPConnector.h"
#include "core/HTTPConnectorResponse.h"
#include "core/tests/support/SequencedProxyResolver.h"
#include "platform/SystemProxy.h"
#include "testbed/ProxyCredentialRows.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/SocksProxyStandIn.h"

namespace {

using zevozo::HTTPConnector;
using zevozo::HTTPConnectorRequest;
using zevozo::HTTPHeaderMap;
using zzplatform::ProxyServer;
using zzplatform::SystemProxy;
using zztestbed::ScriptedHttpServer;
using zztestbed::SocksProxyStandIn;

class HTTPConnectorProxySwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CURRENT_DESKTOP", "http_proxy", "HTTP_PROXY", "https_proxy",
                             "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, nullptr));
    SystemProxy::ForgetEnteredCredentials();
    // The resolver's answers keep the pairs written into them, as in a
    // user's session; a process running as root drops them.
    SystemProxy::SetEffectiveUserForTesting(1000);
    ASSERT_TRUE(origin_.start(R"({"default": {"status": 200, "body": "through"}})"))
        << origin_.error();
  }
  void TearDown() override {
    SystemProxy::SetEffectiveUserForTesting(-1);
    SystemProxy::ForgetEnteredCredentials();
  }

  // The user name of the pair in the request's Proxy-Authorization field
  // (Basic or Digest; "" for an empty one); none without the field.
  static std::optional<std::string> PairUser(const Json::Value& request) {
    const std::string field = "Proxy-Authorization: ";
    for (const auto& l : request["raw_headers"]) {
      const std::string line = l.asString();
      if (line.rfind(field, 0) != 0) continue;
      const std::string value = line.substr(field.size());
      if (value.rfind("Basic ", 0) == 0) {
        const std::string token = value.substr(6);
        std::vector<unsigned char> pair;
        size_t length = 0;
        if (token.empty() || !zevozo::utilDecodeBase64Data(token.c_str(), static_cast<int32_t>(token.size()),
                                                             &pair, &length))
          return value;
        const std::string text(pair.begin(), pair.end());
        return text.substr(0, text.find(':'));
      }
      const std::string user = "username=\"";
      const size_t at = value.find(user);
      if (value.rfind("Digest ", 0) == 0 && at != std::string::npos) {
        const size_t from = at + user.size();
        return value.substr(from, value.find('"', from) - from);
      }
      return value;
    }
    return std::nullopt;
  }

  ScriptedHttpServer origin_;

 private:
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env_;
};

// The first proxy, A, answers the bare request with 407 (Basic, and Digest);
// alice's pair is written into its setting, or nothing is held for it. The
// setting's next answer names B, for which bob's pair is held (in its
// setting, or given for it) or nothing. B never receives alice's pair, nor
// is offered one in a SOCKS handshake (a proxy offered user/password may
// pick it and get whatever the request holds); a B that asks gets bob's,
// after its own 407 where it is an http proxy, and refuses the request
// where nothing is held for it: 191 after its own retry (http), 190 (SOCKS).
TEST_F(HTTPConnectorProxySwitchTest, APairAnswersOnlyTheProxyThatAskedForIt) {
  ScriptedHttpServer::Options asProxy;
  asProxy.proxy = true;
  ScriptedHttpServer first, nextHttp;
  ASSERT_TRUE(first.start(R"({"auth": "none"})", asProxy)) << first.error();
  ASSERT_TRUE(nextHttp.start(R"({"auth": "none"})", asProxy)) << nextHttp.error();
  const std::string firstAddress = "127.0.0.1:" + std::to_string(first.port());
  const struct {
    const char* name;
    bool socks;        // B is a SOCKS5 proxy, else an http proxy
    const char* auth;  // what B asks for: "none", "basic", "digest" (SOCKS: user/password)
    bool inSetting;    // bob's pair is written into B's setting
    bool given;        // bob's pair was given for B
    int result;
    size_t seen;  // requests (http) or handshakes (SOCKS) at B
    std::vector<std::string> received;  // the users of the pairs B received
  } rows[] = {
      {"http, asks nothing", false, "none", false, false, zevozo::kHTTPConnectorOK, 1, {}},
      {"http, Basic, its pair in its setting", false, "basic", true, false,
       zevozo::kHTTPConnectorOK, 2, {"bob"}},
      {"http, Digest, its pair given for it", false, "digest", false, true,
       zevozo::kHTTPConnectorOK, 2, {"bob"}},
      {"http, Basic, nothing held for it", false, "basic", false, false,
       zevozo::kHTTPConnectorProxyAuthFailed, 2, {}},
      {"SOCKS5, asks nothing", true, "none", false, false, zevozo::kHTTPConnectorOK, 1, {}},
      {"SOCKS5, asks, its pair in its setting", true, "basic", true, false,
       zevozo::kHTTPConnectorOK, 1, {"bob"}},
      {"SOCKS5, asks, its pair given for it", true, "basic", false, true,
       zevozo::kHTTPConnectorOK, 1, {"bob"}},
      {"SOCKS5, asks, nothing held for it", true, "basic", false, false,
       zevozo::kHTTPConnectorProxyAuthRequired, 1, {}},
  };
  const struct {
    const char* auth;  // A's challenge
    bool pair;         // alice's pair is written into A's setting
  } firsts[] = {{"basic", true}, {"digest", true}, {"basic", false}, {"digest", false}};
  for (const auto& a : firsts) {
    ASSERT_TRUE(first.setScript(zztestbed::ProxyScript(a.auth, "alice", "secretA")));
    const std::string firstSetting =
        "http://" + std::string(a.pair ? "alice:secretA@" : "") + firstAddress;
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string("A ") + a.auth + (a.pair ? " with alice's pair" : " with none") +
                   ", B " + row.name);
      SystemProxy::ForgetEnteredCredentials();
      const bool asks = std::string(row.auth) != "none";
      SocksProxyStandIn socks;
      if (row.socks) {
        SocksProxyStandIn::Options options;
        if (asks) {
          options.user = "bob";
          options.password = "secretB";
        }
        ASSERT_TRUE(socks.start(options));
      } else {
        ASSERT_TRUE(nextHttp.setScript(asks ? zztestbed::ProxyScript(row.auth, "bob", "secretB")
                                            : R"({"auth": "none"})"));
      }
      const std::string scheme = row.socks ? "socks5h" : "http";
      const std::string address =
          "127.0.0.1:" + std::to_string(row.socks ? socks.port() : nextHttp.port());
      ProxyServer next;
      ASSERT_TRUE(SystemProxy::ParseProxyIdentity(scheme + "://" + address, &next));
      if (row.given) SystemProxy::SetEnteredCredentials(next, {"bob", "secretB"});
      const size_t firstBefore = first.requests().size();
      const size_t nextBefore = nextHttp.requests().size();
      const size_t originBefore = origin_.requests().size();

      zztest::SequencedProxyResolver pac(
          {firstSetting, scheme + "://" + (row.inSetting ? "bob:secretB@" : "") + address});
      HTTPConnector connector;
      HTTPConnectorRequest request;
      request.baseUrl = origin_.url("/switch");
      request.method = "GET";
      request.timeoutSeconds = 30;
      HTTPHeaderMap headers;
      std::string body;
      EXPECT_EQ(connector.SendHTTPRequest(request, &headers, &body), row.result);
      const bool served = row.result == zevozo::kHTTPConnectorOK;
      if (served) {
        EXPECT_EQ(body, "through");
      }
      EXPECT_EQ(origin_.requests().size(), originBefore + (served ? 1 : 0));
      EXPECT_GE(pac.lookups(), 2);

      // A asked once, before any pair went to it.
      const auto firstLog = first.requests();
      ASSERT_EQ(firstLog.size(), firstBefore + 1);
      EXPECT_FALSE(PairUser(firstLog.back()));

      std::vector<std::string> received;
      size_t seen = 0;
      if (row.socks) {
        for (const auto& c : socks.connections()) {
          ++seen;
          bool offered = false;
          for (int m : c.methods) offered = offered || m == 0x02;
          if (c.authenticated)
            received.push_back(c.password == "secretB" ? c.user : c.user + ":" + c.password);
          else if (offered)
            received.push_back("(user/password offered)");
        }
      } else {
        const auto log = nextHttp.requests();
        for (size_t i = nextBefore; i < log.size(); ++i) {
          ++seen;
          const std::optional<std::string> user = PairUser(log[i]);
          if (user && !user->empty()) received.push_back(*user);
        }
        if (served && asks) {
          EXPECT_TRUE(log.back()["authorized"].asBool());
        }
      }
      EXPECT_EQ(seen, row.seen);
      EXPECT_EQ(received, row.received);
    }
  }
}

// The attempt that answers a server's Digest challenge keeps the handle
// that met it only while the way stays the same: where the setting names
// another proxy for it, it goes there on a fresh handle, which holds nothing
// of the first proxy's pair.
TEST_F(HTTPConnectorProxySwitchTest, AHandleNeverGoesToAnotherProxy) {
  ScriptedHttpServer digestOrigin, first, next;
  ASSERT_TRUE(digestOrigin.start(R"({"default": {"status": 401, "body": "who are you",
      "headers": [["WWW-Authenticate", "Digest realm=\"o\", nonce=\"n1\", qop=\"auth\""]]}})"))
      << digestOrigin.error();
  ScriptedHttpServer::Options asProxy;
  asProxy.proxy = true;
  ASSERT_TRUE(first.start(zztestbed::BasicProxyScript("alice", "secretA"), asProxy))
      << first.error();
  ASSERT_TRUE(next.start(R"({"auth": "none"})", asProxy)) << next.error();
  const std::string firstSetting = "http://alice:secretA@127.0.0.1:" + std::to_string(first.port());
  // A for the bare request and for its pair's answer, which meets the
  // origin's 401; then B.
  zztest::SequencedProxyResolver pac(
      {firstSetting, firstSetting, "http://127.0.0.1:" + std::to_string(next.port())});
  HTTPConnector connector;
  HTTPConnectorRequest request;
  request.baseUrl = digestOrigin.url("/d");
  request.method = "GET";
  request.timeoutSeconds = 30;
  HTTPHeaderMap headers;
  std::string body;
  EXPECT_EQ(connector.SendHTTPRequest(request, &headers, &body), 401);
  EXPECT_EQ(pac.lookups(), 3);
  const auto firstLog = first.requests();
  ASSERT_EQ(firstLog.size(), 2u);
  EXPECT_FALSE(PairUser(firstLog[0]));
  EXPECT_EQ(PairUser(firstLog[1]), "alice");
  const auto nextLog = next.requests();
  ASSERT_FALSE(nextLog.empty());
  for (const auto& r : nextLog) EXPECT_FALSE(PairUser(r)) << *PairUser(r);
}

}  // namespace
