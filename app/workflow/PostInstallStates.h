#pragma once
// PostInstallStates: the workflow states after the desktop application's
// install. The process that ran the install (the elevated child, or a root
// run that is not a child) starts the install helper, finishes the progress,
// installs the offline layout's products and hands the workflow to the
// parent; the parent re-blesses the helper tool, connects to the install
// helper, lets go of the installer locks, starts the desktop service for the
// asynchronous product install, shows the completion page, launches the
// desktop application and ends the run. Silent runs end right after the
// hand-over with "Installation successful." on standard output.
//
// Every handler runs on the workflow thread with the WorkflowManager, except
// handleZUDConnectionError, which the product install manager's waiting
// threads call as well (it only uses the manager's thread-safe operations).
// The end of the run (TERMINATE_ZOV, FATAL_ERROR_STATE) is
// WorkflowManager::handleTerminate; registerHandlers gives it the launch
// agent's loader. Stateless. Log component "WorkflowManager".

#include <string>

namespace zzapp {

class WorkflowManager;

class PostInstallStates {
 public:
  PostInstallStates() = delete;

  // Registers the eight handlers and the launch agent's loader.
  static void registerHandlers(WorkflowManager& manager);

  // The handlers, by state: POST_RUV_INSTALL_ADMIN, POST_RUV_INSTALL_PARENT,
  // LAUNCH_ZUD, INSTALL_ASYNC_PRODUCT, INSTALL_PRODUCT, POST_PRODUCT_INSTALL,
  // LAUNCH_ZOR and LAUNCH_ALREADY_INSTALLED_PRODUCT.
  static void processPostRUVAdminState(WorkflowManager& manager);
  static void processPostRUVParentState(WorkflowManager& manager);
  static void launchZUD(WorkflowManager& manager);
  static void installAsyncProduct(WorkflowManager& manager);
  static void installProduct(WorkflowManager& manager);
  static void postProductInstall(WorkflowManager& manager);
  static void launchZOR(WorkflowManager& manager);
  static void launchAlreadyInstalledProduct(WorkflowManager& manager);

  // The desktop service cannot be used or makes no progress (details: why,
  // for the analytics). An in-app installer shows the no-progress dialog and
  // launches the desktop application; any other goes on to the completion page.
  static void handleZUDConnectionError(WorkflowManager& manager, const std::string& details);
  // Loads the desktop application's launch agent for the user
  // (DesktopAppLaunchAgent, through the context's program runner).
  static void loadDesktopAppLaunchAgent(WorkflowManager& manager);
};

}  // namespace zzapp
