// The views' proxy relay against the scripted proxy and origin: a proxy's
// 407 is answered with that proxy's own pair only after the 407, the tunnel
// carries the page's bytes untouched, exempt hosts are reached directly,
// another account's process gets nothing, and every way a connection can end
// leaves no thread and no socket behind.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/SystemProxy.h"
#include "testbed/Eventually.h"
#include "testbed/ProxyCredentialRows.h"
#include "testbed/ScriptedHttpServer.h"
#include "ui/ViewProxyRelay.h"
#include "ui/tests/support/RelayTestClient.h"

namespace view_proxy_relay_test {
namespace {

using zztestbed::ScriptedHttpServer;
using zzplatform::SystemProxy;
using zzui::ViewProxyRelay;
namespace relay_client = zzui::testing::relay_client;
using zzui::testing::relay_client::anyCarries;
using zzui::testing::relay_client::connectTo;
using zzui::testing::relay_client::countEntries;
using zzui::testing::relay_client::receive;
using zzui::testing::relay_client::sendText;

constexpr const char* kOrigin =
    R"({"routes": [{"path": "/page", "responses": [{"body": "hello from the origin"}]}]})";

class ViewProxyRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(origin_.start(kOrigin)) << origin_.error();
    // A relay started and stopped once first: what the process starts once
    // for its first threads (a sanitizer's own thread) is not the relay's.
    {
      ViewProxyRelay warmUp;
      ASSERT_TRUE(warmUp.start());
    }
    fdsBefore_ = countEntries("/proc/self/fd");
    tasksBefore_ = countEntries("/proc/self/task");
  }
  void TearDown() override {
    relay_.stop();
    SystemProxy::ForgetEnteredCredentials();
    SystemProxy::ClearFixedSettingsForTesting();
  }

  // Every request goes to `proxy` (http and https), except the no-proxy list's.
  static void useProxy(const ScriptedHttpServer& proxy, const std::string& noProxy = "") {
    zzplatform::SystemProxySettings fixed;
    fixed.http = {"http", "127.0.0.1", proxy.port(), "", ""};
    fixed.https = fixed.http;
    fixed.noProxy = noProxy;
    SystemProxy::UseFixedSettings(fixed);
  }
  static void givePair(const ScriptedHttpServer& proxy, const std::string& user,
                       const std::string& password) {
    SystemProxy::SetEnteredCredentials({"http", "127.0.0.1", proxy.port(), "", ""},
                                       {user, password});
  }
  std::string startProxy(const std::string& script) {
    ScriptedHttpServer::Options options;
    options.proxy = true;
    if (!proxy_.start(script, options)) return proxy_.error();
    return "";
  }
  // The page through a tunnel the relay opens to `host`:<origin's port>;
  // the relay's answer to the CONNECT, then the page's.
  std::string throughTunnel(const std::string& host, std::string* connectAnswer) {
    return relay_client::throughTunnel(relay_.port(), host + ":" + std::to_string(origin_.port()),
                                       connectAnswer);
  }
  // Nothing of the relay is left: no connection, thread or descriptor.
  void expectNothingLeft() {
    EXPECT_TRUE(zztestbed::eventually([&] { return relay_.connectionCount() == 0; }));
    relay_.stop();
    EXPECT_TRUE(zztestbed::eventually([&] { return countEntries("/proc/self/fd") == fdsBefore_; }))
        << countEntries("/proc/self/fd") << " descriptors, " << fdsBefore_ << " before";
    EXPECT_TRUE(
        zztestbed::eventually([&] { return countEntries("/proc/self/task") == tasksBefore_; }))
        << countEntries("/proc/self/task") << " threads, " << tasksBefore_ << " before";
  }

  ScriptedHttpServer origin_, proxy_;
  ViewProxyRelay relay_;
  size_t fdsBefore_ = 0, tasksBefore_ = 0;
};

