/*
 * Takes a run from the finished desktop application install to its end, as a chain of handlers
 * that the WorkflowManager calls by state. Each handler does its step and names the successor with
 * setState: the admin state leads to the parent state, then LAUNCH_ZUD, the product install states
 * where they apply, POST_PRODUCT_INSTALL, LAUNCH_ZOR and finally TERMINATE_ZOV. Silent and vuz
 * runs leave the chain in the parent state, and stub runs jump from there to LAUNCH_ZOR. The
 * handlers share the manager's status record, its locks and the services behind its context.
 */
#include "app/workflow/PostInstallStates.h"

#include <chrono>
#include <string>

#include "app/ports/AsyncProductInstallManagerPort.h"
#include "app/config/ConfigXml.h"
#include "app/DesktopAppLaunchAgent.h"
#include "app/ports/HelperToolCommunicatorPort.h"
#include "app/IngestWrapper.h"
#include "app/ports/InstallHelperInterfacePort.h"
#include "app/ports/ProductInstallManagerPort.h"
#include "app/ProgramRunner.h"
#include "app/ports/SurveyManagerPort.h"
#include "app/ports/UserProfilePort.h"
#include "app/ports/VeviraWrapperHelperPort.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/workflow/WorkflowManager.h"
#include "app/ports/ZORManagerPort.h"
#include "app/ZozovWrapper.h"
#include "core/LogLevel.h"
#include "core/ZevozoLog.h"

