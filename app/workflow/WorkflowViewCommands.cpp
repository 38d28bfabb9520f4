/*
 * Turns workflow calls into named commands with text data for the page, all of which pass through
 * send() to the view mediator. Structured data is built as JSON and written compactly, with the
 * button and LCT parts shared by the error, confirmation and incompatibility dialogs. Some calls
 * leave state for later ones: the manager's current screen and the mediator's two welcome flags
 * decide which feedback options a later quit confirmation offers. A screen command that does not
 * set the current screen relies on its caller to do so.
 */
#include "app/workflow/WorkflowViewCommands.h"

#include <json/writer.h>

#include "app/ports/FeaturesDataPort.h"
#include "app/IngestWrapper.h"
#include "app/ports/ProductsDataPort.h"
#include "app/ports/UserProfilePort.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "app/ZozovWrapper.h"
#include "core/LogLevel.h"
#include "core/ZevozoLog.h"
#include "platform/SystemProxy.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzapp {

namespace {

constexpr const char* kWorkflowViewCommandsComponent = "ViewMediatorBase";

// Starting from arrayValue makes an empty list come out as [] and not as null.
Json::Value stringArray(const std::vector<std::string>& items) {
  Json::Value array(Json::arrayValue);
  for (const std::string& item : items) array.append(item);
  return array;
}

}  // namespace

// Stores the reference and nothing more; the context is fetched when a command needs it, so it
// need not be ready at construction.
WorkflowViewCommands::WorkflowViewCommands(WorkflowManager& manager) : manager_(manager) {}

std::string WorkflowViewCommands::toCompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // An empty indentation makes the writer leave out line breaks, which keeps the data on one line.
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

void WorkflowViewCommands::send(const std::string& command, const std::string& data) {
  manager_.context().viewMediator().sendToView(command, data);
}

// Leaves the manager's current screen alone, so a caller that wants the quit options of a spinner
// screen has to record that screen itself.
void WorkflowViewCommands::showSpinnerScreen(int type) {
  switch (type) {
    case kSpinnerQuitting:
      send("showQuittingScreen", "");
      break;
    case kSpinnerResume:
      send("showResumeScreen", "");
      break;
    case kSpinnerReconnect:
      send("showReconnectScreen", "");
      break;
    default:
      send("showSpinnerScreen", "");
      break;
  }
}

// Picks a row of texts for the type, then copies the non-empty ones into the object. Type 1 gives
// a "retry" button with "onConfirm", a "quitInstallation" button with "onQuit" and showQuitConfirm
// "true", with no analytics or URL member.
Json::Value WorkflowViewCommands::buildButtonsData(int buttonsType) const {
  struct Row {
    const char* primary;
    const char* primaryAction;
    const char* secondary;
    const char* secondaryAction;
    const char* analytics;
    const char* showQuitConfirm;
  };
  // This row stands for types outside 1 to 6. Its secondary label is empty and therefore left out,
  // while the secondary action "onQuit" is still sent.
  Row row{"quitInstallation", "onQuit", "", "onQuit", "", "false"};
  std::string url;
  switch (buttonsType) {
    case 1:
      row = {"retry", "onConfirm", "quitInstallation", "onQuit", "", "true"};
      break;
    case 2:
      row = {"continue", "onConfirm", "quitInstallation", "onQuit", "", "true"};
      break;
    case 3:
      // If both lookups give an empty address, confirmActionUrl is left out of the result.
      row = {"systemReq", "onConfirm", "quitInstallation", "onQuit", "systemRequirements", "false"};
      // The product's own page first, the installer's general one otherwise.
      url = manager_.context().productsData().getSystemRequirementURL();
      if (url.empty()) url = manager_.context().viewMediator().getUrl("systemRequirements");
      break;
    case 4:
      // The roles are swapped here: the primary button quits and the secondary one confirms.
      row = {"quitInstallation",  "onQuit", "installZadarizizo", "onConfirm",
             "installZadarizizo", "false"};
      break;
    case 5:
      row = {"download", "onConfirm", "quitInstallation", "onQuit", "download-installer", "false"};
      url = manager_.context().viewMediator().getUrl("download.installer");
      break;
    case 6:
      row = {"continue", "onConfirm", "", "onQuit", "", "true"};
      break;
    default:
      break;
  }
  Json::Value data(Json::objectValue);
  // Skips empty texts, so the page sees a missing member and not an empty string.
  auto put = [&data](const char* name, const std::string& value) {
    if (!value.empty()) data[name] = value;
  };
  put("primaryButtonStr", row.primary);
  put("primaryButtonActionStr", row.primaryAction);
  put("secondaryButtonStr", row.secondary);
  put("secondaryButtonActionStr", row.secondaryAction);
  put("confirmActionAnalyticsDesc", row.analytics);
  put("confirmActionUrl", url);
  // Written without the helper because it is present for each type; the value is the text "true"
  // or "false", not a JSON boolean.
  data["showQuitConfirm"] = row.showQuitConfirm;
  return data;
}

