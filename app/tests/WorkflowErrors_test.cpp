// Workflow errors: the code-to-dialog table, the run-dependent variants, the
// silent, stub and log-collection cases, the other dialogs, the page-load
// failures and the error text setters.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/rez_abi.h"
#include "app/workflow/WorkflowManager.h"
#include "app/tests/support/WorkflowManagerFixture.h"

namespace zzapp {
namespace {

using testing::WorkflowManagerFixture;
using Strings = std::vector<std::string>;

// Raises errors on a workflow manager and checks what becomes of them: a dialog on the page,
// fields in the status record, or the end of the run. A test sets the kind of run on the fixture's
// fake context and environment, raises the error through manager(), then reads the last
// showErrorAlert command and a copy of the record from status(). Loops that need a fresh record
// call destroyManager(), after which manager() gives a new one. The fakes outlive that call, so
// printed text and recorded commands add up over a loop.
class WorkflowErrorsTest : public WorkflowManagerFixture {
 protected:
  // The dialog's keys as the page receives them.
  struct Shown {
    std::string message;
    std::string title;
    Strings fixes;
    std::string code;
    std::string param;
  };
  // Call this after the action under test, since it reads the latest showErrorAlert. A key the
  // page did not get reads as an empty string or list here, because a missing JSON member is null
  // and null converts to "". A test that must tell absent from empty asks isMember on the data
  // itself.
  Shown shown() {
    Json::Value data = lastCommandData("showErrorAlert");
    return {data["errorType"].asString(), data["errorTitle"].asString(),
            strings(data["errorFixes"]), data["errorCode"].asString(),
            data["errorParam"].asString()};
  }
};

// One row: a code and the dialog expected for it. An empty title still means the page receives
// errorTitle as an empty string, because the comparison is between JSON values and a missing
// (null) member would not equal "". Empty fixes, by contrast, mean that the errorFixes key is left
// out.
struct DialogCase {
  int code;
  std::string message;
  std::string title;
  Strings fixes;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// DialogCase. A failing row is then reported as "code 23" instead of as the raw bytes of the
// struct.
void PrintTo(const DialogCase& c, std::ostream* os) { *os << "code " << c.code; }

class WorkflowErrorTableTest : public WorkflowErrorsTest,
                               public ::testing::WithParamInterface<DialogCase> {};

// The fixture is built anew for each row, so the single status packet counted at the end belongs
// to this code alone. The 1 passed as the retryable argument comes back twice: as the "retry"
// button and as retryable in the record.
TEST_P(WorkflowErrorTableTest, CodeShowsItsDialog) {
  const DialogCase& c = GetParam();
  manager().handleError(c.code, 1);
  // The copy is const on purpose: reading a missing key through a non-const Json::Value would
  // insert it as null, and a later isMember would then find a key that was not sent.
  const Json::Value data = lastCommandData("showErrorAlert");
  EXPECT_EQ(data["errorType"], c.message);
  EXPECT_EQ(data["errorTitle"], c.title);
  EXPECT_EQ(data.isMember("errorFixes"), !c.fixes.empty());
  EXPECT_EQ(strings(data["errorFixes"]), c.fixes);
  EXPECT_EQ(data["errorCode"], std::to_string(c.code));
  EXPECT_EQ(data["buttonsData"]["primaryButtonStr"], "retry");

  WorkflowStatusRecord r = manager().status();
  // The record's text carries a letter in front of the number while the page gets the bare number:
  // code 23 is "P23" here and "23" in errorCode. Alerts with the installer as their source get K
  // instead, and those from the helper get C, as later tests show.
  EXPECT_STREQ(r.errorCodeText, ("P" + std::to_string(c.code)).c_str());
  // The number goes back to 0 but the text stays, so a later quit from the dialog can record its
  // own code while the record still names the error that was shown.
  EXPECT_EQ(r.errorCode, 0) << "a shown dialog clears the code";
  EXPECT_EQ(r.retryable, 1);
  EXPECT_EQ(r.uiAction, kUIActionWaitForUser);
  EXPECT_EQ(statusPackets(), 1u);
}

const std::string kGenericTitle = "dud.error.info.generic.title";
// Fix keys are compared as a whole vector, so their order counts as well as their presence.
const Strings kFileFixes{"disableAntivirus", "quitAndRestart"};
const Strings kRunningFixes{"mac.openActivityMonitor", "restartMachine"};

// Several codes share a dialog, for example 41 with 47, 42 with 49, 50 with 64, and 4 with 72 and
// 214. Codes 206 and 212 are left to tests of their own because their outcome depends on the
// network state or the kind of run. Codes 1, 21 and 81 appear here with their plain dialog and
// again below with the conditions that change it.
INSTANTIATE_TEST_SUITE_P(
    Codes, WorkflowErrorTableTest,
    ::testing::Values(DialogCase{1, "dud.error.init.generic", kGenericTitle, {}},
                      DialogCase{2, "dud.error.generic", "", {}},
                      DialogCase{5, "dud.error.generic", "", {}},
                      DialogCase{4, "dud.error.download.failedVEZ", "", {}},
                      DialogCase{21, "dud.error.init.compatibility.generic", "", {}},
                      DialogCase{22, "dud.error.init.caseSensitiveVolume", "", {}},
                      DialogCase{23, "dud.error.install.lowDiskSpace", "", {}},
                      DialogCase{24, "dud.error.install.adminPrivilege", "", {}},
                      DialogCase{25,
                                 "dud.error.install.invalidArchitecture.mac",
                                 "dud.error.product.noProgress.title",
                                 {}},
                      DialogCase{41, "dud.error.install.fileAccess", "", {}},
                      DialogCase{47, "dud.error.install.fileAccess", "", {}},
                      DialogCase{42, "dud.error.install.fileExtraction", kGenericTitle, kFileFixes},
                      DialogCase{49, "dud.error.install.fileExtraction", kGenericTitle, kFileFixes},
                      DialogCase{43, "dud.error.install.fileCopy", "", {}},
                      DialogCase{44, "dud.error.install.fileCreate", "", {}},
                      DialogCase{50, "dud.error.install.fileBackup", kGenericTitle, {}},
                      DialogCase{64, "dud.error.install.fileBackup", kGenericTitle, {}},
                      DialogCase{65, "dud.error.generic", "", {}},
                      DialogCase{71, "dud.error.init.networkPath", "", {}},
                      DialogCase{72, "dud.error.download.failedVEZ", "", {}},
                      DialogCase{81, "dud.error.init.anotherInstallerRunning",
                                 "dud.error.anotherInstallerRunning.title", kRunningFixes},
                      DialogCase{83, "dud.error.install.vudRunning", "", {}},
                      DialogCase{84, "dud.error.install.notifierRunning", "", {}},
                      DialogCase{86, "dud.error.install.zorRunning", "", {}},
                      DialogCase{87, "dud.error.init.anotherMSIRunning",
                                 "dud.error.init.anotherMSIRunning.title", kRunningFixes},
                      DialogCase{88, "dud.error.install.browserPluginLoaded", "", {}},
                      DialogCase{99, "dud.error.generic", "", {}},
                      DialogCase{201, "dud.error.install.downloadStatus", kGenericTitle, {}},
                      DialogCase{202, "dud.error.download.extraction", "", {}},
                      DialogCase{214, "dud.error.download.failedVEZ", "", {}},
                      DialogCase{204, "dud.error.download.fileAccess", "", {}},
                      DialogCase{205, "dud.error.download.validation", "", {}},
                      DialogCase{207, "dud.error.download.serverUnresponsive", "", {}},
                      DialogCase{208, "dud.error.download.lowDiskSpace", "", {}},
                      DialogCase{209, "dud.error.download.permision", "", {}},
                      DialogCase{213, "dud.error.download.generic", "", {}},
                      DialogCase{215, "dud.error.generic", "", {}}),
    [](const ::testing::TestParamInfo<DialogCase>& info) {
      // GoogleTest requires distinct names made of letters, digits and underscores, so a code can
      // have just one row in this table.
      return "Code" + std::to_string(info.param.code);
    });

TEST_F(WorkflowErrorsTest, CodeZeroOnlyRecordsThatThereIsNoError) {
  // The record starts with code 0, so a leftover 23 is planted first; without it the check could
  // not tell a cleared code from an untouched one.
  manager().updateStatus([](WorkflowStatusRecord& r) { r.errorCode = 23; });
  manager().handleError(REZ_STATUS_SUCCESS, 0);
  WorkflowStatusRecord r = manager().status();
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(r.retryable, 0);
  EXPECT_EQ(r.uiAction, 0);
  EXPECT_TRUE(context.mediator.calls().empty());
  EXPECT_EQ(statusPackets(), 0u);
}

TEST_F(WorkflowErrorsTest, NetworkFailureKeysFollowTheNetworkState) {
  struct Case {
    int network;
    std::string message;
    Strings fixes;
  };
  // An unknown network state is treated like offline: both give networkUnavailable and the
  // checkNetwork hint. Being online means the server is at fault, so the hints turn to the
  // firewall and antivirus.
  const Case cases[] = {
      {kNetworkOnline,
       "dud.error.generic.serverUnreachable",
       {"checkFirewall", "disableAntivirus"}},
      {kNetworkOffline, "dud.error.generic.networkUnavailable", {"checkNetwork"}},
      {kNetworkUnknown, "dud.error.generic.networkUnavailable", {"checkNetwork"}},
  };
  for (const Case& c : cases) {
    // The state changes between errors on the same manager, which shows that it is looked up again
    // for each failure. Three failures make three cached lookups. The title is the message key
    // plus ".title", so offline gives "dud.error.generic.networkUnavailable.title".
    context.profile.networkState = c.network;
    manager().handleError(REZ_STATUS_DOWNLOAD_NETWORK_UNAVAILABLE, 1);
    Shown s = shown();
    EXPECT_EQ(s.message, c.message);
    EXPECT_EQ(s.title, c.message + ".title");
    EXPECT_EQ(s.fixes, c.fixes);
  }
  EXPECT_EQ(context.profile.calls.count("getNetworkState(cached)"), 3);
}

TEST_F(WorkflowErrorsTest, IncompatibleOsInAnOfflineDesktopApplicationRun) {
  struct Case {
    int mode;
    std::string prodCode;
    std::string message;
    std::string param;
  };
  // The esd message needs two things at once: the plain Esd mode and the product code ZIZU. The
  // other rows each break one of them and fall back to the generic message, which also drops the
  // version from the parameter.
  const Case cases[] = {
      {kInstallModeEsd, "ZIZU", "dud.error.init.compatibility.esd", "7.1.0"},
      {kInstallModeOemEsd, "ZIZU", "dud.error.init.compatibility.generic", ""},
      {kInstallModeEsd, "PRODX", "dud.error.init.compatibility.generic", ""},
      {kInstallModeNormal, "ZIZU", "dud.error.init.compatibility.generic", ""},
  };
  RuvApplicationInfo info;
  info.applicationVersion = "7.1.0";
  // The application version set here is what the dialog shows as its parameter, so "7.1.0" appears
  // in the first row and an empty parameter in the rest.
  manager().setApplicationInfo(info);
  for (const Case& c : cases) {
    context.mode = c.mode;
    context.configXml.setValue("prodCode", c.prodCode);
    manager().handleError(REZ_STATUS_INCOMPATIBLE_OS, 0);
    Shown s = shown();
    EXPECT_EQ(s.message, c.message);
    EXPECT_EQ(s.param, c.param);
    EXPECT_EQ(s.code, "21");
  }
}

TEST_F(WorkflowErrorsTest, UnusableTemporaryFolderShowsTheFolderDialog) {
  env.tmpAccessible = false;
  env.privateTmpPermission = "448";
  env.tmpPermission = "511";
  // With the temporary folder unusable, both codes lose their own dialog and are reported as 702,
  // with K as the letter. The two permission strings from the environment are joined into the
  // details as they are: "448" and "511" give "privateTmp:448||tmp:511".
  for (int code : {1, 81}) {
    manager().handleError(code, 0);
    Shown s = shown();
    EXPECT_EQ(s.message, "dud.error.install.fileExtraction");
    EXPECT_EQ(s.title, "dud.error.info.generic.title");
    EXPECT_EQ(s.fixes, (Strings{"runDiskUtility", "restartMachine"}));
    EXPECT_EQ(s.code, "702");
    WorkflowStatusRecord r = manager().status();
    EXPECT_STREQ(r.errorCodeText, "K702");
    EXPECT_STREQ(r.errorDetails, "privateTmp:448||tmp:511");
  }
  // Other codes are not affected.
  manager().handleError(REZ_STATUS_VUD_RUNNING, 1);
  EXPECT_EQ(shown().message, "dud.error.install.vudRunning");
}

TEST_F(WorkflowErrorsTest, SilentRunPrintsTheCodeAndEndsWithIt) {
  context.silent = true;
  struct Case {
    int code;
    std::string line;
  };
  // Code 21 is expected to print its line without a number, although the run still ends with 21 in
  // the record. 206 prints like any plain code here, with no network-dependent text.
  const Case cases[] = {
      {23, "Installation failed with error code: 23\n"},
      {21, "Installation failed with error code: \n"},
      {206, "Installation failed with error code: 206\n"},
  };
  for (const Case& c : cases) {
    // Printed text piles up over the loop, so the length before the error marks where this row's
    // line begins.
    const size_t printed = env.stdoutText().size();
    manager().setState(CHECK_GENERAL_SYSTEM_REQUIREMENTS);
    manager().handleError(c.code, 0);
    EXPECT_EQ(env.stdoutText().substr(printed), c.line);
    EXPECT_EQ(manager().state(), TERMINATE_ZOV);
    // Unlike a windowed run, where showing the dialog sets the code back to 0, a silent run keeps
    // it, as it is the code the run ends with.
    EXPECT_EQ(manager().errorCode(), c.code);
    EXPECT_EQ(commandCount("showErrorAlert"), 0);
    EXPECT_EQ(statusPackets(), 0u) << "the record is not sent";
    destroyManager();
  }
}

TEST_F(WorkflowErrorsTest, SilentRunWithAnUnusableTemporaryFolderKeepsItsCode) {
  context.silent = true;
  env.tmpAccessible = false;
  // The two reports differ on purpose: the printed line names the folder problem, 702, while the
  // record keeps 81, the code that was passed in.
  manager().handleError(REZ_STATUS_ZARUZ_INSTALLER_RUNNING, 1);
  EXPECT_EQ(env.stdoutText(), "Installation failed with error code: 702\n");
  EXPECT_EQ(manager().errorCode(), 81);
}

TEST_F(WorkflowErrorsTest, ProxyFailureAsksForCredentialsInAWindowedRun) {
  manager().setState(DOWNLOADING_REZ);
  // A retryable proxy failure opens the credentials prompt in place of the error dialog, and the
  // install is paused until the user answers. The code stays at 212 in the record, whereas an
  // ordinary dialog sets it back to 0.
  manager().handleError(REZ_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED, 1);
  WorkflowStatusRecord r = manager().status();
  EXPECT_EQ(r.installCommand, kInstallCommandPause);
  EXPECT_EQ(r.uiAction, kUIActionWaitForUser);
  EXPECT_EQ(r.errorCode, 212);
  EXPECT_EQ(context.commandNames(), Strings{"showProxyAlert"});
  EXPECT_EQ(statusPackets(), 1u);
  EXPECT_EQ(logCount("Prompting for proxy credentials"), 1);

  // Not retryable: the proxy dialog instead.
  manager().handleError(REZ_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED, 0);
  EXPECT_EQ(shown().message, "dud.error.download.proxy");
}

TEST_F(WorkflowErrorsTest, ProxyFailureEndsASilentRunLikeAnyOtherError) {
  context.silent = true;
  manager().setState(DOWNLOADING_REZ);
  manager().handleError(REZ_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED, 1);
  EXPECT_EQ(env.stdoutText(), "Installation failed with error code: 212\n");
  EXPECT_EQ(manager().state(), TERMINATE_ZOV);
  EXPECT_EQ(manager().errorCode(), 212);
  // Neither the wait for the user nor the pause of the windowed case may be left behind, since
  // either would hold up a run that has nobody in front of it.
  EXPECT_EQ(manager().currentUIAction(), kUIActionNone) << "nobody would answer";
  EXPECT_EQ(manager().installCommand(), kInstallCommandNone);
  EXPECT_EQ(commandCount("showProxyAlert"), 0);
}

TEST_F(WorkflowErrorsTest, ProxyFailureInAStubRunAsksTheParentAndRetries) {
  context.stub = true;
  context.child = true;
  manager().setState(DOWNLOADING_REZ);
  manager().handleError(REZ_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED, 1);
  EXPECT_EQ(context.commandNames(), Strings{"showProxyAlert"});
  // The same move as in the retry table: DOWNLOADING_REZ goes back to DOWNLOAD_AND_LOAD_REZ. The
  // stub does not stop to wait for an answer.
  EXPECT_EQ(manager().state(), DOWNLOAD_AND_LOAD_REZ) << "retried at once";
}

TEST_F(WorkflowErrorsTest, StubRunTerminatesWithTheDisplayedCode) {
  context.stub = true;
  manager().setState(CHECK_FOR_NETWORK);
  WorkflowManager::ErrorAlert alert;
  // The text is turned into a number for the end of the run: "719" becomes errorCode 719 and, with
  // the installer as source, "K719". The retryable 1 given below is dropped to 0, and the final
  // record is sent once, unlike in a silent run, which sends nothing.
  alert.codeText = "719";
  alert.source = kErrorSourceInstaller;
  alert.retryable = 1;
  manager().showErrorAlert(alert);
  WorkflowStatusRecord r = manager().status();
  EXPECT_EQ(r.state, TERMINATE_ZOV);
  EXPECT_EQ(r.retryable, 0);
  EXPECT_EQ(r.errorCode, 719);
  EXPECT_STREQ(r.errorCodeText, "K719");
  EXPECT_EQ(statusPackets(), 1u);
  EXPECT_EQ(commandCount("showErrorAlert"), 0);
  EXPECT_EQ(logCount("Inside showErrorAlert. Skipping errorAlert for 719 as installer is running "
                     "in stub mode"),
            1);
}

TEST_F(WorkflowErrorsTest, ADialogWithoutACodeNeverEndsAStubOrSilentRunAsASuccess) {
  // This alert has no code text, so taking its number as it stands would leave 0, which reads as
  // success. Code 1 is used in its place.
  WorkflowManager::ErrorAlert alert;
  alert.messageKey = "dud.error.product.noProgress";
  // Each pass turns on exactly one of the two modes, and the manager is replaced so that the
  // second pass does not inherit the first one's terminated state and code.
  for (bool stub : {true, false}) {
    context.stub = stub;
    context.silent = !stub;
    manager().showErrorAlert(alert);
    EXPECT_EQ(manager().state(), TERMINATE_ZOV);
    EXPECT_EQ(manager().errorCode(), 1);
    destroyManager();
  }
}

TEST_F(WorkflowErrorsTest, LogCollectionRecordsTheErrorAndShowsNothing) {
  manager().setCollectingLogs(true);
  manager().setState(CHECK_FOR_NETWORK);
  // While logs are being collected an error is only noted: the code stays in the record, but no
  // dialog opens, no wait begins, the state does not move and no packet goes out.
  manager().handleError(REZ_STATUS_DOWNLOAD_SERVER_UNRESPONSIVE, 1);
  EXPECT_EQ(manager().errorCode(), 207);
  EXPECT_EQ(manager().currentUIAction(), kUIActionNone);
  EXPECT_EQ(manager().state(), CHECK_FOR_NETWORK);
  EXPECT_TRUE(context.mediator.calls().empty());
  EXPECT_EQ(statusPackets(), 0u);
}

TEST_F(WorkflowErrorsTest, ErrorAlertCarriesEveryArgumentToThePage) {
  context.features.lctEnabled = true;
  // Codes are matched as whole entries of this list. "206" is in it and enables the lctData
  // block's enableLct, while "20", tried further down, is merely the beginning of both entries and
  // does not.
  context.features.lctErrorCodeList = "201|206";
  context.features.lctManifestUrl = "https://example.invalid/lct/manifest.xml";
  context.features.lctConsentPrechecked = false;
  WorkflowManager::ErrorAlert alert;
  alert.messageKey = "dud.error.download.generic";
  // This value also picks the buttons, so it is more than a yes or no: 5 gives "download" as the
  // primary button, where 1 gives "retry".
  alert.retryable = 5;
  alert.codeText = "206";
  alert.param = "https://example.invalid/x";
  alert.titleKey = "title";
  alert.moreInfoLink = "link";
  alert.appendParams = true;
  alert.fixes = {"checkNetwork"};
  alert.source = kErrorSourceHelper;
  alert.additionalDescription = "more";
  manager().showErrorAlert(alert);
  Json::Value data = lastCommandData("showErrorAlert");
  EXPECT_EQ(data["errorCode"], "206") << "the page gets the code without its letter";
  EXPECT_EQ(data["errorParam"], "https://example.invalid/x");
  EXPECT_EQ(data["moreInfoLink"], "link");
  // The dialog's own flags travel as the strings "true" and "false", while those in lctData are
  // JSON booleans. The comparison tells the two types apart, so changing one into the other fails
  // here.
  EXPECT_EQ(data["appendParamsAtEnd"], "true");
  EXPECT_EQ(data["appendChatClientLink"], "true");
  EXPECT_EQ(data["additionalErrorDescription"], "more");
  EXPECT_EQ(data["buttonsData"]["primaryButtonStr"], "download");
  EXPECT_EQ(data["buttonsData"]["confirmActionAnalyticsDesc"], "download-installer");
  EXPECT_EQ(data["lctData"]["enableLct"], true);
  EXPECT_EQ(data["lctData"]["lctConsentPrechecked"], false);
  EXPECT_STREQ(manager().status().errorCodeText, "C206");

  // The same alert is sent again with its optional parts emptied; the page must then get no key
  // for them instead of an empty value.
  alert.codeText = "20";
  alert.additionalDescription.clear();
  alert.fixes.clear();
  manager().showErrorAlert(alert);
  data = lastCommandData("showErrorAlert");
  EXPECT_EQ(data["lctData"]["enableLct"], false);
  EXPECT_FALSE(data.isMember("additionalErrorDescription"));
  EXPECT_FALSE(data.isMember("errorFixes"));
}

TEST_F(WorkflowErrorsTest, ButtonsByType) {
  context.mediator.urls["systemRequirements"] = "https://example.invalid/req";
  WorkflowViewCommands view = manager().view();
  // The link of type 3 comes from the mediator's URL table, set above under "systemRequirements".
  EXPECT_EQ(view.buildButtonsData(3)["confirmActionUrl"], "https://example.invalid/req");
  EXPECT_EQ(view.buildButtonsData(3)["showQuitConfirm"], "false");
  Json::Value six = view.buildButtonsData(6);
  // Type 6 has an action for the second button but no label. The label must be checked with
  // isMember, because an index read would add the key to this non-const value.
  EXPECT_FALSE(six.isMember("secondaryButtonStr"));
  EXPECT_EQ(six["secondaryButtonActionStr"], "onQuit");
  EXPECT_EQ(six["showQuitConfirm"], "true");
  // Numbers without buttons of their own fall back to a single quit button, including 0 and
  // negative ones.
  for (int other : {0, 7, -1}) {
    Json::Value quit = view.buildButtonsData(other);
    EXPECT_EQ(quit["primaryButtonStr"], "quitInstallation");
    EXPECT_EQ(quit["showQuitConfirm"], "false");
    EXPECT_FALSE(quit.isMember("secondaryButtonStr"));
  }
}

TEST_F(WorkflowErrorsTest, ConfirmationAndCompatibilityDialogs) {
  // The final 2 is the button type and yields "continue"; the record nevertheless stores retryable
  // as 1. The dialog is sent through the same showErrorAlert command as errors, marked by
  // dialogTypeConfirmation.
  manager().showConfirmationDialog("dud.error.install.translated.version.macarm64",
                                   "dud.error.install.translated.version.title", "703",
                                   kErrorSourceInstaller, "", 2);
  WorkflowStatusRecord r = manager().status();
  EXPECT_STREQ(r.errorCodeText, "K703");
  EXPECT_EQ(r.uiAction, kUIActionWaitForUser);
  EXPECT_EQ(r.retryable, 1);
  Json::Value data = lastCommandData("showErrorAlert");
  EXPECT_EQ(data["dialogTypeConfirmation"], "true");
  EXPECT_EQ(data["errorType"], "dud.error.install.translated.version.macarm64");
  EXPECT_EQ(data["buttonsData"]["primaryButtonStr"], "continue");
  EXPECT_EQ(data["lctData"]["enableLct"], false);

  // The text passed in reaches the page unchanged as the only entry of errorFixes. The code gets
  // the letter P here, and together with the confirmation before it two packets have been sent.
  manager().showCompatibilityErrorAlert("21", {"needs 10.15"});
  data = lastCommandData("showErrorAlert");
  EXPECT_EQ(data["showIncompatibilityDetails"], "true");
  EXPECT_EQ(data["errorType"], "dud.error.product.updateRequired");
  EXPECT_EQ(data["errorTitle"], "dud.error.product.updateRequired.title");
  EXPECT_EQ(data["buttonsData"]["primaryButtonStr"], "systemReq");
  EXPECT_EQ(strings(data["errorFixes"]), Strings{"needs 10.15"});
  EXPECT_STREQ(manager().status().errorCodeText, "P21");
  EXPECT_EQ(statusPackets(), 2u);
}

TEST_F(WorkflowErrorsTest, ConfirmationAndCompatibilityDialogsShowNothingWithoutAWindow) {
  for (bool stub : {true, false}) {
    context.stub = stub;
    context.silent = !stub;
    manager().showConfirmationDialog("m", "t", "703", kErrorSourceInstaller, "", 2);
    manager().showCompatibilityErrorAlert("21", {});
    EXPECT_TRUE(context.mediator.calls().empty());
    EXPECT_EQ(manager().currentUIAction(), kUIActionNone);
    // Unlike showErrorAlert, these two do not end a stub or silent run. They leave the record
    // alone, which is why the same manager can serve both passes.
    EXPECT_EQ(manager().status().state, STATE_NONE);
  }
}

TEST_F(WorkflowErrorsTest, SignInPageIsReloadedThreeTimesBeforeTheNetworkError) {
  manager().setCurrentScreen(VORIRO_SCREEN);
  context.profile.networkState = kNetworkOffline;
  // On the sign-in screen each of the first three failures waits one second and loads the page
  // again, raising the counter to 3 without a dialog.
  for (int i = 0; i < 3; ++i) manager().handleNetworkError("https://example.invalid/signin");
  EXPECT_EQ(mediatorCalls("showSignInScreen"), 3);
  EXPECT_EQ(env.sleeps(), (std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(1))));
  EXPECT_EQ(commandCount("showErrorAlert"), 0);
  EXPECT_EQ(manager().networkErrorRetryCount(), 3);