namespace zzapp {

namespace {

constexpr const char* kPostInstallStatesComponent = "WorkflowManager";
constexpr const char* kPostInstallBootStrap = "Boot Strap";
constexpr const char* kAppStoreLaunchEvent = "zov-appstore-product-launch";

// The desktop service made no progress (analytics error code).
constexpr int kErrorZudNoProgress = 711;
// The product install manager's cancel button: enabled.
constexpr int kCancelButtonEnabled = 1;

// Time for an app-store copy of the product to come up before this installer
// lets go of the disk image.
constexpr std::chrono::seconds kAppStoreLaunchPause{10};

bool isOfflineLayout(const WorkflowContext& context) {
  const int mode = context.installMode();
  return mode == kInstallModeEsd || mode == kInstallModeOemEsd;
}

// Asked afresh in launchZUD and again in installAsyncProduct, so it follows the status record as
// it stands at each call. Support alone is not enough: with zorUpdateAvailable at 0 the answer is
// false.
bool asyncInstallApplies(WorkflowManager& manager) {
  return manager.context().asyncProductInstallManager().isAsyncInstallSupported() &&
         manager.status().zorUpdateAvailable != 0;
}

}  // namespace

// INSTALLING_ASYNC_PRODUCT, INSTALLING_PRODUCT, WAITING_TO_LAUNCH_ZOR and PRODUCT_INSTALL_ERROR
// are set below but get no handler here, so the move out of them does not come from this table.
void PostInstallStates::registerHandlers(WorkflowManager& manager) {
  manager.setStateHandler(POST_RUV_INSTALL_ADMIN, &PostInstallStates::processPostRUVAdminState);
  manager.setStateHandler(POST_RUV_INSTALL_PARENT, &PostInstallStates::processPostRUVParentState);
  manager.setStateHandler(LAUNCH_ZUD, &PostInstallStates::launchZUD);
  manager.setStateHandler(INSTALL_ASYNC_PRODUCT, &PostInstallStates::installAsyncProduct);
  manager.setStateHandler(INSTALL_PRODUCT, &PostInstallStates::installProduct);
  manager.setStateHandler(POST_PRODUCT_INSTALL, &PostInstallStates::postProductInstall);
  manager.setStateHandler(LAUNCH_ZOR, &PostInstallStates::launchZOR);
  manager.setStateHandler(LAUNCH_ALREADY_INSTALLED_PRODUCT,
                          &PostInstallStates::launchAlreadyInstalledProduct);
  // The hook belongs to the manager, so the reference cannot outlive it.
  manager.setLaunchAgentLoader([&manager] { loadDesktopAppLaunchAgent(manager); });
}

void PostInstallStates::processPostRUVAdminState(WorkflowManager& manager) {
  WorkflowContext& context = manager.context();
  if (!context.isSilentMode() && !context.isVuzMode()) {
    AppLog(zevozo::kLogInfo, kPostInstallStatesComponent,
           "Inside processPostRUVAdminState. Launching Zaruz Installer");
    if (!context.installHelper().launchInstallHelper(context.installHelperPipeName())) {
      // A failed launch does not stop the run. The flag is cleared before the status is sent
      // below, and the parent state tests it to skip the handshake with a helper that never
      // started.
      manager.updateStatus([](WorkflowStatusRecord& r) { r.installHelperLaunched = 0; });
      AppLog(zevozo::kLogError, kPostInstallStatesComponent, "Failed to launch Install Helper");
    }
  }
  manager.setProgress(100);
  // Has to come before the hand-over, because a child's own run ends right after it.
  if (isOfflineLayout(context)) context.asyncProductInstallManager().installAsyncProducts();
  // The parent takes over from here.
  manager.setState(POST_RUV_INSTALL_PARENT);
  // Sent while the state still reads POST_RUV_INSTALL_PARENT, which is what the parent must
  // receive. A root run that is not a child keeps that state and goes on to handle it itself.
  manager.sendWorkflowStatus();
  // The child's own run ends; this state stays local, so the parent is not
  // told to terminate.
  if (context.isChild()) manager.setState(TERMINATE_ZOV);
}

// Failures to bless the helper tool or to reach the install helper are logged and passed over,
// since the installation itself has already succeeded.
void PostInstallStates::processPostRUVParentState(WorkflowManager& manager) {
  WorkflowContext& context = manager.context();
  if (!context.isVuzMode()) {
    const int result = context.helperToolCommunicator().reBlessHelperToolUsingZOV();
    if (result != kReBlessDone) {
      AppLog(zevozo::kLogError, kPostInstallStatesComponent,
             "Failed to bless helper tool using ZOV");
    }
  }
  IngestWrapper& ingest = context.ingest();
  ingest.sendEvent("", ingest.getInstallSubcategory(), "success", "install", "", {});

  // The success event above is sent in every mode; from here silent and vuz runs skip the
  // handshake, the sign-in and all pages.
  if (context.isSilentMode() || context.isVuzMode()) {
    manager.environment().writeStdout("Installation successful.\n");
    manager.setState(TERMINATE_ZOV);
    return;
  }

  AppLog(zevozo::kLogTrace, kPostInstallStatesComponent,
         "Attempting connection with Zaruz Installer");
  // The flag is tested first, so with installHelperLaunched at 0 no handshake is tried and no
  // second error is logged.
  if (manager.status().installHelperLaunched != 0 &&
      !context.installHelper().handshake(context.installHelperPipeName())) {
    AppLog(zevozo::kLogError, kPostInstallStatesComponent,
           "Failed to handshake with Install Helper");
  }
  manager.releaseLocks(true);

  // Placed after the release, so a stub run lets go of the locks too, but skips the sign-in and
  // the product install states.
  if (context.isStubMode()) {
    manager.setState(LAUNCH_ZOR);
    return;
  }
  // Neither result changes the road: the desktop application copes without
  // the lock, and the sign-in front end reports its own failures.
  manager.acquireRuvInstallationLock();
  // The credentials go in first, so that the profile already has them when the next call starts.
  context.userProfile().setProxyCredentials(context.proxyCredentials());
  context.userProfile().storeDeviceTokenAndGetUserProfile();
  manager.setState(LAUNCH_ZUD);
}

// With neither an asynchronous install nor an in-app installer there is nothing for the service to
// do, and the run goes straight to completion. For example, zorUpdateAvailable at 0 outside an
// in-app installer ends up in POST_PRODUCT_INSTALL. Otherwise the wrapper must initialise before
// the service is launched; both failures meet in the one handleZUDConnectionError call at the end,
// told apart by details.
void PostInstallStates::launchZUD(WorkflowManager& manager) {
  WorkflowContext& context = manager.context();
  const bool inApp = context.config().isInAppInstaller();
  if (!asyncInstallApplies(manager) && !inApp) {
    manager.setState(POST_PRODUCT_INSTALL);
    return;
  }
  std::string details;
  if (!context.veviraWrapper().initialize()) {
    AppLog(zevozo::kLogError, kPostInstallStatesComponent,
           "Failed to initialize vevirawrapper. Launching ZOR.");
    details = "vevira-init-failed";
  } else {
    manager.releaseLocks(false);
    if (context.zorManager().launchZUD()) {
      AppLog(zevozo::kLogInfo, kPostInstallStatesComponent,
             "Launched ZUD to install Async products.");
      manager.view().updateZudInitProgress();
      manager.setState(INSTALL_ASYNC_PRODUCT);
      return;
    }
    AppLog(zevozo::kLogError, kPostInstallStatesComponent, "Failed to launch ZUD. Launching ZOR.");
    details = "zud-launch-failed";
  }
  handleZUDConnectionError(manager, details);
}

void PostInstallStates::installAsyncProduct(WorkflowManager& manager) {
  WorkflowContext& context = manager.context();
  // The state is set before registering, because a state set by the apps logic after registration
  // would otherwise be overwritten here. An in-app installer without an asynchronous install goes
  // to INSTALL_PRODUCT.
  manager.setState(asyncInstallApplies(manager) ? INSTALLING_ASYNC_PRODUCT : INSTALL_PRODUCT);
  // The desktop application's apps logic drives the states from here on.
  if (context.config().isInAppInstaller()) context.productInstallManager().registerWithAppBL();
}

void PostInstallStates::installProduct(WorkflowManager& manager) {
  WorkflowContext& context = manager.context();
  if (context.config().isInAppInstaller()) {
    manager.setState(INSTALLING_PRODUCT);
    context.productInstallManager().resetResponseTimer();
    return;
  }
  manager.setState(POST_PRODUCT_INSTALL);
}

void PostInstallStates::postProductInstall(WorkflowManager& manager) {
  WorkflowContext& context = manager.context();
  // Set to 100 here because some roads skip the product install: launchZUD and
  // handleZUDConnectionError can both come straight to this state.
  manager.view().updateProductProgress(100);
  if (!context.surveyManager().isSurveyComplete()) {
    AppLog(zevozo::kLogInfo, kPostInstallStatesComponent,
           "Survey not complete, show open app count");
    manager.view().showInstallCompleteWidget("");
    // The page's "openZOR" moves on once the survey is done.
    manager.setState(WAITING_TO_LAUNCH_ZOR);
    return;
  }
  manager.setState(LAUNCH_ZOR);
}

void PostInstallStates::launchZOR(WorkflowManager& manager) {
  WorkflowContext& context = manager.context();
  manager.view().showLaunchingScreen();
  manager.releaseLocks(false);
  // A failed launch is only logged; the run ends either way.
  if (!context.zorManager().launchRUVForCurrentState()) {
    AppLog(zevozo::kLogWarn, kPostInstallStatesComponent, "Failed to launch ZOR");
  }
  manager.setState(TERMINATE_ZOV);
  // Only asks for the relaunch. The handler runs on the workflow thread, so the request is in
  // place before that thread goes on to handle TERMINATE_ZOV.
  manager.setRelaunchForUnmountRequested(true);
}

void PostInstallStates::launchAlreadyInstalledProduct(WorkflowManager& manager) {
  WorkflowContext& context = manager.context();
  manager.view().showLaunchingScreen();
  manager.releaseLocks(false);
  const std::string path = manager.productLaunchPath();
  // The product runs as the user, never with this process's rights.
  if (path.empty() || !context.programRunner().startDetached({path})) {
    AppLog(zevozo::kLogWarn, kPostInstallStatesComponent,
           "Failed to open the installed product at %s", path.c_str());
  }
  context.zozov().sendServiceEvent(kAppStoreLaunchEvent);
  context.ingest().sendEvent(kAppStoreLaunchEvent, kPostInstallBootStrap, "click", "launch",
                             "app-store", {});
  manager.environment().sleep(kAppStoreLaunchPause);
  // Called directly and after the pause, unlike launchZOR, which leaves a request for the end of
  // the run.
  manager.relaunchForUnmount();
  manager.setState(TERMINATE_ZOV);
}

// Outside an in-app installer the failure is logged and the run moves on, with no dialog and no
// error event.
void PostInstallStates::handleZUDConnectionError(WorkflowManager& manager,
                                                 const std::string& details) {
  WorkflowContext& context = manager.context();
  AppLog(zevozo::kLogError, kPostInstallStatesComponent, "Inside handleZUDConnectionError.");
  if (!context.config().isInAppInstaller()) {
    manager.setState(POST_PRODUCT_INSTALL);
    return;
  }
  context.productInstallManager().updateCancelButtonState(kCancelButtonEnabled);
  // Set before the launch below, so that the launch finds the workflow already in
  // PRODUCT_INSTALL_ERROR and not in the state that failed.
  manager.setState(PRODUCT_INSTALL_ERROR);
  context.zorManager().launchRUVForCurrentState();

  WorkflowManager::ErrorAlert alert;
  alert.messageKey = "dud.error.product.noProgress";
  alert.retryable = 0;
  alert.titleKey = "dud.error.product.noProgress.title";
  alert.fixes = {"product.openZOR", "product.quitLaunch"};
  alert.source = kErrorSourceNone;
  manager.showErrorAlert(alert);

  // The event carries the reason from details and the progress reached: at 40 percent, event.count
  // is "40".
  context.ingest().sendErrorEvent(
      "", "", "error", kErrorZudNoProgress, "roz", details, 0,
      {{"event.count", std::to_string(manager.progress().progressPercent)}});
}

void PostInstallStates::loadDesktopAppLaunchAgent(WorkflowManager& manager) {
  DesktopAppLaunchAgent::load(manager.context().programRunner());
}

}  // namespace zzapp
