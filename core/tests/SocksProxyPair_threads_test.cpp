// The SOCKS proxy's pair on a handle before its first transfer, and what
// counts as that proxy's refusal: real libcurl transfers through the
// testbed's SOCKS stand-in to a scripted origin on 127.0.0.1.

#include "core/SocksProxyPair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/CurlTransportPolicy.h"
#include "platform/SystemProxy.h"
#include "testbed/Eventually.h"
#include "testbed/ProxyCredentialRows.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/SocksProxyStandIn.h"

namespace {

using zevozo::CurlTransportPolicy;
using zevozo::SocksProxyPair;
using zzplatform::ProxyCredentialPair;
using zzplatform::ProxyServer;
using zzplatform::SystemProxy;
using zztestbed::ScriptedHttpServer;
using zztestbed::SocksProxyStandIn;

struct SocksPairEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using SocksPairEasy = std::unique_ptr<CURL, SocksPairEasyDeleter>;

size_t SocksPairKeepBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class SocksProxyPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CurlTransportPolicy::initialize();
    SystemProxy::ForgetEnteredCredentials();
    ASSERT_TRUE(origin_.start(R"({"default": {"status": 200, "body": "through"}})"))
        << origin_.error();
  }
  void TearDown() override { SystemProxy::ForgetEnteredCredentials(); }

  // The proxy as a setting names it ("socks5h://[user:password@]127.0.0.1:port").
  static ProxyServer proxyOf(const std::string& setting) {
    ProxyServer proxy;
    EXPECT_TRUE(SystemProxy::ParseProxyValue(setting, &proxy)) << setting;
    return proxy;
  }

  // One transfer to the origin (or `url`) through `proxy` on a fresh handle
  // with the pair put on as the roads put it.
  CURLcode transfer(SocksProxyPair& pair, const ProxyServer& proxy, SocksPairEasy* kept = nullptr,
                    const ProxyCredentialPair* fallback = nullptr, std::string url = "") {
    SocksPairEasy easy(curl_easy_init());
    zevozo::CurlTransportSettings settings;
    settings.proxyUrl = proxy.url();
    settings.connectTimeoutSeconds = 20;
    settings.totalTimeoutMillis = 60000;
    EXPECT_TRUE(CurlTransportPolicy::apply(easy.get(), settings));
    EXPECT_TRUE(pair.putOn(easy.get(), fallback));
    if (url.empty()) url = origin_.url("/x");
    body_.clear();
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &SocksPairKeepBody);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body_);
    const CURLcode rc = curl_easy_perform(easy.get());
    if (kept) *kept = std::move(easy);
    return rc;
  }

  // The stand-in's record of its connections, once it holds `count`.
  static std::vector<SocksProxyStandIn::Connection> seen(const SocksProxyStandIn& socks,
                                                         size_t count) {
    EXPECT_TRUE(zztestbed::eventually([&] { return socks.connections().size() >= count; }));
    return socks.connections();
  }

  ScriptedHttpServer origin_;
  std::string body_;
};