// The error code decides enableLct alone; the prechecked flag is asked for without it.
Json::Value WorkflowViewCommands::buildLctData(const std::string& errorCode) const {
  FeaturesData& features = manager_.context().featuresData();
  Json::Value data(Json::objectValue);
  data["enableLct"] = features.isLctEnabledForError(errorCode);
  data["lctConsentPrechecked"] = features.isLctConsentPrechecked();
  return data;
}

// The title, code, parameter and link are sent even when empty, while the fixes and the additional
// description are left out. The flags set here are texts, not JSON booleans, and the error code
// also selects the LCT data.
void WorkflowViewCommands::showErrorAlert(const std::string& errorType, int buttonsType,
                                          const std::string& errorCode,
                                          const std::string& errorParam,
                                          const std::string& errorTitle,
                                          const std::string& moreInfoLink, bool appendParamsAtEnd,
                                          const std::vector<std::string>& errorFixes,
                                          const std::string& additionalErrorDescription) {
  Json::Value data(Json::objectValue);
  data["errorType"] = errorType;
  data["errorTitle"] = errorTitle;
  data["errorCode"] = errorCode;
  data["errorParam"] = errorParam;
  data["moreInfoLink"] = moreInfoLink;
  data["appendParamsAtEnd"] = appendParamsAtEnd ? "true" : "false";
  data["appendChatClientLink"] = "true";
  data["buttonsData"] = buildButtonsData(buttonsType);
  if (!errorFixes.empty()) data["errorFixes"] = stringArray(errorFixes);
  if (!additionalErrorDescription.empty()) {
    data["additionalErrorDescription"] = additionalErrorDescription;
  }
  data["lctData"] = buildLctData(errorCode);
  send("showErrorAlert", toCompactJson(data));
}

// Uses the same page command as an error; the dialogTypeConfirmation member tells them apart. No
// errorCode member is sent.
void WorkflowViewCommands::showConfirmationDialog(const std::string& errorType,
                                                  const std::string& errorTitle,
                                                  const std::string& errorParam, int buttonsType) {
  Json::Value data(Json::objectValue);
  data["errorType"] = errorType;
  data["errorTitle"] = errorTitle;
  data["dialogTypeConfirmation"] = "true";
  data["buttonsData"] = buildButtonsData(buttonsType);
  data["errorParam"] = errorParam;
  // Built for the prechecked flag; enableLct is then forced to false, whatever the lookup for an
  // empty code returned.
  Json::Value lct = buildLctData("");
  lct["enableLct"] = false;
  data["lctData"] = lct;
  send("showErrorAlert", toCompactJson(data));
}

// Another variant of "showErrorAlert", marked by showIncompatibilityDetails. Unlike showErrorAlert
// it sends no errorParam, moreInfoLink or appendParamsAtEnd.
void WorkflowViewCommands::showIncompatibilityDetails(const std::string& errorType,
                                                      const std::string& errorTitle,
                                                      const std::string& errorCode, int buttonsType,
                                                      const std::vector<std::string>& errorFixes) {
  Json::Value data(Json::objectValue);
  data["errorType"] = errorType;
  data["errorTitle"] = errorTitle;
  data["errorCode"] = errorCode;
  data["showIncompatibilityDetails"] = "true";
  data["buttonsData"] = buildButtonsData(buttonsType);
  data["lctData"] = buildLctData(errorCode);
  if (!errorFixes.empty()) data["errorFixes"] = stringArray(errorFixes);
  send("showErrorAlert", toCompactJson(data));
}

bool WorkflowViewCommands::showProxyAlert(const zzplatform::ProxyServer& asking) {
  AppLog(zevozo::kLogInfo, kWorkflowViewCommandsComponent, "Inside showProxyAlert");
  // Set before the command goes out, so that this store cannot overwrite an action chosen in
  // answer to the prompt.
  manager_.setCurrentUIAction(kUIActionWaitForUser);
  manager_.context().zozov().sendProxyModeEvent();
  // Never the pair the setting may hold for that proxy: the data is logged
  // and, for the child's prompt, crosses to the window.
  std::string data;
  if (asking.enabled()) {
    Json::Value proxy(Json::objectValue);
    proxy["proxyHost"] = asking.host;
    // The port is sent as text: 8080 becomes "8080".
    proxy["proxyPort"] = std::to_string(asking.port);
    data = toCompactJson(proxy);
  }
  send("showProxyAlert", data);
  return true;
}

