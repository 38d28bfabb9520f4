// The views' proxy relay against upstreams that stall, answers that stop
// moving or go unread, and proxies that keep asking, on a relay started with
// small bounds: what the engine gives up frees its slot, a silent upstream
// is a 504, a proxy is answered at most twice per request and then named to
// the engine as refusing, a proxy silent after taking the pair is a 504 at
// the bound of the transfer that brought it, and no forwarded answer may be
// cached.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/SystemProxy.h"
#include "testbed/Eventually.h"
#include "testbed/ProxyCredentialRows.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/TempFolder.h"
#include "ui/ViewProxyRelay.h"
#include "ui/tests/support/RelayTestClient.h"

namespace view_proxy_relay_upstream_test {
namespace {

using zzplatform::SystemProxy;
using zztestbed::ScriptedHttpServer;
using zzui::ViewProxyRelay;
using zzui::testing::relay_client::connectTo;
using zzui::testing::relay_client::receive;
using zzui::testing::relay_client::sendText;
using zzui::testing::relay_client::slotsGivenBack;

// The relay's own bounds, made small; every test shrinks the one it is about.
ViewProxyRelay::Limits smallLimits() {
  ViewProxyRelay::Limits limits;
  limits.maxConnections = 2;
  limits.firstByteSeconds = 600;
  limits.tunnelIdleSeconds = 600;
  limits.connectSeconds = 600;
  return limits;
}

class ViewProxyRelayUpstreamTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (relay_) relay_->stop();
    SystemProxy::ForgetEnteredCredentials();
    SystemProxy::ClearFixedSettingsForTesting();
  }

  // The origin's routes: /page answers at once; /stall only once a file
  // that never comes exists (for two minutes, far past any bound here).
  void startOrigin(const std::string& moreRoutes = "") {
    const std::string gate = folder_.path() + "/never";
    ASSERT_TRUE(origin_.start(
        R"({"routes": [{"path": "/page", "responses": [{"body": "hello from the origin"}]},
                       {"path": "/stall", "responses": [{"gate_file": ")" +
        gate + R"(", "gate_seconds": 120, "body": "too late"}]})" + moreRoutes + "]}"))
        << origin_.error();
  }
  // Every request goes directly, or through `proxy` when given.
  static void route(const ScriptedHttpServer* proxy) {
    zzplatform::SystemProxySettings fixed;
    if (proxy) {
      fixed.http = {"http", "127.0.0.1", proxy->port(), "", ""};
      fixed.https = fixed.http;
    }
    SystemProxy::UseFixedSettings(fixed);
  }
  void startRelay(const ViewProxyRelay::Limits& limits) {
    relay_ = std::make_unique<ViewProxyRelay>(limits);
    ASSERT_TRUE(relay_->start());
  }
  // A connection to the relay that has sent "GET http://<origin><path>".
  int requestFromOrigin(const std::string& path) {
    const int fd = connectTo(relay_->port());
    if (fd < 0) return -1;
    const std::string address = "127.0.0.1:" + std::to_string(origin_.port());
    sendText(fd, "GET http://" + address + path + " HTTP/1.1\r\nHost: " + address + "\r\n\r\n");
    return fd;
  }
  size_t originRequestsFor(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : origin_.requests()) n += r["target"].asString() == path ? 1 : 0;
    return n;
  }

  zztestbed::TempFolder folder_;
  ScriptedHttpServer origin_, proxy_;
  std::unique_ptr<ViewProxyRelay> relay_;
};

// The longest the relay may take to notice a closed engine here: a few of
// its once-a-second looks on a quiet machine, many more on a loaded one, and
// still half the two minutes the upstream stalls, so a slot freed only by the
// upstream's end fails the row.
constexpr std::chrono::seconds kNoticed{60};

class ViewProxyRelayStallTest : public ViewProxyRelayUpstreamTest,
                                public ::testing::WithParamInterface<bool> {};

// Two requests the engine gave up while the upstream stalls hold no slot:
// with two slots, the next request is served.
TEST_P(ViewProxyRelayStallTest, RequestsTheEngineGaveUpFreeTheirSlots) {
  startOrigin();
  if (GetParam()) {
    ScriptedHttpServer::Options options;
    options.proxy = true;
    ASSERT_TRUE(proxy_.start(R"({"auth": "none"})", options)) << proxy_.error();
    route(&proxy_);
  } else {
    route(nullptr);
  }
  startRelay(smallLimits());
  const int first = requestFromOrigin("/stall");
  const int second = requestFromOrigin("/stall");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(zztestbed::eventually([&] { return originRequestsFor("/stall") == 2; }));
  EXPECT_EQ(relay_->connectionCount(), 2u);

  ::close(first);
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_TRUE(zztestbed::eventually([&] { return relay_->connectionCount() == 1; }, kNoticed));
  const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - closed)
                           .count() /
                       1000.0;
  RecordProperty("SlotFreedAfterSeconds", std::to_string(seconds));
  ::close(second);
  EXPECT_TRUE(zztestbed::eventually([&] { return relay_->connectionCount() == 0; }, kNoticed));

  const int next = requestFromOrigin("/page");
  ASSERT_GE(next, 0);
  const std::string answer = receive(next);
  ::close(next);
  EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 200"), 0) << answer;
  EXPECT_NE(answer.find("hello from the origin"), std::string::npos) << answer;
}

