/*
 * Handlers for the states between the welcome page and the main screen, each called by the
 * workflow loop with the manager. A handler asks the context's services, sends its events, and
 * then sets the next state, raises an error, or leaves a page up in a SHOWING_ state.
 * showWelcomeScreen stores whether the user is signed in on the manager, and startSigninWorkflow
 * relies on that flag to skip the sign-in page. The answer to the privacy notice outlives the run
 * in a small XML file, written by gdprScreenShown and looked up by showGdprScreen.
 */
#include "app/workflow/WelcomeStates.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "app/config/ConfigXml.h"
#include "app/ports/FeaturesDataPort.h"
#include "app/IngestWrapper.h"
#include "app/ports/MessageGatewayPort.h"
#include "app/ports/OnboardingCarouselManagerPort.h"
#include "app/ports/SurveyManagerPort.h"
#include "app/ports/UserProfilePort.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/rez_abi.h"
#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "app/workflow/WorkflowViewCommands.h"
#include "app/ZozovWrapper.h"
#include "core/FileUtils.h"
#include "core/StringUtils.h"
#include "core/XMLParser.h"
#include "core/ZevozoLog.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzapp {

namespace {

const char* const kWelcomeStatesComponent = "WorkflowManager";
const char* const kWelcomeElevation = "Elevation+SSO";
const char* const kPrefsPath = "Zaruz/PII/com.zaruz.pii.prefs";
// A preferences file is a few hundred bytes; anything far larger is not ours.
constexpr size_t kPrivacyPreferencesMaxBytes = 1u << 20;
// This comes on top of the loop's own 50 ms turn, so one waiting pass in showMainScreen takes
// about 550 ms.
const int kChildWaitMs = 500;

void ingest(WorkflowManager& m, const std::string& context, const std::string& subcategory,
            const std::string& type, const std::string& subtype, const std::string& value,
            const ParamMap& params = {}) {
  m.context().ingest().sendEvent(context, subcategory, type, subtype, value, params);
}

// The details go in before handleError, so that they are in place when the error is raised. No
// state is set here or by the two callers afterwards: what follows is left to handleError.
void childNotActive(WorkflowManager& m) {
  m.setErrorDetails("OtherProcessInactive" + m.context().messageGateway().getFailureSuffix());
  m.handleError(REZ_STATUS_ERROR, false);
}

// localtime_r fills the caller's own struct, where localtime would share one buffer between
// threads. With a four-digit year the text is 19 characters and a terminator, well within the 32
// bytes.
std::string localTime() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

}  // namespace

// The manager's constructor has put an error handler on states nobody had claimed; these calls
// replace it for the states served here. The SHOWING_ states get no handler, since the user's
// answer moves them on.
void WelcomeStates::registerHandlers(WorkflowManager& manager) {
  manager.setStateHandler(SHOW_WELCOME_SCREEN, &WelcomeStates::showWelcomeScreen);
  manager.setStateHandler(START_SIGNIN_WORKFLOW, &WelcomeStates::startSigninWorkflow);
  manager.setStateHandler(SIGNIN_COMPLETE, &WelcomeStates::signinComplete);
  manager.setStateHandler(SHOW_GDPR_SCREEN, &WelcomeStates::showGdprScreen);
  manager.setStateHandler(GDPR_SCREEN_SHOWN, &WelcomeStates::gdprScreenShown);
  manager.setStateHandler(SHOW_MAIN_SCREEN, &WelcomeStates::showMainScreen);
}