// Maps a screen to the reasons offered for quitting, in the order in which the page receives them.
// Screens without a case of their own, such as MAIN_SCREEN and LAUNCH_SCREEN, get the default
// list.
std::vector<std::string> WorkflowViewCommands::quitFeedbackOptions(int currentScreen) const {
  switch (currentScreen) {
    case NO_SCREEN:
    case SPINNER_BEFORE_WELCOME_SCREEN:
    case SPINNER_BETWEEN_WELCOME_VORIRO:
    case SPINNER_BEFORE_VORIRO_TYPE3:
    case SPINNER_BEFORE_WEBSSO_POLLING_SCREEN:
      return {"InstallerStuck", "TakingTooLong", "InstallDifferentApp", "ChangedMind",
              "SomethingElse"};
    case WELCOME_SCREEN: {
      const zzui::ViewMediatorBase& view = manager_.context().viewMediator();
      // Each flag is read once into a local, so the tests below work on the same values even if
      // another thread stores new ones meanwhile.
      const bool sso = view.isWebSSOMode.load();
      const bool elevation = view.isElevationInfoShown.load();
      // The combined case must come first, since either single test would also match it. With SSO
      // alone the list starts with "NoZaruzID"; with elevation alone it starts with
      // "DontKnowAdmin"; with neither flag three general reasons remain.
      if (sso && elevation) {
        return {"NoZaruzID", "CantRememberZaruzID", "DontKnowAdmin", "InstallDifferentApp",
                "SomethingElse"};
      }
      if (sso) {
        return {"NoZaruzID", "CantRememberZaruzID", "InstallDifferentApp", "ChangedMind",
                "SomethingElse"};
      }
      if (elevation) {
        return {"DontKnowAdmin", "NoPermissions", "InstallDifferentApp", "ChangedMind",
                "SomethingElse"};
      }
      return {"InstallDifferentApp", "ChangedMind", "SomethingElse"};
    }
    case VORIRO_SCREEN:
      return {"NoZaruzID", "CantRememberZaruzID", "InstallDifferentApp", "ChangedMind",
              "SomethingElse"};
    case SURVEY_SCREEN:
    case GDPR_SCREEN:
      return {"NoDataCollected", "ChangedMind", "SomethingElse"};
    default:
      return {"InstallerStuck", "TakingTooLong", "ChangedMind", "SomethingElse"};
  }
}

// The options follow the screen the manager holds at this moment, so a screen change must be
// recorded before this call to count.
void WorkflowViewCommands::showQuitConfirmation() {
  Json::Value data(Json::objectValue);
  data["isMessageFromNative"] = "true";
  data["showQuitConfirmationFeedback"] = true;
  data["feedbackOptions"] = stringArray(quitFeedbackOptions(manager_.currentScreen()));
  // There is no error behind this dialog, so the LCT lookup is given a fixed code text.
  data["lctData"] = buildLctData("715");
  send("showQuitConfirmation", toCompactJson(data));
  IngestWrapper& ingest = manager_.context().ingest();
  ingest.sendEvent("", ingest.getSubcategory(), "render", "feedback", "", {});
}

void WorkflowViewCommands::showLCTQuitConfirm() { send("showLCTQuitConfirm", ""); }

// --- Screens -------------------------------------------------------------------

void WorkflowViewCommands::showWelcomeScreen(bool showElevationInfo, bool showSSOInfo) {
  // The screen and both flags are stored before the page is told, so a quit request made from the
  // new screen finds the matching options.
  manager_.setCurrentScreen(WELCOME_SCREEN);
  zzui::ViewMediatorBase& view = manager_.context().viewMediator();
  view.isElevationInfoShown.store(showElevationInfo);
  view.isWebSSOMode.store(showSSOInfo);
  Json::Value data(Json::objectValue);
  data["showElevationInfo"] = showElevationInfo;
  data["showSSOInfo"] = showSSOInfo;
  send("showWelcomeScreen", toCompactJson(data));
}

void WorkflowViewCommands::showWebSSOPollingScreen() { send("showWebSSOPollingScreen", ""); }

void WorkflowViewCommands::showVoriroScreen() { send("showVoriroScreen", ""); }

