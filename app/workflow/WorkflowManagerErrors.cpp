// WorkflowManager: errors and dialogs.

#include <chrono>

#include "app/config/ConfigXml.h"
#include "app/ports/UserProfilePort.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/rez_abi.h"
#include "app/workflow/WorkflowManager.h"
#include "core/LogLevel.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "platform/SystemProxy.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzapp {

namespace {

// The errors and dialogs log under the manager's own name.
constexpr const char* kWorkflowManagerErrorsComponent = "WorkflowManager";
// Pause before each reload of the sign-in page, so that a page which fails at once does not use up
// its reloads in an instant.
constexpr std::chrono::milliseconds kSignInReloadPause{1000};
// Failed loads of a sign-in page that reload it before the error is raised.
constexpr int32_t kSignInReloads = 3;

// Tells handleNetworkError whether a failed load may be answered by a reload. The two spinners
// after the sign-in screens, SPINNER_AFTER_VORIRO_TYPE3 and SPINNER_AFTER_VORIRO_SCREEN, are not
// in the list, so a failure there raises the error at once.
bool isSignInScreen(int32_t screen) {
  switch (screen) {
    case SPINNER_BETWEEN_WELCOME_VORIRO:
    case VORIRO_SCREEN:
    case SPINNER_BEFORE_VORIRO_TYPE3:
    case SPINNER_BEFORE_WEBSSO_POLLING_SCREEN:
    case SPINNER_AFTER_WEBSSO_POLLING_SCREEN:
      return true;
    default:
      return false;
  }
}

}  // namespace

void WorkflowManager::handleError(int code, bool retryable) {
  handleError(code, retryable ? 1 : 0);
}

// Records the code, looks up its dialog texts, adjusts them for a few special codes and passes the
// result to showErrorAlert. Code 0 only clears the recorded error and raises nothing.
void WorkflowManager::handleError(int code, int retryable) {
  // Recorded before the dialog is chosen, because the silent branch of showErrorAlert ends the run
  // with the code it finds here.
  updateStatus([code, retryable](WorkflowStatusRecord& r) {
    r.errorCode = code;
    r.retryable = static_cast<uint8_t>(retryable);
  });
  if (code == 0) return;

  // A local copy of the table's row, so the changes below last for this one error only.
  ErrorDialogKeys keys = WorkflowErrorTable::lookup(code);
  if (code == 21) {
    if (context_.installMode() == kInstallModeEsd && context_.config().isDesktopAppProduct()) {
      keys.messageKey = "dud.error.init.compatibility.esd";
      keys.dialogParam = applicationInfo().applicationVersion;
    }
    // Empties only the text. The exit code of the silent run is still the 21 recorded above.
    if (context_.isSilentMode()) keys.codeText.clear();
  } else if (code == 206) {
    // The title key is built from the message key, so this call must come first:
    // "dud.error.generic.networkUnavailable" gives "dud.error.generic.networkUnavailable.title".
    getNetworkErrorKeys(keys.messageKey, keys.fixes);
    keys.titleKey = keys.messageKey + ".title";
  }
  // With no access to the temporary folders, codes 1 and 81 are shown as a file extraction error,
  // and both permissions go into the details. Only the dialog is replaced; the recorded code stays
  // 1 or 81.
  if ((code == 1 || code == 81) && !env_.isTmpAccessible()) {
    setErrorDetails("privateTmp:" + env_.privateTmpPermission() + "||" +
                    "tmp:" + env_.tmpPermission());
    keys.codeText = "702";
    keys.source = kErrorSourceInstaller;
    keys.messageKey = "dud.error.install.fileExtraction";
    keys.titleKey = "dud.error.info.generic.title";
    keys.fixes = {"runDiskUtility", "restartMachine"};
  }
  // A silent run has nobody to type credentials: its proxy failure ends the
  // run like any other error.
  if (code == 212 && retryable != 0 && !context_.isSilentMode()) {
    AppLog(zevozo::kLogInfo, kWorkflowManagerErrorsComponent, "Prompting for proxy credentials");
    setInstallCommand(kInstallCommandPause);
    // The result counts only in stub mode, where true runs the state again and false falls through
    // to the ordinary error alert below. Otherwise the method returns without waiting for the
    // answer.
    const bool shown = showProxyAlert();
    sendWorkflowStatus();
    if (!context_.isStubMode()) return;  // the entry arrives as a UI action
    if (shown) {
      retryCurrentState();
      return;
    }
  }

  ErrorAlert alert;
  alert.messageKey = keys.messageKey;
  alert.retryable = retryable;
  alert.codeText = keys.codeText;
  alert.param = keys.dialogParam;
  alert.titleKey = keys.titleKey;
  alert.fixes = keys.fixes;
  alert.source = keys.source;
  showErrorAlert(alert);
}