// Where the pair comes from decides what the asking proxy receives: the one
// given for the proxy comes before its setting's own, an added one answers
// only where neither is held, the caller's fallback only where nothing is;
// a pair given for another proxy is not this one's. Without a pair nothing
// is offered, and the proxy's "no acceptable method" is its refusal, noted
// as that proxy's asking; so is its refusal of a wrong pair.
TEST_F(SocksProxyPairTest, ThePairHeldForTheProxyGoesBeforeTheFirstTransfer) {
  SocksProxyStandIn::Options asks;
  asks.user = "alice";
  asks.password = "p%41ss";
  const struct {
    const char* name;
    std::string userInfo;     // written into the setting
    const char* given;        // a pair given for the proxy (SetEnteredCredentials), "" none
    const char* added;        // one added for it (AddEnteredCredentials), "" none
    const char* fallback;     // the caller's fallback, "" none
    const char* elsewhere;    // a pair given for another proxy, "" none
    bool put;
    const char* sentPassword;  // "" when none was sent
  } rows[] = {
      {"the setting's own", "alice:p%2541ss@", "", "", "", "", true, "p%41ss"},
      {"given, before the setting's", "alice:wrong@", "p%41ss", "", "", "", true, "p%41ss"},
      {"given, refused", "", "wrong", "", "", "", true, "wrong"},
      {"added", "", "", "p%41ss", "", "", true, "p%41ss"},
      {"the setting's before an added one", "alice:p%2541ss@", "", "wrong", "", "", true, "p%41ss"},
      {"the fallback", "", "", "", "p%41ss", "", true, "p%41ss"},
      {"held before the fallback", "alice:p%2541ss@", "", "", "wrong", "", true, "p%41ss"},
      {"another proxy's", "", "", "", "", "p%41ss", false, ""},
      {"none", "", "", "", "", "", false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SocksProxyStandIn socks;
    ASSERT_TRUE(socks.start(asks));
    SystemProxy::ForgetEnteredCredentials();
    const ProxyServer proxy =
        proxyOf("socks5h://" + row.userInfo + "127.0.0.1:" + std::to_string(socks.port()));
    const ProxyServer bare = proxyOf(socks.url("socks5h"));
    if (*row.given) SystemProxy::SetEnteredCredentials(bare, {"alice", row.given});
    if (*row.added) SystemProxy::AddEnteredCredentials(bare, {"alice", row.added});
    if (*row.elsewhere)
      SystemProxy::SetEnteredCredentials(proxyOf(socks.url("socks5")), {"alice", row.elsewhere});
    const ProxyCredentialPair fallback{"alice", row.fallback};

    SocksProxyPair pair(proxy);
    ASSERT_TRUE(pair.socks());
    SocksPairEasy easy;
    const CURLcode rc = transfer(pair, proxy, &easy, *row.fallback ? &fallback : nullptr);
    EXPECT_EQ(pair.pairPut(), row.put);
    const auto connections = seen(socks, 1);
    ASSERT_EQ(connections.size(), 1u);
    const bool served = std::string(row.sentPassword) == "p%41ss";
    EXPECT_EQ(connections[0].authenticated, row.put);
    EXPECT_EQ(connections[0].methods, (row.put ? std::vector<int>{0, 2} : std::vector<int>{0}));
    EXPECT_EQ(connections[0].password, row.sentPassword);
    EXPECT_EQ(connections[0].granted, served);
    EXPECT_EQ(rc == CURLE_OK, served) << curl_easy_strerror(rc);
    EXPECT_EQ(body_, served ? "through" : "");
    ProxyServer noted;
    EXPECT_EQ(pair.refused(easy.get(), rc), !served);
    EXPECT_EQ(SystemProxy::LastAskingProxy(&noted), !served);
    if (!served) {
      EXPECT_EQ(noted.url(), bare.url());
    }
  }
}

// What the user typed reaches the proxy exactly as typed, and what the
// setting holds decoded once: the library must not decode it again.
TEST_F(SocksProxyPairTest, PairsReachTheProxyAsTheUserWroteThem) {
  for (const bool typed : {true, false}) {
    for (const auto& row : typed ? zztestbed::TypedProxyCredentialRows()
                                 : zztestbed::SettingProxyCredentialRows()) {
      SCOPED_TRACE(std::string(typed ? "typed: " : "setting: ") + row.name);
      SocksProxyStandIn socks;
      SocksProxyStandIn::Options asks;
      asks.user = row.user;
      asks.password = row.password;
      ASSERT_TRUE(socks.start(asks));
      SystemProxy::ForgetEnteredCredentials();
      const ProxyServer proxy = proxyOf("socks5://" + (typed ? "" : row.userInfo + "@") +
                                        "127.0.0.1:" + std::to_string(socks.port()));
      if (typed) SystemProxy::SetEnteredCredentials(proxy, {row.user, row.password});
      SocksProxyPair pair(proxy);
      EXPECT_EQ(transfer(pair, proxy), CURLE_OK);
      EXPECT_EQ(body_, "through");
      const auto connections = seen(socks, 1);
      ASSERT_EQ(connections.size(), 1u);
      EXPECT_EQ(connections[0].user, row.user);
      EXPECT_EQ(connections[0].password, row.password);
    }
  }
}

// Only a SOCKS proxy's own refusal of the pair counts: a SOCKS5 proxy that
// asks for nothing gets nothing but the offer; one whose rules refuse the
// destination, a SOCKS4 proxy that refuses the user id (it answers that as
// any other refusal) and a proxy that is not SOCKS at all are no refusal of
// a pair and note nobody. A SOCKS4 proxy gets the user as its user id.
TEST_F(SocksProxyPairTest, OnlyTheSocksProxysRefusalOfThePairIsOne) {
  SocksProxyStandIn open, asking;
  ASSERT_TRUE(open.start());
  SocksProxyStandIn::Options asks;
  asks.user = "alice";
  asks.password = "pw";
  ASSERT_TRUE(asking.start(asks));
  const struct {
    const char* name;
    std::string setting;
    std::string url;  // "" the origin
    bool served;
  } rows[] = {
      {"a SOCKS5 proxy that asks for nothing", "socks5://alice:pw@127.0.0.1:" +
                                                   std::to_string(open.port()), "", true},
      {"a destination the rules refuse", "socks5://alice:pw@127.0.0.1:" +
                                             std::to_string(asking.port()),
       "http://10.255.255.1:9/x", false},
      {"SOCKS4, the right user id", "socks4://alice@127.0.0.1:" + std::to_string(asking.port()),
       "", true},
      {"SOCKS4a, another user id", "socks4a://bob@127.0.0.1:" + std::to_string(asking.port()),
       "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SystemProxy::ForgetEnteredCredentials();
    const ProxyServer proxy = proxyOf(row.setting);
    SocksProxyPair pair(proxy);
    SocksPairEasy easy;
    const CURLcode rc = transfer(pair, proxy, &easy, nullptr, row.url);
    EXPECT_TRUE(pair.pairPut());
    EXPECT_EQ(rc == CURLE_OK, row.served) << curl_easy_strerror(rc);
    EXPECT_FALSE(pair.refused(easy.get(), rc));
    ProxyServer noted;
    EXPECT_FALSE(SystemProxy::LastAskingProxy(&noted)) << noted.url();
  }
  const auto fromOpen = open.connections();
  ASSERT_EQ(fromOpen.size(), 1u);
  EXPECT_EQ(fromOpen[0].methods, (std::vector<int>{0, 2}));
  EXPECT_FALSE(fromOpen[0].authenticated);
  const auto fromAsking = seen(asking, 3);
  ASSERT_EQ(fromAsking.size(), 3u);
  int grantedAlice = 0, refusedBob = 0;
  for (const auto& c : fromAsking) {
    if (c.version != 4) continue;
    grantedAlice += c.user == "alice" && c.granted;
    refusedBob += c.user == "bob" && !c.granted;
  }
  EXPECT_EQ(grantedAlice, 1);
  EXPECT_EQ(refusedBob, 1);

  // An http proxy is none of this: no pair before its 407, no refusal.
  const ProxyServer http = proxyOf("http://alice:pw@127.0.0.1:" + std::to_string(origin_.port()));
  SocksProxyPair notSocks(http);
  EXPECT_FALSE(notSocks.socks());
  SocksPairEasy easy(curl_easy_init());
  EXPECT_TRUE(notSocks.putOn(easy.get()));
  EXPECT_FALSE(notSocks.pairPut());
  EXPECT_FALSE(notSocks.refused(easy.get(), CURLE_PROXY));
  EXPECT_FALSE(notSocks.mayGoAgain());
  // Nor is a direct request.
  SocksProxyPair direct{ProxyServer()};
  EXPECT_FALSE(direct.socks());
  EXPECT_TRUE(direct.putOn(easy.get()));
  EXPECT_FALSE(direct.pairPut());
}

// A request that went without a pair and was refused may go once more when
// a pair is held for the proxy by then: one handed over by another process
// after the first requests is waited for, as a 407 waits for it. One that
// went with a pair, or finds none held, or went again already, does not.
TEST_F(SocksProxyPairTest, ARequestRefusedForWantOfAPairGoesAgainOnceWithOneHandedOver) {
  SocksProxyStandIn socks;
  SocksProxyStandIn::Options asks;
  asks.user = "alice";
  asks.password = "pw";
  ASSERT_TRUE(socks.start(asks));
  const ProxyServer proxy = proxyOf(socks.url("socks5h"));

  // Handed over while the refused request waits for it.
  SystemProxy::ExpectEnteredCredentials({proxy}, std::chrono::seconds(60));
  SocksProxyPair pair(proxy);
  SocksPairEasy easy;
  CURLcode rc = transfer(pair, proxy, &easy);
  ASSERT_TRUE(pair.refused(easy.get(), rc));
  std::future<bool> again = std::async(std::launch::async, [&pair] { return pair.mayGoAgain(); });
  EXPECT_EQ(again.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "it waits for the pair handed over";
  SystemProxy::SetEnteredCredentials(proxy, {"alice", "pw"});
  ASSERT_TRUE(again.get());
  EXPECT_EQ(transfer(pair, proxy), CURLE_OK);
  EXPECT_TRUE(pair.pairPut());
  EXPECT_EQ(body_, "through");
  EXPECT_FALSE(pair.mayGoAgain()) << "once per request";

  // Refused with a pair: no second go.
  SystemProxy::SetEnteredCredentials(proxy, {"alice", "wrong"});
  SocksProxyPair withWrong(proxy);
  rc = transfer(withWrong, proxy, &easy);
  ASSERT_TRUE(withWrong.refused(easy.get(), rc));
  EXPECT_FALSE(withWrong.mayGoAgain());

  // Nobody hands one over: no second go, and no wait past the other
  // process's word that it holds none.
  SystemProxy::ForgetEnteredCredentials();
  SystemProxy::ExpectEnteredCredentials({proxy}, std::chrono::seconds(60));
  SocksProxyPair without(proxy);
  rc = transfer(without, proxy, &easy);
  ASSERT_TRUE(without.refused(easy.get(), rc));
  SystemProxy::HandedOverNone(proxy);
  EXPECT_FALSE(without.mayGoAgain());
  EXPECT_EQ(seen(socks, 4).size(), 4u);
}

}  // namespace
