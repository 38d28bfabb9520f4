// The start-up checks after the lock step: system requirements, stored proxy
// credentials, the network, the platform's catalogue and the product's own
// requirements with the app-store check. Each is run as one workflow step.

#include "app/workflow/WorkflowStartupChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/workflow/WorkflowManager.h"
#include "app/tests/support/WorkflowManagerFixture.h"

namespace zzapp {
namespace {

using testing::WorkflowManagerFixture;
using Strings = std::vector<std::string>;

// Runs the start-up states one at a time through a WorkflowManager and checks where each leaves
// the run. A test prepares the fakes in env and context first, then step() enters a state, runs it
// once and returns the state that follows; getting the same state back means the run was held
// there. Dialogs are read from the commands the mediator recorded, events from the call lists of
// the fake clients, and errors from the manager's status record. The manager, its UI action and
// those recordings outlive a table row, so the loops reset what the next row would otherwise
// inherit.
class WorkflowStartupChecksTest : public WorkflowManagerFixture {
 protected:
  // Runs one step in `state` and returns the state it left.
  int32_t step(int32_t state) {
    // Only the state is set here. The UI action stays as the previous step left it, so a caller
    // that was held by a dialog must set it back before stepping again.
    manager().setState(state);
    manager().runStep();
    return manager().state();
  }
};

// --- System requirements ----------------------------------------------------------

TEST_F(WorkflowStartupChecksTest, OsVersionAgainstTheMinimumOfTheInstallMode) {
  struct Case {
    int mode;
    zevozo::OSVersion version;
    bool passes;
  };
  // Versions compare part by part from the left: 9.99.99 fails in normal mode although its minor
  // and patch are large, and 11.0.0 passes although both are zero. 10.11.6 is refused in normal
  // mode but accepted in both ESD modes, and 10.6.9 is too old for OEM ESD.
  const Case cases[] = {
      {kInstallModeNormal, {10, 11, 6}, false}, {kInstallModeNormal, {10, 12, 0}, true},
      {kInstallModeNormal, {9, 99, 99}, false}, {kInstallModeNormal, {11, 0, 0}, true},
      {kInstallModeEsd, {10, 11, 6}, true},     {kInstallModeOemEsd, {10, 11, 6}, true},
      {kInstallModeEsd, {10, 7, 0}, true},      {kInstallModeOemEsd, {10, 6, 9}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << " " << c.version.major << "." << c.version.minor
                                      << "." << c.version.patch);
    context.mode = c.mode;
    env.osVersion = c.version;
    const int32_t next = step(CHECK_GENERAL_SYSTEM_REQUIREMENTS);
    // A version that passes moves on to the proxy check. One that fails stays in this state, with
    // exactly one error dialog for the row.
    EXPECT_EQ(next, c.passes ? CHECK_FOR_PROXY : CHECK_GENERAL_SYSTEM_REQUIREMENTS);
    EXPECT_EQ(commandCount("showErrorAlert"), c.passes ? 0 : 1);
    // The counts above are per row, so the recorded commands are emptied, and the UI action is put
    // back because a dialog leaves the run waiting for the user.
    context.mediator.clear();
    manager().setCurrentUIAction(kUIActionNone);
  }
}

TEST_F(WorkflowStartupChecksTest, OldOsShowsTheUpgradeDialogOrTheOlderInstaller) {
  env.osVersion = {10, 11, 6};
  struct Case {
    const char* legacy;
    std::string message;
    std::string primaryButton;
  };
  // The configuration value picks both the message and the button: without the older installer the
  // dialog can only quit, with it the primary button offers the download.
  const Case cases[] = {
      {"false", "dud.error.init.compatibility.osVersion.misMatch.upgradeOS", "quitInstallation"},
      {"true", "dud.error.init.compatibility.osVersion.misMatch.dudarOneAvailable.mac", "download"},
  };
  for (const Case& c : cases) {
    context.configXml.setValue("legacyDudarAvailable", c.legacy);
    manager().setCurrentUIAction(kUIActionNone);
    // The returned state is not looked at, as the version table already covers it; this test is
    // about what the dialog and the status record contain.
    step(CHECK_GENERAL_SYSTEM_REQUIREMENTS);
    Json::Value data = lastCommandData("showErrorAlert");
    EXPECT_EQ(data["errorType"], c.message);
    EXPECT_EQ(data["errorTitle"], "dud.error.install.title");
    EXPECT_EQ(data["errorCode"], "21");
    EXPECT_EQ(data["buttonsData"]["primaryButtonStr"], c.primaryButton);
    // The dialog carries the bare number 21, while the status record holds the text with its
    // letter, K21. The details word is the same for both messages, so it does not tell which
    // dialog was shown.
    WorkflowStatusRecord r = manager().status();
    EXPECT_STREQ(r.errorCodeText, "K21");
    EXPECT_STREQ(r.errorDetails, "older-os");
  }
  // Neither the event list nor the log is cleared between the rows, so two means one event and one
  // log line for each dialog.
  EXPECT_EQ(
      context.ingestFake.calls->count("sendEvent(,Boot Strap,detect,bf-installer,older-os,{})"), 2);
  EXPECT_EQ(logCount("Current OS is not supported."), 2);
}

TEST_F(WorkflowStartupChecksTest, OldOsEndsASilentRunWithCode21) {
  context.silent = true;
  env.osVersion = {10, 11, 6};
  // The version that holds an interactive run at its dialog ends a silent one: the state becomes
  // TERMINATE_ZOV, and code 21 stays readable on the manager afterwards.
  step(CHECK_GENERAL_SYSTEM_REQUIREMENTS);
  EXPECT_EQ(env.stdoutText(), "Installation failed with error code: \n");
  EXPECT_EQ(manager().errorCode(), 21);
  EXPECT_EQ(manager().state(), TERMINATE_ZOV);
  // The call text is left open after the details word, so the count does not depend on the
  // parameters that follow it.
  EXPECT_EQ(context.ingestFake.calls->count("sendEvent(,Boot Strap,detect,bf-installer,older-os"),
            1);
}

TEST_F(WorkflowStartupChecksTest, UnreadableOsVersionDoesNotBlock) {
  // A version that cannot be read counts as acceptable, so a failed lookup does not keep a user
  // from installing.
  env.osVersionReadable = false;
  EXPECT_EQ(step(CHECK_GENERAL_SYSTEM_REQUIREMENTS), CHECK_FOR_PROXY);
}

TEST_F(WorkflowStartupChecksTest, CaseSensitiveVolumesBlockOnlyWhenBothAnswersAreKnown) {
  struct Case {
    int root;  // 0 no, 1 yes, -1 unknown
    int user;
    const char* log;  // nullptr: passes
  };
  // One unknown answer lets the run pass even when the other is yes, as in {-1, 1} and {1, -1}.
  // When both volumes are case sensitive the log names the drive, so the root folder's answer
  // takes precedence over the user folder's.
  const Case cases[] = {
      {0, 0, nullptr},
      {1, 0, "Drive is Case sensitive. Cannot Install."},
      {0, 1, "User folder is Case sensitive. Cannot Install."},
      {1, 1, "Drive is Case sensitive. Cannot Install."},
      {-1, 1, nullptr},
      {1, -1, nullptr},
      {-1, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.root << "/" << c.user);
    env.caseSensitive.clear();
    // An unknown answer is modelled by leaving the folder out of the map. Storing false for it
    // would mean a known "no" and would test a different row.
    if (c.root >= 0) env.caseSensitive[env.rootFolder] = c.root == 1;
    if (c.user >= 0) env.caseSensitive[env.userFolder] = c.user == 1;
    const int32_t next = step(CHECK_GENERAL_SYSTEM_REQUIREMENTS);
    if (c.log) {
      EXPECT_EQ(next, CHECK_GENERAL_SYSTEM_REQUIREMENTS);
      EXPECT_EQ(lastCommandData("showErrorAlert")["errorType"],
                "dud.error.init.caseSensitiveVolume");
      EXPECT_EQ(logCount(c.log), 1);
      // The record marks this error as not retryable, since trying again cannot change how a
      // volume was formatted.
      EXPECT_EQ(manager().status().retryable, 0);
    } else {
      EXPECT_EQ(next, CHECK_FOR_PROXY);
    }
    // Starting the next row with a new manager, no recorded commands and an empty log keeps the
    // dialog state from carrying over and lets the log count be exactly one for each blocked row.
    destroyManager();
    context.mediator.clear();
    log.target().clear();
  }
}

TEST_F(WorkflowStartupChecksTest, OfflineLayoutOnAppleSiliconNeedsItsPlatform) {
  struct Case {
    int mode;
    bool appleSilicon;
    std::string platform;
    bool passes;
  };
  // Only one combination blocks: ESD mode, an Apple silicon machine and a platform other than its
  // own. The same osx10 layout passes on an Intel machine and in OEM ESD mode, and normal mode
  // passes even with an empty platform.
  const Case cases[] = {
      {kInstallModeEsd, true, "osx10", false}, {kInstallModeEsd, true, "macarm64", true},
      {kInstallModeEsd, false, "osx10", true}, {kInstallModeOemEsd, true, "osx10", true},
      {kInstallModeNormal, true, "", true},
  };
  for (const Case& c : cases) {
    context.mode = c.mode;
    context.appleSilicon = c.appleSilicon;
    RuvApplicationInfo info;
    info.applicationPlatform = c.platform;
    // The platform is read from the application info, so it has to be in place before the step
    // runs.
    manager().setApplicationInfo(info);
    manager().setCurrentUIAction(kUIActionNone);
    const int32_t next = step(CHECK_GENERAL_SYSTEM_REQUIREMENTS);
    EXPECT_EQ(next, c.passes ? CHECK_FOR_PROXY : CHECK_GENERAL_SYSTEM_REQUIREMENTS);
    // Commands from earlier rows are still recorded here, so the last dialog says something about
    // this row only when the row is expected to block.
    if (!c.passes) {
      EXPECT_EQ(lastCommandData("showErrorAlert")["errorType"],
                "dud.error.install.invalidArchitecture.mac");
    }
  }
}

// --- Proxy ----------------------------------------------------------------------

TEST_F(WorkflowStartupChecksTest, StoredProxyCredentialsReachEveryUser) {
  // The pair has to be stored before the step, which reads it from the profile and hands it on to
  // the context, the profile, the mediator and both service clients.
  context.profile.hasStoredCredentials = true;
  context.profile.storedCredentials = {"proxyuser", "proxypass", true};
  EXPECT_EQ(step(CHECK_FOR_PROXY), CHECK_FOR_NETWORK);
  EXPECT_EQ(context.proxyCredentials().userName, "proxyuser");
  EXPECT_EQ(context.profile.lastSetCredentials.password, "proxypass");
  std::vector<zzui::testing::MediatorCall> expected{
      {"setProxyCredentials", "proxyuser", "proxypass"}};
  // The whole call list is compared, so the mediator must get the pair exactly once and nothing
  // besides it.
  EXPECT_EQ(context.mediator.calls(), expected);
  EXPECT_EQ(context.zozovFake.calls->count("setProxyCredentials"), 1);
  EXPECT_EQ(context.ingestFake.calls->count("setProxyCredentials"), 1);
  EXPECT_EQ(context.profile.calls.count("isRuvodiInitialized"), 1);
}

TEST_F(WorkflowStartupChecksTest, SilentRunGoesFromProxyStraightToTheDesktopApplication) {
  context.silent = true;
  // A silent run skips CHECK_FOR_NETWORK altogether and goes to the download state. With nothing
  // stored, no empty pair is sent to the mediator either.
  EXPECT_EQ(step(CHECK_FOR_PROXY), DOWNLOAD_AND_LOAD_REZ);
  EXPECT_TRUE(context.mediator.calls().empty()) << "no stored credentials";
}

// --- Network ----------------------------------------------------------------------

TEST_F(WorkflowStartupChecksTest, NetworkCheckByState) {
  struct Case {
    int network;
    int32_t next;
    Strings commands;
    int32_t uiAction;
  };
  // An unknown network state is treated like an online one, so only a definite answer stops the
  // run. The spinner is shown first in each case, and a dialog comes on top of it and leaves the
  // run waiting for the user.
  const Case cases[] = {
      {kNetworkOnline, CHECK_FOR_PLATFORM_COMPATIBILITY, {"showSpinnerScreen"}, kUIActionNone},
      {kNetworkUnknown, CHECK_FOR_PLATFORM_COMPATIBILITY, {"showSpinnerScreen"}, kUIActionNone},
      {kNetworkProxyAuthenticationNeeded,
       CHECK_FOR_NETWORK,
       {"showSpinnerScreen", "showProxyAlert"},
       kUIActionWaitForUser},
      {kNetworkOffline,
       CHECK_FOR_NETWORK,
       {"showSpinnerScreen", "showErrorAlert"},
       kUIActionWaitForUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.network);
    context.profile.networkState = c.network;
    // The commands are compared as a complete, ordered list, so those of the previous row must be
    // gone before the step.
    context.mediator.clear();
    manager().setCurrentUIAction(kUIActionNone);
    EXPECT_EQ(step(CHECK_FOR_NETWORK), c.next);
    EXPECT_EQ(context.commandNames(), c.commands);
    EXPECT_EQ(manager().currentUIAction(), c.uiAction);
  }
  // The offline row comes last in the table, so the record still holds its error here. Reordering
  // the rows would change what this line sees.
  EXPECT_STREQ(manager().status().errorCodeText, "P206");
  // The message gateway is started only in a stub run; this ordinary run goes through all four
  // network states without touching it.
  EXPECT_EQ(context.gateway.calls.count("InitMessageGateway"), 0);
}

// A pair typed into the proxy dialog at the network check is checked before
// the run goes on: the check runs again with it (the sign-in library gets it,
// not to be remembered yet); a refusal asks again over the spinner, a network
// failure is the network error, a success goes on.
TEST_F(WorkflowStartupChecksTest, ATypedPairIsCheckedBeforeTheRunGoesOn) {
  struct Case {
    std::vector<int> answers;
    int32_t next;
    int prompts;
    Strings commands;
  };
  // Each row gives the answer of the repeated check. Only a renewed demand for authentication
  // prompts again; being offline shows the error dialog instead, although credentials were
  // entered.
  const Case cases[] = {
      {{kNetworkOnline}, CHECK_FOR_PLATFORM_COMPATIBILITY, 0, {"showSpinnerScreen"}},
      {{kNetworkProxyAuthenticationNeeded}, CHECK_FOR_NETWORK, 1, {"showSpinnerScreen", "showProxyAlert"}},
      {{kNetworkOffline}, CHECK_FOR_NETWORK, 0, {"showSpinnerScreen", "showErrorAlert"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers.front());
    // The start-up answer stays at "authentication needed" in each row, so the first row can only
    // go on if the step uses the repeated check's answer and not this one.
    context.profile.networkState = kNetworkProxyAuthenticationNeeded;
    context.profile.recheckAnswers = c.answers;
    context.profile.calls.clear();
    // The pair asks to be remembered, yet the profile is expected to receive it with remember off.
    // This shows that the step withholds the wish while the pair is still unproven.
    context.setProxyCredentials({"user", "typed", true});
    manager().setState(CHECK_FOR_NETWORK);
    manager().setCurrentUIAction(kUIActionProxyCredentialsEntered);
    // Cleared right before the step, so the list holds only what the step itself sent.
    context.mediator.clear();
    manager().runStep();
    EXPECT_EQ(manager().state(), c.next);
    // The typed pair first, then the check again, not the start-up's answer.
    const Strings profileCalls = context.profile.calls.list();
    // This has to be an ASSERT: the next lines take the first two entries, and with a shorter list
    // the iterator would run past its end.
    ASSERT_GE(profileCalls.size(), 2u);
    EXPECT_EQ(Strings(profileCalls.begin(), profileCalls.begin() + 2),
              (Strings{"setProxyCredentials", "checkNetworkAgain"}));
    EXPECT_EQ(context.profile.calls.count("checkNetworkAgain"), 1);
    EXPECT_EQ(context.profile.lastSetCredentials.userName, "user");
    EXPECT_EQ(context.profile.lastSetCredentials.password, "typed");
    EXPECT_FALSE(context.profile.lastSetCredentials.remember);
    Strings commands = context.commandNames();
    // Handing the pair to the mediator is not a screen command, so it is taken out before the
    // comparison with the table, which lists only what the user sees.
    commands.erase(std::remove(commands.begin(), commands.end(), "setProxyCredentials"), commands.end());
    EXPECT_EQ(commands, c.commands);
    // Staying in the state without a prompt singles out the offline row, the only one that must
    // leave the network error in the record.
    if (c.next == CHECK_FOR_NETWORK && c.prompts == 0) {
      EXPECT_STREQ(manager().status().errorCodeText, "P206");
    }
    // Without a new answer the next step checks nothing again.
    manager().setCurrentUIAction(kUIActionNone);
    // The manager is shared by the rows, so an error left here would still be in the record when
    // the next one starts.
    manager().clearError();
  }
}

TEST_F(WorkflowStartupChecksTest, NetworkCheckInAStubRun) {
  context.stub = true;
  context.arguments = {"--pipename=p", "--mode=stub"};
  struct Case {
    int network;
    bool childStarts;
    int32_t next;
    int32_t errorCode;
    std::string codeText;
  };
  // A stub run ends where an ordinary one would show an error: 719 when offline, 24 when online
  // but the child does not start. A proxy that wants credentials is the exception; the run stays
  // in the state with no error set and asks for them.
  const Case cases[] = {
      {kNetworkOnline, true, SHOW_MAIN_SCREEN, 0, ""},
      {kNetworkOnline, false, TERMINATE_ZOV, 24, "P24"},
      {kNetworkOffline, true, TERMINATE_ZOV, 719, "K719"},
      {kNetworkProxyAuthenticationNeeded, true, CHECK_FOR_NETWORK, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.network << c.childStarts);
    context.profile.networkState = c.network;
    // The result of starting the gateway stands for the child process, so false plays a child that
    // could not be started.
    context.gateway.initResult = c.childStarts;
    EXPECT_EQ(step(CHECK_FOR_NETWORK), c.next);
    WorkflowStatusRecord r = manager().status();
    EXPECT_EQ(r.errorCode, c.errorCode);
    EXPECT_STREQ(r.errorCodeText, c.codeText.c_str());
    EXPECT_EQ(commandCount("showErrorAlert"), 0) << "a stub run shows no dialog";
    // The error of a terminated row lives in the manager. Without a new one, the proxy row would
    // not find the code 0 and empty text it expects.
    destroyManager();
  }
  // Two starts for four rows: only the online rows get that far, including the one whose start
  // fails. The arguments of this process are passed on to the child unchanged and in order.
  EXPECT_EQ(context.gateway.calls.count("InitMessageGateway(--pipename=p --mode=stub)"), 2);
  // The mediator is not cleared in this test, so the count covers all rows and shows that only the
  // last one prompted.
  EXPECT_EQ(commandCount("showProxyAlert"), 1);
  EXPECT_EQ(logCount("Inside processNetworkCheckState. Terminating due to network error"), 1);
}

// --- Platform compatibility ---------------------------------------------------------

TEST_F(WorkflowStartupChecksTest, PlatformCompatibilityBranches) {
  context.configXml.setValue("prodCode", "prodx");
  struct Case {
    bool available;
    bool translated;
    int32_t next;
  };
  // Availability is decided before translation: a product that is not available goes to the
  // welcome screen whether or not the process is translated. Only an available product in a
  // translated process is held by the dialog.
  const Case cases[] = {
      {true, false, CHECK_PRODUCT_SYSTEM_REQUIREMENTS},
      {false, false, SHOW_WELCOME_SCREEN},
      {false, true, SHOW_WELCOME_SCREEN},
      {true, true, CHECK_FOR_PLATFORM_COMPATIBILITY},
  };
  for (const Case& c : cases) {
    context.products.available = c.available;
    context.products.translationMode = c.translated;
    manager().setCurrentUIAction(kUIActionNone);
    EXPECT_EQ(step(CHECK_FOR_PLATFORM_COMPATIBILITY), c.next);
  }
  // The code is configured as prodx but requested as PRODX, so it is put in upper case before the
  // catalogue is asked. Each of the four rows fetches again; the two without a product report
  // error 405.
  EXPECT_EQ(context.products.calls.count("fetchProductsData(PRODX,async)"), 4);
  EXPECT_EQ(context.productInstall.calls.count("showProductInstallError(405,)"), 2);
  // The translated row is the last in the table, so the latest dialog and the status record both
  // belong to it.
  Json::Value data = lastCommandData("showErrorAlert");
  EXPECT_EQ(data["errorType"], "dud.error.install.translated.version.macarm64");
  EXPECT_EQ(data["dialogTypeConfirmation"], "true");
  EXPECT_STREQ(manager().status().errorCodeText, "K703");

  // The dialog's continue is a retry, which moves on to the product's requirements.
  manager().setCurrentUIAction(kUIActionRetry);
  // The next state gets a handler that does nothing, so this checks only the move to it and not
  // the outcome of the product's own check.
  manager().setStateHandler(CHECK_PRODUCT_SYSTEM_REQUIREMENTS, [](WorkflowManager&) {});
  manager().runStep();
  EXPECT_EQ(manager().state(), CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
}

TEST_F(WorkflowStartupChecksTest, DesktopApplicationOnlySkipsTheCatalogue) {
  context.configXml.setValue("prodCode", "ZIZU");
  EXPECT_EQ(step(CHECK_FOR_PLATFORM_COMPATIBILITY), SHOW_WELCOME_SCREEN);
  // With this product code there is no other product to look up, so the catalogue must not be
  // asked at all, not even for a result that is then ignored.
  EXPECT_TRUE(context.products.calls.list().empty());
}

// --- Product requirements -----------------------------------------------------------

class ProductRequirementsTest : public WorkflowStartupChecksTest {
 protected:
  void SetUp() override {
    // Without this flag the step goes to the welcome screen before it checks compatibility, and
    // the tests below would have nothing to look at. The product name is what later replaces
    // {appName} in the dialog's text.
    context.configXml.setValue("isInAppInstaller", "true");
    context.configXml.setValue("productName", "Product X");
  }
};

TEST_F(ProductRequirementsTest, NotAnInAppInstallerGoesToTheWelcomeScreen) {
  context.configXml.setValue("isInAppInstaller", "false");
  EXPECT_EQ(step(CHECK_PRODUCT_SYSTEM_REQUIREMENTS), SHOW_WELCOME_SCREEN);
  // The empty call list shows that the check was skipped, which the state alone cannot show, since
  // a compatible product reaches the same screen.
  EXPECT_TRUE(context.compatibility.calls.list().empty());
}

TEST_F(ProductRequirementsTest, CompatibleGoesToTheWelcomeScreen) {
  context.compatibility.result = 0;
  EXPECT_EQ(step(CHECK_PRODUCT_SYSTEM_REQUIREMENTS), SHOW_WELCOME_SCREEN);
  // The order matters here: the hardware summary is fetched before the applicable version is asked
  // for.
  EXPECT_EQ(context.compatibility.calls.list(),
            (Strings{"fetchHardwareSummary(async)", "getLatestApplicableVersion"}));
  EXPECT_EQ(
      context.zozovFake.calls->count("sendServiceEventWithParams(zov-compatibility-check-pass"), 1);
  EXPECT_EQ(context.ingestFake.calls->count("sendEvent(zov-compatibility-check-pass,Boot Strap,"
                                            "detect,system,current-version-compatible"),
            1);
}

TEST_F(ProductRequirementsTest, OnlyAnOlderVersionOffersToContinue) {
  context.compatibility.result = kOnlyOlderVersionCompatible;
  EXPECT_EQ(step(CHECK_PRODUCT_SYSTEM_REQUIREMENTS), CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  Json::Value data = lastCommandData("showErrorAlert");
  EXPECT_EQ(data["errorType"], "dud.error.init.compatibility.product.olderVersionAvailable");
  EXPECT_EQ(data["errorTitle"], "dud.error.init.compatibility.product.olderVersionAvailable.title");
  // This is an offer and not a failure, so both the dialog and the status record carry no error
  // code; only the details word tells the case apart.
  EXPECT_EQ(data["errorCode"], "");
  EXPECT_EQ(data["buttonsData"]["primaryButtonStr"], "continue");
  WorkflowStatusRecord r = manager().status();
  EXPECT_STREQ(r.errorDetails, "older-version-compatible");
  EXPECT_STREQ(r.errorCodeText, "");
  EXPECT_EQ(context.ingestFake.calls->count("sendEvent(zov-compatibility-check-old-version,Boot "
                                            "Strap,detect,system,older-version-compatible"),
            1);
}

TEST_F(ProductRequirementsTest, NotCompatibleByReason) {
  context.compatibility.result = kNotCompatible;
  // {appName} appears twice, so replacing only its first occurrence would fail the comparison
  // below.
  context.mediator.strings["dud.error.product.update.details"] =
      "{appName} needs {minOS} or later; {appName} cannot run here.";

  // No reason, no minimum OS: the generic dialog.
  step(CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  Json::Value data = lastCommandData("showErrorAlert");
  EXPECT_EQ(data["errorType"], "dud.error.init.compatibility.product.generic");
  EXPECT_EQ(data["errorTitle"], "dud.error.init.compatibility.product.generic.title");
  EXPECT_EQ(strings(data["errorFixes"]), Strings{"product.generic"});
  EXPECT_EQ(data["buttonsData"]["primaryButtonStr"], "systemReq");
  EXPECT_STREQ(manager().status().errorCodeText, "P21");
  EXPECT_STREQ(manager().status().errorDetails, "not-compatible-generic");

  // A minimum OS: the localised details with the names filled in.
  context.compatibility.minimumOs = "10.15";
  manager().setCurrentUIAction(kUIActionNone);
  step(CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  data = lastCommandData("showErrorAlert");
  EXPECT_EQ(data["showIncompatibilityDetails"], "true");
  EXPECT_EQ(strings(data["errorFixes"]),
            Strings{"Product X needs 10.15 or later; Product X cannot run here."});
  EXPECT_STREQ(manager().status().errorDetails, "not-compatible-minOs");

  // A particular reason: its texts.
  context.compatibility.reason = {2, {"GPU too old", "Not enough memory"}};
  manager().setCurrentUIAction(kUIActionNone);
  step(CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  data = lastCommandData("showErrorAlert");
  EXPECT_EQ(strings(data["errorFixes"]), (Strings{"GPU too old", "Not enough memory"}));
  EXPECT_STREQ(manager().status().errorDetails, "not-compatible");
  EXPECT_EQ(manager().state(), CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  // The text stops after "not-compatible", which also begins the generic and minOs details, so one
  // count takes in the events of all three steps.
  EXPECT_EQ(context.ingestFake.calls->count("sendEvent(zov-compatibility-check-fail,Boot Strap,"
                                            "detect,system,not-compatible"),
            3);
}

TEST_F(ProductRequirementsTest, AppStoreCopyOfTheProduct) {
  // The app-store check is meant to work outside an in-app installer too. With the flag off, the
  // final step also goes to the welcome screen without a compatibility check.
  context.configXml.setValue("isInAppInstaller", "false");
  struct Case {
    std::string app;         // "" none found
    std::string executable;  // "" none in the bundle
    bool executableIsFolder;
    std::string value;  // "" no event
  };
  // The answer is "yes" only when the app is found, its bundle names an executable and that path
  // is not a folder. The third row has the same paths as the first and differs only in the folder
  // flag, which turns it into "no".
  const Case cases[] = {
      {"/Applications/X.app", "/Applications/X.app/Contents/MacOS/X", false, "yes"},
      {"/Applications/X.app", "", false, "no"},
      {"/Applications/X.app", "/Applications/X.app/Contents/MacOS/X", true, "no"},
      {"", "", false, "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app + "|" + c.executable);
    context.products.bundleId = "com.example.x";
    env.apps.clear();
    env.executables.clear();
    env.folders.clear();
    if (!c.app.empty()) env.apps["com.example.x"] = c.app;
    // Executables are looked up by the path of the app and not by its bundle identifier, so the
    // two maps chain: identifier to app, app to executable.
    if (!c.executable.empty()) env.executables[c.app] = c.executable;
    if (c.executableIsFolder) env.folders.push_back(c.executable);
    context.ingestFake.calls->clear();
    // The result is 0 in each row, found or not, so this check never stops the run; its outcome
    // shows only in the event and the launch path.
    EXPECT_EQ(WorkflowStartupChecks::checkAppStoreInstalledProduct(manager()), 0);
    EXPECT_EQ(
        context.ingestFake.calls->list(),
        Strings{"sendEvent(zov-appstore-installed-product,Boot Strap,detect,non-zor-install," +
                c.value + ",{event.build=com.example.x})"});
    // The launch path is set only for a "yes". The new manager for each row keeps the path found
    // in the first one from showing up in the others.
    EXPECT_EQ(manager().productLaunchPath(), c.value == "yes" ? c.executable : "");
    destroyManager();
  }
  // This list is not cleared in the loop, so the service event went out once over four rows, while
  // the ingest event above is sent for each of them.
  EXPECT_EQ(context.zozovFake.calls->count("sendServiceEvent(zov-appstore-installed-product)"), 1);

  // Without a bundle identifier nothing is looked for.
  context.products.bundleId.clear();
  context.ingestFake.calls->clear();
  EXPECT_EQ(step(CHECK_PRODUCT_SYSTEM_REQUIREMENTS), SHOW_WELCOME_SCREEN);
  EXPECT_TRUE(context.ingestFake.calls->list().empty());
}

}  // namespace
}  // namespace zzapp
