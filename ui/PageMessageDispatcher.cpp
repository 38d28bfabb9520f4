/*
 * Turns named messages from the installer's pages into workflow changes, analytics events and
 * requests to open things. processMessage logs a message, then picks one branch by its name;
 * branches typically report through the ingest wrapper and set a state or UI action on the
 * workflow manager. Data that carries several values arrives as JSON and is read through
 * parseObject and memberText. Opening pages, files or system tools is first checked against the
 * process it runs in, and the actual opening of URLs and files is left to the callbacks given at
 * construction.
 */
#include "ui/PageMessageDispatcher.h"

#include <json/reader.h>
#include <json/value.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "app/config/ConfigXml.h"
#include "app/ports/FeaturesDataPort.h"
#include "app/IngestWrapper.h"
#include "app/ports/MessageGatewayPort.h"
#include "app/ports/OnboardingCarouselManagerPort.h"
#include "app/ROZUtils.h"
#include "app/ports/SurveyManagerPort.h"
#include "app/ports/UserProfilePort.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "app/workflow/WorkflowViewCommands.h"
#include "app/ports/ZORManagerPort.h"
#include "app/ZozovWrapper.h"
#include "core/JsonDocument.h"
#include "core/LogLevel.h"
#include "core/OpenURLInDefaultBrowser.h"
#include "core/ZevozoLog.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzui {

namespace {

constexpr const char* kPageMessageDispatcherComponent = "ViewMediatorBase";
constexpr const char* kMasked = "****";

using zzapp::ParamMap;

// A page's data as a JSON object. Anything else (no JSON, another kind of
// value, nesting deeper than the reader allows) counts as data that does not
// parse.
bool parseObject(const std::string& text, Json::Value& out) {
  // Parsed into a local value, so the caller's object stays as it was when parsing fails.
  Json::Value value;
  if (!zevozo::ParseJsonDocument(text, value) || !value.isObject()) return false;
  out = std::move(value);
  return true;
}

// A member as text: absent or null "", a boolean "true"/"false", a number its
// decimal text, an object or array its compact JSON.
std::string memberText(const Json::Value& object, const char* name) {
  // Reading a missing member of a const object yields null rather than adding it, so absent and
  // null take the same path.
  const Json::Value& v = object[name];
  if (v.isNull()) return "";
  if (v.isObject() || v.isArray()) return zzapp::WorkflowViewCommands::toCompactJson(v);
  return v.asString();
}

// The data of "proxyAlertLoginButtonClicked" as it may be logged.
std::string maskedCredentials(const std::string& data) {
  Json::Value value;
  if (!parseObject(data, value)) return kMasked;  // it may still hold the password
  // Other members stay readable: a message with userName, password and rememberMe logs the first
  // two as "****" and the third as sent. A member the page left out is not added.
  for (const char* name : {"userName", "password"}) {
    if (value.isMember(name)) value[name] = kMasked;
  }
  return zzapp::WorkflowViewCommands::toCompactJson(value);
}

// Tells whether a file lies below a folder, by comparing path text. The file must already be
// canonical, since only the folder is resolved here; a folder that cannot be resolved contains
// nothing.
bool isInside(const std::filesystem::path& file, const std::string& folder) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(folder, ec);
  if (ec) return false;
  // The closing slash keeps "/opt/app" from matching "/opt/app2/file".
  const std::string rootText = root.string() + "/";
  return file.string().compare(0, rootText.size(), rootText) == 0;
}

}  // namespace

// The manager may be null: messages are then logged and dropped. The view is kept by reference and
// must outlive this object.
PageMessageDispatcher::PageMessageDispatcher(ViewMediatorBase& view,
                                             zzapp::WorkflowManager* manager, PageOpeners openers)
    : view_(view), manager_(manager), openers_(std::move(openers)) {}

// Uses the manager without a null check, so it may be called only once processMessage has made its
// own; the same holds for inUserProcess.
std::string PageMessageDispatcher::screenSubcategory() const {
  return manager_->context().ingest().getSubcategory();
}

bool PageMessageDispatcher::inUserProcess(const std::string& name) const {
  if (!manager_->context().isChild()) return true;
  // The elevated child runs as root: what it opened would run as root too.
  AppLog(zevozo::kLogWarn, kPageMessageDispatcherComponent,
         "Not acting on %s in the elevated process", name.c_str());
  return false;
}