// Basic and Digest, with a password that holds "%41", which a pair decoded
// once too often would send as "A".
struct AskingProxyRow {
  const char* mode;
  const char* user;
  const char* password;
};
class ViewProxyRelayAskingProxyTest : public ViewProxyRelayTest,
                                      public ::testing::WithParamInterface<AskingProxyRow> {};

TEST_P(ViewProxyRelayAskingProxyTest, ATunnelGetsThePairOnlyAfterThe407AndCarriesNone) {
  const AskingProxyRow row = GetParam();
  ASSERT_EQ(startProxy(zztestbed::ProxyScript(row.mode, row.user, row.password)), "");
  useProxy(proxy_);
  givePair(proxy_, row.user, row.password);
  ASSERT_TRUE(relay_.start());
  std::string connectAnswer;
  const std::string page = throughTunnel("127.0.0.1", &connectAnswer);
  EXPECT_EQ(connectAnswer.compare(0, 12, "HTTP/1.1 200"), 0) << connectAnswer;
  EXPECT_NE(page.find("hello from the origin"), std::string::npos) << page;

  // Asked once, answered once: a Digest answer goes on the handle that met
  // the challenge, not bare again on a new one.
  const auto requests = proxy_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests.front()["proxy_authorization"].asString(), "") << "sent before the 407";
  EXPECT_TRUE(requests.back()["authorized"].asBool());
  for (const auto& r : requests) {
    EXPECT_EQ(r["method"].asString(), "CONNECT");
    for (const auto& h : r["headers"]) {
      // The engine's own field never goes on.
      EXPECT_NE(h[1].asString(), "Basic ZW5naW5lOm93bg==");
    }
  }
  EXPECT_FALSE(anyCarries(origin_, "Proxy-Authorization"));
  expectNothingLeft();
}

TEST_P(ViewProxyRelayAskingProxyTest, AnHttpRequestIsForwardedAndItsBodyGoesAgainAfterThe407) {
  const AskingProxyRow row = GetParam();
  ASSERT_EQ(startProxy(zztestbed::ProxyScript(row.mode, row.user, row.password)), "");
  useProxy(proxy_);
  givePair(proxy_, row.user, row.password);
  ASSERT_TRUE(relay_.start());
  const int fd = connectTo(relay_.port());
  ASSERT_GE(fd, 0);
  const std::string address = "127.0.0.1:" + std::to_string(origin_.port());
  sendText(fd, "POST http://" + address + "/page?q=1 HTTP/1.1\r\nHost: " + address +
                   "\r\nProxy-Connection: keep-alive\r\nProxy-Authorization: Basic "
                   "ZW5naW5lOm93bg==\r\nContent-Length: 9\r\n\r\nform=data");
  const std::string answer = receive(fd);
  ::close(fd);
  EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 200"), 0) << answer;
  EXPECT_NE(answer.find("hello from the origin"), std::string::npos) << answer;

  const auto requests = proxy_.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.front()["proxy_authorization"].asString(), "") << "sent before the 407";
  EXPECT_TRUE(requests.back()["authorized"].asBool());
  for (const auto& r : requests) {
    for (const auto& h : r["headers"]) {
      EXPECT_NE(h[1].asString(), "Basic ZW5naW5lOm93bg==");
      EXPECT_STRCASENE(h[0].asCString(), "Proxy-Connection");
    }
  }
  const auto reached = origin_.requests();
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(reached[0]["body"].asString(), "form=data");
  EXPECT_FALSE(anyCarries(origin_, "Proxy-Authorization"));
  expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Schemes, ViewProxyRelayAskingProxyTest,
                         ::testing::Values(AskingProxyRow{"basic", "alice", "p%41ss"},
                                           AskingProxyRow{"digest", "alice", "p%41ss"}),
                         [](const auto& info) { return std::string(info.param.mode); });

