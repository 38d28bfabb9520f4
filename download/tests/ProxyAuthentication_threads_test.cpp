// Requests through the scripted forward proxy: the system proxy of the
// session, and the answer to 407 with the download's proxy credentials.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/Base64.h"
#include "download/HttpCommunicator.h"
#include "download/IProxyProvider.h"
#include "download/NtlmLock.h"
#include "download/tests/support/EngineLogCapture.h"
#include "download/tests/support/HttpRig.h"
#include "testbed/PrivateNetworkChild.h"
#include "testbed/Eventually.h"
#include "testbed/ProxyCredentialRows.h"
#include "testbed/SocksProxyStandIn.h"
#include "platform/tests/support/GnomeProxySettings.h"

namespace zevado {
namespace {

using testing::EngineLogCapture;
using testing::generatedBody;
using testing::HttpRig;
using testing::readAll;
using zztestbed::ScriptedHttpServer;

const char* const kOrigin =
    R"({"routes": [{"path": "/f.bin", "responses": [{"body_size": 3000, "ranges": true}]}]})";

// Whether another thread finds the NTLM lock taken (the holder may take it again).
bool ntlmLockHeldElsewhere() {
  bool held = false;
  std::thread probe([&] {
    if (ntlmLock().tryLock())
      ntlmLock().unlock();
    else
      held = true;
  });
  probe.join();
  return held;
}

class ProxyAuthenticationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(origin_.start(kOrigin)) << origin_.error();
    setNtlmLockTakenHook([this] {
      ++lockTaken_;
      if (ntlmLockHeldElsewhere()) ++lockHeldDuringStep_;
    });
  }
  void TearDown() override {
    setNtlmLockTakenHook(nullptr);
    zzplatform::SystemProxy::ForgetEnteredCredentials();
  }

  // The user gave this process a pair for the proxy on `port`.
  static void givePair(int port, const std::string& user) {
    zzplatform::SystemProxy::SetEnteredCredentials({"http", "127.0.0.1", port, "", ""}, {user, "pw"});
  }

  void startProxy(const std::string& script) {
    ScriptedHttpServer::Options options;
    options.proxy = true;
    ASSERT_TRUE(proxy_.start(script, options)) << proxy_.error();
  }

  // A rig for the origin's file whose session goes through the proxy.
  std::unique_ptr<HttpRig> rigThroughProxy(const std::string& proxyUser, bool https = false,
                                           bool fastRead = false) {
    std::string url = (https ? tlsOrigin_ : origin_).url("/f.bin");
    auto rig = std::make_unique<HttpRig>(url, [&](DLEInputStructure& input) {
      input.preference.proxyUserName = proxyUser;
      input.preference.proxyPassword = "pw";
      input.preference.SkyrushDownload = fastRead;
    });
    rig->proxies.setLocalProxy(proxy_.port());
    rig->session.recreateProxyManager();
    givePair(proxy_.port(), proxyUser);
    return rig;
  }

  // Ranged GET of bytes 0..999 through the rig's session.
  static int32_t fetch(HttpRig& rig, std::string& body, DownloadError* error = nullptr) {
    HttpCommunicator communicator;
    EXPECT_TRUE(communicator.init(&rig.session, &rig.settings));
    EXPECT_TRUE(communicator.initHttpDownload(0, 999));
    int32_t status = readAll(communicator, body);
    if (error) *error = communicator.getLastError();
    return status;
  }

  ScriptedHttpServer origin_;
  ScriptedHttpServer tlsOrigin_;
  ScriptedHttpServer proxy_;
  std::atomic<int> lockTaken_{0};
  std::atomic<int> lockHeldDuringStep_{0};
};

TEST_F(ProxyAuthenticationTest, BasicProxyGetsTheUserWithoutTheDomain) {
  startProxy(R"({"auth": "basic", "user": "alice", "password": "pw"})");
  auto rig = rigThroughProxy("CORP\\alice");
  std::string body;
  EXPECT_EQ(fetch(*rig, body), kReadEnded);
  EXPECT_EQ(body, generatedBody(1000));
  auto log = proxy_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["proxy_authorization"].asString(), "");  // first without credentials
  EXPECT_FALSE(log[0]["authorized"].asBool());
  EXPECT_EQ(log[1]["proxy_authorization"].asString(), "Basic");
  EXPECT_TRUE(log[1]["authorized"].asBool());  // "alice:pw" exactly
  EXPECT_EQ(log[1]["target"].asString(), origin_.url("/f.bin"));
  EXPECT_EQ(lockTaken_.load(), 0);
}

