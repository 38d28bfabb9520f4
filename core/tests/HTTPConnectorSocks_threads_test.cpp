// The connector behind a SOCKS5 proxy that asks for a user name and password
// (the testbed's stand-in), named by the user's environment: the pair held
// for that proxy goes before the first transfer; without one, or with one the
// proxy refuses, the call ends in the connector's proxy refusal, noted as that
// proxy's asking.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/HTTPConnector.h"
#include "core/HTTPConnectorResponse.h"
#include "platform/SystemProxy.h"
#include "testbed/Eventually.h"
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

class HTTPConnectorSocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CURRENT_DESKTOP", "http_proxy", "HTTP_PROXY", "https_proxy",
                             "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, nullptr));
    SystemProxy::ForgetEnteredCredentials();
    HTTPConnector::setProcessCAFile(ScriptedHttpServer::caDir() + "/root-ca.pem");
    const char* script = R"({"default": {"status": 200, "body": "through"}})";
    ASSERT_TRUE(origin_.start(script)) << origin_.error();
    ScriptedHttpServer::Options tls;
    tls.tls = true;
    ASSERT_TRUE(tlsOrigin_.start(script, tls)) << tlsOrigin_.error();
  }
  void TearDown() override {
    SystemProxy::ForgetEnteredCredentials();
    HTTPConnector::setProcessCAFile("");
  }

  // Both schemes through `setting`, as the user's environment names it.
  void useProxy(const std::string& setting) {
    env_.push_back(std::make_unique<zztestbed::ScopedEnv>("http_proxy", setting.c_str()));
    env_.push_back(std::make_unique<zztestbed::ScopedEnv>("https_proxy", setting.c_str()));
  }

  static int send(const std::string& url, std::string* body) {
    HTTPConnector connector;
    HTTPConnectorRequest request;
    request.baseUrl = url;
    request.method = "GET";
    request.timeoutSeconds = 30;
    HTTPHeaderMap headers;
    body->clear();
    return connector.SendHTTPRequest(request, &headers, body);
  }

  static std::vector<SocksProxyStandIn::Connection> seen(const SocksProxyStandIn& socks,
                                                         size_t count) {
    EXPECT_TRUE(zztestbed::eventually([&] { return socks.connections().size() >= count; }));
    return socks.connections();
  }

  ScriptedHttpServer origin_, tlsOrigin_;

 private:
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env_;
};

// The pair in the setting or typed at the dialog for that proxy goes before
// the first transfer, exactly as given; none held: 190 (the proxy asked and
// nothing answered it); a pair it refuses: 191. Each refusal names the proxy
// that asked. For socks5 and socks5h, to http:// and https:// addresses.
TEST_F(HTTPConnectorSocksTest, AnAskingSocks5ProxyGetsThePairBeforeTheFirstTransfer) {
  const struct {
    const char* name;
    const char* userInfo;  // written into the setting
    const char* typed;     // typed at the dialog for this proxy, "" none
    int result;
    const char* sentPassword;  // "" none sent
  } rows[] = {
      {"in the setting", "alice:p%2541ss@", "", zevozo::kHTTPConnectorOK, "p%41ss"},
      {"typed at the dialog", "", "p%41ss", zevozo::kHTTPConnectorOK, "p%41ss"},
      {"typed, before the setting's", "alice:wrong@", "p%41ss", zevozo::kHTTPConnectorOK, "p%41ss"},
      {"none", "", "", zevozo::kHTTPConnectorProxyAuthRequired, ""},
      {"wrong in the setting", "alice:wrong@", "", zevozo::kHTTPConnectorProxyAuthFailed, "wrong"},
      {"wrong typed", "", "wrong", zevozo::kHTTPConnectorProxyAuthFailed, "wrong"},
  };
  for (const char* scheme : {"socks5", "socks5h"}) {
    for (const ScriptedHttpServer* origin : {&origin_, &tlsOrigin_}) {
      for (const auto& row : rows) {
        SCOPED_TRACE(std::string(scheme) + " " + origin->url("/x") + ": " + row.name);
        SocksProxyStandIn socks;
        SocksProxyStandIn::Options asks;
        asks.user = "alice";
        asks.password = "p%41ss";
        ASSERT_TRUE(socks.start(asks));
        SystemProxy::ForgetEnteredCredentials();
        ProxyServer proxy;
        ASSERT_TRUE(SystemProxy::ParseProxyIdentity(socks.url(scheme), &proxy));
        useProxy(std::string(scheme) + "://" + row.userInfo + "127.0.0.1:" +
                 std::to_string(socks.port()));
        if (*row.typed) SystemProxy::SetEnteredCredentials(proxy, {"alice", row.typed});
        const size_t before = origin->requests().size();

        std::string body;
        EXPECT_EQ(send(origin->url("/x"), &body), row.result);
        const bool served = row.result == zevozo::kHTTPConnectorOK;
        EXPECT_EQ(body, served ? "through" : "");
        EXPECT_EQ(origin->requests().size(), before + (served ? 1 : 0));
        const auto connections = seen(socks, 1);
        ASSERT_EQ(connections.size(), 1u) << "one handshake, no second go";
        EXPECT_EQ(connections[0].authenticated, *row.sentPassword != '\0');
        EXPECT_EQ(connections[0].password, row.sentPassword);
        ProxyServer noted;
        EXPECT_EQ(SystemProxy::LastAskingProxy(&noted), !served);
        if (!served) {
          EXPECT_EQ(noted.url(), proxy.url());
        }
      }
    }
  }
}