// No pair for the asking proxy (one is held for another proxy only): the
// engine gets a 407 naming the proxy, and no pair reaches it.
TEST_F(ViewProxyRelayTest, AProxyWithoutItsPairIsNamedToTheEngineAndGetsNone) {
  ASSERT_EQ(startProxy(zztestbed::BasicProxyScript("alice", "secret")), "");
  useProxy(proxy_);
  SystemProxy::SetEnteredCredentials({"http", "127.0.0.1", origin_.port(), "", ""},
                                     {"alice", "secret"});
  ASSERT_TRUE(relay_.start());
  std::string connectAnswer;
  throughTunnel("127.0.0.1", &connectAnswer);
  EXPECT_EQ(connectAnswer.compare(0, 12, "HTTP/1.1 407"), 0) << connectAnswer;
  EXPECT_NE(connectAnswer.find("Proxy-Authenticate: Basic realm=\"http://127.0.0.1:" +
                               std::to_string(proxy_.port()) + "\""),
            std::string::npos)
      << connectAnswer;
  for (const auto& r : proxy_.requests()) EXPECT_EQ(r["proxy_authorization"].asString(), "");
  expectNothingLeft();
}

// A proxy that refuses the pair held for it: the same 407 to the engine,
// after one answer.
TEST_F(ViewProxyRelayTest, AProxyThatRefusesThePairIsNamedToTheEngine) {
  ASSERT_EQ(startProxy(zztestbed::BasicProxyScript("alice", "secret")), "");
  useProxy(proxy_);
  givePair(proxy_, "alice", "wrong");
  ASSERT_TRUE(relay_.start());
  std::string connectAnswer;
  throughTunnel("127.0.0.1", &connectAnswer);
  EXPECT_EQ(connectAnswer.compare(0, 12, "HTTP/1.1 407"), 0) << connectAnswer;
  EXPECT_EQ(proxy_.requests().size(), 2u);
  expectNothingLeft();
}

// The no-proxy list's host is reached directly, by tunnel and by request;
// the proxy sees nothing.
TEST_F(ViewProxyRelayTest, AnExemptHostIsReachedDirectly) {
  ASSERT_EQ(startProxy(zztestbed::BasicProxyScript("alice", "secret")), "");
  useProxy(proxy_, "localhost");
  givePair(proxy_, "alice", "secret");
  ASSERT_TRUE(relay_.start());
  std::string connectAnswer;
  const std::string page = throughTunnel("localhost", &connectAnswer);
  EXPECT_NE(page.find("hello from the origin"), std::string::npos) << connectAnswer << page;

  const int fd = connectTo(relay_.port());
  ASSERT_GE(fd, 0);
  const std::string address = "localhost:" + std::to_string(origin_.port());
  sendText(fd, "GET http://" + address + "/page HTTP/1.1\r\nHost: " + address + "\r\n\r\n");
  const std::string answer = receive(fd);
  ::close(fd);
  EXPECT_NE(answer.find("hello from the origin"), std::string::npos) << answer;
  EXPECT_TRUE(proxy_.requests().empty());
  EXPECT_FALSE(anyCarries(origin_, "Proxy-Authorization"));
  expectNothingLeft();
}