  // The fourth failure in a row gives up: no further reload, the address becomes the error
  // parameter, and the offline state yields both CDN_SERVER_ERROR and the networkUnavailable
  // message. The counter returns to 0, so a later failure gets three reloads again.
  manager().handleNetworkError("https://example.invalid/signin");
  EXPECT_EQ(commandCount("showErrorAlert"), 1);
  EXPECT_EQ(mediatorCalls("showSignInScreen"), 3);
  WorkflowStatusRecord r = manager().status();
  EXPECT_EQ(r.errorParam, "https://example.invalid/signin");
  EXPECT_STREQ(r.errorDetails, "CDN_SERVER_ERROR");
  EXPECT_STREQ(r.errorCodeText, "P206");
  EXPECT_EQ(shown().message, "dud.error.generic.networkUnavailable");
  EXPECT_EQ(manager().networkErrorRetryCount(), 0) << "the next failure starts over";
}

TEST_F(WorkflowErrorsTest, OtherPagesRaiseTheNetworkErrorAtOnce) {
  manager().setCurrentScreen(MAIN_SCREEN);
  context.profile.networkState = kNetworkOnline;
  manager().handleNetworkError("https://example.invalid/page");
  EXPECT_EQ(mediatorCalls("showSignInScreen"), 0);
  EXPECT_TRUE(env.sleeps().empty());
  EXPECT_STREQ(manager().status().errorDetails, "CDN_SERVER_SUCCESS");
  // Page failures ask for the live network state, whereas the dialog test above counts cached
  // lookups. Online here gives CDN_SERVER_SUCCESS in the details, so that text tells of the
  // network and not of the page.
  EXPECT_EQ(context.profile.calls.count("getNetworkState(live)"), 1);
  EXPECT_EQ(shown().message, "dud.error.generic.serverUnreachable");
}

TEST_F(WorkflowErrorsTest, ErrorTextsKeepAtMost99Bytes) {
  // 150 bytes go into a 100-byte field: 99 are kept and the last one holds the terminator. The
  // error parameter is a std::string and keeps its full 300.
  const std::string detail(150, 'd');
  manager().setErrorDetails(detail);
  manager().setErrorCodeText(std::string(150, 'c'));
  manager().setErrorParam(std::string(300, 'p'));
  WorkflowStatusRecord r = manager().status();
  EXPECT_EQ(std::string(r.errorDetails), std::string(99, 'd'));
  EXPECT_EQ(r.errorDetails[99], '\0');
  EXPECT_EQ(std::string(r.errorCodeText), std::string(99, 'c'));
  EXPECT_EQ(r.errorParam, std::string(300, 'p'));
}

}  // namespace
}  // namespace zzapp