INSTANTIATE_TEST_SUITE_P(Roads, ViewProxyRelayStallTest, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "ThroughAProxy" : "Directly");
                         });

// An upstream that sends no byte of its answer within the first-byte bound:
// 504 to the engine, and the slot is free.
TEST_F(ViewProxyRelayUpstreamTest, AnUpstreamSilentPastTheFirstByteBoundGets504) {
  startOrigin();
  route(nullptr);
  auto limits = smallLimits();
  limits.firstByteSeconds = 2;
  startRelay(limits);
  const int fd = requestFromOrigin("/stall");
  ASSERT_GE(fd, 0);
  bool closed = false;
  const std::string answer = receive(fd, "", &closed);
  ::close(fd);
  EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 504"), 0) << answer;
  EXPECT_TRUE(closed);
  EXPECT_TRUE(zztestbed::eventually([&] { return relay_->connectionCount() == 0; }, kNoticed));
}

// A proxy that takes connections and never answers (the kernel completes
// them; nobody accepts), by CONNECT and by request.
class ViewProxyRelaySilentProxyTest : public ViewProxyRelayUpstreamTest,
                                      public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener_, 16), 0);
    ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size), 0);
    zzplatform::SystemProxySettings fixed;
    fixed.http = {"http", "127.0.0.1", ntohs(a.sin_port), "", ""};
    fixed.https = fixed.http;
    SystemProxy::UseFixedSettings(fixed);
  }
  void TearDown() override {
    ViewProxyRelayUpstreamTest::TearDown();
    if (listener_ >= 0) ::close(listener_);
  }
  int ask() {
    const int fd = connectTo(relay_->port());
    if (fd < 0) return -1;
    if (GetParam()) {
      sendText(fd, "CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n\r\n");
    } else {
      sendText(fd, "GET http://example.test/page HTTP/1.1\r\nHost: example.test\r\n\r\n");
    }
    return fd;
  }
  int listener_ = -1;
};

TEST_P(ViewProxyRelaySilentProxyTest, WhatTheEngineGivesUpFreesItsSlot) {
  startRelay(smallLimits());
  int fds[2] = {ask(), ask()};
  ASSERT_GE(fds[0], 0);
  ASSERT_GE(fds[1], 0);
  // Both reached the proxy, which holds them unanswered.
  int held[2] = {-1, -1};
  for (int& fd : held) {
    pollfd p = {listener_, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    fd = ::accept(listener_, nullptr, nullptr);
    ASSERT_GE(fd, 0);
  }
  EXPECT_EQ(relay_->connectionCount(), 2u);
  for (int fd : fds) ::close(fd);
  EXPECT_TRUE(zztestbed::eventually([&] { return relay_->connectionCount() == 0; }, kNoticed));
  for (int fd : held) ::close(fd);
}

TEST_P(ViewProxyRelaySilentProxyTest, NoAnswerWithinTheFirstByteBoundGets504) {
  auto limits = smallLimits();
  limits.firstByteSeconds = 2;
  startRelay(limits);
  const int fd = ask();
  ASSERT_GE(fd, 0);
  bool closed = false;
  const std::string answer = receive(fd, "", &closed);
  ::close(fd);
  EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 504"), 0) << answer;
  EXPECT_TRUE(closed);
  EXPECT_TRUE(zztestbed::eventually([&] { return relay_->connectionCount() == 0; }, kNoticed));
}

INSTANTIATE_TEST_SUITE_P(Roads, ViewProxyRelaySilentProxyTest, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "Connect" : "Request");
                         });

