// The workflow step: kind gating, the UI actions, the retry table, quit and
// cancel, the record bookkeeping and the termination step, driven step by step.

#include "app/workflow/WorkflowManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/rez_abi.h"
#include "app/workflow/WorkflowStateTable.h"
#include "app/tests/support/WorkflowManagerFixture.h"

namespace zzapp {
namespace {

using testing::WorkflowManagerFixture;

// Drives the workflow one runStep() at a time and checks what becomes of the record's state, UI
// action, install command and error fields. A step first decides whether this process may work on
// the current state, then takes the pending UI action, then runs the state's handler, and sends
// the record if it has changed. Tests put a state and an action into the record, step, and read
// the result; countHandler() swaps in a counting handler to show whether the handler ran. Further
// down, the retry table, the bookkeeping calls and handleTerminate() are exercised directly.
class WorkflowStepTest : public WorkflowManagerFixture {};

TEST_F(WorkflowStepTest, StartsWithTheInitialRecord) {
  WorkflowStatusRecord r = manager().status();
  EXPECT_EQ(r.state, STATE_NONE);
  EXPECT_EQ(r.uiAction, 0);
  EXPECT_EQ(r.installCommand, 0);
  EXPECT_EQ(r.errorCode, 0);
  // Three fields start at 1 instead of 0: retryable, zorUpdateAvailable and installHelperLaunched.
  // Code that resets the record with a default-constructed one brings these values back too.
  EXPECT_EQ(r.retryable, 1);
  EXPECT_EQ(r.zorUpdateAvailable, 1);
  EXPECT_EQ(r.installHelperLaunched, 1);
  EXPECT_EQ(r.currentScreen, 0);
  EXPECT_EQ(manager().progress(), WorkflowProgressRecord());
  EXPECT_FALSE(manager().collectingLogs());
  EXPECT_FALSE(manager().relaunchForUnmountRequested());
  EXPECT_TRUE(manager().installerLocks().quickRetry());
}

TEST_F(WorkflowStepTest, EveryStateOfTheTableHasANameAndEveryRunningStateAHandler) {
  // The count is fixed on purpose, so adding or removing a state means changing it here.
  EXPECT_EQ(WorkflowStateTable::states().size(), 36u);
  for (int32_t s : WorkflowStateTable::states()) {
    EXPECT_FALSE(WorkflowStateTable::stateName(s).empty());
    // A handler is expected exactly for the states that do work. STATE_NONE and the waiting states
    // must have none, so a waiting state that gains a handler fails as surely as a running one
    // that lacks it.
    const bool runs = s != STATE_NONE && !IsWaitingState(s);
    EXPECT_EQ(manager().hasStateHandler(s), runs) << WorkflowStateTable::stateName(s);
  }
  // A number outside the table is still given a readable name, its value in hexadecimal, so logs
  // can mention it.
  EXPECT_EQ(WorkflowStateTable::stateName(0x1000), "<0x1000>");
  EXPECT_EQ(WorkflowStateTable::screenName(13), "MAIN_SCREEN");
  EXPECT_EQ(WorkflowStateTable::screenNames().size(), 16u);
}

TEST_F(WorkflowStepTest, ParentOnlyStatesIdleInTheChild) {
  context.child = true;
  context.root = true;
  int calls = 0;
  countHandler(CHECK_FOR_PROXY, &calls);
  manager().setState(CHECK_FOR_PROXY);
  // A pending Retry makes the gate visible: had the child taken it, the action would have been
  // cleared. It is still there after the step, so the check on the state's kind comes before the
  // UI action.
  manager().setCurrentUIAction(kUIActionRetry);
  manager().runStep();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(manager().currentUIAction(), kUIActionRetry) << "no UI action is taken either";

  // A root-only state (as a received record would bring it) runs in the child.
  countHandler(DOWNLOAD_AND_LOAD_REZ, &calls);
  manager().setState(DOWNLOAD_AND_LOAD_REZ);
  // The counter is shared by both handlers, so the 1 after this step comes from the root-only
  // state alone.
  manager().runStep();
  EXPECT_EQ(calls, 1);
}

TEST_F(WorkflowStepTest, RootOnlyStatesWaitWhileTheChildIsThere) {
  int calls = 0;
  countHandler(DOWNLOAD_AND_LOAD_REZ, &calls);
  manager().setState(DOWNLOAD_AND_LOAD_REZ);
  // Connecting counts as present just like connected: the parent leaves the state for the child
  // and raises no error while the channel is still opening.
  for (int connection : {kGatewayConnecting, kGatewayConnected}) {
    context.gateway.connectionState = connection;
    manager().runStep();
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(manager().state(), DOWNLOAD_AND_LOAD_REZ);
  EXPECT_EQ(manager().status().errorCode, 0);
  EXPECT_EQ(commandCount("showErrorAlert"), 0);
}

TEST_F(WorkflowStepTest, RootOnlyStateWithoutAChildIsAFatalError) {
  context.gateway.connectionState = kGatewayInactive;
  // The gateway's suffix is appended to the fixed text, giving "OtherProcessInactive:launchFailed"
  // in the details. An inactive gateway in a process without root means that nobody can run the
  // state, hence the fatal error.
  context.gateway.failureSuffix = ":launchFailed";
  manager().setState(INSTALL_RUV);
  manager().runStep();

  WorkflowStatusRecord r = manager().status();
  EXPECT_EQ(r.state, FATAL_ERROR_STATE);
  EXPECT_STREQ(r.errorDetails, "OtherProcessInactive:launchFailed");
  EXPECT_STREQ(r.errorCodeText, "P1");
  EXPECT_EQ(r.uiAction, kUIActionWaitForUser);
  EXPECT_EQ(lastCommandData("showErrorAlert")["errorType"], "dud.error.init.generic");
  EXPECT_EQ(logCount("Admin only state(INSTALL_RUV) and otherProcessNotActive"), 1);

  // The dialog is not retryable: a cancel quits, and the run ends as a quit.
  manager().setCurrentUIAction(kUIActionCancel);
  // Two steps are needed: the first turns the cancel into a quit, the second carries the quit out.
  manager().runStep();
  manager().runStep();
  EXPECT_EQ(manager().state(), TERMINATE_ZOV);
  EXPECT_EQ(manager().errorCode(), kErrorUserQuit);
}

// Between the welcome page and the main screen, a launched child whose
// channel failed is reported at the next step, whatever the user is doing.
TEST_F(WorkflowStepTest, AChildLostBeforeTheMainScreenIsReportedAtOnce) {
  // A row is reported when four things hold: the process is not root, the gateway is inactive, the
  // suffix names a failed channel, and the state is one of the waits between welcome page and main
  // screen. The rows below the first three each break one of these, such as an empty suffix or a
  // failed launch.
  const struct {
    int32_t state;
    int connection;
    const char* suffix;
    bool root;
    bool reported;
  } rows[] = {
      {SHOWING_WELCOME_SCREEN, kGatewayInactive, "-commBridgeInitFailed-4", false, true},
      {SHOWING_SIGNIN_SCREEN, kGatewayInactive, "-commBridgeInitFailed-4", false, true},
      {GDPR_SCREEN_SHOWN, kGatewayInactive, "-commBridgeIPCFailed--1", false, true},
      {SHOWING_SIGNIN_SCREEN, kGatewayConnecting, "", false, false},   // still opening
      {SHOWING_SIGNIN_SCREEN, kGatewayInactive, "", false, false},     // never launched
      {SHOWING_WELCOME_SCREEN, kGatewayInactive, "-processLaunchFailed", false, false},
      {SHOWING_SIGNIN_SCREEN, kGatewayInactive, "-commBridgeInitFailed-4", true, false},
      {SHOW_WELCOME_SCREEN, kGatewayInactive, "-commBridgeInitFailed-4", false, false},
      {POST_RUV_INSTALL_PARENT, kGatewayInactive, "-commBridgeIPCFailed--1", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(WorkflowStateTable::stateName(row.state) + " " + row.suffix);
    // The old manager goes first, so that the counting handler is registered on the one this row
    // will use.
    destroyManager();
    int calls = 0;
    countHandler(row.state, &calls);
    context.root = row.root;
    context.gateway.connectionState = row.connection;
    context.gateway.failureSuffix = row.suffix;
    manager().setState(row.state);
    manager().runStep();
    EXPECT_EQ(manager().state() == FATAL_ERROR_STATE, row.reported);
    if (row.reported) {
      EXPECT_EQ(manager().status().errorDetails, "OtherProcessInactive" + std::string(row.suffix));
      // A reported loss also stops the step before the state's handler.
      EXPECT_EQ(calls, 0);
    }
  }
}

// The user quits that report while the page moves the state back to a screen
// before the main one (its own answer, as a click on the screen under the
// dialog gives), after the Quit or while the alert is still open: the run
// ends at the Quit, and the report is made once.
TEST_F(WorkflowStepTest, AQuitAfterTheChildsLossEndsTheRunWhateverScreenThePageShows) {
  enum Step {
    kQuit,            // the alert's Quit
    kBackToGdpr,      // the consent page confirmed again
    kBackToSignIn,    // the sign-in page shown again, with its own retry
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
  } rows[] = {
      {"back to the consent page after the Quit", {kQuit, kBackToGdpr}},
      {"back to the consent page while the alert is open", {kBackToGdpr, kQuit}},
      {"back to the sign-in page while the alert is open", {kBackToSignIn, kQuit}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    destroyManager();
    // Commands sent for earlier rows remain in the fake mediator, so the number of alerts is
    // measured as a difference.
    const int alertsBefore = commandCount("showErrorAlert");
    context.gateway.connectionState = kGatewayInactive;
    context.gateway.failureSuffix = "-commBridgeIPCFailed--1";
    manager().setState(GDPR_SCREEN_SHOWN);
    // This step makes the report: GDPR_SCREEN_SHOWN with a failed channel leads to
    // FATAL_ERROR_STATE and the one alert of the row. The steps that follow move the state back to
    // a screen that would qualify for the report again, and must not cause a second one.
    manager().runStep();
    ASSERT_EQ(manager().state(), FATAL_ERROR_STATE);
    for (Step step : row.steps) {
      switch (step) {
        case kQuit:
          manager().setCurrentUIAction(kUIActionCancel);
          break;
        case kBackToGdpr:
          manager().setState(GDPR_SCREEN_SHOWN);
          break;
        case kBackToSignIn:
          manager().setState(SHOWING_SIGNIN_SCREEN);
          // The page's own Retry replaces whatever action was pending, including the wait set by
          // the alert.
          manager().setCurrentUIAction(kUIActionRetry);
          break;
      }
      manager().runStep();
    }
    // A cancel needs one step to become a quit and another to end the run, so a few more steps are
    // allowed. The limit keeps a run that does not end from looping forever.
    for (int i = 0; i < 3 && manager().state() != TERMINATE_ZOV; ++i) manager().runStep();
    EXPECT_EQ(manager().state(), TERMINATE_ZOV);
    EXPECT_EQ(manager().errorCode(), kErrorUserQuit);
    EXPECT_EQ(commandCount("showErrorAlert") - alertsBefore, 1);
  }
}

TEST_F(WorkflowStepTest, RootProcessRunsRootOnlyStatesItself) {
  // A root process needs no child, so the inactive gateway, fatal in the parent, is of no interest
  // here.
  context.root = true;
  context.gateway.connectionState = kGatewayInactive;
  int calls = 0;
  countHandler(INSTALL_RUV, &calls);
  manager().setState(INSTALL_RUV);
  manager().runStep();
  EXPECT_EQ(calls, 1);
}

TEST_F(WorkflowStepTest, WaitingStatesRunNoHandlerAndUnknownStatesAreLogged) {
  int calls = 0;
  countHandler(SHOWING_WELCOME_SCREEN, &calls);
  manager().setState(SHOWING_WELCOME_SCREEN);
  manager().runStep();
  EXPECT_EQ(calls, 0);

  manager().setState(0x1001);  // state number 0x10 is not used
  manager().runStep();
  manager().runStep();
  // An unknown state is logged at every step and otherwise left alone; it neither ends the run nor
  // changes the state.
  EXPECT_EQ(logCount("currState not found, error case"), 2);
  EXPECT_EQ(manager().state(), 0x1001);
}

TEST_F(WorkflowStepTest, WaitingForTheUserStopsHandlersButStillSendsChanges) {
  int calls = 0;
  countHandler(CHECK_FOR_PROXY, &calls);
  manager().setState(CHECK_FOR_PROXY);
  // The wait holds back the handler but not the sending. The first step sends the new record, the
  // second finds nothing changed, and the third sends again because the details were edited in
  // between.
  manager().setCurrentUIAction(kUIActionWaitForUser);
  manager().runStep();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(statusPackets(), 1u);
  manager().runStep();
  EXPECT_EQ(statusPackets(), 1u) << "an unchanged record is not sent again";
  manager().setErrorDetails("changed");
  manager().runStep();
  EXPECT_EQ(statusPackets(), 2u);
  EXPECT_EQ(manager().currentUIAction(), kUIActionWaitForUser);

  manager().setCurrentUIAction(kUIActionNone);
  manager().runStep();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(logCount("Performing operations for state: CHECK_FOR_PROXY"), 1);
}

TEST_F(WorkflowStepTest, UnusedUIActionsAreClearedWithoutEffect) {
  int calls = 0;
  countHandler(CHECK_FOR_PROXY, &calls);
  manager().setState(CHECK_FOR_PROXY);
  // A number without a meaning is dropped and does not use up the step: the handler runs in the
  // same one, so three actions give three calls.
  for (int action : {2, 9, -1}) {
    manager().setCurrentUIAction(action);
    manager().runStep();
    EXPECT_EQ(manager().currentUIAction(), kUIActionNone) << action;
  }
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(manager().state(), CHECK_FOR_PROXY);
}

TEST_F(WorkflowStepTest, ALaterStateWithoutItsHandlerEndsTheRunWithAnError) {
  manager().setState(SHOW_WELCOME_SCREEN);
  manager().runStep();
  WorkflowStatusRecord r = manager().status();
  EXPECT_STREQ(r.errorDetails, "NoHandler:SHOW_WELCOME_SCREEN");
  EXPECT_STREQ(r.errorCodeText, "P1");
  EXPECT_EQ(r.retryable, 0);
  EXPECT_EQ(r.uiAction, kUIActionWaitForUser);

  // A registered handler replaces the stand-in.
  int calls = 0;
  countHandler(SHOW_WELCOME_SCREEN, &calls);
  // The wait left by the error must be lifted first, or the new handler would not be reached.
  manager().setCurrentUIAction(kUIActionNone);
  manager().runStep();
  EXPECT_EQ(calls, 1);
}

TEST_F(WorkflowStepTest, ALaterStateWithoutItsHandlerEndsASilentRunWithCode1) {
  context.silent = true;
  manager().setState(DOWNLOAD_AND_LOAD_REZ);
  context.root = true;
  manager().runStep();
  EXPECT_EQ(env.stdoutText(), "Installation failed with error code: 1\n");
  EXPECT_EQ(manager().state(), TERMINATE_ZOV);
  EXPECT_EQ(manager().errorCode(), 1);
}

// --- UI actions -----------------------------------------------------------------

TEST_F(WorkflowStepTest, TwoCancelsShowTheQuitConfirmationThenQuit) {
  manager().setState(SHOWING_WELCOME_SCREEN);
  manager().setCurrentScreen(WELCOME_SCREEN);
  // The first cancel merely asks: it shows the confirmation, pauses the install and waits.
  manager().setCurrentUIAction(kUIActionCancel);
  manager().runStep();
  WorkflowStatusRecord r = manager().status();
  EXPECT_EQ(r.quitConfirmationShown, 1);
  EXPECT_EQ(r.uiAction, kUIActionWaitForUser);
  EXPECT_EQ(r.installCommand, kInstallCommandPause);
  Json::Value quit = lastCommandData("showQuitConfirmation");
  EXPECT_EQ(quit["isMessageFromNative"], "true");
  EXPECT_EQ(strings(quit["feedbackOptions"]),
            (std::vector<std::string>{"InstallDifferentApp", "ChangedMind", "SomethingElse"}));
  EXPECT_EQ(statusPackets(), 1u);

  manager().setCurrentUIAction(kUIActionCancel);
  // With the confirmation open, the second cancel counts as the answer. This step only turns the
  // action into Quit and does not show the question again; the next one ends the run, so cancel to
  // termination takes two steps.
  manager().runStep();
  EXPECT_EQ(manager().currentUIAction(), kUIActionQuit);
  EXPECT_EQ(commandCount("showQuitConfirmation"), 1);
  manager().runStep();
  EXPECT_EQ(commandCount("showQuittingScreen"), 1);
  EXPECT_EQ(manager().state(), TERMINATE_ZOV);
  EXPECT_EQ(manager().errorCode(), kErrorUserQuit);
  EXPECT_EQ(manager().installCommand(), kInstallCommandCancel);
  // Both event senders are told of the quit, once each.
  EXPECT_EQ(context.zozovFake.calls->count("sendQuitClickedEvent"), 1);
  EXPECT_EQ(context.ingestFake.calls->count("sendQuitClickedEvent"), 1);
}

TEST_F(WorkflowStepTest, CancelDuringANonRetryableErrorQuitsWithoutConfirmation) {
  manager().setState(CHECK_GENERAL_SYSTEM_REQUIREMENTS);
  // The 0 makes the error non-retryable, which leaves nothing to go back to. The cancel therefore
  // becomes a quit without the usual question.
  manager().handleError(REZ_STATUS_CASE_SENSITIVE_VOLUME, 0);
  ASSERT_EQ(manager().currentUIAction(), kUIActionWaitForUser);
  manager().setCurrentUIAction(kUIActionCancel);
  manager().runStep();
  EXPECT_EQ(manager().currentUIAction(), kUIActionQuit);
  EXPECT_EQ(commandCount("showQuitConfirmation"), 0);
  manager().runStep();
  EXPECT_EQ(manager().state(), TERMINATE_ZOV);
  EXPECT_EQ(manager().errorCode(), kErrorUserQuit) << "the dialog had cleared the code";
}

TEST_F(WorkflowStepTest, CancelDuringLogCollectionAsksTheLogCollectionQuestion) {
  manager().setCollectingLogs(true);
  manager().setState(SHOWING_WELCOME_SCREEN);
  manager().setCurrentUIAction(kUIActionCancel);
  manager().runStep();
  // Log collection has a question of its own, and the install command is not set to pause as it is
  // for the ordinary confirmation.
  EXPECT_EQ(commandCount("showLCTQuitConfirm"), 1);
  EXPECT_EQ(commandCount("showQuitConfirmation"), 0);
  EXPECT_EQ(manager().installCommand(), kInstallCommandNone);

  // Quit then ends the log collection, not the run.
  manager().setCurrentUIAction(kUIActionQuit);
  manager().runStep();
  EXPECT_FALSE(manager().collectingLogs());
  // The state survives, so the workflow can go on from the screen it was at, even though the
  // quitting screen has been shown.
  EXPECT_EQ(manager().state(), SHOWING_WELCOME_SCREEN);
  EXPECT_EQ(commandCount("showQuittingScreen"), 1);
}

TEST_F(WorkflowStepTest, QuitKeepsARecordedErrorCode) {
  struct Case {
    int32_t errorCode;
    int32_t expected;
  };
  // The user-quit code fills an empty error code but does not replace one already there: 0 becomes
  // kErrorUserQuit, 23 stays 23.
  for (Case c : {Case{0, kErrorUserQuit}, Case{23, 23}}) {
    manager().setState(SHOWING_WELCOME_SCREEN);
    manager().updateStatus([&](WorkflowStatusRecord& r) { r.errorCode = c.errorCode; });
    EXPECT_FALSE(manager().quitWorkflow());
    EXPECT_EQ(manager().state(), TERMINATE_ZOV);
    EXPECT_EQ(manager().errorCode(), c.expected);
  }
}

TEST_F(WorkflowStepTest, QuitDuringTheDesktopApplicationInstallLeavesTheStateToTheInstallThread) {
  context.root = true;
  manager().setState(INSTALLING_RUV);
  manager().setCurrentUIAction(kUIActionQuit);
  manager().runStep();
  // The quit only sets the cancel command here. The state stays INSTALLING_RUV and the code stays
  // 0, because the thread doing the install has to see the command and finish the state itself;
  // moving the state from here would take that from it.
  EXPECT_EQ(manager().state(), INSTALLING_RUV);
  EXPECT_EQ(manager().installCommand(), kInstallCommandCancel);
  EXPECT_EQ(manager().errorCode(), 0);
}

TEST_F(WorkflowStepTest, QuitDuringTheProductInstallCancelsIt) {
  manager().setState(INSTALLING_PRODUCT);
  EXPECT_FALSE(manager().quitWorkflow());
  // The product install is told directly through action 2, where a retry sends action 0, and the
  // state moves to termination at once.
  EXPECT_EQ(context.productInstall.calls.list(),
            (std::vector<std::string>{"productPerformAction(2)"}));
  EXPECT_EQ(manager().state(), TERMINATE_ZOV);
}

TEST_F(WorkflowStepTest, QuitWithLogCollectionConsentStartsTheLogCollection) {
  manager().setState(SHOWING_WELCOME_SCREEN);
  manager().updateStatus([](WorkflowStatusRecord& r) { r.quitConfirmationShown = 1; });
  manager().setCurrentUIAction(kUIActionQuitWithLogCollection);
  // The flag for the open confirmation is reset, the log collection is started through the
  // gateway, and the run still ends as with a plain quit.
  manager().runStep();
  EXPECT_EQ(manager().status().quitConfirmationShown, 0);
  EXPECT_EQ(context.gateway.calls.count("startLogCollection"), 1);
  EXPECT_EQ(manager().state(), TERMINATE_ZOV);
}

TEST_F(WorkflowStepTest, ContinueByState) {
  struct Case {
    int32_t state;
    int32_t nextState;
    int32_t installCommand;
    bool handlerRuns;
  };
  const Case cases[] = {
      {SHOWING_SIGNIN_SCREEN, START_SIGNIN_WORKFLOW, kInstallCommandNone, false},
      {SHOWING_TYPE3_SIGNIN_SCREEN, START_SIGNIN_WORKFLOW, kInstallCommandNone, false},
      {INSTALLING_ASYNC_PRODUCT, INSTALLING_ASYNC_PRODUCT, kInstallCommandNone, true},
      {SHOWING_WELCOME_SCREEN, SHOWING_WELCOME_SCREEN, kInstallCommandResume, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WorkflowStateTable::stateName(c.state));
    // The whole record is replaced for each row, so a state or install command from the row before
    // cannot leak into the next.
    manager().updateStatus([&](WorkflowStatusRecord& r) {
      r = WorkflowStatusRecord();
      r.state = c.state;
      r.quitConfirmationShown = 1;
      r.uiAction = kUIActionContinue;
      r.setErrorCodeText("P206");
      r.setErrorDetails("CDN_SERVER_ERROR");
    });
    // The return value tells the step whether to run the state's handler now. That holds for
    // INSTALLING_ASYNC_PRODUCT alone; the sign-in screens move back to START_SIGNIN_WORKFLOW, and
    // the welcome screen just gets the resume command.
    EXPECT_EQ(manager().applyPendingUIAction(), c.handlerRuns);
    WorkflowStatusRecord r = manager().status();
    EXPECT_EQ(r.state, c.nextState);
    EXPECT_EQ(r.installCommand, c.installCommand);
    EXPECT_EQ(r.quitConfirmationShown, 0);
    EXPECT_STREQ(r.errorCodeText, "");
    EXPECT_STREQ(r.errorDetails, "CDN_SERVER_ERROR") << "the details are kept";
  }
}

TEST_F(WorkflowStepTest, RetryClearsTheErrorAndRetriesTheState) {
  manager().setState(CHECK_FOR_NETWORK);
  manager().setErrorParam("https://example.invalid/");
  manager().handleError(REZ_STATUS_DOWNLOAD_NETWORK_UNAVAILABLE, 1);
  ASSERT_STRNE(manager().status().errorCodeText, "");
  int calls = 0;
  // The counter sits on the following state because retrying the network check moves on to the
  // platform check instead of repeating itself. The step then runs that state's handler straight
  // away.
  countHandler(CHECK_FOR_PLATFORM_COMPATIBILITY, &calls);
  manager().setCurrentUIAction(kUIActionRetry);
  manager().runStep();
  WorkflowStatusRecord r = manager().status();
  EXPECT_STREQ(r.errorCodeText, "");
  EXPECT_STREQ(r.errorDetails, "");
  EXPECT_EQ(r.errorParam, "");
  EXPECT_EQ(r.state, CHECK_FOR_PLATFORM_COMPATIBILITY);
  EXPECT_EQ(calls, 1) << "the next check runs in the same step";
}

// Typed at the network check, the credentials are checked there again before
// the run goes on (the check's handler decides); anywhere else the state is
// retried as any other.
TEST_F(WorkflowStepTest, ProxyCredentialsEnteredReachEveryUserAndRetry) {
  context.setProxyCredentials({"user", "secret", true});
  manager().setState(CHECK_FOR_NETWORK);
  manager().setCurrentUIAction(kUIActionProxyCredentialsEntered);
  int checks = 0;
  countHandler(CHECK_FOR_NETWORK, &checks);
  manager().runStep();
  EXPECT_EQ(manager().state(), CHECK_FOR_NETWORK);
  EXPECT_EQ(checks, 1) << "the check runs again in the same step";
  // Taking the flag also clears it, so the second call returns false. That way one entry of
  // credentials leads to one recheck and not to an endless series.
  EXPECT_TRUE(manager().takeNetworkRecheck());
  EXPECT_FALSE(manager().takeNetworkRecheck());

  manager().setState(CHECK_FOR_PLATFORM_COMPATIBILITY);
  manager().setCurrentUIAction(kUIActionProxyCredentialsEntered);
  // The mediator and gateway are emptied before the second round, the two event senders are not.
  // That is why one call is expected from the former and two from the latter.
  context.mediator.clear();
  context.gateway.calls.clear();
  int calls = 0;
  countHandler(CHECK_PRODUCT_SYSTEM_REQUIREMENTS, &calls);
  manager().runStep();
  std::vector<zzui::testing::MediatorCall> expected{{"setProxyCredentials", "user", "secret"}};
  EXPECT_EQ(context.mediator.calls(), expected);
  EXPECT_EQ(context.zozovFake.calls->count("setProxyCredentials"), 2);
  EXPECT_EQ(context.ingestFake.calls->count("setProxyCredentials"), 2);
  EXPECT_EQ(context.gateway.calls.count("sendProxyData"), 1);
  EXPECT_EQ(manager().state(), CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(manager().takeNetworkRecheck());
  // The password must not show up in any log line, whichever part of the two rounds wrote it.
  for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("secret"), std::string::npos);
}

// --- Retry table ----------------------------------------------------------------

struct RetryCase {
  // The state in which the retry is made, followed by what is expected afterwards: the new state,
  // the install command, the exact list of view commands, how often the sign-in page is loaded,
  // and the calls to the product install.
  int32_t state;
  int32_t nextState;
  int32_t installCommand;
  std::vector<std::string> commands;
  int signInScreens;
  std::vector<std::string> productActions;
};

// Prints the state's name in failure messages; it has to share the namespace of RetryCase for
// GoogleTest to find it.
void PrintTo(const RetryCase& c, std::ostream* os) {
  *os << WorkflowStateTable::stateName(c.state);
}

class WorkflowRetryTest : public WorkflowManagerFixture,
                          public ::testing::WithParamInterface<RetryCase> {};

TEST_P(WorkflowRetryTest, RetryByState) {
  const RetryCase& c = GetParam();
  manager().setState(c.state);
  // Called directly instead of through runStep(), so no handler runs and the lists hold just what
  // the retry itself caused.
  manager().retryCurrentState();
  EXPECT_EQ(manager().state(), c.nextState);
  EXPECT_EQ(manager().installCommand(), c.installCommand);
  EXPECT_EQ(context.commandNames(), c.commands);
  EXPECT_EQ(mediatorCalls("showSignInScreen"), c.signInScreens);
  EXPECT_EQ(context.productInstall.calls.list(), c.productActions);
}

// The three checks at the top go on to the step after them, while DOWNLOADING_REZ goes back to the
// start of its download. INSTALLING_RUV keeps its state and is given the retry command; the
// product states keep theirs and send action 0. The last two rows show a state without a rule of
// its own: nothing changes, and the handler simply gets another turn.
INSTANTIATE_TEST_SUITE_P(
    States, WorkflowRetryTest,
    ::testing::Values(
        RetryCase{CHECK_FOR_NETWORK, CHECK_FOR_PLATFORM_COMPATIBILITY, 0, {}, 0, {}},
        RetryCase{
            CHECK_FOR_PLATFORM_COMPATIBILITY, CHECK_PRODUCT_SYSTEM_REQUIREMENTS, 0, {}, 0, {}},
        RetryCase{CHECK_PRODUCT_SYSTEM_REQUIREMENTS, SHOW_WELCOME_SCREEN, 0, {}, 0, {}},
        RetryCase{SHOWING_SIGNIN_SCREEN, SHOWING_SIGNIN_SCREEN, 0, {"showReconnectScreen"}, 1, {}},
        RetryCase{DOWNLOADING_REZ, DOWNLOAD_AND_LOAD_REZ, 0, {}, 0, {}},
        RetryCase{INSTALLING_RUV, INSTALLING_RUV, kInstallCommandRetry, {}, 0, {}},
        RetryCase{INSTALLING_ASYNC_PRODUCT,
                  INSTALLING_ASYNC_PRODUCT,
                  0,
                  {},
                  0,
                  {"productPerformAction(0)"}},
        RetryCase{INSTALL_PRODUCT, INSTALL_PRODUCT, 0, {}, 0, {"productPerformAction(0)"}},
        RetryCase{INSTALLING_PRODUCT, INSTALLING_PRODUCT, 0, {}, 0, {"productPerformAction(0)"}},
        RetryCase{
            CHECK_GENERAL_SYSTEM_REQUIREMENTS, CHECK_GENERAL_SYSTEM_REQUIREMENTS, 0, {}, 0, {}},
        RetryCase{SHOW_MAIN_SCREEN, SHOW_MAIN_SCREEN, 0, {}, 0, {}}),
    [](const ::testing::TestParamInfo<RetryCase>& info) {
      // State names serve as test names, so a state may have just one row.
      return WorkflowStateTable::stateName(info.param.state);
    });

TEST_F(WorkflowStepTest, RetryOfTheLockStepWaitsLongerOnlyAfterABusyBootstrapperLock) {
  struct Case {
    int32_t kind;
    bool quickAfter;
  };
  // The rows run on one manager, and quickRetry starts out true, so the order matters: the VUD
  // conflict must leave it true before the bootstrapper conflict turns it off. The conflict itself
  // is forgotten in both cases, and the resume screen is shown once per retry.
  for (Case c : {Case{kLockConflictVudInUse, true}, Case{kLockConflictBootstrapperHeld, false}}) {
    manager().setState(ACQUIRE_LOCKS);
    manager().installerLocks().setLockConflictKind(c.kind);
    manager().retryCurrentState();
    EXPECT_EQ(manager().lockConflictKind(), kLockConflictNone);
    EXPECT_EQ(manager().installerLocks().quickRetry(), c.quickAfter);
    EXPECT_EQ(manager().state(), ACQUIRE_LOCKS);
  }
  EXPECT_EQ(commandCount("showResumeScreen"), 2);
}

TEST_F(WorkflowStepTest, RetryDuringTheDesktopApplicationInstallReportsTheRetry) {
  manager().setState(INSTALLING_RUV);
  // Both values end up in the reported events: the code 201 in each, and the progress 42 as
  // event.value in the second. They must be read before the retry clears anything.
  manager().updateStatus([](WorkflowStatusRecord& r) { r.errorCode = 201; });
  manager().updateProgress([](WorkflowProgressRecord& p) { p.progressPercent = 42; });
  manager().retryCurrentState();
  EXPECT_EQ(context.zozovFake.calls->list(),
            (std::vector<std::string>{"sendDownloadRetryEvent(201)"}));
  EXPECT_EQ(context.ingestFake.calls->list(),
            (std::vector<std::string>{"sendErrorEvent(VIVO_BOOTSTRAP_DL_RETRY,DUD Install,retry,"
                                      "201,download,201,0,{event.value=42})"}));
}

// --- Bookkeeping ------------------------------------------------------------------

TEST_F(WorkflowStepTest, ProgressOnThePageOnlyGrows) {
  // The page is updated when the value exceeds the highest one so far: 10 is shown, both 5s are
  // skipped, 30 is shown. The bar therefore does not jump back.
  for (int percent : {10, 5, 5, 30}) manager().setProgress(percent);
  std::vector<std::pair<std::string, std::string>> expected{{"updateRUVProgress", "10"},
                                                            {"updateRUVProgress", "30"}};
  EXPECT_EQ(context.mediator.viewCommands(), expected);
  EXPECT_FLOAT_EQ(manager().status().progress, 30.0f);
  manager().sendWorkflowStatus();
  // Progress changes the record's float but does not count as a change worth a packet, or each
  // percent would be sent to the other process.
  EXPECT_EQ(statusPackets(), 0u) << "progress alone is not sent";
}

TEST_F(WorkflowStepTest, CurrentScreenRecordsWhenItWasEntered) {
  // The fake clock stands at a fixed value, so the recorded start time can be compared exactly.
  env.now = 1234;
  manager().setCurrentScreen(VORIRO_SCREEN);
  EXPECT_EQ(manager().currentScreen(), VORIRO_SCREEN);
  EXPECT_EQ(context.screenStartTime.load(), 1234);
}

TEST_F(WorkflowStepTest, ClearErrorEmptiesTheTextsAndEndsTheWait) {
  manager().setErrorCodeText("K702");
  manager().setErrorDetails("details");
  manager().setErrorParam("param");
  manager().setCurrentUIAction(kUIActionWaitForUser);
  manager().clearError();
  WorkflowStatusRecord r = manager().status();
  // The length is given explicitly so that the full 100 bytes are compared, not just the text up
  // to the first terminator. Old bytes left behind it would fail here.
  EXPECT_EQ(std::string(r.errorCodeText, sizeof(r.errorCodeText)), std::string(100, '\0'));
  EXPECT_EQ(std::string(r.errorDetails, sizeof(r.errorDetails)), std::string(100, '\0'));
  EXPECT_EQ(r.errorParam, "");
  EXPECT_EQ(r.uiAction, kUIActionNone);

  manager().setCurrentUIAction(kUIActionQuit);
  manager().clearError();
  EXPECT_EQ(manager().currentUIAction(), kUIActionQuit) << "only the wait is ended";
}

// --- Termination ------------------------------------------------------------------

TEST_F(WorkflowStepTest, TerminationInTheWindowedParent) {
  std::vector<std::string> order;
  // The hooks write into one list, which fixes their order: the launch agent is loaded before the
  // relaunch.
  manager().setLaunchAgentLoader([&] { order.push_back("launchAgent"); });
  manager().setRelaunchForUnmount([&] { order.push_back("relaunch"); });
  // The relaunch is asked for separately from the hook that performs it; a new manager starts
  // without the request.
  manager().setRelaunchForUnmountRequested(true);
  manager().setState(TERMINATE_ZOV);
  manager().runStep();
  EXPECT_EQ(order, (std::vector<std::string>{"launchAgent", "relaunch"}));
  EXPECT_EQ(env.sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)}));
  EXPECT_EQ(context.survey.calls.count("submitSurveyAnswers"), 1);
  EXPECT_TRUE(context.isStopRequested());
  // The window is hidden before the application is told to quit, and this exact list also rules
  // out other calls to the page.
  std::vector<zzui::testing::MediatorCall> expected{{"hideWindow", "", ""}, {"quit", "", ""}};
  EXPECT_EQ(context.mediator.calls(), expected);
  EXPECT_EQ(manager().lockConflictKind(), kLockConflictReleased);
}

TEST_F(WorkflowStepTest, TerminationByRole) {
  struct Case {
    bool child;
    bool silent;
    bool stub;
    bool collectingLogs;
    bool stops;
    int surveys;
  };
  const Case cases[] = {
      {false, true, false, false, true, 0},   // silent parent: no survey
      {false, false, true, false, true, 0},   // stub
      {true, false, false, false, true, 0},   // the child
      {true, false, false, true, true, 0},    // the child does not wait for the log collection
      {false, false, false, true, false, 0},  // the parent waits for the log collection
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.child << c.silent << c.stub << c.collectingLogs);
    // The child is given root here as well, matching the role it has in a real pair of processes.
    context.child = c.child;
    context.root = c.child;
    context.silent = c.silent;
    context.stub = c.stub;
    // The context outlives the manager, so the stop flag and the survey calls have to be reset by
    // hand for each row.
    context.stopRequested = false;
    context.survey.calls.clear();
    manager().setCollectingLogs(c.collectingLogs);
    manager().setState(FATAL_ERROR_STATE);
    // Termination is called directly from FATAL_ERROR_STATE, so its outcome depends on the role
    // and not on having reached TERMINATE_ZOV. Only the parent in log collection goes on running,
    // since that collection still has to finish.
    manager().handleTerminate();
    EXPECT_EQ(context.isStopRequested(), c.stops);
    EXPECT_EQ(context.survey.calls.count("submitSurveyAnswers"), c.surveys);
    destroyManager();
  }
}

TEST_F(WorkflowStepTest, TerminationTakesTheWindowOutOfTheTaskBarFirst) {
  struct Case {
    bool silent;
    bool stub;
    bool vuz;
    bool collectingLogs;
    bool leaves;
  };
  const Case cases[] = {
      {false, false, false, false, true},
      {true, false, false, false, false},
      {false, true, false, false, false},
      {false, false, true, false, false},
      {false, false, false, true, false},  // the log collection ends the run itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.silent << c.stub << c.vuz << c.collectingLogs);
    context.silent = c.silent;
    context.stub = c.stub;
    context.vuz = c.vuz;
    std::vector<std::string> order;
    // The list shows not merely that the hook ran but that it came before the launch agent.
    manager().setLeaveTaskBarHook([&] { order.push_back("leaveTaskBar"); });
    manager().setLaunchAgentLoader([&] { order.push_back("launchAgent"); });
    manager().setRelaunchForUnmountRequested(true);
    manager().setCollectingLogs(c.collectingLogs);
    manager().handleTerminate();
    if (c.leaves) {
      EXPECT_EQ(order, (std::vector<std::string>{"leaveTaskBar", "launchAgent"}));
    } else {
      // For the other rows just the absence of the task bar step is checked; whether the launch
      // agent is loaded is left open.
      EXPECT_EQ(std::count(order.begin(), order.end(), "leaveTaskBar"), 0);
    }
    destroyManager();
  }
}

TEST_F(WorkflowStepTest, AChildThatEndsKeepsItsEndAgainstTheParentsStatus) {
  // The parent's record, still in a running state.
  WorkflowStatusExchange parent(nullptr);
  parent.updateStatus([](WorkflowStatusRecord& r) { r.state = SHOW_MAIN_SCREEN; });
  // The fake gateway catches the packet a real parent would send, so the test feeds the manager
  // genuine wire text without writing the format down here.
  testing::FakeMessageGateway wire;
  parent.setPacketSender(&wire);
  parent.sendWorkflowStatus();
  ASSERT_EQ(wire.packets().size(), 1u);
  const std::string packet = wire.packets()[0].second;

  context.child = true;
  manager().setState(TERMINATE_ZOV);
  // A child that has reached its end refuses the record and says so by returning false. Accepting
  // it would put the child back into SHOW_MAIN_SCREEN and undo its termination.
  EXPECT_FALSE(manager().receiveWorkflowStatus(packet));
  EXPECT_EQ(manager().state(), TERMINATE_ZOV);
  // Before its end the child follows the parent.
  manager().setState(SHOW_WELCOME_SCREEN);
  EXPECT_TRUE(manager().receiveWorkflowStatus(packet));
  EXPECT_EQ(manager().state(), SHOW_MAIN_SCREEN);
  // The parent itself takes every record.
  context.child = false;
  // The parent is in the same final state as the child was, but takes the packet: the refusal
  // depends on being the child as well as on the state.
  manager().setState(TERMINATE_ZOV);
  EXPECT_TRUE(manager().receiveWorkflowStatus(packet));
  EXPECT_EQ(manager().state(), SHOW_MAIN_SCREEN);
}

}  // namespace
}  // namespace zzapp
