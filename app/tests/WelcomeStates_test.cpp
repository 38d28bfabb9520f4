// The states from the welcome screen to the main screen, and the privacy
// preferences file.

#include "app/workflow/WelcomeStates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/workflow/WorkflowState.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "core/LogLevel.h"
#include "core/tests/support/LogCapture.h"
#include "core/XMLParser.h"
#include "testbed/TempFolder.h"

namespace zzapp {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, because the stream iterator then starts
// out equal to the end iterator.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lets a test choose the answer to the browser check and the folder the privacy preferences live
// under. supportFolder starts empty, so a test that reads or writes the preferences file points it
// at its temporary folder first.
class WelcomeContext : public testing::FakeWorkflowContext {
 public:
  bool browser = false;
  std::string supportFolder;
  bool isSSOBrowserInstalled(std::string& reason) override {
    reason = browser ? "" : "no-browser";
    return browser;
  }
  std::string clientInfoJson() override { return "{\"client\":1}"; }
  std::string applicationSupportFolder() const override { return supportFolder; }
};

class WelcomeStatesTest : public ::testing::Test {
 protected:
  // Built on the first call, so a test can set up context and env before the manager is
  // constructed from them. Later calls return the same manager, which keeps its state between the
  // steps of a test.
  WorkflowManager& manager() {
    if (!manager_) manager_ = std::make_unique<WorkflowManager>(context, env.build());
    return *manager_;
  }
  // The texts passed in stop before the closing parenthesis, so a case pins only the leading
  // arguments of an event and leaves the rest open.
  int ingestCount(const std::string& prefix) { return context.ingestFake.calls->count(prefix); }
  // Matches the file the code under test uses only after context.supportFolder has been set to
  // folder.path().
  std::string prefsPath() { return folder.at("Zaruz/PII/com.zaruz.pii.prefs"); }

  WelcomeContext context;
  testing::FakeWorkflowEnvironment env;
  zztestbed::TempFolder folder;
  // Declared last so that it is destroyed first, while the context it was constructed with still
  // exists.
  std::unique_ptr<WorkflowManager> manager_;
};

// One row of the welcome table: the four inputs come first, then the state, page, gateway start
// and event they must lead to.
struct WelcomeCase {
  const char* name;
  bool root;
  bool webUser;
  bool browser;
  bool signedIn;
  int32_t nextState;
  bool welcomePage;
  bool gatewayInit;
  const char* event;  // an event the branch sends
};

class WelcomeBranchTest : public WelcomeStatesTest,
                          public ::testing::WithParamInterface<WelcomeCase> {};

// Calls the state's function directly on a manager put into SHOW_WELCOME_SCREEN, then checks the
// outcome from the manager's side and from the fakes' records.
TEST_P(WelcomeBranchTest, PicksThePageOrTheSignIn) {
  const WelcomeCase& c = GetParam();
  context.root = c.root;
  context.browser = c.browser;
  context.profile.loggedIn = c.signedIn;
  // A user id in the configuration is what makes the run a web user's; without a value the key is
  // left alone.
  if (c.webUser) context.configXml.setValue("userGuid", "web-user");
  manager().setState(SHOW_WELCOME_SCREEN);
  WelcomeStates::showWelcomeScreen(manager());
  EXPECT_EQ(manager().state(), c.nextState);
  EXPECT_EQ(manager().userSignedIn(), c.signedIn);
  const auto names = context.commandNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "showWelcomeScreen"), c.welcomePage ? 1 : 0);
  EXPECT_EQ(context.gateway.calls.count("InitMessageGateway"), c.gatewayInit ? 1 : 0);
  EXPECT_EQ(ingestCount(c.event), 1) << context.ingestFake.calls->list().size();
  // Expected once in every row, whichever branch is taken.
  EXPECT_EQ(context.profile.calls.count("setProxyCredentials"), 1);
  if (c.welcomePage) {
    // The mediator's flags are compared only when the page is shown. Web sign-on mode needs a web
    // user, a browser and nobody signed in: rootWebUserWithBrowser gives true, while
    // parentWebUserNoBrowser shows the page with the mode off.
    EXPECT_EQ(context.mediator.isElevationInfoShown.load(), !c.root);
    EXPECT_EQ(context.mediator.isWebSSOMode.load(), c.webUser && c.browser && !c.signedIn);
  }
}