// A proxy that answers a request without a pair with a Basic 407, `delay`
// after it came, and says nothing at all on a connection whose request
// brings the pair: it holds that connection open until it stops.
class AsksThenFallsSilent {
 public:
  ~AsksThenFallsSilent() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
    for (const int fd : held_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  bool start(std::chrono::milliseconds delay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      return false;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, delay] { serve(delay); });
    return true;
  }
  int port() const { return port_; }
  // When the request with the pair came in; false before it did.
  bool pairArrived(std::chrono::steady_clock::time_point* at) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pairArrived_) return false;
    *at = pairArrivedAt_;
    return true;
  }
  int asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  // The request's head, read in short waits so that a stop is seen; "" when
  // the connection ended first.
  std::string readHead(int fd) {
    std::string head;
    while (!stopping_.load() && head.find("\r\n\r\n") == std::string::npos) {
      pollfd p = {fd, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      head.append(buffer, static_cast<size_t>(n));
    }
    return head;
  }
  void serve(std::chrono::milliseconds delay) {
    while (!stopping_.load()) {
      pollfd p = {listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const std::string head = readHead(fd);
      if (strcasestr(head.c_str(), "\r\nProxy-Authorization:") != nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        pairArrived_ = true;
        pairArrivedAt_ = std::chrono::steady_clock::now();
        held_.push_back(fd);
        continue;
      }
      const auto answerAt = std::chrono::steady_clock::now() + delay;
      while (!stopping_.load() && std::chrono::steady_clock::now() < answerAt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++asked_;
      }
      const std::string ask =
          "HTTP/1.1 407 Proxy Authentication Required\r\n"
          "Proxy-Authenticate: Basic realm=\"silent\"\r\nContent-Length: 0\r\n"
          "Connection: close\r\n\r\n";
      (void)!::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  bool pairArrived_ = false;
  std::chrono::steady_clock::time_point pairArrivedAt_;
  int asked_ = 0;
  std::vector<int> held_;
};

// The proxy's 407 came late in the first transfer (half its first-byte
// bound in); the transfer that brings the pair gets a first-byte bound of its
// own, whole, and no more: 504 at its end, by CONNECT and by request, long
// before the low-speed bound. The halves are seconds wide, so that neither
// the proxy's answer nor the test's note of the pair's arrival, each late on
// a loaded machine, moves a row across them.
class ViewProxyRelaySilentAfterThePairTest : public ViewProxyRelayUpstreamTest,
                                             public ::testing::WithParamInterface<bool> {};

TEST_P(ViewProxyRelaySilentAfterThePairTest, Gets504AtTheSecondTransfersFirstByteBound) {
  constexpr int kFirstByteSeconds = 8;
  AsksThenFallsSilent proxy;
  ASSERT_TRUE(proxy.start(std::chrono::seconds(kFirstByteSeconds / 2)));
  zzplatform::SystemProxySettings fixed;
  fixed.http = {"http", "127.0.0.1", proxy.port(), "", ""};
  fixed.https = fixed.http;
  SystemProxy::UseFixedSettings(fixed);
  SystemProxy::SetEnteredCredentials(fixed.http, {"alice", "secret"});
  auto limits = smallLimits();
  limits.firstByteSeconds = kFirstByteSeconds;
  startRelay(limits);  // the low-speed and idle bounds: 600 s
  const int fd = connectTo(relay_->port());
  ASSERT_GE(fd, 0);
  if (GetParam()) {
    sendText(fd, "CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n\r\n");
  } else {
    sendText(fd, "GET http://example.test/page HTTP/1.1\r\nHost: example.test\r\n\r\n");
  }
  bool closed = false;
  const std::string answer = receive(fd, "", &closed);
  const auto answered = std::chrono::steady_clock::now();
  ::close(fd);
  EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 504"), 0) << answer;
  EXPECT_TRUE(closed);
  EXPECT_EQ(proxy.asked(), 1);
  std::chrono::steady_clock::time_point pairAt;
  ASSERT_TRUE(proxy.pairArrived(&pairAt)) << "the pair never came";
  // Counted from the second transfer's start, which was just before its
  // request reached the proxy (pairAt is that or later); a bound counted from
  // the first transfer's start would have ended half the bound earlier.
  const double waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(answered - pairAt).count() / 1000.0;
  EXPECT_GE(waited, kFirstByteSeconds * 0.75);
  EXPECT_TRUE(zztestbed::eventually([&] { return relay_->connectionCount() == 0; }, kNoticed));
}

INSTANTIATE_TEST_SUITE_P(Roads, ViewProxyRelaySilentAfterThePairTest, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "Connect" : "Request");
                         });

// An answer that begins and then stops moving ends as an idle tunnel does:
// the engine has what came, and the connection closes.
TEST_F(ViewProxyRelayUpstreamTest, AnAnswerThatStopsMovingEndsAtTheIdleTime) {
  startOrigin(R"(, {"path": "/hang", "responses": [{"body_size": 1000, "hang_after": 10,
                                                     "hang_seconds": 120}]})");
  route(nullptr);
  auto limits = smallLimits();
  limits.tunnelIdleSeconds = 2;
  startRelay(limits);
  const int fd = requestFromOrigin("/hang");
  ASSERT_GE(fd, 0);
  bool closed = false;
  const std::string answer = receive(fd, "", &closed);
  ::close(fd);
  EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 200"), 0) << answer;
  EXPECT_TRUE(closed) << "still open after 30 s";
  EXPECT_TRUE(zztestbed::eventually([&] { return relay_->connectionCount() == 0; }, kNoticed));
}