// Given no credentials, the download answers the proxy's 407 with those
// written into the proxy's own setting (the user gave the process none).
TEST_F(ProxyAuthenticationTest, TheProxysOwnCredentialsAnswerWhenGivenNone) {
  startProxy(R"({"auth": "basic", "user": "alice", "password": "p@ss"})");
  auto rig = rigThroughProxy("");
  zzplatform::SystemProxySettings settings;
  ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyValue(
      "http://alice:p%40ss@127.0.0.1:" + std::to_string(proxy_.port()), &settings.http));
  settings.https = settings.http;
  rig->proxies.set(settings);
  rig->session.recreateProxyManager();
  std::string body;
  EXPECT_EQ(fetch(*rig, body), kReadEnded);
  EXPECT_EQ(body, generatedBody(1000));
  auto log = proxy_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["proxy_authorization"].asString(), "");
  EXPECT_EQ(log[1]["proxy_authorization"].asString(), "Basic");
  EXPECT_TRUE(log[1]["authorized"].asBool());
}

// What the user wrote reaches the proxy: typed for this proxy, exactly as
// given; in the setting, decoded once (the library must not decode it again).
TEST_F(ProxyAuthenticationTest, PasswordsReachTheProxyAsTheUserWroteThem) {
  startProxy(R"({"auth": "always"})");
  const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy_.port());
  for (const bool typed : {true, false}) {
    for (const auto& row : typed ? zztestbed::TypedProxyCredentialRows()
                                 : zztestbed::SettingProxyCredentialRows()) {
      SCOPED_TRACE(std::string(typed ? "typed: " : "setting: ") + row.name);
      // Basic carries no account domain: the download leaves it off.
      ASSERT_TRUE(proxy_.setScript(
          zztestbed::BasicProxyScript(zztestbed::UserWithoutDomain(row.user), row.password)));
      HttpRig rig(origin_.url("/f.bin"), [](DLEInputStructure&) {});
      // Typed: the pair the user gave for this proxy.
      zzplatform::SystemProxy::ForgetEnteredCredentials();
      if (typed) {
        zzplatform::SystemProxy::SetEnteredCredentials({"http", "127.0.0.1", proxy_.port(), "", ""},
                                                       {row.user, row.password});
      }
      zzplatform::SystemProxySettings settings;
      ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyValue(
          "http://" + (typed ? "" : row.userInfo + "@") + proxyAddress, &settings.http));
      settings.https = settings.http;
      rig.proxies.set(settings);
      rig.session.recreateProxyManager();
      std::string body;
      EXPECT_EQ(fetch(rig, body), kReadEnded);
      EXPECT_EQ(body, generatedBody(1000));
      ASSERT_FALSE(proxy_.requests().empty());
      EXPECT_TRUE(proxy_.requests().back()["authorized"].asBool());
    }
  }
}

// The preference's pair names no proxy, and a pair given for another proxy
// is not this one's: the proxy's 407 gets no credentials from either.
TEST_F(ProxyAuthenticationTest, APairOfAnotherProxyOrNoneIsNotSent) {
  startProxy(R"({"auth": "basic", "user": "alice", "password": "pw"})");
  auto rig = rigThroughProxy("alice");
  zzplatform::SystemProxy::ForgetEnteredCredentials();
  givePair(proxy_.port() + 1, "alice");
  std::string body;
  DownloadError error;
  EXPECT_EQ(fetch(*rig, body, &error), kReadFailed);
  for (const Json::Value& r : proxy_.requests()) EXPECT_FALSE(r["authorized"].asBool());
  EXPECT_EQ(error.type, ERROR_HTTP_PROXY_AUTHENTICATION);
}

