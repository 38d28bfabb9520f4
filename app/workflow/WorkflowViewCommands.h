#pragma once
// WorkflowViewCommands: every page command, built in this one place as a
// command name and its data and handed to the view mediator's sendToView.
// The workflow sends through it (WorkflowManager::view) and so does the view
// layer; the names and the data are the page's contract and must stay as
// they are.
//
// Contract: every operation sends at most one command (exactly one unless it
// says otherwise) on the caller's thread; delivery on the page's thread is
// the mediator's business. JSON data built here is compact, on one line;
// JSON handed in by a caller is passed on unchecked (the page parses it).
// Nothing here fails. Besides the command, an operation may record the
// current screen, set the pending UI action or send analytics (each says
// so). The manager (and its context) must outlive this object.
// Log lines use the component "ViewMediatorBase".

#include <json/value.h>

#include <string>
#include <vector>

namespace zzplatform {
struct ProxyServer;
}

namespace zzapp {

class WorkflowManager;

class WorkflowViewCommands {
 public:
  explicit WorkflowViewCommands(WorkflowManager& manager);

  // --- Screens -----------------------------------------------------------------
  // 0 "showSpinnerScreen", 1 "showReconnectScreen", 2 "showResumeScreen",
  // 3 "showQuittingScreen" (any other type: the plain spinner); empty data.
  void showSpinnerScreen(int type);
  // "showWelcomeScreen" {showElevationInfo, showSSOInfo}. The current screen
  // becomes WELCOME_SCREEN; the mediator keeps both flags (isElevationInfoShown,
  // isWebSSOMode), which later choose the quit feedback options.
  void showWelcomeScreen(bool showElevationInfo, bool showSSOInfo);
  void showWebSSOPollingScreen();
  void showVoriroScreen();
  // The current screen becomes MAIN_SCREEN; the window-load events are sent
  // when it was another screen before (once however often the state asks).
  void showMainScreen();
  void showProgressScreen();
  // The current screen becomes LAUNCH_SCREEN.
  void showLaunchingScreen();
  // "showGDPRScreen" {showPIINotice}.
  void showPrivacyNotice(bool showPIINotice);
  // "updateUserProfile" {email} of the signed-in user.
  void updateUserProfile();
  // "initMessagingClient" with the client information.
  void initMessagingClient();

  // --- Dialogs -------------------------------------------------------------------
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
  // "showProxyAlert" naming the proxy that asks, by its host and port alone
  // ({"proxyHost": ..., "proxyPort": "<decimal>"}), or with empty data when
  // `asking` names none. The workflow then waits for the user (UI action 8);
  // the proxy-mode event is sent (the facade sends it once per process).
  // Always true.
  bool showProxyAlert(const zzplatform::ProxyServer& asking);
  // "showQuitConfirmation" with the feedback options of the workflow's
  // current screen, then the feedback render event.
  void showQuitConfirmation();
  void showLCTQuitConfirm();

  // --- Progress --------------------------------------------------------------------
  // Decimal texts as data.
  void updateRuvInstallWeightage(int weight);
  void updateRuvProgress(int percent);
  void updateProductProgress(int percent);
  void updateAsyncProgress(int percent);
  // The caller's {"ruvWeightage", "asyncWeightage", "productWeightage"}.
  void updateInstallWeightage(const std::string& json);
  void updateZudInitProgress();
  void updateProductExtractProgress();

  // --- Survey, onboarding, install complete, log collection --------------------------
  // The caller's JSON, unchanged.
  void loadSurvey(const std::string& json);
  void loadOnboarding(const std::string& json);
  void showOnboardingSpinner();
  // "showInstallComplete" with the caller's text, except for the locales
  // "zh_CN" and "zh_TW", whose pages have no such widget (nothing is sent);
  // the install-complete event is sent in every case.
  void showInstallCompleteWidget(const std::string& text);
  void showLCTProgress();
  void showLCTComplete();

  // --- Parts of the data -------------------------------------------------------------
  // The buttons of an error dialog for a buttons type (1-6; any other value
  // gives the single quit button).
  Json::Value buildButtonsData(int buttonsType) const;
  // {enableLct, lctConsentPrechecked} for an error code text.
  Json::Value buildLctData(const std::string& errorCode) const;
  // The feedback options of the quit confirmation for a screen (the welcome
  // screen's depend on the mediator's two welcome flags).
  std::vector<std::string> quitFeedbackOptions(int currentScreen) const;

  static std::string toCompactJson(const Json::Value& value);

 private:
  void send(const std::string& command, const std::string& data);

  WorkflowManager& manager_;
};

}  // namespace zzapp
