// The main screen's hand-over in two processes: the parent's workflow here,
// with its real message gateway, and an elevated child's gateway in a program
// of its own (tests/helpers/InstallerPeer.cpp) that prints what it received.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/gateways/ChannelMessageGateway.h"
#include "app/workflow/WelcomeStates.h"
#include "app/workflow/WorkflowState.h"
#include "app/workflow/WorkflowStatusExchange.h"
#include "app/tests/support/FakeGatewayHost.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "platform/ToolRunner.h"
#include "testbed/Eventually.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"

namespace zzapp {
namespace {

class ParentGatewayContext : public testing::FakeWorkflowContext {
 public:
  MessageGateway* parentGateway = nullptr;
  MessageGateway& messageGateway() override { return *parentGateway; }
};

class MainScreenHandOverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(root_.at("tmp").c_str(), 01777), 0); }

  zztestbed::TempFolder root_;
  zztestbed::ScopedEnv env_{"ZADARIZIZO_ROOT", root_.path().c_str()};
  testing::FakeGatewayHost parentHost_;
  ParentGatewayContext context_;
  testing::FakeWorkflowEnvironment workflowEnv_;
};

TEST_F(MainScreenHandOverTest, TheParentWaitsForTheChildAndHandsItTheWorkflow) {
  parentHost_.sessionGuid_ = "parent-session";
  parentHost_.setProxyCredentials({"proxy-user", "secret", true});
  GatewaySettings settings;
  settings.openTimeoutMs = 30000;
  settings.pollMs = 10;
  auto owned = std::make_unique<ChannelMessageGateway>(parentHost_, settings);
  ChannelMessageGateway& parent = *owned;
  context_.parentGateway = &parent;
  ASSERT_TRUE(parent.InitMessageGateway({}));
  WorkflowManager manager(context_, workflowEnv_.build());
  manager.setState(SHOW_MAIN_SCREEN);

  zzplatform::ToolResult child;
  std::thread childRun([&] {
    zzplatform::RunTool({zztestbed::BinaryDir() + "/app/tests/helpers/zz_installer_peer", "child",
                         "--pipename=" + parent.getPipeName(),
                         "--pid=" + std::to_string(::getpid())},
                        &child, 180000);
  });
  // The handler runs, and runs again once the child's connection has moved
  // the gateway on from connecting (the workflow's pause between passes is
  // the fake environment's).
  int passes = 0;
  zztestbed::eventually(
      [&] {
        if (manager.state() != SHOW_MAIN_SCREEN || parent.getConnectionState() == kGatewayInactive) {
          return true;
        }
        if (passes == 0 || parent.getConnectionState() != kGatewayConnecting) {
          WelcomeStates::showMainScreen(manager);
          ++passes;
        }
        return false;
      },
      std::chrono::seconds(60));
  const int32_t handedAt = manager.state();
  childRun.join();
  // The run ends: the parent's gateway stops.
  parentHost_.stopRequested = true;
  context_.parentGateway = &context_.gateway;
  owned.reset();

  EXPECT_EQ(handedAt, DOWNLOAD_RUV_APPLICATION_XML);
  EXPECT_GE(passes, 1);
  ASSERT_EQ(child.exitStatus, 0) << child.output << child.errors;
  EXPECT_NE(child.output.find("session=parent-session\n"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("proxyUser=proxy-user\n"), std::string::npos) << child.output;
  // The child takes the workflow over at the state the parent handed on.
  const size_t start = child.output.find("status(");
  ASSERT_NE(start, std::string::npos) << child.output;
  const size_t end = child.output.find(")\n", start);
  WorkflowStatusExchange received(nullptr);
  ASSERT_TRUE(received.receiveWorkflowStatus(child.output.substr(start + 7, end - start - 7)));
  EXPECT_EQ(received.status().state, DOWNLOAD_RUV_APPLICATION_XML);
}

}  // namespace
}  // namespace zzapp