// Through the session's own proxy rule (the desktop's), GNOME's stored pair
// answers its http proxy's 407 for https:// downloads as for http:// ones; an
// https proxy on another port never gets it.
TEST_F(ProxyAuthenticationTest, GnomesStoredPairAnswersItsProxyForEveryAddress) {
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(tlsOrigin_.start(kOrigin, tls)) << tlsOrigin_.error();
  const char* const password = "p@ss:w0rd \xc3\xa9";
  Json::Value script;
  script["auth"] = "basic";
  script["user"] = "alice";
  script["password"] = password;
  startProxy(Json::FastWriter().write(script));
  ScriptedHttpServer other;
  ScriptedHttpServer::Options options;
  options.proxy = true;
  script["user"] = "bob";
  ASSERT_TRUE(other.start(Json::FastWriter().write(script), options)) << other.error();
  const struct {
    const char* name;
    bool https;
    bool httpsProxyElsewhere;
  } cases[] = {
      {"http:// address", false, false},
      {"https:// address", true, false},
      {"https:// address, another https proxy", true, true},
  };
  for (const auto& c : cases) {
    zztest::GnomeDesktopStandIn gnome("127.0.0.1", proxy_.port(), "alice", password,
                                      c.httpsProxyElsewhere ? other.port() : 0);
    ASSERT_NE(gnome.settings(), nullptr) << "GNOME's proxy schema is not installed";
    const ScriptedHttpServer& asked = c.httpsProxyElsewhere ? other : proxy_;
    const size_t before = asked.requests().size();
    auto rig = std::make_unique<HttpRig>((c.https ? tlsOrigin_ : origin_).url("/f.bin"));
    rig->session.setProxyProvider(systemProxyProvider());
    rig->session.recreateProxyManager();
    std::string body;
    const int32_t status = fetch(*rig, body);
    auto log = asked.requests();
    ASSERT_GE(log.size(), before + 1) << c.name;
    EXPECT_EQ(log[before]["proxy_authorization"].asString(), "") << c.name;
    if (c.httpsProxyElsewhere) {
      EXPECT_NE(status, kReadEnded) << c.name;
      continue;
    }
    EXPECT_EQ(status, kReadEnded) << c.name;
    EXPECT_EQ(body, generatedBody(1000)) << c.name;
    ASSERT_GE(log.size(), before + 2) << c.name;
    EXPECT_EQ(log[before + 1]["proxy_authorization"].asString(), "Basic") << c.name;
    EXPECT_TRUE(log[before + 1]["authorized"].asBool()) << c.name;
  }
  // The other proxy got the empty answer at most, never alice's pair.
  std::string alicesPair;
  const std::string pair = std::string("alice:") + password;
  zevozo::utilEncodeDataInBase64(reinterpret_cast<const unsigned char*>(pair.data()),
                                 static_cast<int32_t>(pair.size()), alicesPair);
  ASSERT_FALSE(other.requests().empty());
  for (const auto& r : other.requests()) {
    EXPECT_FALSE(r["authorized"].asBool());
    for (const auto& line : r["raw_headers"]) EXPECT_EQ(line.asString().find(alicesPair), std::string::npos);
  }
}

TEST_F(ProxyAuthenticationTest, NtlmProxyGetsTheDomainUnderTheLock) {
  struct Case {
    std::string user;
    std::string domain;
    std::string name;
  };
  const Case cases[] = {{"CORP\\alice", "CORP", "alice"},
                        {"alice", "", "alice"},
                        {"CORP\\dept\\bob", "CORP", "dept\\bob"}};
  startProxy(R"({"auth": "ntlm"})");
  for (const auto& c : cases) {
    EngineLogCapture capture;
    lockTaken_ = 0;
    lockHeldDuringStep_ = 0;
    size_t before = proxy_.requests().size();
    auto rig = rigThroughProxy(c.user);
    std::string body;
    EXPECT_EQ(fetch(*rig, body), kReadEnded) << c.user;
    EXPECT_EQ(body, generatedBody(1000));
    EXPECT_EQ(lockTaken_.load(), 1) << c.user;
    EXPECT_EQ(lockHeldDuringStep_.load(), 1) << c.user;
    EXPECT_FALSE(ntlmLockHeldElsewhere()) << c.user << ": given back when the read returned";
    EXPECT_TRUE(
        capture.contains("Inside checkAuthFailAndRetry: NTLM detected, acquired critical section"));
    EXPECT_TRUE(capture.contains("Inside checkAuthFailAndRetry: Releasing NTLM critical section"));

    auto log = proxy_.requests();
    ASSERT_GT(log.size(), before);
    const Json::Value& last = log.back();
    EXPECT_TRUE(last["authorized"].asBool()) << c.user;
    EXPECT_EQ(last["ntlm"]["domain"].asString(), c.domain) << c.user;
    EXPECT_EQ(last["ntlm"]["user"].asString(), c.name) << c.user;
    EXPECT_EQ(log[before]["proxy_authorization"].asString(), "") << c.user;
  }
}