// An empty address is dropped silently, one that is not a web address with a warning. Without an
// openUrl callback nothing opens.
void PageMessageDispatcher::openUrl(const std::string& url) {
  if (url.empty()) return;
  if (!zevozo::IsWebURL(url)) {
    AppLog(zevozo::kLogWarn, kPageMessageDispatcherComponent,
           "openurl: only http and https pages are opened");
    return;
  }
  if (openers_.openUrl) openers_.openUrl(url);
}

// Opens a file a page names, provided it resolves to a regular file inside one of the installer's
// own folders. The data "opt\app\log.txt" becomes "/opt/app/log.txt" before it is looked up.
void PageMessageDispatcher::openFile(const std::string& data) {
  std::string text = data;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.empty()) return;
  // The page names the file as the path after "file:///".
  if (text.front() != '/') text.insert(text.begin(), '/');
  std::error_code ec;
  // Resolves links and ".." before the folder test, so the test sees where the file really is. A
  // file that does not exist fails here through ec.
  const std::filesystem::path file = std::filesystem::canonical(text, ec);
  bool allowed = !ec && std::filesystem::is_regular_file(file, ec) && !ec;
  if (allowed) {
    allowed = false;
    // Without an ownFolders callback the list is empty and the file is refused.
    const std::vector<std::string> folders =
        openers_.ownFolders ? openers_.ownFolders() : std::vector<std::string>{};
    for (const std::string& folder : folders) allowed = allowed || isInside(file, folder);
  }
  if (!allowed) {
    AppLog(zevozo::kLogWarn, kPageMessageDispatcherComponent,
           "openFileURL: only existing files in the installer's own folders are opened");
    return;
  }
  // Hands over the resolved path that was checked, not the text the page sent.
  if (openers_.openFile) openers_.openFile(file.string());
}