// The rows without root all stay on the welcome page. A root run skips it, starts the gateway and
// goes on to sign-in, except for a web user with a browser who is not yet signed in. Being signed
// in wins over web sign-on: rootSignedInWebUser has both a user id and a browser, yet reports
// zov-already-signed-in.
INSTANTIATE_TEST_SUITE_P(
    Cases, WelcomeBranchTest,
    ::testing::Values(
        WelcomeCase{"parentPlain", false, false, false, false, SHOWING_WELCOME_SCREEN, true, false,
                    "sendEvent(zov-welcome-skipped,Elevation+SSO,check,sso-experience,no"},
        WelcomeCase{"parentSignedIn", false, false, false, true, SHOWING_WELCOME_SCREEN, true,
                    false, "sendEvent(zov-already-signed-in,Elevation+SSO,check,signed-on-device"},
        WelcomeCase{"parentWebUserNoBrowser", false, true, false, false, SHOWING_WELCOME_SCREEN,
                    true, false,
                    "sendEvent(zov-webSSO-skipped,Elevation+SSO,check,sso-experience,skipped"},
        WelcomeCase{"rootPlainSkipsThePage", true, false, false, false, START_SIGNIN_WORKFLOW,
                    false, true, "sendEvent(zov-welcome-skipped"},
        WelcomeCase{"rootWebUserNoBrowser", true, true, false, false, START_SIGNIN_WORKFLOW, false,
                    true, "sendEvent(zov-webSSO-skipped"},
        WelcomeCase{"rootWebUserWithBrowser", true, true, true, false, SHOWING_WELCOME_SCREEN, true,
                    false, "sendEvent(zov-webSSO-welcome,Elevation+SSO,check,sso-experience,yes"},
        WelcomeCase{"rootSignedInWebUser", true, true, true, true, START_SIGNIN_WORKFLOW, false,
                    true, "sendEvent(zov-already-signed-in"}),
    [](const ::testing::TestParamInfo<WelcomeCase>& info) { return info.param.name; });

// With a failed gateway start the state must not advance to sign-in. The gateway's suffix is
// appended to "OtherProcessInactive" in the error details, and the alert is the last command sent
// to the view.
TEST_F(WelcomeStatesTest, ARootRunWhoseGatewayFailsRaisesErrorOne) {
  context.root = true;
  context.gateway.initResult = false;
  context.gateway.failureSuffix = "-processLaunchFailed";
  manager().setState(SHOW_WELCOME_SCREEN);
  WelcomeStates::showWelcomeScreen(manager());
  EXPECT_EQ(manager().state(), SHOW_WELCOME_SCREEN);
  EXPECT_STREQ(manager().status().errorDetails, "OtherProcessInactive-processLaunchFailed");
  EXPECT_EQ(context.commandNames().back(), "showErrorAlert");
}

TEST_F(WelcomeStatesTest, SignInStartsOnlyWhenNotSignedIn) {
  manager().setUserSignedIn(false);
  WelcomeStates::startSigninWorkflow(manager());
  EXPECT_EQ(manager().state(), SHOWING_SIGNIN_SCREEN);
  EXPECT_EQ(context.mediator.calls().back().operation, "showSignInScreen");
  // The state is still SHOWING_SIGNIN_SCREEN from the first call; the signed-in flag alone has to
  // carry the second call past the sign-in screen.
  manager().setUserSignedIn(true);
  WelcomeStates::startSigninWorkflow(manager());
  EXPECT_EQ(manager().state(), SHOW_GDPR_SCREEN);
}

// The device token result is a code with a reason. A code of -1 leaves the user on the sign-in
// screen, and 0 moves on to the privacy step.
TEST_F(WelcomeStatesTest, SignInResultDecidesTheNextScreen) {
  context.profile.deviceTokenResult = {-1, "deviceToken-empty"};
  WelcomeStates::signinComplete(manager());
  EXPECT_EQ(manager().state(), SHOWING_SIGNIN_SCREEN);
  context.profile.deviceTokenResult = {0, ""};
  // Set before the successful call because the kind of sign-in ends up in the login event, as
  // social-voriro.
  context.mediator.isSocialSignIn.store(true);
  WelcomeStates::signinComplete(manager());
  EXPECT_EQ(manager().state(), SHOW_GDPR_SCREEN);
  EXPECT_EQ(ingestCount("sendEvent(zov-login,VORIRO,success,signin,social-voriro"), 1);
}

struct MainScreenCase {
  const char* name;
  int connection;
  bool root;
  int32_t nextState;
  bool errorShown;
};

class MainScreenTest : public WelcomeStatesTest,
                       public ::testing::WithParamInterface<MainScreenCase> {};