TEST_F(ProxyAuthenticationTest, ProxyThatKeepsRefusingEndsInTypeEleven) {
  // Basic: one request per credential step. NTLM: the library's handshake
  // rounds come on top, still bounded by the two steps.
  struct Case {
    std::string script;
    size_t minRequests;
    size_t maxRequests;
  };
  const Case cases[] = {{R"({"answers": ["challenge"]})", 3, 3}, {R"({"auth": "always"})", 3, 5}};
  for (const auto& c : cases) {
    proxy_.stop();
    startProxy(c.script);
    auto rig = rigThroughProxy("CORP\\alice");
    std::string body;
    DownloadError error;
    EXPECT_EQ(fetch(*rig, body, &error), kReadFailed) << c.script;
    EXPECT_EQ(body, "");
    EXPECT_EQ(error.type, ERROR_HTTP_PROXY_AUTHENTICATION) << c.script;
    EXPECT_EQ(error.code, 407);
    EXPECT_GE(proxy_.requests().size(), c.minRequests) << c.script;
    EXPECT_LE(proxy_.requests().size(), c.maxRequests) << c.script;
  }
  auto rig = rigThroughProxy("CORP\\alice");

  HttpCommunicator communicator;
  ASSERT_TRUE(communicator.init(&rig->session, &rig->settings));
  uint64_t size = 0;
  EXPECT_FALSE(communicator.getRemoteFileSize(size));
  EXPECT_EQ(communicator.getLastError().type, ERROR_HTTP_PROXY_AUTHENTICATION);
  EXPECT_FALSE(ntlmLockHeldElsewhere());
}

// A proxy on its scheme's default port is one proxy whether its setting
// writes the port or not: the pair written into the setting, or given for
// the proxy written either way, answers it, for http:// and https://
// addresses. It runs in a network of its own, where nothing else holds
// port 80.
TEST_F(ProxyAuthenticationTest, AProxyOnTheDefaultPortIsAnsweredWrittenEitherWay) {
  if (!zztestbed::InPrivateNetworkOrRunThere()) return;
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(tlsOrigin_.start(kOrigin, tls)) << tlsOrigin_.error();
  ScriptedHttpServer::Options options;
  options.proxy = true;
  options.port = 80;
  const struct {
    const char* setting;
    const char* givenFor;  // the proxy the user gave the pair for, "" none
  } rows[] = {
      {"http://alice:pw@127.0.0.1:80", ""},
      {"http://alice:pw@127.0.0.1", ""},
      {"http://127.0.0.1:80", "http://127.0.0.1"},
      {"http://127.0.0.1", "http://127.0.0.1:80"},
      {"127.0.0.1", "http://127.0.0.1:80"},
  };
  for (const auto& row : rows) {
    for (const bool https : {false, true}) {
      SCOPED_TRACE(std::string(row.setting) + " / " + row.givenFor + (https ? ", https://" : ""));
      // A proxy of its own for each row: a connection the engine keeps
      // (a tunnel opened with the pair) must not stand in for the answer.
      proxy_.stop();
      ASSERT_TRUE(proxy_.start(R"({"auth": "basic", "user": "alice", "password": "pw"})", options))
          << proxy_.error();
      zzplatform::SystemProxy::ForgetEnteredCredentials();
      zzplatform::SystemProxySettings settings;
      ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyValue(row.setting, &settings.http));
      settings.https = settings.http;
      if (*row.givenFor) {
        zzplatform::ProxyServer given;
        ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyValue(row.givenFor, &given));
        zzplatform::SystemProxy::SetEnteredCredentials(given, {"alice", "pw"});
      }
      auto rig = std::make_unique<HttpRig>((https ? tlsOrigin_ : origin_).url("/f.bin"));
      rig->proxies.set(settings);
      rig->session.recreateProxyManager();
      std::string body;
      EXPECT_EQ(fetch(*rig, body), kReadEnded);
      EXPECT_EQ(body, generatedBody(1000));
      const auto log = proxy_.requests();
      ASSERT_EQ(log.size(), 2u);
      EXPECT_EQ(log[0]["method"].asString(), https ? "CONNECT" : "GET");
      EXPECT_FALSE(log[0]["authorized"].asBool());
      EXPECT_TRUE(log[1]["authorized"].asBool());
    }
  }
}

