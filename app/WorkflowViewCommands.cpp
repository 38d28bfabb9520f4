/*
 * Turns workflow steps into commands for the page. The show, update and init methods pick a
 * command name, build a plain text or compact JSON payload, and pass both through send to the view
 * mediator. Errors, confirmations and incompatibility details all travel as "showErrorAlert" and
 * differ only in their payload fields, with buildButtonsData and buildLctData supplying the shared
 * parts. showWelcomeScreen also stores two flags on the view, which quitFeedbackOptions reads when
 * it picks the reasons offered for quitting on that screen.
 */
#include "app/WorkflowViewCommands.h"

#include <json/writer.h>

#include "app/FeaturesData.h"
#include "app/WorkflowState.h"
#include "core/StringUtils.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzapp {

namespace {

Json::Value stringArray(const std::vector<std::string>& items) {
  // Created as an array explicitly, so an empty list is written as [] and not as null.
  Json::Value array(Json::arrayValue);
  for (const std::string& item : items) array.append(item);
  return array;
}

}  // namespace

// features may be null; buildLctData then falls back on its own defaults.
WorkflowViewCommands::WorkflowViewCommands(zzui::ViewMediatorBase& view, FeaturesData* features)
    : view_(view), features_(features) {}

std::string WorkflowViewCommands::toCompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

void WorkflowViewCommands::send(const std::string& command, const std::string& data) {
  view_.sendToView(command, data);
}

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
    // An unknown type still gives the user a screen, the general spinner.
    default:
      send("showSpinnerScreen", "");
      break;
  }
}

Json::Value WorkflowViewCommands::buildButtonsData(int buttonsType) const {
  struct Row {
    const char* primary;
    const char* primaryAction;
    const char* secondary;
    const char* secondaryAction;
    const char* analytics;
    const char* showQuitConfirm;
  };
  // This row stands for button types outside 1 to 6: quitting is the primary action and asks for
  // no confirmation.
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
      row = {"systemReq", "onConfirm", "quitInstallation", "onQuit", "systemRequirements", "false"};
      // Only types 3 and 5 fetch an address. For the others url stays empty, and put then leaves
      // confirmActionUrl out.
      url = view_.getUrl("systemRequirements");
      break;
    case 4:
      // The roles are swapped for type 4: the primary button quits and the secondary one confirms.
      row = {"quitInstallation",  "onQuit", "installZadarizizo", "onConfirm",
             "installZadarizizo", "false"};
      break;
    case 5:
      row = {"download", "onConfirm", "quitInstallation", "onQuit", "download-installer", "false"};
      url = view_.getUrl("download.installer");
      break;
    case 6:
      row = {"continue", "onConfirm", "", "onQuit", "", "true"};
      break;
    default:
      break;
  }
  Json::Value data(Json::objectValue);
  // An empty value leaves its key out, so the page sees a missing field and not an empty text.
  auto put = [&data](const char* name, const std::string& value) {
    if (!value.empty()) data[name] = value;
  };
  put("primaryButtonStr", row.primary);
  put("primaryButtonActionStr", row.primaryAction);
  put("secondaryButtonStr", row.secondary);
  put("secondaryButtonActionStr", row.secondaryAction);
  put("confirmActionAnalyticsDesc", row.analytics);
  put("confirmActionUrl", url);
  // Written without put, so the key is present for every button type. It is the text "true" or
  // "false", not a JSON boolean.
  data["showQuitConfirm"] = row.showQuitConfirm;
  return data;
}

Json::Value WorkflowViewCommands::buildLctData(const std::string& errorCode) const {
  // These values hold when there is no features data: LCT is off, yet the consent box counts as
  // prechecked.
  bool enabled = false;
  bool prechecked = true;
  if (features_) {
    prechecked = features_->isLctConsentPrechecked();
    // Both conditions are needed before the list is read: the feature must be on and there must be
    // an error code to look for.
    if (features_->isLctEnabled() && !errorCode.empty()) {
      std::vector<std::string> codes;
      // Whole pieces are compared, as text. With the list "715|81", code "81" enables LCT but "8"
      // does not, which a plain substring search would get wrong.
      zevozo::StringUtils::split(codes, features_->getLctErrorCodeList(), "|");
      for (const std::string& code : codes) enabled = enabled || code == errorCode;
    }
  }
  Json::Value data(Json::objectValue);
  data["enableLct"] = enabled;
  data["lctConsentPrechecked"] = prechecked;
  return data;
}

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
  // This flag goes out as text, while those inside lctData are JSON booleans; the page receives
  // the two kinds differently, so changing one changes the message.
  data["appendParamsAtEnd"] = appendParamsAtEnd ? "true" : "false";
  data["appendChatClientLink"] = "true";
  data["buttonsData"] = buildButtonsData(buttonsType);
  // Optional parts are added only when there is something to show; the fields above are present
  // even when empty.
  if (!errorFixes.empty()) data["errorFixes"] = stringArray(errorFixes);
  if (!additionalErrorDescription.empty()) {
    data["additionalErrorDescription"] = additionalErrorDescription;
  }
  data["lctData"] = buildLctData(errorCode);
  send("showErrorAlert", toCompactJson(data));
}

