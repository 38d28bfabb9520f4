#pragma once
// WorkflowViewCommands: the page commands the workflow sends through the view
// mediator, each built as a command name and its data and handed to
// ViewMediatorBase::sendToView. They stand where the mediator's own command
// operations will be once the view subsystem provides them; the names and the
// data are the page's contract and must stay as they are.
//
// Contract: every operation sends exactly one command on the caller's thread;
// delivery on the page's thread is the mediator's business. JSON data is
// compact, on one line. Nothing here fails. The mediator (and the feature data,
// when given) must outlive this object.

#include <json/value.h>

#include <string>
#include <vector>

namespace zzui {
class ViewMediatorBase;
}

namespace zzapp {

class FeaturesData;

class WorkflowViewCommands {
 public:
  // features may be null: log collection is then offered for no error.
  WorkflowViewCommands(zzui::ViewMediatorBase& view, FeaturesData* features);

  // 0 "showSpinnerScreen", 1 "showReconnectScreen", 2 "showResumeScreen",
  // 3 "showQuittingScreen" (any other type: the plain spinner); empty data.
  void showSpinnerScreen(int type);
  // "showErrorAlert" with the error object.
  void showErrorAlert(const std::string& errorType, int buttonsType, const std::string& errorCode,
                      const std::string& errorParam, const std::string& errorTitle,
                      const std::string& moreInfoLink, bool appendParamsAtEnd,
                      const std::vector<std::string>& errorFixes,
                      const std::string& additionalErrorDescription);
  // "showErrorAlert" as a confirmation dialog.
  void showConfirmationDialog(const std::string& errorType, const std::string& errorTitle,
                              const std::string& errorParam, int buttonsType);
  // "showErrorAlert" with the incompatibility details.
  void showIncompatibilityDetails(const std::string& errorType, const std::string& errorTitle,
                                  const std::string& errorCode, int buttonsType,
                                  const std::vector<std::string>& errorFixes);
  // "showProxyAlert", empty data.
  void showProxyAlert();
  // "showQuitConfirmation" with the feedback options of the current screen.
  void showQuitConfirmation(int currentScreen);
  void showLCTQuitConfirm();
  // "updateRUVProgress" with the decimal percent.
  void updateRuvProgress(int percent);
  // "showLaunchingScreen", empty data (the caller records the screen).
  void showLaunchingScreen();
  // "showInstallComplete" with the text, except for the locales "zh_CN" and
  // "zh_TW", whose pages have no such widget (nothing is sent).
  void showInstallCompleteWidget(const std::string& text, const std::string& locale);
  // "updateProductProgress" with the decimal percent.
  void updateProductProgress(int percent);
  // "updateZudInitProgress", empty data.
  void updateZudInitProgress();
  // "showWelcomeScreen" with {showElevationInfo, showSSOInfo}; the mediator
  // keeps both flags (isElevationInfoShown, isWebSSOMode). The caller records
  // the screen.
  void showWelcomeScreen(bool showElevationInfo, bool showSSOInfo);
  // "showMainScreen", empty data (the caller records the screen and sends
  // the window-load events).
  void showMainScreen();
  // "showProgressScreen", empty data.
  void showProgressScreen();
  // "showGDPRScreen" with {showPIINotice}.
  void showPrivacyNotice(bool showPIINotice);
  // "updateUserProfile" with {email}.
  void updateUserProfile(const std::string& email);
  // "initMessagingClient" with the client-information JSON text.
  void initMessagingClient(const std::string& clientInfoJson);
  // "updateInstallWeightage" with the caller's JSON text.
  void updateInstallWeightage(const std::string& json);
  // "updateRUVInstallWeightage" with the decimal weight.
  void updateRuvInstallWeightage(int weight);

  // The buttons of an error dialog for a buttons type (1-6; any other value
  // gives the single quit button).
  Json::Value buildButtonsData(int buttonsType) const;
  // {enableLct, lctConsentPrechecked} for an error code text.
  Json::Value buildLctData(const std::string& errorCode) const;
  // The feedback options of the quit confirmation for a screen.
  std::vector<std::string> quitFeedbackOptions(int currentScreen) const;

  static std::string toCompactJson(const Json::Value& value);

 private:
  void send(const std::string& command, const std::string& data);

  zzui::ViewMediatorBase& view_;
  FeaturesData* features_;
};

}  // namespace zzapp