// Decides between showing the welcome page and going straight on. The proxy credentials are handed
// to the profile before the sign-in check, so that it has them should the check need the network.
void WelcomeStates::showWelcomeScreen(WorkflowManager& m) {
  WorkflowContext& c = m.context();
  const bool root = c.isRoot();
  // A user id in the configuration is what counts as being signed in on the web.
  const bool webUser = !c.config().getUserGuid().empty();
  c.userProfile().setProxyCredentials(c.proxyCredentials());
  const bool signedIn = c.userProfile().checkIfUserLoggedIn();
  m.setUserSignedIn(signedIn);
  // Becomes true only for a user who is not signed in on the device, has a web user id and has a
  // usable SSO browser. In the other cases the events record why SSO is not offered.
  bool showSSO = false;
  if (signedIn) {
    c.zozov().sendServiceEvent("zov-already-signed-in");
    ingest(m, "zov-already-signed-in", kWelcomeElevation, "check", "signed-on-device", "yes");
  } else {
    ingest(m, "", kWelcomeElevation, "check", "signed-on-device", "no");
    if (webUser) {
      ingest(m, "", kWelcomeElevation, "check", "signed-on-web", "yes");
      std::string reason;
      if (!c.isSSOBrowserInstalled(reason)) {
        c.zozov().sendServiceEvent("zov-webSSO-skipped");
        ingest(m, "zov-webSSO-skipped", kWelcomeElevation, "check", "sso-experience", "skipped",
               {{"event.error_type", "roz"}, {"event.error_desc", reason}});
      } else {
        ingest(m, "zov-webSSO-welcome", kWelcomeElevation, "check", "sso-experience", "yes");
        showSSO = true;
      }
    } else {
      ingest(m, "", kWelcomeElevation, "check", "signed-on-web", "no");
      c.zozov().sendServiceEvent("zov-welcome-skipped");
      ingest(m, "zov-welcome-skipped", kWelcomeElevation, "check", "sso-experience", "no");
    }
  }
  // A run without root rights always shows the page; a root run shows it only to offer SSO. For
  // example, root with a signed-in user has showSSO false and falls through to InitMessageGateway
  // below, without any page.
  if (!root || showSSO) {
    c.zozov().sendServiceEvent("zov-welcome");
    ingest(m, "zov-welcome", kWelcomeElevation, "render", "welcome-page", "");
    m.setCurrentScreen(WELCOME_SCREEN);
    m.view().showWelcomeScreen(!root, showSSO);
    m.setState(SHOWING_WELCOME_SCREEN);
    return;
  }
  if (c.messageGateway().InitMessageGateway(c.commandLineArguments())) {
    m.setState(START_SIGNIN_WORKFLOW);
    return;
  }
  AppLog(zevozo::kLogError, kWelcomeStatesComponent,
         "Some error occured in initializing MessageGateway.");
  childNotActive(m);
}

// Continue on the sign-in screen also leads back to this state, so the page has to be brought up
// again here and not only on the first visit.
void WelcomeStates::startSigninWorkflow(WorkflowManager& m) {
  if (!m.userSignedIn()) {
    m.view().showSpinnerScreen(0);
    m.context().viewMediator().showSignInScreen();
    m.setState(SHOWING_SIGNIN_SCREEN);
    return;
  }
  m.setState(SHOW_GDPR_SCREEN);
  ingest(m, "", "Internal", "status", "user-login", m.context().config().getUserGuid(),
         {{"ui.view_type", "none"}});
}

void WelcomeStates::signinComplete(WorkflowManager& m) {
  WorkflowContext& c = m.context();
  const DeviceTokenResult result = c.userProfile().storeDeviceTokenAndGetUserProfile();
  // Only -1 counts as failure. The state goes back to SHOWING_SIGNIN_SCREEN because
  // retryCurrentState reloads the sign-in page from that state, while it does nothing for
  // SIGNIN_COMPLETE.
  if (result.status == -1) {
    m.handleNetworkError(result.detail);
    m.setState(SHOWING_SIGNIN_SCREEN);
    return;
  }
  zzui::ViewMediatorBase& view = c.viewMediator();
  // Read once, so that both events below agree even if the page changes the mode meanwhile.
  const bool browser = view.isWebSSOMode.load();
  c.zozov().sendServiceEvent("zov-login");
  ingest(m, "", "Internal", "status", "user-login", c.config().getUserGuid(),
         {{"ui.view_type", browser ? "browser" : "device"}});
  if (browser) {
    ingest(m, "zov-login", "SSO", "success", "signin", "sso");
  } else {
    ingest(m, "zov-login", "VORIRO", "success", "signin",
           view.isSocialSignIn.load() ? "social-voriro" : "voriro");
  }
  m.setState(SHOW_GDPR_SCREEN);
}

