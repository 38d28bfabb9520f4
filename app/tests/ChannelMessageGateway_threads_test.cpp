// One process per test: the child's gateway sets the process's served user.
// A parent and a child gateway in one process, each with its own channel end.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "testbed/Eventually.h"
#include "app/gateways/ChannelMessageGateway.h"
#include "app/tests/support/FakeGatewayHost.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TempFolder.h"

namespace zzapp {
namespace {

using testing::FakeGatewayHost;

using zztestbed::eventually;

class GatewayPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    ASSERT_EQ(::mkdir(root_.at("tmp").c_str(), 01777), 0);
    parentHost_.sessionGuid_ = "parent-session";
    parentHost_.ruvVersion_ = "4.9.0";
    parentHost_.installHelperKey_ = "parent-key";
    childHost_.root = childHost_.child = true;
  }

  GatewaySettings settings(bool parentValid) {
    GatewaySettings s;
    s.openTimeoutMs = 20000;
    s.pollMs = 10;
    s.checkParentExecutable = [parentValid](pid_t) { return parentValid; };
    return s;
  }

  std::vector<std::string> childArguments(ChannelMessageGateway& parent) {
    return {"--pipename=" + parent.getPipeName(), "--pid=" + std::to_string(::getpid())};
  }

  zztestbed::TempFolder root_;
  zztestbed::ScopedEnv env_{"ZADARIZIZO_ROOT", root_.path().c_str()};
  FakeGatewayHost parentHost_;
  FakeGatewayHost childHost_;
};

TEST_F(GatewayPairTest, BothEndsExchangeEveryKindOfPacket) {
  ChannelMessageGateway parent(parentHost_, settings(true));
  ChannelMessageGateway child(childHost_, settings(true));
  ASSERT_TRUE(parent.InitMessageGateway({}));
  EXPECT_EQ(parentHost_.helper.calls.count("launchElevatedChild"), 1);
  ASSERT_TRUE(child.InitMessageGateway(childArguments(parent)));
  ASSERT_TRUE(eventually([&] {
    return parent.getConnectionState() == kGatewayConnected &&
           child.getConnectionState() == kGatewayConnected;
  }));
  // The parent's <init> arrives on its own.
  EXPECT_TRUE(eventually([&] { return childHost_.ruvVersion() == "4.9.0"; }));
  EXPECT_EQ(childHost_.sessionGuid(), "parent-session");
  EXPECT_TRUE(eventually([&] { return childHost_.installHelperKey() == "parent-key"; }));

  // Without proxies to hand over, the pair the window holds, with its proxy.
  parentHost_.setProxyCredentials({"proxy-user", "s3cret <&>", true, "http://w.corp:3128"});
  parent.sendProxyData();
  parent.sendToOtherViewMediator("openPage", "{\"a\":1}", true);
  child.sendToOtherViewMediator("showScreen", "2", false);
  EXPECT_EQ(child.sendPacket(kPacketWorkflowStatus, "U1RBVFVT"), 0);
  child.setLctManifestUrl("https://lct/manifest");
  EXPECT_TRUE(eventually([&] { return childHost_.proxyCredentials().remember; }));
  EXPECT_EQ(childHost_.proxyCredentials().password, "s3cret <&>");
  EXPECT_EQ(childHost_.proxyCredentials().proxy, "http://w.corp:3128");
  // One message for each proxy handed over, each with its own pair or none.
  parentHost_.setHandedOverProxyCredentials(
      {{"env-user", "env:pw@", false, "http://p.corp:3128"}, {"", "", false, "https://q.corp:443"}});
  parent.sendProxyData();
  EXPECT_TRUE(eventually([&] {
    const auto received = childHost_.receivedProxyCredentials();
    return !received.empty() && received.back().proxy == "https://q.corp:443";
  }));
  const std::vector<ProxyCredentials> received = childHost_.receivedProxyCredentials();
  ASSERT_GE(received.size(), 2u);
  const ProxyCredentials& first = received[received.size() - 2];
  EXPECT_EQ(first.userName, "env-user");
  EXPECT_EQ(first.password, "env:pw@");
  EXPECT_EQ(first.proxy, "http://p.corp:3128");
  EXPECT_FALSE(first.remember);
  EXPECT_EQ(received.back().userName, "");
  EXPECT_TRUE(eventually([&] { return childHost_.mediator.calls.count("onMessageFromView") == 1; }));
  EXPECT_EQ(childHost_.mediator.calls.count("onMessageFromView(openPage,{\"a\":1})"), 1);
  EXPECT_TRUE(eventually([&] { return parentHost_.mediator.calls.count("sendToView(showScreen,2)") == 1; }));
  EXPECT_TRUE(eventually([&] { return parentHost_.records.count("status(U1RBVFVT)") == 1; }));
  EXPECT_TRUE(eventually([&] {
    return parentHost_.features.calls.count("setLctManifestUrl(https://lct/manifest)") == 1;
  }));

  // The parent goes: the child's worker sees the channel end and its wait returns.
  parentHost_.stopRequested = true;
  parent.waitForChannelEnd();
  child.waitForChannelEnd();
  EXPECT_EQ(child.getConnectionState(), kGatewayInactive);
  EXPECT_EQ(child.getFailureSuffix(), "-commBridgeIPCFailed");
}