// The suffix is set for every row, but only the row that raises the error may show it. The survey
// and the progress screen are expected in all rows, including the one that fails.
TEST_P(MainScreenTest, WaitsForTheChildThenHandsOver) {
  const MainScreenCase& c = GetParam();
  zevozo::testing::LogCapture log;
  context.gateway.connectionState = c.connection;
  context.gateway.failureSuffix = "-commBridgeInitFailed-4";
  context.root = c.root;
  manager().setState(SHOW_MAIN_SCREEN);
  WelcomeStates::showMainScreen(manager());
  EXPECT_EQ(manager().state(), c.nextState);
  const auto shown = context.commandNames();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "showErrorAlert"), c.errorShown ? 1 : 0);
  if (c.errorShown) {
    EXPECT_STREQ(manager().status().errorDetails, "OtherProcessInactive-commBridgeInitFailed-4");
  }
  // Only a parent that is still connecting waits; a root run does not depend on the connection.
  // The line is counted, not just looked for, so that one call logs it exactly once.
  if (c.connection == kGatewayConnecting && !c.root) {
    // The wait for the child is an info line.
    int waits = 0;
    for (const auto& line : log.lines()) {
      if (line.message == "In parent process and waiting for other Process") {
        ++waits;
        EXPECT_EQ(line.level, zevozo::kLogInfo);
      }
    }
    EXPECT_EQ(waits, 1);
  }
  const bool handed = c.nextState == DOWNLOAD_RUV_APPLICATION_XML;
  EXPECT_EQ(context.gateway.calls.count("sendInitMessage"), handed ? 1 : 0);
  EXPECT_EQ(context.gateway.calls.count("sendProxyData"), handed ? 1 : 0);
  // The hand-over is the status record with the child's state.
  if (handed) {
    // Fatal on a mismatch, since the next lines index the first packet.
    ASSERT_EQ(context.gateway.packets().size(), 1u);
    // Decodes the packet the way a receiver would, so the check covers the encoded state and not
    // just the fact that something was sent.
    WorkflowStatusExchange received(nullptr);
    ASSERT_TRUE(received.receiveWorkflowStatus(context.gateway.packets()[0].second));
    EXPECT_EQ(received.status().state, DOWNLOAD_RUV_APPLICATION_XML);
  }
  EXPECT_EQ(context.survey.calls.count("startSurveyWorkflow"), 1);
  const auto names = context.commandNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "showProgressScreen"), names.end());
}

// The last two rows share kGatewayInactive and differ only in root: without it the inactive
// gateway is an error and the state stays, with it the work is handed over anyway.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainScreenTest,
    ::testing::Values(
        MainScreenCase{"connecting", kGatewayConnecting, false, SHOW_MAIN_SCREEN, false},
        MainScreenCase{"connected", kGatewayConnected, false, DOWNLOAD_RUV_APPLICATION_XML, false},
        MainScreenCase{"inactive", kGatewayInactive, false, SHOW_MAIN_SCREEN, true},
        MainScreenCase{"root", kGatewayInactive, true, DOWNLOAD_RUV_APPLICATION_XML, false}),
    [](const ::testing::TestParamInfo<MainScreenCase>& info) { return info.param.name; });

// While the child connects, the state stays at SHOW_MAIN_SCREEN and the same step runs again.
// Three calls, two connecting and one connected, must still produce a single window-load report to
// each of the two services.
TEST_F(WelcomeStatesTest, TheWindowLoadIsReportedOnceWhileTheChildConnects) {
  context.gateway.connectionState = kGatewayConnecting;
  manager().setState(SHOW_MAIN_SCREEN);
  WelcomeStates::showMainScreen(manager());
  WelcomeStates::showMainScreen(manager());
  context.gateway.connectionState = kGatewayConnected;
  WelcomeStates::showMainScreen(manager());
  EXPECT_EQ(manager().state(), DOWNLOAD_RUV_APPLICATION_XML);
  EXPECT_EQ(manager().currentScreen(), MAIN_SCREEN);
  EXPECT_EQ(context.zozovFake.calls->count("sendServiceEvent(zov-window-load)"), 1);
  EXPECT_EQ(ingestCount("sendEvent(zov-window-load,"), 1);
}