// There are three outcomes: a recorded notice goes on to the main screen, a type 1 account without
// one is shown the notice, and any other account skips it. Only the middle case waits for the
// user.
void WelcomeStates::showGdprScreen(WorkflowManager& m) {
  WorkflowContext& c = m.context();
  m.view().updateUserProfile();
  m.view().initMessagingClient();
  c.featuresData().fetchFeatures();
  if (isPrivacyNoticeShown(m)) {
    ingest(m, "", "PII", "check", "pii-accepted-on-device", "yes");
    c.zozov().sendDataCollectionConsentEvent(
        {{"locale", c.locale()}, {"zaruzID", c.userProfile().getProfileFields().accountId}}, true);
    m.setState(SHOW_MAIN_SCREEN);
  } else if (c.userProfile().isType1Account()) {
    ingest(m, "", "PII", "check", "pii-accepted-on-device", "no");
    m.view().showPrivacyNotice(true);
    m.setState(SHOWING_GDPR_SCREEN);
    m.setCurrentScreen(GDPR_SCREEN);
  } else {
    ingest(m, "", "PII", "check", "pii-accepted-on-device", "skipped");
    m.setState(SHOW_MAIN_SCREEN);
  }
}

void WelcomeStates::gdprScreenShown(WorkflowManager& m) {
  // The result is not looked at: a failed save does not hold up the run, and the notice then
  // counts as not shown next time.
  savePrivacyPreferences(m);
  ingest(m, "", "PII", "click", "continue",
         m.context().viewMediator().getLocalizedString("dud.welcome.gdpr.continue"));
  m.setState(SHOW_MAIN_SCREEN);
}

// Returning without setState keeps the state, so the loop calls this again. Whatever stands above
// the connection check must therefore bear being repeated.
void WelcomeStates::showMainScreen(WorkflowManager& m) {
  WorkflowContext& c = m.context();
  c.zozov().sendCarouselLoadEvent(true);
  // The main-screen command sets the screen and reports the window load.
  m.view().showMainScreen();
  if (!c.isSilentOrStubMode()) c.surveyManager().startSurveyWorkflow();
  m.setProgress(1);
  m.view().showProgressScreen();
  if (c.config().isInAppInstaller()) {
    if (OnboardingCarouselManager* onboarding = c.onboardingManager()) {
      onboarding->startOnboardingWorkflow();
    }
  }
  MessageGateway& gateway = c.messageGateway();
  // Read once, so that the tests below judge the same answer.
  const int state = gateway.getConnectionState();
  const bool root = c.isRoot();
  if (state == kGatewayConnecting && !root) {
    AppLog(zevozo::kLogInfo, kWelcomeStatesComponent,
           "In parent process and waiting for other Process");
    m.environment().sleep(std::chrono::milliseconds(kChildWaitMs));
    return;
  }
  // Passes when the gateway is neither connecting nor inactive, and for root whatever the gateway
  // says. A run without root rights and with an inactive gateway is the one case left for the
  // error below.
  if (state != kGatewayInactive || root) {
    // The state is set first so that the status sent last already carries it. The init message and
    // the proxy data go out before that status, ahead of the state that asks the other process to
    // work.
    m.setState(DOWNLOAD_RUV_APPLICATION_XML);
    gateway.sendInitMessage();
    gateway.sendProxyData();
    m.sendWorkflowStatus();
    return;
  }
  AppLog(zevozo::kLogError, kWelcomeStatesComponent,
         "Error Case: In parent process and otherProcessNotActive");
  childNotActive(m);
}