// What the user typed reaches the proxy exactly as typed.
TEST_F(HTTPConnectorSocksTest, ATypedPairReachesTheSocksProxyExactlyAsTyped) {
  for (const auto& row : zztestbed::TypedProxyCredentialRows()) {
    SCOPED_TRACE(row.name);
    SocksProxyStandIn socks;
    SocksProxyStandIn::Options asks;
    asks.user = row.user;
    asks.password = row.password;
    ASSERT_TRUE(socks.start(asks));
    SystemProxy::ForgetEnteredCredentials();
    ProxyServer proxy;
    ASSERT_TRUE(SystemProxy::ParseProxyIdentity(socks.url("socks5h"), &proxy));
    useProxy(socks.url("socks5h"));
    SystemProxy::SetEnteredCredentials(proxy, {row.user, row.password});
    std::string body;
    EXPECT_EQ(send(tlsOrigin_.url("/x"), &body), zevozo::kHTTPConnectorOK);
    EXPECT_EQ(body, "through");
    const auto connections = seen(socks, 1);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].user, row.user);
    EXPECT_EQ(connections[0].password, row.password);
  }
}

// The elevated child's first requests go before its parent hands over the
// pair: the proxy's refusal waits for that pair, as a 407 does, and the
// request goes once more with it.
TEST_F(HTTPConnectorSocksTest, ARequestRefusedBeforeThePairIsHandedOverGoesAgainWithIt) {
  SocksProxyStandIn socks;
  SocksProxyStandIn::Options asks;
  asks.user = "alice";
  asks.password = "pw";
  ASSERT_TRUE(socks.start(asks));
  ProxyServer proxy;
  ASSERT_TRUE(SystemProxy::ParseProxyIdentity(socks.url("socks5h"), &proxy));
  useProxy(socks.url("socks5h"));
  SystemProxy::ExpectEnteredCredentials({proxy}, std::chrono::seconds(60));
  std::string body;
  std::future<int> result =
      std::async(std::launch::async, [&] { return send(origin_.url("/x"), &body); });
  ASSERT_EQ(seen(socks, 1).size(), 1u);
  SystemProxy::SetEnteredCredentials(proxy, {"alice", "pw"});
  EXPECT_EQ(result.get(), zevozo::kHTTPConnectorOK);
  EXPECT_EQ(body, "through");
  const auto connections = seen(socks, 2);
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_FALSE(connections[0].authenticated);
  EXPECT_TRUE(connections[1].authenticated);
  EXPECT_TRUE(connections[1].granted);
}

}  // namespace