// Logs the message, then runs the one branch whose name matches; a name that matches none has no
// effect beyond the log line. Several branches return early when their data does not parse, which
// skips their events and state changes.
void PageMessageDispatcher::processMessage(const std::string& name, const std::string& data) {
  // Login data is masked before it reaches the log; the data of other messages is logged as
  // received.
  const std::string logged =
      name == "proxyAlertLoginButtonClicked" ? maskedCredentials(data) : data;
  AppLog(zevozo::kLogTrace, kPageMessageDispatcherComponent,
         "Processing message from view: %s data:%s", name.c_str(), logged.c_str());
  if (!manager_) return;
  zzapp::WorkflowManager& manager = *manager_;
  zzapp::WorkflowContext& context = manager.context();
  zzapp::IngestWrapper& ingest = context.ingest();
  zzapp::ZozovWrapper& zozov = context.zozov();

  if (name == "openurl") {
    if (inUserProcess(name)) openUrl(data);
  } else if (name == "openFileURL") {
    if (inUserProcess(name)) openFile(data);
  } else if (name == "welcomeContinue") {
    const std::string label = view_.getLocalizedString("dud.common.continue");
    zozov.sendServiceEvent("zov-welcome-continue-clicked");
    ingest.sendEvent("zov-welcome-continue-clicked", "Elevation+SSO", "click", "continue", label,
                     {});
    // The click is reported before this call, so it is counted even when the gateway does not
    // start. In that case the state stays as it is and the page can send the message again.
    if (context.messageGateway().InitMessageGateway(context.commandLineArguments())) {
      manager.setState(zzapp::START_SIGNIN_WORKFLOW);
    } else {
      AppLog(zevozo::kLogError, kPageMessageDispatcherComponent,
             "User cancelled on elevation permission.");
    }
  } else if (name == "cancelButtonClicked") {
    manager.setCurrentUIAction(zzapp::kUIActionCancel);
  } else if (name == "quitConfirmationYesClicked") {
    ParamMap params;
    ingest.addProgressParams(params);
    ingest.addErrorParams(params);
    std::string feedback;
    // May replace the error code in params, so it runs before the final event below, which then
    // carries the replaced code. Feedback stays empty when the data does not parse.
    const bool consent = parseQuitFeedback(data, feedback, params);
    // The quit is recorded before the action is set, so code that reacts to the action finds it
    // already marked.
    manager.updateStatus([](zzapp::WorkflowStatusRecord& r) { r.quitRequested = 1; });
    manager.setCurrentUIAction(consent ? zzapp::kUIActionQuitWithLogCollection
                                       : zzapp::kUIActionQuit);
    ingest.sendEvent("", screenSubcategory(), "click", "feedback", feedback, params);
  } else if (name == "quitConfirmationNoClicked") {
    ingest.sendEvent("", screenSubcategory(), "click", "continue-installation", data, {});
    manager.setCurrentUIAction(zzapp::kUIActionContinue);
  } else if (name == "retryClicked") {
    ParamMap params;
    ingest.addProgressParams(params);
    ingest.addErrorParams(params);
    // Retry also reports the page parameters, which the quit branch does not add.
    ingest.addPageParams(params);
    ingest.sendEvent("", screenSubcategory(), "click", "retry", "", params);
    manager.setCurrentUIAction(zzapp::kUIActionRetry);
  } else if (name == "proxyAlertLoginButtonClicked") {
    Json::Value value;
    if (!parseObject(data, value)) return;
    zzapp::ProxyCredentials credentials;
    credentials.userName = memberText(value, "userName");
    credentials.password = memberText(value, "password");
    // memberText makes a boolean true and the string "true" alike, so either one counts.
    credentials.remember = memberText(value, "rememberMe") == "true";
    // Stored before the action is set, so that whoever handles the action finds the new
    // credentials.
    context.setProxyCredentials(credentials);
    manager.setCurrentUIAction(zzapp::kUIActionProxyCredentialsEntered);
  } else if (name == "openZOR") {
    // After a failed product install the same button launches the recovery for the current state
    // instead; the return skips the survey, the state change and the event.
    if (manager.state() == zzapp::PRODUCT_INSTALL_ERROR) {
      context.zorManager().launchRUVForCurrentState();
      return;
    }
    // The answers are submitted before the workflow moves on to the launch state.
    context.surveyManager().submitSurveyAnswers();
    manager.setState(zzapp::LAUNCH_ZOR);
    ingest.sendEvent("", "UserSignals:ZOR-Installed", "click", "open", "", {});
  } else if (name == "surveyRendered") {
    context.surveyManager().handleSurveyRendered(data);
  } else if (name == "surveyAction") {
    context.surveyManager().handleSurveyAction(data);
  } else if (name == "surveyAllQuestionsAnswered") {
    context.surveyManager().setSurveyState(zzapp::kSurveyStateAllAnswered);
    // The carousel manager can be null, and the carousel is shown only by the in-app installer.
    // The survey state above is set in either case.
    zzapp::OnboardingCarouselManager* onboarding = context.onboardingManager();
    if (context.config().isInAppInstaller() && onboarding) onboarding->showOnboarding();
  } else if (name == "summaryContinueClicked") {
    // Shows the carousel on the same conditions as the survey branch, but leaves the survey state
    // alone.
    zzapp::OnboardingCarouselManager* onboarding = context.onboardingManager();
    if (context.config().isInAppInstaller() && onboarding) onboarding->showOnboarding();
  } else if (name == "ignoreProductInstall") {
    context.config().setIgnoreProductInstall();
  } else if (name == "piiLearnMoreClicked") {
    zozov.sendServiceEvent("zov-pii-notice-learn-more");
    ingest.sendEvent("", "PII", "click", "learn-more", "", {});
  } else if (name == "piiAccountPreferencesClicked") {
    ingest.sendEvent("", "PII", "click", "account-preferences", "", {});
  } else if (name == "gdprConfirmed") {
    // The consent event records the button's label in the user's language together with the locale
    // and the account's email; the state advances after it has been sent.
    const std::string label = view_.getLocalizedString("dud.common.continue");
    zozov.sendDataCollectionConsentEvent(
        {{"locale", context.locale()},
         {"zaruzID", context.userProfile().getProfileFields().email},
         {"consentButtonLabel", label}},
        false);
    manager.setState(zzapp::GDPR_SCREEN_SHOWN);
  } else if (name == "helpMenuOpened") {
    ingest.sendEvent("", "Help", "render", "menu", "", {});
  } else if (name == "helpMenuItemClicked") {
    Json::Value value;
    if (!parseObject(data, value)) return;
    const std::string type = memberText(value, "type");
    const std::string action = memberText(value, "action");
    ParamMap params;
    // The action is reported only for links; for another type, or an empty action, params stays
    // empty.
    if (type == "link" && !action.empty()) params["content.action"] = action;
    ingest.sendEvent("", "Help", "click", type, memberText(value, "id"), params);
  } else if (name == "chatClientInitialized") {
    ingest.sendEvent("", "Help", "init", "chat", data, {});
  } else if (name == "chatClientClicked") {
    ingest.sendEvent("", "Help", "click", "chat", "", {});
  } else if (name == "delayToastAction") {
    Json::Value value;
    if (!parseObject(data, value)) return;
    ParamMap params;
    ingest.addProgressParams(params);
    // The page supplies the event's type and subtype itself; a missing one is sent as an empty
    // string.
    ingest.sendEvent("", screenSubcategory(), memberText(value, "event.type"),
                     memberText(value, "event.subtype"), "slow-stall-toast", params);
  } else if (name == "errorLinkClicked") {
    if (data.empty()) {
      AppLog(zevozo::kLogError, kPageMessageDispatcherComponent, "Errorlink data is empty");
      return;
    }
    ParamMap params;
    ingest.addErrorParams(params);
    ingest.sendEvent("", screenSubcategory(), "click", "errorLink", data, params);
  } else if (name == "editLocationClicked") {
    // Checked before the event is sent, so the elevated process neither reports the click nor
    // launches anything.
    if (!inUserProcess(name)) return;
    AppLog(zevozo::kLogInfo, kPageMessageDispatcherComponent, "editLocationClicked");
    ParamMap params;
    ingest.addErrorParams(params);
    ingest.sendEvent("", screenSubcategory(), "click", "editInstallLocation", "", params);
    context.zorManager().launchRUVForCurrentState();
  } else if (name == "onboardingRendered") {
    // Without a carousel manager the message is dropped, as in the next branch.
    if (zzapp::OnboardingCarouselManager* onboarding = context.onboardingManager()) {
      onboarding->handleOnboardingRendered(data);
    }
  } else if (name == "onboardingAction") {
    if (zzapp::OnboardingCarouselManager* onboarding = context.onboardingManager()) {
      onboarding->handleOnboardingAction(data);
    }
  } else if (name == "openTaskManager") {
    if (inUserProcess(name)) zzapp::ROZUtils::openActivityMonitor(&context.programRunner());
  } else if (name == "postLCTWorkflowQuit") {
    // Ends log collection and clears the pending UI action.
    manager.setCollectingLogs(false);
    manager.setCurrentUIAction(zzapp::kUIActionNone);
  }
}

