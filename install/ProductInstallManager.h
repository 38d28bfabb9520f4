#pragma once
// ProductInstallManager: the installer's side of the product install that the
// desktop application's apps logic ("AppsBL") runs. It registers for the apps
// logic's status messages and makes sure the registration is acknowledged,
// follows the status and progress into the page, turns install errors into
// error dialogs, answers confirmation requests and sends the install, confirm
// and cancel requests, all through the messaging wrapper (target "CDCS").
// Log component "ProductInstallManager".
//
// Threads: processAppsBLMsg runs on the messaging library's thread; the
// workflow calls registerWithAppBL, productPerformAction, resetResponseTimer
// and showProductInstallError; two waiting threads of this object resend the
// registration until it is acknowledged and watch for a silent apps logic.
// The flags are atomic, the confirmation is under a lock, and the two wake-up
// signals live as long as the object, so a signal can never reach a freed
// event. No lock of this object is held while it calls out.
//
// Teardown: the destructor stops both waiting threads (without waiting for
// the workflow to leave the install states) and joins them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/ports/ProductInstallManagerPort.h"
#include "core/ThreadHelper.h"

namespace zzapp {
class WorkflowManager;
}

namespace zzinstall {

// AppsBLInstallStatus: the status names of the apps logic (compared exactly).
enum AppsBLInstallStatus {
  kAppsBLWaiting = 0,
  kAppsBLExtracting = 1,
  kAppsBLFailed = 2,
  kAppsBLCancelling = 3,
  kAppsBLCancelled = 4,
  kAppsBLInProgress = 5,
  kAppsBLFinishing = 6,  // sent as "Finsihing"
  kAppsBLCompleted = 7,
  kAppsBLNeedConfirmation = 8,
  kAppsBLAlreadyInstalled = 9,
};

// One status message of the apps logic.
struct AppsBLStatusMsg {
  int status = kAppsBLWaiting;
  bool cancelable = true;
  int errorCode = 0;
  std::string errorParam;
  int progress = -1;
};

// The last confirmation request.
struct ConfirmationDetails {
  std::string confirmationID;
  std::string confirmationVersion;
  std::string confirmationType;
  std::string continueButtonID;
};

// The dialog of an install error code.
struct ProductInstallErrorDialog {
  std::string messageKey;
  std::string titleKey;  // "" when the dialog has no title
  int buttons = 1;       // ButtonsType
  std::vector<std::string> fixes;
  std::string additionalDescription;
};

class ProductInstallManager : public zzapp::ProductInstallManager {
 public:
  struct Options {
    // The workflow the manager reports to; may answer null (nothing happens).
    std::function<zzapp::WorkflowManager*()> workflow;
    // Enables or disables the main window's close button (none without a window).
    std::function<void(bool)> setCloseButtonEnabled;
    // The waits; tests shorten them.
    std::chrono::milliseconds ackWait{5000};
    int registerResends = 24;
    std::chrono::milliseconds responseWait{200000};
  };

  explicit ProductInstallManager(Options options);
  ~ProductInstallManager() override;
  ProductInstallManager(const ProductInstallManager&) = delete;
  ProductInstallManager& operator=(const ProductInstallManager&) = delete;

  void registerWithAppBL() override;
  void deregisterFromAppBL();
  void productPerformAction(int action) override;
  void processAppsBLMsg(int kind, const std::string& text) override;
  void showProductInstallError(int errorCode, const std::string& errorParam) override;
  void resetResponseTimer() override;
  void startAppsBLResponseThread();
  void updateCancelButtonState(int enabled) override;
  bool isInProductInstallState();
  bool isWaitingForUser() override;

  bool parseStatusMsg(const std::string& text, AppsBLStatusMsg& message);
  bool parseConfirmationMsg(const std::string& text, AppsBLStatusMsg& message);
  void handleInstallStatusMsg(const AppsBLStatusMsg& message);

  // The status value of a status name; -1 for an unknown name.
  static int statusFromName(const std::string& name);
  // The dialog of an install error code (405 depends on the processor).
  static ProductInstallErrorDialog errorDialogFor(int errorCode, bool appleSilicon);

  ConfirmationDetails confirmation() const;

 private:
  // One wake-up signal of a waiting thread; a signal given while nobody waits
  // is kept for the next wait.
  struct Wakeup {
    std::condition_variable cv;
    bool signalled = false;
  };

  static void ackThreadEntry(void* self);
  static void responseThreadEntry(void* self);
  void appsBLAckWaitingThreadProc();
  void appsBLResponseWaitingThreadProc(unsigned generation);
  // Waits for the signal or the time; true when signalled (consumed) or stopping.
  bool waitFor(Wakeup& wakeup, std::chrono::milliseconds time);
  void signal(Wakeup& wakeup);
  bool stopping();
  void sendRegister();
  void connectionError(const std::string& reason);
  int32_t workflowState();
  void setWorkflowState(int32_t state);
  void handleConfirmationRequest(const AppsBLStatusMsg& message);

  Options options_;

  mutable std::mutex mutex_;  // guards the wake-ups, stop_, the generation and confirmation_
  Wakeup ackWakeup_;
  Wakeup responseWakeup_;
  bool stop_ = false;
  unsigned responseGeneration_ = 0;
  ConfirmationDetails confirmation_;

  // Starting and joining the threads (workflow and callback threads).
  std::mutex threadsMutex_;
  zevozo::ThreadHelper ackThread_;
  zevozo::ThreadHelper responseThread_;
  std::atomic<bool> ackThreadWaiting_{false};

  std::atomic<bool> responseThreadRunning_{false};
  std::atomic<bool> errorShown_{false};
  std::atomic<bool> confirmationPending_{false};
};

}  // namespace zzinstall