TEST_F(GatewayPairTest, AnInvalidParentIsToldAndBothEndsStop) {
  ChannelMessageGateway parent(parentHost_, settings(true));
  ChannelMessageGateway child(childHost_, settings(false));
  ASSERT_TRUE(parent.InitMessageGateway({}));
  // The child's start fails once the parent was told: nothing runs after it.
  EXPECT_FALSE(child.InitMessageGateway(childArguments(parent)));
  EXPECT_EQ(child.getConnectionState(), kGatewayInactive);
  parent.waitForChannelEnd();
  EXPECT_EQ(parent.getConnectionState(), kGatewayInactive);
  EXPECT_EQ(parent.getFailureSuffix(), "-commBridgeIPCFailed");
  // The child never took the parent's facts.
  EXPECT_EQ(childHost_.sessionGuid(), "session-1");
}

TEST_F(GatewayPairTest, AChildWithoutAParentPidIsInvalid) {
  GatewaySettings s = settings(true);
  bool asked = false;
  s.checkParentExecutable = [&asked](pid_t) { return asked = true; };
  ChannelMessageGateway parent(parentHost_, settings(true));
  ChannelMessageGateway child(childHost_, s);
  ASSERT_TRUE(parent.InitMessageGateway({}));
  EXPECT_FALSE(child.InitMessageGateway({"--pipename=" + parent.getPipeName(), "--pid=12x"}));
  parent.waitForChannelEnd();
  EXPECT_FALSE(asked);
  EXPECT_EQ(parent.getFailureSuffix(), "-commBridgeIPCFailed");
}

// A process that lives until end() (a window, for the child's --pid=).
class StandInParent {
 public:
  StandInParent() {
    int lifeline[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(lifeline[1]);
      char byte;
      while (::read(lifeline[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(lifeline[0]);
    lifeline_ = lifeline[1];
  }
  ~StandInParent() { end(); }
  pid_t pid() const { return pid_; }
  // Ends the process and reaps it.
  void end() {
    if (lifeline_ != -1) ::close(lifeline_);
    lifeline_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int lifeline_ = -1;
};

// The window ends while its elevated child starts: before the child checks
// it (the check fails for a process that is not there), or while the child
// waits for the window's end of the channel, its check passed or failed.
// The child watches the process its --pid= names in every case, and its wait
// ends with that process, not after the minute it allows a living window.
TEST_F(GatewayPairTest, AChildWhoseWindowHasGoneEndsWithoutWaitingOutItsOpen) {
  const struct {
    const char* what;
    bool goneBeforeTheCheck;
    bool checkPasses;
  } rows[] = {
      {"gone before the check", true, true},
      {"gone while the child waits, its check passed", false, true},
      {"gone while the child waits, its check failed", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    StandInParent window;
    ASSERT_GT(window.pid(), 0);
    if (row.goneBeforeTheCheck) window.end();
    GatewaySettings s = settings(row.checkPasses);
    s.openTimeoutMs = 60000;
    FakeGatewayHost host;
    host.root = host.child = true;
    ChannelMessageGateway child(host, s);
    const std::vector<std::string> arguments = {
        "--pipename=" + std::string("window-gone-") + std::to_string(window.pid()),
        "--pid=" + std::to_string(window.pid())};
    // A child whose check failed returns once its worker has ended.
    std::future<bool> started =
        std::async(std::launch::async, [&] { return child.InitMessageGateway(arguments); });
    if (row.checkPasses && !row.goneBeforeTheCheck) {
      ASSERT_TRUE(started.get());
      EXPECT_EQ(child.getConnectionState(), kGatewayConnecting);
    }
    window.end();
    // Generous, and still far under the minute of the open.
    std::future<void> ended = std::async(std::launch::async, [&] {
      if (started.valid()) started.get();
      child.waitForChannelEnd();
    });
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the child waited on for a window that has gone";
    ended.get();
    EXPECT_EQ(child.getConnectionState(), kGatewayInactive);
    EXPECT_EQ(child.getFailureSuffix(), "-commBridgeInitFailed-4");
  }
}

TEST_F(GatewayPairTest, ARefusedChannelNamesItsCodeAndTheFolderMode) {
  // Another user's file where the channel's FIFO belongs.
  std::string name = "squatted";
  ASSERT_EQ(::mkfifo(root_.at("tmp/squatted_IN").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(root_.at("tmp/squatted_IN").c_str(), 0666), 0);
  parentHost_.permission = "1023";
  ChannelMessageGateway parent(parentHost_, settings(true));
  ASSERT_TRUE(parent.InitMessageGateway({"--pipename=squatted"}));
  parent.waitForChannelEnd();
  EXPECT_EQ(parent.getConnectionState(), kGatewayInactive);
  EXPECT_EQ(parent.getFailureSuffix(), "-commBridgeInitFailed--4-1023");
}

}  // namespace
}  // namespace zzapp
