#pragma once
// WorkflowManager: the installer's state machine. The user's process (the
// parent, with the window) and the elevated child each own one and run the
// same loop over the same state table: every 50 ms the workflow thread takes
// the pending UI action, then runs the handler of the current state unless
// the state's kind bits keep it from running here (see app/workflow/WorkflowState.h).
// The state and everything the two processes must agree on live in the status
// record, which WorkflowStatusExchange keeps and sends when it changes.
//
// This class also records errors and picks their dialogs (or, in silent runs,
// the printed line and the exit code), holds the installer locks, and runs
// the start-up checks (WorkflowStartupChecks) and the termination step.
// Handlers of the later states are registered by their own components with
// setStateHandler; a non-waiting state without a registered handler raises a
// clear internal error (code 1) instead of letting the run end as a success.
//
// Contract:
// - Threads: the workflow thread runs steps and handlers. Any thread may call
//   the record setters, setCurrentUIAction, handleError and the other error
//   operations, and the status exchange. Record fields are only touched under
//   the record mutex (held for the field access, never while a handler, the
//   view or a service runs); the remaining shared members are atomic or under
//   their own mutex.
// - uiAction is a hand-over: other threads store a code, the next step reads
//   and clears it in one step under the record mutex; a second store before
//   that replaces the first.
// - Handlers and hooks are registered before startWorkflow.
// - The context must outlive the manager; its message gateway must exist when
//   the manager is made, its view mediator from startWorkflow (or the first
//   step) on.
// - The destructor stops the loop and joins every thread this object started
//   (the workflow thread first, so that it starts no further thread, then the
//   download and the install thread, after asking both to stop).
// Log lines use the component "WorkflowManager".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/InstallerLocks.h"
#include "app/RuvApplicationInfo.h"
#include "app/ports/WorkflowPort.h"
#include "app/workflow/WorkflowEnvironment.h"
#include "app/ports/WorkflowErrorSinkPort.h"
#include "app/workflow/WorkflowErrorTable.h"
#include "app/workflow/WorkflowProgressRecord.h"
#include "app/workflow/WorkflowState.h"
#include "app/workflow/WorkflowStatusExchange.h"
#include "app/workflow/WorkflowStatusRecord.h"
#include "app/workflow/WorkflowViewCommands.h"
#include "core/ThreadHelper.h"

namespace zzapp {

class WorkflowContext;

class WorkflowManager : public Workflow, public WorkflowErrorSink {
 public:
  using Handler = std::function<void(WorkflowManager&)>;

  // The loop's pause before every step.
  static constexpr std::chrono::milliseconds kStepInterval{50};

  // One error dialog (showErrorAlert's arguments).
  struct ErrorAlert {
    std::string messageKey;
    // Non-zero: retryable. The value also picks the dialog's buttons: 0 quit,
    // 1 retry, 2 continue, 3 system requirements, 5 download.
    int retryable = 0;
    std::string codeText;  // without the source letter
    std::string param;
    std::string titleKey;
    std::string moreInfoLink;
    bool appendParams = false;
    std::vector<std::string> fixes;
    int source = kErrorSourceLibrary;
    std::string additionalDescription;
  };

  // Empty environment members mean the machine's own answers.
  explicit WorkflowManager(WorkflowContext& context, WorkflowEnvironment environment = {});
  ~WorkflowManager() override;
  WorkflowManager(const WorkflowManager&) = delete;
  WorkflowManager& operator=(const WorkflowManager&) = delete;

  // --- Workflow ------------------------------------------------------------
  // Sets the start state (SHOW_WELCOME_SCREEN in the test workflow, else
  // ACQUIRE_LOCKS) and starts the workflow thread. Only the first call starts
  // anything; later calls log a warning and return true. False when the
  // thread cannot be started.
  bool startWorkflow() override;
  // Logs, then joins the workflow thread when it was started.
  void waitForWorkflowThread() override;
  // Stops the loop (without touching the context's stop flag) and joins every
  // thread of this object.
  void stopWorkflow() override;
  // The status record's error code: the run's exit code at the end.
  int errorCode() const override;
  // Offline layouts, during pre-initialisation: records the path as
  // applicationXmlPath and reads the layout's application information file
  // into applicationVersion and applicationPlatform of the application
  // record (the record's other fields stay). False for an empty path and for
  // a file that cannot be read or lacks either value (record untouched).
  bool initializeApplicationXML(const std::string& path) override;

  // --- State table -----------------------------------------------------------
  // Registers (or, with a null handler, removes) the handler of a state.
  void setStateHandler(int32_t state, Handler handler);
  bool hasStateHandler(int32_t state) const;

