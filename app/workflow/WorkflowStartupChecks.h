#pragma once
// WorkflowStartupChecks: the handlers of the first six workflow states, which
// the parent runs one after the other while the view shows a spinner: take
// the installer locks, check the machine (case-sensitive volumes, processor,
// OS version), pick up stored proxy credentials, check the network, check
// that the product exists for this platform, and check the product's own
// system requirements.
//
// Each handler runs on the workflow thread with the WorkflowManager and either
// sets the next state, or raises an error (or shows a dialog) and leaves the
// state as it is, so that the dialog's retry or the user's choice decides what
// follows. WorkflowManager registers them at construction. Stateless.

#include <string>

namespace zzapp {

class WorkflowManager;

class WorkflowStartupChecks {
 public:
  WorkflowStartupChecks() = delete;

  // Registers the six handlers with the manager's state table.
  static void registerHandlers(WorkflowManager& manager);

  static void acquireLocks(WorkflowManager& manager);
  static void checkGeneralSystemRequirements(WorkflowManager& manager);
  static void checkForProxy(WorkflowManager& manager);
  static void processNetworkCheckState(WorkflowManager& manager);
  static void checkPlatformCompatibility(WorkflowManager& manager);
  static void checkProductSystemRequirements(WorkflowManager& manager);
  // Records the executable of a copy of the product installed from an app
  // store (WorkflowManager::productLaunchPath) and reports whether there is
  // one. Always 0.
  static int checkAppStoreInstalledProduct(WorkflowManager& manager);
};

}  // namespace zzapp