// Decides what an error does to the run. Stub and silent runs get no dialog and move to
// TERMINATE_ZOV; while logs are being collected the alert is dropped and the status left alone; in
// the remaining case the view shows it and the status waits for the user.
void WorkflowManager::showErrorAlert(const ErrorAlert& alert) {
  // Stays empty when the alert has no code, and the updates below then leave the recorded code
  // text as it was.
  const std::string prefixed =
      alert.codeText.empty() ? std::string()
                             : WorkflowErrorTable::sourcePrefix(alert.source) + alert.codeText;
  const int32_t codeValue = zevozo::StringUtils::getIntFromString(alert.codeText);
  if (context_.isStubMode()) {
    AppLog(zevozo::kLogInfo, kWorkflowManagerErrorsComponent,
           "Inside showErrorAlert. Skipping errorAlert for %s as installer is running in stub mode",
           alert.codeText.c_str());
    updateStatus([&](WorkflowStatusRecord& r) {
      r.state = TERMINATE_ZOV;
      r.retryable = 0;
      // The code becomes the exit code; a dialog without a usable code must
      // still end the run as a failure.
      if (codeValue != 0) {
        // In stub mode the alert's own code replaces a recorded one: with 1 recorded and the text
        // "702", the run ends with 702.
        r.errorCode = codeValue;
      } else if (r.errorCode == 0) {
        r.errorCode = 1;
      }
      if (!prefixed.empty()) r.setErrorCodeText(prefixed);
    });
    sendWorkflowStatus();
    return;
  }
  if (context_.isSilentMode()) {
    AppLog(zevozo::kLogInfo, kWorkflowManagerErrorsComponent,
           "Inside showErrorAlert. Skipping errorAlert for %s as installer is running in silent "
           "mode",
           alert.codeText.c_str());
    env_.writeStdout("Installation failed with error code: " + alert.codeText + "\n");
    // Here the recorded code wins, unlike in stub mode: if handleError recorded 1 and turned the
    // dialog into 702, the run still ends with 1. The alert's number counts only when nothing was
    // recorded.
    updateStatus([codeValue](WorkflowStatusRecord& r) {
      r.state = TERMINATE_ZOV;
      // The recorded code is the exit code; a dialog raised without one must
      // not end the run as a success.
      if (r.errorCode == 0) r.errorCode = codeValue != 0 ? codeValue : 1;
    });
    return;
  }
  if (collectingLogs()) {
    AppLog(zevozo::kLogInfo, kWorkflowManagerErrorsComponent,
           "Inside showErrorAlert. Skipping errorAlert for %s as installer is collecting logs",
           alert.codeText.c_str());
    return;
  }
  AppLog(zevozo::kLogInfo, kWorkflowManagerErrorsComponent,
         "Inside showErrorAlert. Showing errorAlert for %s", alert.codeText.c_str());
  logUIAction(kUIActionWaitForUser);
  updateStatus([&](WorkflowStatusRecord& r) {
    r.uiAction = kUIActionWaitForUser;
    // Drops the code that handleError recorded: while the dialog waits, the run has not ended with
    // an error. The code text is kept.
    r.errorCode = 0;
    // The record holds only yes or no, so an alert with retryable 5 is stored as 1, while the view
    // below gets the 5.
    r.retryable = alert.retryable != 0 ? 1 : 0;
    if (!prefixed.empty()) r.setErrorCodeText(prefixed);
  });
  // Comes after the status update: an answer given at once could otherwise be overwritten by
  // kUIActionWaitForUser.
  view().showErrorAlert(alert.messageKey, alert.retryable, alert.codeText, alert.param,
                        alert.titleKey, alert.moreInfoLink, alert.appendParams, alert.fixes,
                        alert.additionalDescription);
  sendWorkflowStatus();
}

// Does nothing in a silent or stub run, not even end it, so a caller that must stop such a run
// needs showErrorAlert instead.
void WorkflowManager::showConfirmationDialog(const std::string& messageKey,
                                             const std::string& titleKey,
                                             const std::string& codeText, int source,
                                             const std::string& param, unsigned buttons) {
  if (context_.isSilentOrStubMode()) return;
  logUIAction(kUIActionWaitForUser);
  const std::string prefixed =
      codeText.empty() ? std::string() : WorkflowErrorTable::sourcePrefix(source) + codeText;
  updateStatus([&](WorkflowStatusRecord& r) {
    r.uiAction = kUIActionWaitForUser;
    r.errorCode = 0;
    r.retryable = 1;
    if (!prefixed.empty()) r.setErrorCodeText(prefixed);
  });
  view().showConfirmationDialog(messageKey, titleKey, param, static_cast<int>(buttons));
  sendWorkflowStatus();
}

