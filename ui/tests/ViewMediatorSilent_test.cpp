// The silent mediator: the child's relay of view commands to the parent and
// of page messages into the dispatcher; a silent parent drops every command.

#include "ui/ViewMediatorSilent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/workflow/WorkflowManager.h"
#include "app/tests/support/WorkflowManagerFixture.h"

namespace {

using zzapp::testing::WorkflowManagerFixture;
using Strings = std::vector<std::string>;

// The mediator is built on the fixture's manager with no openers set. The tests change the
// context's role after that, so the mediator has to look the role up at each command and not keep
// it from construction.
class ViewMediatorSilentTest : public WorkflowManagerFixture {
 protected:
  zzui::ViewMediatorSilent silent{&manager(), zzui::PageOpeners{}};
};

// Three shapes of data cover the relay: a bare number, a JSON object and an empty string. Each
// arrives byte for byte, followed by 0; page messages that travel the other way, from parent to
// child, carry 1 there.
TEST_F(ViewMediatorSilentTest, TheChildForwardsEveryViewCommandUnchanged) {
  context.child = true;
  context.root = true;
  silent.sendToView("updateRUVProgress", "42");
  silent.sendToView("showErrorAlert", R"({"errorCode":"206"})");
  silent.sendToView("showProgressScreen", "");
  EXPECT_EQ(context.gateway.calls.list(),
            (Strings{"sendToOtherViewMediator(updateRUVProgress,42,0)",
                     R"(sendToOtherViewMediator(showErrorAlert,{"errorCode":"206"},0))",
                     "sendToOtherViewMediator(showProgressScreen,,0)"}));
}

TEST_F(ViewMediatorSilentTest, ASilentParentDropsEveryCommandAlsoDialogs) {
  // Each pass sets exactly one of the two flags, so either one is enough to drop the commands.
  for (bool stub : {false, true}) {
    context.silent = !stub;
    context.stub = stub;
    silent.sendToView("showErrorAlert", R"({"errorCode":"206"})");
    silent.sendToView("showQuitConfirmation", "{}");
    silent.sendToView("showProxyAlert", "");
  }
  // Checked once after both passes, because the gateway's list keeps growing across them.
  EXPECT_TRUE(context.gateway.calls.list().empty());
}

// Nothing is relayed onward here: the message sets the UI action on the child's own manager. The
// data "ignored" makes no difference to the action.
TEST_F(ViewMediatorSilentTest, PageMessagesFromTheParentDriveTheChildsWorkflow) {
  context.child = true;
  silent.onMessageFromView("retryClicked", "");
  EXPECT_EQ(manager().currentUIAction(), zzapp::kUIActionRetry);
  silent.onMessageFromView("cancelButtonClicked", "ignored");
  EXPECT_EQ(manager().currentUIAction(), zzapp::kUIActionCancel);
}

TEST_F(ViewMediatorSilentTest, KeepsTheBaseBehaviourAndHasNoTexts) {
  // Calls go through the base type, as callers that know just the interface would make them.
  zzui::ViewMediatorBase& base = silent;
  EXPECT_EQ(base.getLocalizedString("dud.common.continue"), "");
  EXPECT_EQ(base.getUrl("systemRequirements"), "");
  // These calls return nothing to compare. They must be harmless without a window, and the three
  // flags below must still be false after them.
  base.quit();
  base.showWindow("Installer");
  base.hideWindow();
  base.showSignInScreen();
  base.setProxyCredentials("user", "secret");
  EXPECT_FALSE(base.isWebSSOMode);
  EXPECT_FALSE(base.isElevationInfoShown);
  EXPECT_FALSE(base.isSocialSignIn);

  // A label the dispatcher takes from the translations is empty here.
  context.child = true;
  silent.onMessageFromView("welcomeContinue", "");
  // The empty slot just before "{}" is the missing label; the event is still sent, exactly once.
  EXPECT_EQ(context.ingestFake.calls->count(
                "sendEvent(zov-welcome-continue-clicked,Elevation+SSO,click,continue,,{})"),
            1);
}

// A child's context whose mediator is the silent one, as in the real child.
class RelayContext : public zzapp::testing::FakeWorkflowContext {
 public:
  // Breaks a cycle: the manager needs the context when it is built, and the silent mediator needs
  // the manager. Until this is set, viewMediator() falls back to the fake one.
  zzui::ViewMediatorBase* relay = nullptr;
  zzui::ViewMediatorBase& viewMediator() override { return relay ? *relay : mediator; }
};

TEST(ViewMediatorSilentRelayTest, CommandsBuiltByTheChildsWorkflowReachTheParent) {
  zevozo::testing::LogCapture log;
  RelayContext context;
  context.child = true;
  context.root = true;
  zzapp::testing::FakeWorkflowEnvironment env;
  zzapp::WorkflowManager manager(context, env.build());
  zzui::ViewMediatorSilent silent(&manager, zzui::PageOpeners{});
  // Has to come before the first manager.view() command, or that command would end in the fake
  // mediator.
  context.relay = &silent;

  // The three calls show what the workflow builds: the quitting spinner becomes a command of its
  // own without data, the two welcome arguments become a JSON object, and progress 7 travels as
  // the raw number, with no percentage worked out in the child.
  manager.view().showSpinnerScreen(zzapp::kSpinnerQuitting);
  manager.view().showWelcomeScreen(true, false);
  manager.setProgress(7);
  EXPECT_EQ(context.gateway.calls.list(),
            (Strings{"sendToOtherViewMediator(showQuittingScreen,,0)",
                     R"(sendToOtherViewMediator(showWelcomeScreen,{"showElevationInfo":true,)"
                     R"("showSSOInfo":false},0))",
                     "sendToOtherViewMediator(updateRUVProgress,7,0)"}));
  // The welcome flags live in the mediator that built the command.
  EXPECT_TRUE(silent.isElevationInfoShown);
  EXPECT_FALSE(silent.isWebSSOMode);
  // The fake mediator saw nothing, so no command took the fallback path.
  EXPECT_TRUE(context.mediator.calls().empty());
}

TEST(ViewMediatorSilentAloneTest, WithoutAWorkflowNothingIsSentOrDone) {
  // Openers that accept everything and note what they were asked for: without
  // a workflow not even a page or a file the page names is opened.
  Strings asked;
  zzui::PageOpeners openers;
  openers.openUrl = [&asked](const std::string& url) {
    asked.push_back("url:" + url);
    return true;
  };
  openers.openFile = [&asked](const std::string& path) {
    asked.push_back("file:" + path);
    return true;
  };
  // With "/" as an own folder every absolute path lies inside, so a file left unopened below
  // cannot be blamed on the folder.
  openers.ownFolders = [&asked] {
    asked.push_back("ownFolders");
    return Strings{"/"};
  };
  // The openers refer to the list above by reference, so the list is declared first and outlives
  // the mediator.
  zzui::ViewMediatorSilent silent(nullptr, openers);
  silent.sendToView("showProgressScreen", "");
  silent.sendToView("showErrorAlert", R"({"errorCode":"206"})");
  silent.onMessageFromView("cancelButtonClicked", "");
  silent.onMessageFromView("openurl", "https://example.com/");
  silent.onMessageFromView("openFileURL", "/etc/passwd");
  // Even the question for the own folders must not have been asked.
  EXPECT_TRUE(asked.empty());
}

}  // namespace