// Each way a connection can end early ends it, with nothing left behind.
TEST_F(ViewProxyRelayTest, AnOversizedRequestLineGets400) {
  ASSERT_TRUE(relay_.start());
  const int fd = connectTo(relay_.port());
  ASSERT_GE(fd, 0);
  sendText(fd, "GET http://127.0.0.1/" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n");
  const std::string answer = receive(fd);
  ::close(fd);
  EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 400"), 0) << answer.substr(0, 100);
  expectNothingLeft();
}

TEST_F(ViewProxyRelayTest, AHalfSentRequestEndsWithItsClient) {
  ASSERT_TRUE(relay_.start());
  const int fd = connectTo(relay_.port());
  ASSERT_GE(fd, 0);
  sendText(fd, "GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: 127");
  EXPECT_TRUE(zztestbed::eventually([&] { return relay_.connectionCount() == 1; }));
  ::close(fd);
  expectNothingLeft();
}

TEST_F(ViewProxyRelayTest, AHalfSentRequestEndsWithTheRelay) {
  ASSERT_TRUE(relay_.start());
  const int fd = connectTo(relay_.port());
  ASSERT_GE(fd, 0);
  sendText(fd, "CONNECT 127.0.0.1:1 HTTP/1.1\r\n");
  EXPECT_TRUE(zztestbed::eventually([&] { return relay_.connectionCount() == 1; }));
  relay_.stop();
  bool closed = false;
  EXPECT_EQ(receive(fd, "", &closed), "");
  EXPECT_TRUE(closed) << "unanswered, and closed";
  ::close(fd);
  expectNothingLeft();
}

TEST_F(ViewProxyRelayTest, AClientThatGoesAwayMidTunnelEndsIt) {
  ASSERT_TRUE(relay_.start());
  const int fd = connectTo(relay_.port());
  ASSERT_GE(fd, 0);
  const std::string address = "127.0.0.1:" + std::to_string(origin_.port());
  sendText(fd, "CONNECT " + address + " HTTP/1.1\r\n\r\n");
  ASSERT_EQ(receive(fd, "\r\n\r\n").compare(0, 12, "HTTP/1.1 200"), 0);
  sendText(fd, "GET /page HTTP/1.1\r\nHo");
  ::close(fd);
  expectNothingLeft();
}

TEST_F(ViewProxyRelayTest, AnUpstreamThatGoesAwayMidTunnelEndsIt) {
  // A destination that takes the connection and drops it.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size), 0);
  fdsBefore_ = countEntries("/proc/self/fd");
  ASSERT_TRUE(relay_.start());
  const int fd = connectTo(relay_.port());
  ASSERT_GE(fd, 0);
  sendText(fd, "CONNECT 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + " HTTP/1.1\r\n\r\n");
  ASSERT_EQ(receive(fd, "\r\n\r\n").compare(0, 12, "HTTP/1.1 200"), 0);
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  sendText(fd, "bytes on their way");
  ::close(accepted);
  bool closed = false;
  EXPECT_EQ(receive(fd, "", &closed), "");
  EXPECT_TRUE(closed) << "the tunnel ends with its far side";
  ::close(fd);
  expectNothingLeft();
  ::close(listener);
}

// A process of another account is closed on before
// anything is read, and no pair leaves for it.
TEST_F(ViewProxyRelayTest, AnotherAccountsProcessIsClosedOnUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another account";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no account \"nobody\"";
  ASSERT_EQ(startProxy(zztestbed::BasicProxyScript("alice", "secret")), "");
  useProxy(proxy_);
  givePair(proxy_, "alice", "secret");
  ASSERT_TRUE(relay_.start());
  const std::string request = "CONNECT 127.0.0.1:" + std::to_string(origin_.port()) +
                              " HTTP/1.1\r\n\r\n";
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const int port = relay_.port();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(result[0]);
    char got = 'x';
    if (::setgid(gid) == 0 && ::setuid(uid) == 0) {
      const int fd = connectTo(port);
      if (fd >= 0) {
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        got = n == 0 ? 'c' : n > 0 ? 'a' : 'e';  // closed, answered, error
      }
    }
    (void)!::write(result[1], &got, 1);
    ::_exit(0);
  }
  ::close(result[1]);
  char got = 0;
  EXPECT_EQ(::read(result[0], &got, 1), 1);
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(got == 'c' || got == 'e') << "the other account's process was answered: " << got;
  EXPECT_TRUE(proxy_.requests().empty());

  // This account's own request is served.
  std::string connectAnswer;
  throughTunnel("127.0.0.1", &connectAnswer);
  EXPECT_EQ(connectAnswer.compare(0, 12, "HTTP/1.1 200"), 0) << connectAnswer;
  expectNothingLeft();
}

}  // namespace
}  // namespace view_proxy_relay_test