// Logs before it looks at the mode, so silent and stub runs still leave a trace of the code. The
// prefix is a fixed "P" and not one chosen by source: "21" is recorded as "P21".
void WorkflowManager::showCompatibilityErrorAlert(const std::string& codeText,
                                                  const std::vector<std::string>& fixes) {
  AppLog(zevozo::kLogWarn, kWorkflowManagerErrorsComponent,
         "Inside showCompatibilityErrorAlert. Showing errorCode %s", codeText.c_str());
  if (context_.isSilentOrStubMode()) return;
  logUIAction(kUIActionWaitForUser);
  updateStatus([&codeText](WorkflowStatusRecord& r) {
    r.uiAction = kUIActionWaitForUser;
    if (!codeText.empty()) r.setErrorCodeText("P" + codeText);
    r.errorCode = 0;
  });
  const std::string key = "dud.error.product.updateRequired";
  view().showIncompatibilityDetails(key, key + ".title", codeText, 3, fixes);
  sendWorkflowStatus();
}

bool WorkflowManager::showProxyAlert() {
  // What the user types answers this proxy alone, and the dialog names it:
  // with two proxies that ask (root's and the user's own) the user must tell
  // which one's pair is wanted.
  std::string refusedBy;
  {
    // Takes the refusal and clears it in one step, so it serves a single prompt. The lock is
    // released at the end of the block and is not held while the view shows the dialog.
    std::lock_guard<std::mutex> lock(membersMutex_);
    refusedBy.swap(proxyRefusedBy_);
  }
  const std::string proxy = context_.proxyForPrompt(refusedBy);
  zzplatform::ProxyServer asking;
  if (zzplatform::SystemProxy::ParseProxyIdentity(proxy, &asking)) {
    AppLog(zevozo::kLogInfo, kWorkflowManagerErrorsComponent,
           "The proxy credentials asked for are those of %s port %d", asking.host.c_str(),
           asking.port);
  } else {
    AppLog(zevozo::kLogWarn, kWorkflowManagerErrorsComponent,
           "No proxy asked for credentials in this process: what is typed answers none");
  }
  // The dialog opens even when no proxy could be named above.
  return view().showProxyAlert(asking);
}

// Keeps the latest refusal for the next showProxyAlert. A second refusal before that prompt
// replaces the first.
void WorkflowManager::noteProxyRefusal(const std::string& proxy) {
  std::lock_guard<std::mutex> lock(membersMutex_);
  proxyRefusedBy_ = proxy;
}

void WorkflowManager::handleNetworkError(const std::string& url) {
  const bool signIn = isSignInScreen(currentScreen());
  if (signIn) {
    // fetch_add returns the count before the increment: failures 0, 1 and 2 reload the page, and
    // the fourth failure in a row reads 3 and goes on to the error.
    const int32_t failures = networkErrorRetryCount_.fetch_add(1);
    if (failures < kSignInReloads) {
      env_.sleep(kSignInReloadPause);
      context_.viewMediator().showSignInScreen();
      return;
    }
  }
  // The param and the details are set before handleError, so that the status sent with the alert
  // already carries them.
  setErrorParam(url);
  const bool cdnReachable = context_.userProfile().getNetworkState(true) == kNetworkOnline;
  setErrorDetails(cdnReachable ? "CDN_SERVER_SUCCESS" : "CDN_SERVER_ERROR");
  handleError(REZ_STATUS_DOWNLOAD_NETWORK_UNAVAILABLE, 1);
  // Reset once the error is raised, so that a retry by the user gets three reloads again.
  if (signIn) networkErrorRetryCount_.store(0);
}

// Replaces the message key but appends to the fixes, so those from the table's row stay in front.
// A state other than kNetworkOnline, a proxy waiting for credentials included, reads as network
// unavailable.
void WorkflowManager::getNetworkErrorKeys(std::string& messageKey,
                                          std::vector<std::string>& fixes) {
  if (context_.userProfile().getNetworkState(false) == kNetworkOnline) {
    messageKey = "dud.error.generic.serverUnreachable";
    fixes.push_back("checkFirewall");
    fixes.push_back("disableAntivirus");
  } else {
    messageKey = "dud.error.generic.networkUnavailable";
    fixes.push_back("checkNetwork");
  }
}

void WorkflowManager::setErrorCodeText(const std::string& text) {
  updateStatus([&text](WorkflowStatusRecord& r) { r.setErrorCodeText(text); });
}

void WorkflowManager::setErrorDetails(const std::string& text) {
  updateStatus([&text](WorkflowStatusRecord& r) { r.setErrorDetails(text); });
}

void WorkflowManager::setErrorParam(const std::string& text) {
  updateStatus([&text](WorkflowStatusRecord& r) { r.errorParam = text; });
}

}  // namespace zzapp