// A proxy that keeps asking, whatever the answer (Digest saying stale=true to
// each, which libcurl would answer again inside one transfer for ever; Basic
// naming a new realm each time), is refused as one that turns the pair down:
// at most the first request and two answers, then type 11, for plain http
// and for the tunnel alike.
TEST_F(ProxyAuthenticationTest, AProxyThatKeepsAskingIsARefusal) {
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(tlsOrigin_.start(kOrigin, tls)) << tlsOrigin_.error();
  startProxy(R"({"auth": "none"})");
  for (const char* mode : {"digest_stale", "basic_new_realm"}) {
    for (const bool https : {false, true}) {
      SCOPED_TRACE(std::string(mode) + (https ? ", https://" : ", http://"));
      ASSERT_TRUE(proxy_.setScript(std::string(R"({"auth": ")") + mode + R"("})"));
      const size_t before = proxy_.requests().size();
      auto rig = rigThroughProxy("alice", https);
      std::string body;
      DownloadError error;
      EXPECT_EQ(fetch(*rig, body, &error), kReadFailed);
      EXPECT_EQ(body, "");
      EXPECT_EQ(error.type, ERROR_HTTP_PROXY_AUTHENTICATION);
      EXPECT_EQ(error.code, 407);
      const auto log = proxy_.requests();
      ASSERT_EQ(log.size(), before + 3);
      size_t answered = 0;
      for (size_t i = before; i < log.size(); ++i) {
        EXPECT_EQ(log[i]["method"].asString(), https ? "CONNECT" : "GET");
        answered += !log[i]["proxy_authorization"].asString().empty();
      }
      EXPECT_EQ(answered, 2u);
    }
  }
  EXPECT_TRUE(origin_.requests().empty());
  EXPECT_TRUE(tlsOrigin_.requests().empty());
}

TEST_F(ProxyAuthenticationTest, ChallengeWithoutAUsableSchemeIsFinal) {
  startProxy(R"({"answers": ["bare"]})");
  auto rig = rigThroughProxy("alice");
  std::string body;
  DownloadError error;
  EXPECT_EQ(fetch(*rig, body, &error), kReadFailed);
  EXPECT_EQ(error.type, ERROR_HTTP_INTERNAL);
  EXPECT_EQ(error.code, 407);
  EXPECT_EQ(proxy_.requests().size(), 1u);
}

TEST_F(ProxyAuthenticationTest, OneChallengeThenThrough) {
  startProxy(R"({"answers": ["challenge", "forward"]})");
  auto rig = rigThroughProxy("");  // no user name: the step still runs, and the proxy lets it by
  std::string body;
  EXPECT_EQ(fetch(*rig, body), kReadEnded);
  EXPECT_EQ(body, generatedBody(1000));
  EXPECT_EQ(proxy_.requests().size(), 2u);
}

TEST_F(ProxyAuthenticationTest, HttpsThroughAnAuthenticatingProxyLeavesFastRead) {
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(tlsOrigin_.start(kOrigin, tls)) << tlsOrigin_.error();
  startProxy(R"({"auth": "basic", "user": "alice", "password": "pw"})");
  EngineLogCapture capture;
  auto rig = rigThroughProxy("alice", true, true);
  ASSERT_TRUE(rig->settings.fastReadEnabled());
  std::string body;
  EXPECT_EQ(fetch(*rig, body), kReadEnded);
  EXPECT_EQ(body, generatedBody(1000));
  EXPECT_FALSE(rig->settings.fastReadEnabled());
  EXPECT_TRUE(capture.contains(
      "Switching SkyrushDownload to Off as we are downloading over HTTPS and proxy is available"));
  auto log = proxy_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["method"].asString(), "CONNECT");
  EXPECT_EQ(log[1]["method"].asString(), "CONNECT");
  EXPECT_TRUE(log[1]["authorized"].asBool());

  // Plain http keeps fast read.
  auto plain = rigThroughProxy("alice", false, true);
  body.clear();
  EXPECT_EQ(fetch(*plain, body), kReadEnded);
  EXPECT_TRUE(plain->settings.fastReadEnabled());
}