  // --- The step --------------------------------------------------------------
  // One turn of the loop (the workflow thread calls it every 50 ms; tests call
  // it directly).
  void runStep();
  // Takes the pending UI action. True: the state's handler may run in this step.
  bool applyPendingUIAction();
  bool childLostBeforeTheMainScreen(int32_t state);
  void retryCurrentState();
  void cancelWorkflow();
  // False when the state was set to TERMINATE_ZOV; true during the desktop
  // application's install, whose thread ends the install itself.
  bool quitWorkflow();

  // --- Records -----------------------------------------------------------------
  WorkflowStatusRecord status() const;
  void updateStatus(const std::function<void(WorkflowStatusRecord&)>& change);
  WorkflowProgressRecord progress() const;
  void updateProgress(const std::function<void(WorkflowProgressRecord&)>& change);
  int32_t state() const;
  void setState(int32_t state);
  int32_t currentUIAction() const;
  // Any thread; logged at trace level.
  void setCurrentUIAction(int32_t action) override;
  int32_t currentScreen() const;
  // Also records when the screen was entered (the context's screen start time).
  void setCurrentScreen(int32_t screen);
  int32_t installCommand() const;
  void setInstallCommand(int32_t command);
  // Records the percent; the view's desktop-application progress is updated
  // only when it grows beyond what was sent.
  void setProgress(int percent);
  // Empties the error texts; a pending "waiting for the user" becomes none.
  void clearError();
  void sendWorkflowStatus();
  void sendProgress();
  bool receiveWorkflowStatus(const std::string& base64Text);
  bool receiveProgress(const std::string& base64Text);
  WorkflowStatusExchange& statusExchange() { return exchange_; }

  // --- Errors and dialogs --------------------------------------------------------
  // Records the error and shows its dialog (silent runs: prints it and
  // terminates). Code 0 only records that there is no error.
  void handleError(int code, int retryable);
  void handleError(int code, bool retryable) override;
  void showErrorAlert(const ErrorAlert& alert);
  // Nothing in silent or stub runs.
  void showConfirmationDialog(const std::string& messageKey, const std::string& titleKey,
                              const std::string& codeText, int source, const std::string& param,
                              unsigned buttons);
  void showCompatibilityErrorAlert(const std::string& codeText,
                                   const std::vector<std::string>& fixes);
  // Asks for proxy credentials (the step then waits for the user), naming
  // the proxy asked for: the one noted by noteProxyRefusal since the last
  // prompt, else the context's (WorkflowContext::proxyForPrompt). True.
  bool showProxyAlert();
  // A proxy ("scheme://host:port") refused a request, or asked for a pair
  // this process does not hold for it, where the caller knows which one (a
  // web view's load): the next proxy prompt asks for that proxy, and the
  // pair typed there answers it. Any thread.
  void noteProxyRefusal(const std::string& proxy);
  // A page failed to load: the sign-in pages are reloaded three times, one
  // second apart, before error 206.
  void handleNetworkError(const std::string& url);
  // Appends the fixes for the current network state.
  void getNetworkErrorKeys(std::string& messageKey, std::vector<std::string>& fixes);
  // Each text field keeps at most 99 bytes and its terminating zero.
  void setErrorCodeText(const std::string& text);
  void setErrorDetails(const std::string& text) override;
  void setErrorParam(const std::string& text);

  // --- Locks (workflow thread) -------------------------------------------------
  // The lock step with the run's modes.
  bool acquireLocks();
  bool releaseLocks(bool keepInstallationLocks);
  bool acquireRuvInstallationLock();
  int32_t lockConflictKind() const { return locks_.lockConflictKind(); }
  InstallerLocks& installerLocks() { return locks_; }

  // --- Members of the handlers ---------------------------------------------------
  // The log-collection workflow runs: error alerts are suppressed and a quit
  // ends the log collection first.
  bool collectingLogs() const { return collectingLogs_.load(); }
  void setCollectingLogs(bool collecting) { collectingLogs_.store(collecting); }
  // The error code text the log collector is started with when the user
  // quits after consenting to it ("" when none).
  std::string lctErrorCode() const;
  void setLctErrorCode(const std::string& code);
  bool relaunchForUnmountRequested() const { return relaunchForUnmountRequested_.load(); }
  void setRelaunchForUnmountRequested(bool r) { relaunchForUnmountRequested_.store(r); }
  // The executable of a copy of the product installed from an app store.
  std::string productLaunchPath() const;
  void setProductLaunchPath(const std::string& path);
  RuvApplicationInfo applicationInfo() const;
  void setApplicationInfo(const RuvApplicationInfo& info);
  // Where the applications XML was downloaded to, or the offline layout's
  // application information file.
  std::string applicationXmlPath() const;
  void setApplicationXmlPath(const std::string& path);
  int32_t networkErrorRetryCount() const { return networkErrorRetryCount_.load(); }
  // The proxy dialog at the network check was answered: the check runs again
  // with what the user typed before the run goes on. Taking it clears it.
  bool takeNetworkRecheck() { return networkRecheck_.exchange(false); }
  // The user was signed in when the welcome step ran.
  bool userSignedIn() const { return userSignedIn_.load(); }
  void setUserSignedIn(bool signedIn) { userSignedIn_.store(signedIn); }

