// Page messages arrive on the page's thread while the workflow thread steps:
// what they write must reach the workflow without a data race.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/workflow/WorkflowManager.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "ui/PageMessageDispatcher.h"

namespace {

using zzapp::testing::WorkflowManagerFixture;

class PageMessageDispatcherThreadsTest : public WorkflowManagerFixture {};

TEST_F(PageMessageDispatcherThreadsTest, MessagesWhileTheWorkflowThreadRuns) {
  context.features.lctEnabled = true;
  context.testWorkflow = true;  // starts at the welcome screen, whose handler is absent here
  manager().setStateHandler(zzapp::SHOW_WELCOME_SCREEN, [](zzapp::WorkflowManager& m) {
    m.setState(zzapp::SHOWING_WELCOME_SCREEN);
  });
  zzui::PageMessageDispatcher dispatcher(context.mediator, &manager(), zzui::PageOpeners{});
  ASSERT_TRUE(manager().startWorkflow());

  std::thread page([&] {
    for (int i = 0; i < 100; ++i) {
      dispatcher.processMessage("proxyAlertLoginButtonClicked",
                                R"({"userName":"u)" + std::to_string(i) + R"(","password":"p"})");
      dispatcher.processMessage("retryClicked", "");
      dispatcher.processMessage("quitConfirmationYesClicked",
                                R"({"feedback":"{\"feedbackOption\":\"Other\"}","lctConsentValue":true})");
      dispatcher.processMessage("quitConfirmationNoClicked", "continue");
      dispatcher.processMessage("postLCTWorkflowQuit", "");
    }
    dispatcher.processMessage("cancelButtonClicked", "");
  });
  page.join();
  // The loop may have quit by itself on one of the quit actions.
  manager().stopWorkflow();

  EXPECT_EQ(context.proxyCredentials().userName, "u99");
  EXPECT_EQ(manager().lctErrorCode(), "715");
  EXPECT_EQ(manager().status().quitRequested, 1);
  EXPECT_FALSE(manager().collectingLogs());
}

}  // namespace