TEST_F(ProxyAuthenticationTest, ARefusedTunnelIsNamedOnTheErrorLine) {
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(tlsOrigin_.start(kOrigin, tls)) << tlsOrigin_.error();
  startProxy(R"({"answers": ["refuse"]})");
  EngineLogCapture capture;
  auto rig = rigThroughProxy("", true);
  std::string body;
  DownloadError error;
  EXPECT_EQ(fetch(*rig, body, &error), kReadFailed);
  // The mapping stays that of a dropped connection (and so do its retries).
  EXPECT_EQ(error.type, ERROR_HTTP_CONNECTION_ERR);
  EXPECT_EQ(error.code, -4);
  ASSERT_EQ(proxy_.requests().size(), 1u);
  const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_.port());
  EXPECT_EQ(capture.count("Http connection dropped (-4 ISSUE encountered) [proxy " + proxy +
                          ", CONNECT answer 403: "),
            1)
      << ::testing::PrintToString(capture.messages());
}

TEST_F(ProxyAuthenticationTest, NewProxySettingsAfterTheManagerIsRecreated) {
  startProxy(R"({"auth": "none"})");
  HttpRig rig(origin_.url("/f.bin"));
  std::string body;
  EXPECT_EQ(fetch(rig, body), kReadEnded);
  EXPECT_EQ(proxy_.requests().size(), 0u);  // direct

  rig.proxies.setLocalProxy(proxy_.port());
  body.clear();
  EXPECT_EQ(fetch(rig, body), kReadEnded);
  EXPECT_EQ(proxy_.requests().size(), 0u) << "the manager keeps its snapshot until recreated";

  rig.session.recreateProxyManager();
  body.clear();
  EXPECT_EQ(fetch(rig, body), kReadEnded);
  EXPECT_EQ(body, generatedBody(1000));
  ASSERT_EQ(proxy_.requests().size(), 1u);
  EXPECT_EQ(proxy_.requests()[0]["target"].asString(), origin_.url("/f.bin"));

  // Exceptions go direct.
  zzplatform::SystemProxySettings settings = rig.proxies.currentSettings();
  settings.noProxy = "127.0.0.1";
  rig.proxies.set(settings);
  rig.session.recreateProxyManager();
  body.clear();
  EXPECT_EQ(fetch(rig, body), kReadEnded);
  EXPECT_EQ(proxy_.requests().size(), 1u);
  EXPECT_EQ(origin_.requests().size(), 4u);
}

// A SOCKS5 proxy that asks for a user name and password (the testbed's
// stand-in): the pair held for it (in its setting, or typed at the dialog for
// it) goes before the first transfer, since the proxy asks in its handshake
// and never with a 407, exactly as given; without one, or with one it
// refuses, the request ends as a proxy's last 407 does (type 11, 407), and
// the proxy is noted as the one that asked. For socks5 and socks5h, to
// http:// and https:// addresses.
class SocksProxyAuthenticationTest : public ProxyAuthenticationTest {
 protected:
  // A rig whose session goes through `setting` for both schemes.
  std::unique_ptr<HttpRig> rigThroughSocks(const std::string& setting, bool https) {
    zzplatform::SystemProxySettings settings;
    EXPECT_TRUE(zzplatform::SystemProxy::ParseProxyValue(setting, &settings.http)) << setting;
    settings.https = settings.http;
    auto rig = std::make_unique<HttpRig>((https ? tlsOrigin_ : origin_).url("/f.bin"));
    rig->proxies.set(settings);
    rig->session.recreateProxyManager();
    return rig;
  }
  static std::vector<zztestbed::SocksProxyStandIn::Connection> seen(
      const zztestbed::SocksProxyStandIn& socks, size_t count) {
    EXPECT_TRUE(zztestbed::eventually([&] { return socks.connections().size() >= count; }));
    return socks.connections();
  }
};