  // --- Threads and hooks of the later handlers -------------------------------------
  // Start the product-install library's download thread or the install thread
  // (an earlier, finished thread of the same slot is joined first). False when
  // the thread cannot be started.
  bool startDownloadThread(std::function<void()> body);
  bool startInstallThread(std::function<void()> body);
  bool hasDownloadThread() const;
  bool hasInstallThread() const;
  // The install thread's handle as a number (0 without one), for log lines.
  unsigned long installThreadHandle() const;
  // Called on shutdown, before the download thread is joined: cancels its
  // package download.
  void setDownloadCancelHook(std::function<void()> hook);
  // Called by the termination step of a run marked for relaunch: first the
  // launch agent is loaded, then the installer copy is started.
  void setLaunchAgentLoader(std::function<void()> hook);
  void setRelaunchForUnmount(std::function<void()> hook);
  // Starts the installer copy that detaches the disk image once this process
  // has ended (the hook above; nothing when none is set).
  void relaunchForUnmount();
  // Called once every thread has been joined (the product-install library is
  // unloaded there).
  void setThreadsJoinedHook(std::function<void()> hook);
  // Called by the termination step, unless silent, stub or VUZ, before
  // anything else: the window leaves the task bar.
  void setLeaveTaskBarHook(std::function<void()> hook);

  // TERMINATE_ZOV and FATAL_ERROR_STATE.
  void handleTerminate();

  WorkflowContext& context() { return context_; }
  const WorkflowEnvironment& environment() const { return env_; }
  // The page commands, over the context's view mediator.
  WorkflowViewCommands view();

 private:
  struct ThreadBody {
    std::function<void()> body;
  };
  static void runThreadBody(void* data);
  static void workflowThreadEntry(void* data);
  void workflowThreadProc();
  bool stopping() const;
  bool startHandlerThread(std::unique_ptr<zevozo::ThreadHelper>& slot, std::function<void()> body);
  void joinHandlerThread(std::unique_ptr<zevozo::ThreadHelper>& slot);
  void registerInternalErrorHandlers();
  void handleMissingHandler();
  std::function<void()> hook(const std::function<void()>& member) const;
  void logUIAction(int32_t action) const;

  WorkflowContext& context_;
  WorkflowEnvironment env_;
  WorkflowStatusExchange exchange_;
  InstallerLocks locks_;

  mutable std::mutex handlersMutex_;
  std::map<int32_t, Handler> handlers_;

  std::atomic<bool> collectingLogs_{false};
  std::atomic<bool> userSignedIn_{false};
  std::atomic<bool> relaunchForUnmountRequested_{false};
  std::atomic<int32_t> networkErrorRetryCount_{0};
  std::atomic<bool> networkRecheck_{false};
  std::atomic<bool> stop_{false};

  // productLaunchPath_, applicationInfo_, applicationXmlPath_, lctErrorCode_,
  // proxyRefusedBy_, the hooks
  mutable std::mutex membersMutex_;
  std::string productLaunchPath_;
  std::string lctErrorCode_;
  RuvApplicationInfo applicationInfo_;
  std::string applicationXmlPath_;
  std::string proxyRefusedBy_;  // noteProxyRefusal, taken by the next prompt
  std::function<void()> downloadCancelHook_;
  std::function<void()> launchAgentLoader_;
  std::function<void()> relaunchForUnmount_;
  std::function<void()> threadsJoinedHook_;
  std::function<void()> leaveTaskBarHook_;

  std::mutex workflowThreadMutex_;  // workflowThread_, workflowStarted_
  zevozo::ThreadHelper workflowThread_;
  bool workflowStarted_ = false;
  // The child's loss before the main screen was reported (runStep's thread).
  bool childLossReported_ = false;

  mutable std::mutex handlerThreadsMutex_;  // the two slots below
  std::unique_ptr<zevozo::ThreadHelper> downloadThread_;
  std::unique_ptr<zevozo::ThreadHelper> installThread_;
};

}  // namespace zzapp