// Reads the quit page's answer: fills feedback, sends the log collection event and returns whether
// the user agreed to collection. It may also change the error code in params, which the caller
// goes on to use.
bool PageMessageDispatcher::parseQuitFeedback(const std::string& data, std::string& feedback,
                                              ParamMap& params) {
  if (!manager_) return false;
  Json::Value value;
  if (!parseObject(data, value)) return false;
  // Filled before the feature check, so the caller gets the feedback even when log collection is
  // switched off and false is returned.
  feedback = memberText(value, "feedback");
  zzapp::WorkflowContext& context = manager_->context();
  if (!context.featuresData().isLctEnabled()) return false;
  const bool consent = memberText(value, "lctConsentValue") == "true";
  if (consent) {
    std::string code;
    Json::Value chosen;
    // Without feedback the code already in params is used, or an empty one if there is none.
    // Feedback that is itself a JSON object gives 716 for "TakingTooLong" and 715 for other
    // options, replacing the code in params. Plain text feedback leaves the code empty and params
    // unchanged.
    if (feedback.empty()) {
      auto it = params.find("event.error_code");
      if (it != params.end()) code = it->second;
    } else if (parseObject(feedback, chosen)) {
      code = memberText(chosen, "feedbackOption") == "TakingTooLong" ? "716" : "715";
      params["event.error_code"] = code;
    }
    manager_->setLctErrorCode(code);
  }
  // Sent for a refusal as well as for consent. Only consent sets the manager's error code above.
  context.ingest().sendEvent("", "Log Collection", consent ? "accept" : "decline", "consent",
                             view_.getLocalizedString("dud.lctConsent.desc"), params);
  return consent;
}

}  // namespace zzui