// Coming from another screen, the first call sends the load events and the command; a repeated
// call sends just the command. Leaving for another recorded screen and returning sends the events
// again.
void WorkflowViewCommands::showMainScreen() {
  // The main-screen state asks again on every pass while it waits for the
  // elevated child: the window loads once for all of them.
  const bool entering = manager_.currentScreen() != MAIN_SCREEN;
  // Has to follow the comparison above, which would otherwise find MAIN_SCREEN each time and
  // suppress the events.
  manager_.setCurrentScreen(MAIN_SCREEN);
  if (entering) {
    WorkflowContext& context = manager_.context();
    context.zozov().sendServiceEvent("zov-window-load");
    IngestWrapper& ingest = context.ingest();
    ingest.sendEvent("zov-window-load", ingest.getInstallSubcategory(), "render", "screen", "",
                     {});
  }
  send("showMainScreen", "");
}

// Does not record a current screen, unlike showLaunchingScreen below.
void WorkflowViewCommands::showProgressScreen() { send("showProgressScreen", ""); }

void WorkflowViewCommands::showLaunchingScreen() {
  manager_.setCurrentScreen(LAUNCH_SCREEN);
  send("showLaunchingScreen", "");
}

// The page command is named after the GDPR screen, but GDPR_SCREEN is not recorded here; the quit
// options for it depend on the caller having set it.
void WorkflowViewCommands::showPrivacyNotice(bool showPIINotice) {
  Json::Value data(Json::objectValue);
  data["showPIINotice"] = showPIINotice;
  send("showGDPRScreen", toCompactJson(data));
}

// Reads the profile on each call, so it has to be called again after the email changes.
void WorkflowViewCommands::updateUserProfile() {
  Json::Value data(Json::objectValue);
  data["email"] = manager_.context().userProfile().getProfileFields().email;
  send("updateUserProfile", toCompactJson(data));
}

// The client information is already JSON text and goes out as it is; writing it through
// toCompactJson would turn it into a quoted string.
void WorkflowViewCommands::initMessagingClient() {
  send("initMessagingClient", manager_.context().clientInfoJson());
}

// --- Progress --------------------------------------------------------------------

void WorkflowViewCommands::updateRuvInstallWeightage(int weight) {
  send("updateRUVInstallWeightage", std::to_string(weight));
}

// As with the other percent commands, the number is not clamped, so keeping it in range is up to
// the caller; 42 is sent as "42".
void WorkflowViewCommands::updateRuvProgress(int percent) {
  send("updateRUVProgress", std::to_string(percent));
}

void WorkflowViewCommands::updateProductProgress(int percent) {
  send("updateProductProgress", std::to_string(percent));
}

void WorkflowViewCommands::updateAsyncProgress(int percent) {
  send("updateAsyncProgress", std::to_string(percent));
}

// Takes finished JSON, unlike updateRuvInstallWeightage, which sends a single number.
void WorkflowViewCommands::updateInstallWeightage(const std::string& json) {
  send("updateInstallWeightage", json);
}

// Carries no value: the command name alone is the signal, as with updateProductExtractProgress.
void WorkflowViewCommands::updateZudInitProgress() { send("updateZudInitProgress", ""); }

void WorkflowViewCommands::updateProductExtractProgress() {
  send("updateProductExtractProgress", "");
}

// --- Survey, onboarding, install complete, log collection --------------------------

void WorkflowViewCommands::loadSurvey(const std::string& json) { send("loadSurvey", json); }

void WorkflowViewCommands::loadOnboarding(const std::string& json) {
  send("loadOnboarding", json);
}

void WorkflowViewCommands::showOnboardingSpinner() { send("showOnboardingSpinner", ""); }

void WorkflowViewCommands::showInstallCompleteWidget(const std::string& text) {
  WorkflowContext& context = manager_.context();
  const std::string locale = context.locale();
  // An exact, case-sensitive match: "zh_CN" is skipped, while a spelling such as "zh-CN" would
  // still get the widget.
  if (locale == "zh_CN" || locale == "zh_TW") {
    AppLog(zevozo::kLogInfo, kWorkflowViewCommandsComponent,
           "Inside showInstallCompleteWidget. Skip showing installCompleteWidget for "
           "restrictedLocales: %s",
           locale.c_str());
  } else {
    send("showInstallComplete", text);
  }
  // Stays outside the branch so that the two skipped locales are counted as well.
  context.ingest().sendEvent("", "UserSignals:ZOR-Installed", "render", "modal", "", {});
}

void WorkflowViewCommands::showLCTProgress() { send("showLCTProgress", ""); }

void WorkflowViewCommands::showLCTComplete() { send("showLCTComplete", ""); }

}  // namespace zzapp