// A path that cannot be composed also gives "", which the reader takes as "not shown" and the
// writer as a failed save.
std::string WelcomeStates::privacyPreferencesPath(WorkflowManager& m) {
  std::string path = m.context().applicationSupportFolder();
  if (path.empty() || !FileUtils::appendPathComponent(path, kPrefsPath)) return "";
  return path;
}

// Every failure reads as "not shown", so a damaged or missing file costs at most another showing
// of the notice. Despite its name this can change the disk, as a folder at the path is removed.
bool WelcomeStates::isPrivacyNoticeShown(WorkflowManager& m) {
  const std::string path = privacyPreferencesPath(m);
  struct stat st {};
  // lstat describes a link itself and not its target, which is what lets the regular-file test
  // below turn links away.
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    FileUtils::deleteDirectory(path, true, false, nullptr, false, true);
    return false;
  }
  // A link there is nobody's preferences. The file lies in the user's folder:
  // a root parent reads it only as the user's own file, through no link
  // planted after the look above (FileUtils::readFileToString).
  if (!S_ISREG(st.st_mode)) return false;
  zevozo::XMLParser parser;
  std::string text, value;
  if (!FileUtils::readFileToString(path, text, kPrivacyPreferencesMaxBytes) ||
      !parser.initWithXMLString(text) ||
      !parser.stringValueForXQuery("/prefs/property[@key='piiNoticeShown']", value)) {
    return false;
  }
  // savePrivacyPreferences writes "YES"; lowering the case makes that and "yes" equal.
  return zevozo::StringUtils::toLower(value) == "yes";
}

// Clears the path, builds the XML in memory and writes it in one go. The results of the clearing
// steps are not checked, so the final write decides between true and false.
bool WelcomeStates::savePrivacyPreferences(WorkflowManager& m) {
  WorkflowContext& c = m.context();
  const std::string path = privacyPreferencesPath(m);
  if (path.empty()) {
    AppLog(zevozo::kLogError, kWelcomeStatesComponent, "Save PII failed - File: %s", path.c_str());
    return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    std::string folder = path;
    FileUtils::removeLastPathComponent(folder);
    FileUtils::createDirectory(folder, false);
  } else if (S_ISDIR(st.st_mode)) {
    FileUtils::deleteDirectory(path, true, false, nullptr, false, true);
  } else {
    FileUtils::deleteFile(path);
  }
  const UserProfileFields user = c.userProfile().getProfileFields();
  // isPrivacyNoticeShown looks only at piiNoticeShown, so renaming that key or changing its value
  // has to be done in both places.
  const std::pair<const char*, std::string> properties[] = {
      {"piiNoticeShown", "YES"},
      {"piiNoticeVersion", "2.0"},
      {"timestamp", localTime()},
      {"zaruzID", user.accountId},
      {"userGuid", user.userGuid},
      {"locale", c.locale()},
      {"consentButtonLabel", c.viewMediator().getLocalizedString("dud.common.continue")},
  };
  zevozo::XMLParser parser;
  zevozo::CDNode root = nullptr;
  std::string xml;
  // Once built is false, the && below skips every further parser call, so a root that was never
  // obtained is not used.
  bool built = parser.initWithXMLString("<prefs/>") && parser.getRootNode(root);
  for (const auto& [key, value] : properties) {
    zevozo::CDNode node = nullptr;
    built = built && parser.createAndGetChildNodeWithNameAndValue("property", value, root, node) &&
            parser.addAttributeToNode(node, "key", key);
  }
  if (!built || !parser.getXMLString(xml) || !FileUtils::writeStringToFile(path, xml)) {
    AppLog(zevozo::kLogError, kWelcomeStatesComponent, "Save PII failed - File: %s", path.c_str());
    return false;
  }
  return true;
}

}  // namespace zzapp