// Follows one user through the notice: shown at first, then recorded in the file by
// gdprScreenShown, then passed over because the file says so. The order matters, as the last call
// reads what the middle one wrote.
TEST_F(WelcomeStatesTest, PrivacyNoticeFollowsThePreferences) {
  context.supportFolder = folder.path();
  context.profile.type1 = true;
  WelcomeStates::showGdprScreen(manager());
  EXPECT_EQ(manager().state(), SHOWING_GDPR_SCREEN);
  EXPECT_EQ(context.mediator.viewCommands().back(),
            (std::pair<std::string, std::string>{"showGDPRScreen", "{\"showPIINotice\":true}"}));

  context.profile.fields.accountId = "acc-1";
  context.mediator.strings["dud.common.continue"] = "Continue";
  WelcomeStates::gdprScreenShown(manager());
  EXPECT_EQ(manager().state(), SHOW_MAIN_SCREEN);
  EXPECT_TRUE(WelcomeStates::isPrivacyNoticeShown(manager()));
  zevozo::XMLParser written;
  ASSERT_TRUE(written.initWithXMLPath(prefsPath()));
  std::string value;
  EXPECT_TRUE(written.stringValueForXQuery("/prefs/property[@key='zaruzID']", value));
  EXPECT_EQ(value, "acc-1");
  // XPath positions start at 1, so this is the seventh property; the check pins the order in which
  // the properties are written.
  EXPECT_TRUE(written.stringValueForXQuery("/prefs/property[7]/@key", value));
  EXPECT_EQ(value, "consentButtonLabel");

  WelcomeStates::showGdprScreen(manager());
  EXPECT_EQ(manager().state(), SHOW_MAIN_SCREEN);
  EXPECT_EQ(ingestCount("sendEvent(,PII,check,pii-accepted-on-device,yes"), 1);
}

// Each case overwrites the file and reads it again. The temporary streams close at the end of
// their statement, so the text is on disk before the reading starts.
TEST_F(WelcomeStatesTest, PrivacyPreferencesReadingCases) {
  context.supportFolder = folder.path();
  fs::create_directories(folder.at("Zaruz/PII"));
  // Lower case counts.
  std::ofstream(prefsPath()) << "<prefs><property key=\"piiNoticeShown\">yes</property></prefs>";
  EXPECT_TRUE(WelcomeStates::isPrivacyNoticeShown(manager()));
  // A YES under another key does not count.
  std::ofstream(prefsPath()) << "<prefs><property key=\"other\">YES</property></prefs>";
  EXPECT_FALSE(WelcomeStates::isPrivacyNoticeShown(manager()));
  // Broken XML reads as a notice not yet shown.
  std::ofstream(prefsPath()) << "<prefs";
  EXPECT_FALSE(WelcomeStates::isPrivacyNoticeShown(manager()));
  // A folder in the way is removed.
  fs::remove(prefsPath());
  // The file had to go first, or no folder could be made under that name. The inner folder makes
  // it non-empty, so removing it takes a recursive delete.
  fs::create_directories(prefsPath() + "/inner");
  EXPECT_FALSE(WelcomeStates::isPrivacyNoticeShown(manager()));
  EXPECT_FALSE(fs::exists(prefsPath()));
  // A link is not followed, and writing replaces it instead of writing through it.
  const std::string elsewhere = folder.at("elsewhere.prefs");
  // The target says YES, so a false answer below shows that the link was not read through.
  std::ofstream(elsewhere) << "<prefs><property key=\"piiNoticeShown\">YES</property></prefs>";
  fs::create_symlink(elsewhere, prefsPath());
  EXPECT_FALSE(WelcomeStates::isPrivacyNoticeShown(manager()));
  EXPECT_TRUE(WelcomeStates::savePrivacyPreferences(manager()));
  EXPECT_FALSE(fs::is_symlink(prefsPath()));
  // The target was made without piiNoticeVersion; finding it there would mean the save had written
  // through the link.
  EXPECT_EQ(readAll(elsewhere).find("piiNoticeVersion"), std::string::npos);
  EXPECT_TRUE(WelcomeStates::isPrivacyNoticeShown(manager()));
}

// type1 keeps its default here, unlike in the notice test. The step goes straight to the main
// screen, still fetches the features once and reports the check as skipped rather than yes.
TEST_F(WelcomeStatesTest, NoTypeOneAccountSkipsTheNotice) {
  context.supportFolder = folder.path();
  WelcomeStates::showGdprScreen(manager());
  EXPECT_EQ(manager().state(), SHOW_MAIN_SCREEN);
  EXPECT_EQ(context.features.calls.count("fetchFeatures"), 1);
  EXPECT_EQ(ingestCount("sendEvent(,PII,check,pii-accepted-on-device,skipped"), 1);
}

}  // namespace
}  // namespace zzapp