void WorkflowViewCommands::showConfirmationDialog(const std::string& errorType,
                                                  const std::string& errorTitle,
                                                  const std::string& errorParam, int buttonsType) {
  Json::Value data(Json::objectValue);
  data["errorType"] = errorType;
  data["errorTitle"] = errorTitle;
  data["dialogTypeConfirmation"] = "true";
  data["buttonsData"] = buildButtonsData(buttonsType);
  data["errorParam"] = errorParam;
  // The call is made for the prechecked value. enableLct is then set to false outright, so a
  // confirmation does not offer LCT whatever the features say.
  Json::Value lct = buildLctData("");
  lct["enableLct"] = false;
  data["lctData"] = lct;
  send("showErrorAlert", toCompactJson(data));
}

void WorkflowViewCommands::showIncompatibilityDetails(const std::string& errorType,
                                                      const std::string& errorTitle,
                                                      const std::string& errorCode, int buttonsType,
                                                      const std::vector<std::string>& errorFixes) {
  Json::Value data(Json::objectValue);
  data["errorType"] = errorType;
  data["errorTitle"] = errorTitle;
  data["errorCode"] = errorCode;
  // This field marks the alert as the details variant. Unlike showErrorAlert, the payload has no
  // errorParam, moreInfoLink or chat-link field.
  data["showIncompatibilityDetails"] = "true";
  data["buttonsData"] = buildButtonsData(buttonsType);
  data["lctData"] = buildLctData(errorCode);
  if (!errorFixes.empty()) data["errorFixes"] = stringArray(errorFixes);
  send("showErrorAlert", toCompactJson(data));
}

void WorkflowViewCommands::showProxyAlert() { send("showProxyAlert", ""); }

// The result depends on the screen the user is quitting from, and on the welcome screen also on
// the two flags of the view. The order of the list is the order in which the page receives the
// options.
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
      // Each flag is read once into a local, so all the tests below work on the same pair of
      // values even if another thread stores new ones meanwhile.
      const bool sso = view_.isWebSSOMode.load();
      const bool elevation = view_.isElevationInfoShown.load();
      // The combined case must be tested first, or the sso branch would take it and DontKnowAdmin
      // would be lost. It offers five options like the single cases, with ChangedMind and
      // NoPermissions left out.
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
    // Screens not named above get the waiting screens' reasons without InstallDifferentApp.
    default:
      return {"InstallerStuck", "TakingTooLong", "ChangedMind", "SomethingElse"};
  }
}

void WorkflowViewCommands::showQuitConfirmation(int currentScreen) {
  Json::Value data(Json::objectValue);
  data["isMessageFromNative"] = "true";
  data["showQuitConfirmationFeedback"] = true;
  data["feedbackOptions"] = stringArray(quitFeedbackOptions(currentScreen));
  // LCT is offered here only when the feature is on and "715" is one of the codes in the features'
  // list.
  data["lctData"] = buildLctData("715");
  send("showQuitConfirmation", toCompactJson(data));
}

void WorkflowViewCommands::showLCTQuitConfirm() { send("showLCTQuitConfirm", ""); }

void WorkflowViewCommands::updateRuvProgress(int percent) {
  // The number is sent as bare decimal text, so 42 becomes "42". It is not limited to 0 to 100
  // here.
  send("updateRUVProgress", std::to_string(percent));
}

void WorkflowViewCommands::showLaunchingScreen() { send("showLaunchingScreen", ""); }

void WorkflowViewCommands::showInstallCompleteWidget(const std::string& text,
                                                     const std::string& locale) {
  // Nothing is sent for these two locales. The match is exact, so "zh_HK" still gets the widget.
  if (locale == "zh_CN" || locale == "zh_TW") return;
  send("showInstallComplete", text);
}

void WorkflowViewCommands::updateProductProgress(int percent) {
  send("updateProductProgress", std::to_string(percent));
}

void WorkflowViewCommands::updateZudInitProgress() { send("updateZudInitProgress", ""); }

void WorkflowViewCommands::showWelcomeScreen(bool showElevationInfo, bool showSSOInfo) {
  // The flags are stored before the command is sent, so a quit confirmation raised once the screen
  // is up finds the values that belong to it.
  view_.isElevationInfoShown.store(showElevationInfo);
  view_.isWebSSOMode.store(showSSOInfo);
  Json::Value data(Json::objectValue);
  data["showElevationInfo"] = showElevationInfo;
  data["showSSOInfo"] = showSSOInfo;
  send("showWelcomeScreen", toCompactJson(data));
}

void WorkflowViewCommands::showMainScreen() { send("showMainScreen", ""); }

void WorkflowViewCommands::showProgressScreen() { send("showProgressScreen", ""); }

void WorkflowViewCommands::showPrivacyNotice(bool showPIINotice) {
  Json::Value data(Json::objectValue);
  data["showPIINotice"] = showPIINotice;
  // The page knows the privacy notice by the command name showGDPRScreen.
  send("showGDPRScreen", toCompactJson(data));
}

void WorkflowViewCommands::updateUserProfile(const std::string& email) {
  // Going through the JSON writer escapes quotes and backslashes in the address, which joining
  // text by hand would not.
  Json::Value data(Json::objectValue);
  data["email"] = email;
  send("updateUserProfile", toCompactJson(data));
}

void WorkflowViewCommands::initMessagingClient(const std::string& clientInfoJson) {
  // The text is forwarded unchanged and not parsed, so the caller must supply well-formed JSON.
  send("initMessagingClient", clientInfoJson);
}

void WorkflowViewCommands::updateInstallWeightage(const std::string& json) {
  // Forwarded as given, unlike the single RUV weight below, which is turned into text here.
  send("updateInstallWeightage", json);
}

void WorkflowViewCommands::updateRuvInstallWeightage(int weight) {
  send("updateRUVInstallWeightage", std::to_string(weight));
}

}  // namespace zzapp