TEST_F(SocksProxyAuthenticationTest, AnAskingSocks5ProxyGetsThePairBeforeTheFirstTransfer) {
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(tlsOrigin_.start(kOrigin, tls)) << tlsOrigin_.error();
  const struct {
    const char* name;
    const char* userInfo;  // written into the setting
    const char* typed;     // typed at the dialog for this proxy, "" none
    bool served;
    const char* sentPassword;  // "" none sent
  } rows[] = {
      {"in the setting", "alice:p%2541ss@", "", true, "p%41ss"},
      {"typed at the dialog", "", "p%41ss", true, "p%41ss"},
      {"typed, before the setting's", "alice:wrong@", "p%41ss", true, "p%41ss"},
      {"none", "", "", false, ""},
      {"wrong in the setting", "alice:wrong@", "", false, "wrong"},
      {"wrong typed", "", "wrong", false, "wrong"},
  };
  for (const char* scheme : {"socks5", "socks5h"}) {
    for (const bool https : {false, true}) {
      for (const auto& row : rows) {
        SCOPED_TRACE(std::string(scheme) + (https ? " https: " : " http: ") + row.name);
        zztestbed::SocksProxyStandIn socks;
        zztestbed::SocksProxyStandIn::Options asks;
        asks.user = "alice";
        asks.password = "p%41ss";
        ASSERT_TRUE(socks.start(asks));
        zzplatform::SystemProxy::ForgetEnteredCredentials();
        zzplatform::ProxyServer proxy;
        ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyIdentity(socks.url(scheme), &proxy));
        if (*row.typed) zzplatform::SystemProxy::SetEnteredCredentials(proxy, {"alice", row.typed});
        auto rig = rigThroughSocks(std::string(scheme) + "://" + row.userInfo + "127.0.0.1:" +
                                       std::to_string(socks.port()),
                                   https);
        std::string body;
        DownloadError error;
        EXPECT_EQ(fetch(*rig, body, &error), row.served ? kReadEnded : kReadFailed);
        EXPECT_EQ(body, row.served ? generatedBody(1000) : "");
        if (!row.served) {
          EXPECT_EQ(error.type, ERROR_HTTP_PROXY_AUTHENTICATION);
          EXPECT_EQ(error.code, 407);
        }
        const auto connections = seen(socks, 1);
        ASSERT_EQ(connections.size(), 1u) << "one handshake, no second go";
        EXPECT_EQ(connections[0].authenticated, *row.sentPassword != '\0');
        EXPECT_EQ(connections[0].password, row.sentPassword);
        zzplatform::ProxyServer noted;
        EXPECT_EQ(zzplatform::SystemProxy::LastAskingProxy(&noted), !row.served);
        if (!row.served) {
          EXPECT_EQ(noted.url(), proxy.url());
        }
      }
    }
  }
}

// What the user typed reaches the proxy exactly as typed.
TEST_F(SocksProxyAuthenticationTest, ATypedPairReachesTheSocksProxyExactlyAsTyped) {
  for (const auto& row : zztestbed::TypedProxyCredentialRows()) {
    SCOPED_TRACE(row.name);
    zztestbed::SocksProxyStandIn socks;
    zztestbed::SocksProxyStandIn::Options asks;
    asks.user = row.user;
    asks.password = row.password;
    ASSERT_TRUE(socks.start(asks));
    zzplatform::SystemProxy::ForgetEnteredCredentials();
    zzplatform::ProxyServer proxy;
    ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyIdentity(socks.url("socks5h"), &proxy));
    zzplatform::SystemProxy::SetEnteredCredentials(proxy, {row.user, row.password});
    auto rig = rigThroughSocks(socks.url("socks5h"), false);
    std::string body;
    EXPECT_EQ(fetch(*rig, body), kReadEnded);
    EXPECT_EQ(body, generatedBody(1000));
    const auto connections = seen(socks, 1);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].user, row.user);
    EXPECT_EQ(connections[0].password, row.password);
  }
}

// The elevated child's download may meet the proxy before its parent has
// handed over the pair: the refusal waits for that pair, as a 407 does, and
// the request goes once more with it.
TEST_F(SocksProxyAuthenticationTest, ARequestRefusedBeforeThePairIsHandedOverGoesAgainWithIt) {
  zztestbed::SocksProxyStandIn socks;
  zztestbed::SocksProxyStandIn::Options asks;
  asks.user = "alice";
  asks.password = "pw";
  ASSERT_TRUE(socks.start(asks));
  zzplatform::ProxyServer proxy;
  ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyIdentity(socks.url("socks5h"), &proxy));
  zzplatform::SystemProxy::ExpectEnteredCredentials({proxy}, std::chrono::seconds(60));
  auto rig = rigThroughSocks(socks.url("socks5h"), false);
  std::string body;
  std::future<int32_t> status =
      std::async(std::launch::async, [&] { return fetch(*rig, body); });
  ASSERT_EQ(seen(socks, 1).size(), 1u);
  zzplatform::SystemProxy::SetEnteredCredentials(proxy, {"alice", "pw"});
  EXPECT_EQ(status.get(), kReadEnded);
  EXPECT_EQ(body, generatedBody(1000));
  const auto connections = seen(socks, 2);
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_FALSE(connections[0].authenticated);
  EXPECT_TRUE(connections[1].authenticated);
  EXPECT_TRUE(connections[1].granted);
}

}  // namespace
}  // namespace zevado