// An engine that reads nothing of an answer that keeps coming is let go at
// the idle time; the relay does not serve it until it stops.
TEST_F(ViewProxyRelayUpstreamTest, AnAnswerTheEngineDoesNotReadEndsAtTheIdleTime) {
  startOrigin(R"(, {"path": "/endless", "responses": [{"endless": true,
                                                        "endless_seconds": 120}]})");
  route(nullptr);
  auto limits = smallLimits();
  limits.tunnelIdleSeconds = 2;
  startRelay(limits);
  const int fd = requestFromOrigin("/endless");
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(zztestbed::eventually([&] { return originRequestsFor("/endless") == 1; }));
  EXPECT_TRUE(zztestbed::eventually([&] { return relay_->connectionCount() == 0; },
                                    std::chrono::seconds(30)));
  ::close(fd);
}

// Forwarded answers reach the engine as not cacheable, whatever they said.
TEST_F(ViewProxyRelayUpstreamTest, ForwardedAnswersAreNotCacheable) {
  startOrigin(R"(, {"path": "/cached", "responses": [{"body": "keep me",
      "headers": [["Cache-Control", "public, max-age=86400"], ["cache-control", "immutable"]]}]})");
  route(nullptr);
  startRelay(smallLimits());
  for (const char* path : {"/cached", "/page"}) {
    const int fd = requestFromOrigin(path);
    ASSERT_GE(fd, 0);
    const std::string answer = receive(fd);
    ::close(fd);
    EXPECT_TRUE(slotsGivenBack(*relay_)) << path;
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    EXPECT_EQ(head.compare(0, 12, "HTTP/1.1 200"), 0) << path << ": " << answer;
    EXPECT_NE(head.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << path << head;
    EXPECT_EQ(head.find("max-age"), std::string::npos) << path << head;
    EXPECT_EQ(head.find("immutable"), std::string::npos) << path << head;
  }
}

// A proxy that keeps asking, whatever the pair: a Digest proxy saying
// stale=true to every answer (which libcurl answers again inside one
// transfer), and a Basic proxy naming a new realm each time.
struct KeepsAskingRow {
  const char* mode;
  bool tunnel;
};
class ViewProxyRelayKeepsAskingTest : public ViewProxyRelayUpstreamTest,
                                      public ::testing::WithParamInterface<KeepsAskingRow> {};

TEST_P(ViewProxyRelayKeepsAskingTest, IsAnsweredAtMostTwiceAndNamedToTheEngine) {
  const KeepsAskingRow row = GetParam();
  startOrigin();
  ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(proxy_.start(zztestbed::ProxyScript(row.mode, "alice", "secret"), options))
      << proxy_.error();
  route(&proxy_);
  SystemProxy::SetEnteredCredentials({"http", "127.0.0.1", proxy_.port(), "", ""},
                                     {"alice", "secret"});
  startRelay(smallLimits());
  const int fd = connectTo(relay_->port());
  ASSERT_GE(fd, 0);
  const std::string address = "127.0.0.1:" + std::to_string(origin_.port());
  if (row.tunnel) {
    sendText(fd, "CONNECT " + address + " HTTP/1.1\r\nHost: " + address + "\r\n\r\n");
  } else {
    sendText(fd, "GET http://" + address + "/page HTTP/1.1\r\nHost: " + address + "\r\n\r\n");
  }
  bool closed = false;
  const std::string answer = receive(fd, "", &closed);
  ::close(fd);

  // The relay's refusal, naming the proxy; never the proxy's own challenge.
  EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 407"), 0) << answer;
  EXPECT_NE(answer.find("127.0.0.1:" + std::to_string(proxy_.port())), std::string::npos)
      << answer;
  EXPECT_EQ(answer.find("Digest"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("testbed"), std::string::npos) << answer;
  EXPECT_TRUE(closed);
  size_t answered = 0;
  const auto requests = proxy_.requests();
  for (const auto& r : requests) answered += r["proxy_authorization"].asString().empty() ? 0 : 1;
  EXPECT_GE(answered, 1u);
  EXPECT_LE(answered, 2u) << requests.size() << " requests reached the proxy";
  EXPECT_TRUE(origin_.requests().empty());
  EXPECT_TRUE(zztestbed::eventually([&] { return relay_->connectionCount() == 0; }, kNoticed));
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ViewProxyRelayKeepsAskingTest,
    ::testing::Values(KeepsAskingRow{"digest_stale", true}, KeepsAskingRow{"digest_stale", false},
                      KeepsAskingRow{"basic_new_realm", true},
                      KeepsAskingRow{"basic_new_realm", false}),
    [](const auto& info) {
      return std::string(info.param.mode) + (info.param.tunnel ? "_Connect" : "_Request");
    });

}  // namespace
}  // namespace view_proxy_relay_upstream_test
