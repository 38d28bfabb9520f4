/*
 * Drives the installer as a state machine: a worker thread wakes at a fixed interval, applies the
 * user's pending answer and calls the handler registered for the current state, which sets the
 * next one. State, pending UI action, install command and progress live in the exchange's records,
 * which also travel between the parent and child processes. Longer work runs on a download and an
 * install thread, at most one kept in each slot. handleTerminate ends the loop from inside;
 * stopWorkflow, called from another thread, joins the workflow thread first and the two handler
 * threads after it.
 */
#include "app/workflow/WorkflowManager.h"

#include <utility>

#include "app/ports/FeaturesDataPort.h"
#include "app/IngestWrapper.h"
#include "app/ports/MessageGatewayPort.h"
#include "app/ports/ProductInstallManagerPort.h"
#include "app/RuvApplication.h"
#include "app/ports/SurveyManagerPort.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/rez_abi.h"
#include "app/workflow/WorkflowStartupChecks.h"
#include "app/workflow/WorkflowStateTable.h"
#include "app/ZozovWrapper.h"
#include "core/LogLevel.h"
#include "core/ZevozoLog.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzapp {

namespace {

constexpr const char* kWorkflowManagerComponent = "WorkflowManager";
constexpr std::chrono::milliseconds kTerminatePause{500};

// Expects an environment whose empty members are already filled, so that the locks get a sleep
// they can call.
InstallerLocks::Settings lockSettings(const WorkflowEnvironment& env) {
  InstallerLocks::Settings settings;
  settings.keyIds = env.lockKeyIds;
  settings.sleep = env.sleep;
  return settings;
}

}  // namespace

// locks_ is built from env_, and members are initialised in the order the class declares them, so
// env_ has to stay declared before locks_.
WorkflowManager::WorkflowManager(WorkflowContext& context, WorkflowEnvironment environment)
    : context_(context),
      env_(environment.completeWithDefaults()),
      exchange_(&context.messageGateway()),
      locks_(lockSettings(env_), this) {
  // The startup checks come first because registerInternalErrorHandlers leaves alone any state
  // that already has a handler.
  WorkflowStartupChecks::registerHandlers(*this);
  registerInternalErrorHandlers();
}

// The threads work on this object, so they must have ended before its members go. After an earlier
// stopWorkflow the threads-joined hook is not run a second time.
WorkflowManager::~WorkflowManager() { stopWorkflow(); }

// --- Workflow ----------------------------------------------------------------

bool WorkflowManager::startWorkflow() {
  // Held over both the test and the start, so two callers cannot each create a thread.
  // stopWorkflow does not reset workflowStarted_, so a call after it starts nothing and still
  // returns true.
  std::lock_guard<std::mutex> lock(workflowThreadMutex_);
  if (workflowStarted_) {
    AppLog(zevozo::kLogWarn, kWorkflowManagerComponent,
           "StartWorkflow: thread (%lu) is already running",
           static_cast<unsigned long>(workflowThread_.getThreadHandle()));
    return true;
  }
  // Set before the thread exists, so that its first step already finds a state to work on.
  setState(context_.isTestWorkflow() ? SHOW_WELCOME_SCREEN : ACQUIRE_LOCKS);
  if (!workflowThread_.createThread(&WorkflowManager::workflowThreadEntry, this)) {
    AppLog(zevozo::kLogWarn, kWorkflowManagerComponent, "failed to create a new worker thread.");
    return false;
  }
  workflowStarted_ = true;
  return true;
}

void WorkflowManager::workflowThreadEntry(void* data) {
  static_cast<WorkflowManager*>(data)->workflowThreadProc();
}

// The end can be asked for on this manager or on the context, and either is enough.
bool WorkflowManager::stopping() const { return stop_.load() || context_.isStopRequested(); }

// Each turn runs at most one handler, so a chain of five states needs at least five intervals of
// 50 ms, a quarter of a second, even when the handlers themselves take no time.
void WorkflowManager::workflowThreadProc() {
  while (!stopping()) {
    env_.sleep(kStepInterval);
    // A stop asked for during the pause ends the loop without another step.
    if (stopping()) break;
    runStep();
  }
}

// Does not ask the thread to stop, only waits for it. It must not be called from a handler on the
// workflow thread, which would wait for itself.
void WorkflowManager::waitForWorkflowThread() {
  AppLog(zevozo::kLogDebug, kWorkflowManagerComponent, "Waiting for workflowThread to terminate.");
  std::lock_guard<std::mutex> lock(workflowThreadMutex_);
  if (workflowThread_.hasThread()) workflowThread_.joinThread();
}

// The order matters: the flag ends the loop, the workflow thread is joined, and only then are the
// handler threads dealt with. Each of those is told to give up before it is joined, or the join
// would last as long as its work. Must not be called from any of the three threads.
void WorkflowManager::stopWorkflow() {
  stop_.store(true);
  {
    std::lock_guard<std::mutex> lock(workflowThreadMutex_);
    if (workflowThread_.hasThread()) workflowThread_.joinThread();
  }
  // The workflow thread has ended, so no further handler thread can start.
  if (hasDownloadThread()) {
    if (auto cancel = hook(downloadCancelHook_)) cancel();
  }
  joinHandlerThread(downloadThread_);
  // Written only when there is an install thread to obey it; otherwise the recorded command stays
  // as it was.
  if (hasInstallThread()) setInstallCommand(kInstallCommandCancel);
  joinHandlerThread(installThread_);
  std::function<void()> joined;
  {
    std::lock_guard<std::mutex> lock(membersMutex_);
    // Taken out under the lock but called after its release, so the hook may use members that lock
    // membersMutex_ themselves; std::mutex cannot be locked twice by one thread.
    joined = std::exchange(threadsJoinedHook_, nullptr);  // runs once
  }
  if (joined) joined();
}

int WorkflowManager::errorCode() const {
  int32_t code = 0;
  exchange_.readStatus([&code](const WorkflowStatusRecord& r) { code = r.errorCode; });
  return code;
}

bool WorkflowManager::initializeApplicationXML(const std::string& path) {
  if (path.empty()) {
    AppLog(zevozo::kLogDebug, kWorkflowManagerComponent,
           "Inside initializeApplicationXML. Empty path");
    return false;
  }
  // The path is kept even when parsing fails. The parse goes into a local object, so a failure
  // leaves applicationInfo_ untouched, and a success replaces only version and platform and keeps
  // the other fields.
  setApplicationXmlPath(path);
  RuvApplicationInfo read;
  if (!RuvApplication::parseApplicationInfoXMLFromPath(read, path)) return false;
  std::lock_guard<std::mutex> lock(membersMutex_);
  applicationInfo_.applicationVersion = read.applicationVersion;
  applicationInfo_.applicationPlatform = read.applicationPlatform;
  return true;
}

// --- State table -------------------------------------------------------------

void WorkflowManager::setStateHandler(int32_t state, Handler handler) {
  // An empty handler removes the entry. runStep then only logs for that state and the state stays
  // as it is.
  std::lock_guard<std::mutex> lock(handlersMutex_);
  if (handler) {
    handlers_[state] = std::move(handler);
  } else {
    handlers_.erase(state);
  }
}

bool WorkflowManager::hasStateHandler(int32_t state) const {
  std::lock_guard<std::mutex> lock(handlersMutex_);
  return handlers_.count(state) != 0;
}

void WorkflowManager::registerInternalErrorHandlers() {
  setStateHandler(TERMINATE_ZOV, [](WorkflowManager& m) { m.handleTerminate(); });
  setStateHandler(FATAL_ERROR_STATE, [](WorkflowManager& m) { m.handleTerminate(); });
  // Every other state that runs a handler gets one that stops the run with an
  // error until its own component registers the real one.
  for (int32_t state : WorkflowStateTable::states()) {
    // Waiting states are left out because runStep returns before it would look up a handler for
    // them.
    if (state == STATE_NONE || IsWaitingState(state) || hasStateHandler(state)) continue;
    setStateHandler(state, [](WorkflowManager& m) { m.handleMissingHandler(); });
  }
}

// The state's name goes into the error details, so a report tells which component had not
// registered itself.
void WorkflowManager::handleMissingHandler() {
  const std::string name = WorkflowStateTable::stateName(state());
  AppLog(zevozo::kLogError, kWorkflowManagerComponent,
         "No handler is built for state %s: the run cannot go on.", name.c_str());
  setErrorDetails("NoHandler:" + name);
  handleError(REZ_STATUS_ERROR, 0);
}

// --- The step ----------------------------------------------------------------

void WorkflowManager::runStep() {
  // The order of the checks is part of the behaviour: first whether this process may act in the
  // state, then the user's answer, then a lost child, and only then the handler. A child in a
  // parent-only state returns at once, without even applying a UI action.
  int32_t s = state();
  if (IsParentOnlyState(s) && context_.isChild()) return;
  // Here the other process does the work, so this one idles as long as the gateway is not
  // inactive. Once it is inactive nobody would ever leave the state, hence the error.
  if (IsRootOnlyState(s) && !context_.isRoot()) {
    MessageGateway& gateway = context_.messageGateway();
    if (gateway.getConnectionState() != kGatewayInactive) return;
    AppLog(zevozo::kLogError, kWorkflowManagerComponent,
           "Admin only state(%s) and otherProcessNotActive",
           WorkflowStateTable::stateName(s).c_str());
    setErrorDetails("OtherProcessInactive" + gateway.getFailureSuffix());
    handleError(REZ_STATUS_ERROR, 0);
    // Set after handleError so that this state is the one that stands; its handler is
    // handleTerminate.
    setState(FATAL_ERROR_STATE);
    return;
  }
  // False ends the turn. While the page waits for the user this happens on every turn, so no
  // handler runs, but the other process keeps getting the current status.
  if (!applyPendingUIAction()) {
    sendWorkflowStatus();
    return;
  }
  // Read again, because a retry or a quit just applied may have moved the state.
  s = state();
  // After the user's pending answer, which may be the Quit of that very
  // report: the page can still move the state back to a screen before the
  // main one, and the report is made once.
  if (!childLossReported_ && childLostBeforeTheMainScreen(s)) {
    childLossReported_ = true;
    MessageGateway& gateway = context_.messageGateway();
    AppLog(zevozo::kLogError, kWorkflowManagerComponent,
           "The elevated process's channel failed in state %s, before the main screen",
           WorkflowStateTable::stateName(s).c_str());
    setErrorDetails("OtherProcessInactive" + gateway.getFailureSuffix());
    handleError(REZ_STATUS_ERROR, 0);
    setState(FATAL_ERROR_STATE);
    return;
  }
  // Such a state is left only when something outside this step changes it, for instance the page,
  // a handler thread or a status from the other process.
  if (IsWaitingState(s)) return;
  if (!collectingLogs()) {
    AppLog(zevozo::kLogInfo, kWorkflowManagerComponent, "Performing operations for state: %s",
           WorkflowStateTable::stateName(s).c_str());
  }
  // Copied under the lock and called without it: a handler may register handlers, which locks the
  // same mutex, and replacing its own entry does not destroy the function while it runs.
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(handlersMutex_);
    auto it = handlers_.find(s);
    if (it != handlers_.end()) handler = it->second;
  }
  if (handler) {
    handler(*this);
  } else {
    AppLog(zevozo::kLogInfo, kWorkflowManagerComponent, "currState not found, error case");
  }
}

// The window's child was launched, and its channel failed (it never opened
// its end, or it ended) while the user was still between the welcome page and
// the main screen: it can never take over, so the user hears of it now rather
// than after the sign-in, at the main screen. Later, the child ends with the
// run, and the root-only states see a failed channel themselves.
bool WorkflowManager::childLostBeforeTheMainScreen(int32_t s) {
  if (context_.isChild() || context_.isRoot()) return false;
  // This compares enum values, so the states from the welcome page to the privacy notice must keep
  // their places between these two.
  if (s < SHOWING_WELCOME_SCREEN || s > GDPR_SCREEN_SHOWN) return false;
  MessageGateway& gateway = context_.messageGateway();
  // An inactive gateway alone is not enough, the failure must be one of the channel. rfind with
  // position 0 tests the beginning only: "-commBridge" followed by more text matches, and the same
  // word further along does not.
  return gateway.getConnectionState() == kGatewayInactive &&
         gateway.getFailureSuffix().rfind("-commBridge", 0) == 0;
}

// Returns true when the step may go on to the handler in this turn, false when the turn should end
// with a status message.
bool WorkflowManager::applyPendingUIAction() {
  int32_t action = kUIActionNone;
  // Reading and clearing happen in one update, so an action is carried out once and one arriving
  // later is not wiped out. Waiting for the user is not an action to carry out and stays until an
  // answer replaces it.
  updateStatus([&action](WorkflowStatusRecord& r) {
    action = r.uiAction;
    if (action != kUIActionNone && action != kUIActionWaitForUser) r.uiAction = kUIActionNone;
  });
  if (action == kUIActionWaitForUser) return false;
  if (action == kUIActionNone) return true;
  logUIAction(kUIActionNone);
  AppLog(zevozo::kLogInfo, kWorkflowManagerComponent, "Executing UI action: %d", action);
  switch (action) {
    case kUIActionProxyCredentialsEntered: {
      // The new pair has to reach the page, both event senders and the other process before
      // anything is retried.
      const ProxyCredentials credentials = context_.proxyCredentials();
      context_.viewMediator().setProxyCredentials(credentials.userName, credentials.password);
      context_.zozov().setProxyCredentials(credentials.userName, credentials.password);
      context_.ingest().setProxyCredentials(credentials.userName, credentials.password);
      context_.messageGateway().sendProxyData();
      // A pair typed at the network check is checked before the run goes on:
      // moving on unchecked, a mistyped password met the proxy's refusal
      // only at the sign-in, reported as "no internet connection".
      if (state() == CHECK_FOR_NETWORK && !context_.isStubMode()) {
        // Returning true without changing the state lets the network check's handler run in this
        // same turn. retryCurrentState would instead move on to the platform check.
        networkRecheck_.store(true);
        return true;
      }
      retryCurrentState();
      return true;
    }
    case kUIActionRetry:
      // clearError leaves errorCode in the record, which the INSTALLING_RUV retry reads afterwards
      // to name the failure it reports.
      clearError();
      retryCurrentState();
      return true;
    case kUIActionCancel:
      cancelWorkflow();
      return false;
    case kUIActionQuitWithLogCollection: {
      updateStatus([](WorkflowStatusRecord& r) { r.quitConfirmationShown = 0; });
      const bool result = quitWorkflow();
      context_.messageGateway().startLogCollection();
      return result;
    }
    case kUIActionQuit:
      view().showSpinnerScreen(kSpinnerQuitting);
      // During log collection Quit ends the collection only. If quitWorkflow had already set
      // TERMINATE_ZOV, its handler was holding back because of this flag and can now run in the
      // same turn.
      if (collectingLogs()) {
        setCollectingLogs(false);
        return true;
      }
      return quitWorkflow();
    case kUIActionContinue: {
      // Reset so that a later Cancel asks for confirmation again instead of quitting at once.
      updateStatus([](WorkflowStatusRecord& r) { r.quitConfirmationShown = 0; });
      if (collectingLogs()) return true;
      bool result = false;
      updateStatus([&result](WorkflowStatusRecord& r) {
        // The error details stay: only the displayed code goes.
        r.setErrorCodeText("");
        // The sign-in screens start the sign-in anew, and an asynchronous product install carries
        // on untouched. Everywhere else Resume undoes the Pause that cancelWorkflow wrote when it
        // asked for confirmation.
        switch (r.state) {
          case SHOWING_SIGNIN_SCREEN:
          case SHOWING_TYPE3_SIGNIN_SCREEN:
            r.state = START_SIGNIN_WORKFLOW;
            result = false;
            break;
          case INSTALLING_ASYNC_PRODUCT:
            result = true;
            break;
          default:
            r.installCommand = kInstallCommandResume;
            result = false;
            break;
        }
      });
      return result;
    }
    default:
      return true;
  }
}

// What a retry means depends on the state. For the network, platform and requirements checks it
// means going on to the next step despite the finding: network, platform, requirements, welcome
// screen. A state without a case stays put, and its handler, if it has one, runs again.
void WorkflowManager::retryCurrentState() {
  const int32_t s = state();
  switch (s) {
    case ACQUIRE_LOCKS:
      // The conflict kind has to be read before the next line resets it. The state stays
      // ACQUIRE_LOCKS, so its handler tries again in this turn.
      if (locks_.lockConflictKind() == kLockConflictBootstrapperHeld) locks_.setQuickRetry(false);
      locks_.setLockConflictKind(kLockConflictNone);
      view().showSpinnerScreen(kSpinnerResume);
      break;
    case CHECK_FOR_NETWORK:
      setState(CHECK_FOR_PLATFORM_COMPATIBILITY);
      break;
    case CHECK_FOR_PLATFORM_COMPATIBILITY:
      setState(CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
      break;
    case CHECK_PRODUCT_SYSTEM_REQUIREMENTS:
      setState(SHOW_WELCOME_SCREEN);
      break;
    case SHOWING_SIGNIN_SCREEN:
      view().showSpinnerScreen(kSpinnerReconnect);
      context_.viewMediator().showSignInScreen();
      break;
    // DOWNLOADING_REZ only stands for a download under way; starting one belongs to the state
    // before it.
    case DOWNLOADING_REZ:
      setState(DOWNLOAD_AND_LOAD_REZ);
      break;
    case INSTALLING_RUV: {
      // The state does not change, since the install thread is to act on the command. The rest
      // only reports the retry.
      setInstallCommand(kInstallCommandRetry);
      const WorkflowStatusRecord record = status();
      const std::string name = context_.zozov().getREZStatusName(record.errorCode);
      context_.zozov().sendDownloadRetryEvent(name);
      IngestWrapper& ingest = context_.ingest();
      ingest.sendErrorEvent("VIVO_BOOTSTRAP_DL_RETRY", ingest.getInstallSubcategory(), "retry",
                            record.errorCode, "download", name, 0,
                            {{"event.value", std::to_string(progress().progressPercent)}});
      break;
    }
    case INSTALLING_ASYNC_PRODUCT:
    case INSTALL_PRODUCT:
    case INSTALLING_PRODUCT:
      context_.productInstallManager().productPerformAction(kProductActionInstall);
      break;
    default:
      break;
  }
}

// The first Cancel on a retryable status asks for confirmation; a second one, or any on a status
// that is not retryable, becomes Quit. For example, quitConfirmationShown 0 and retryable 1 give
// 1, WaitForUser and Pause, and the next Cancel then finds 1 and sets Quit.
void WorkflowManager::cancelWorkflow() {
  const bool logCollection = collectingLogs();
  bool confirm = false;
  updateStatus([&](WorkflowStatusRecord& r) {
    if (!r.quitConfirmationShown && r.retryable) {
      confirm = true;
      r.quitConfirmationShown = 1;
      r.uiAction = kUIActionWaitForUser;
      // There is no install to pause for the sake of a log collection, so the command is left
      // alone then.
      if (!logCollection) r.installCommand = kInstallCommandPause;
    } else {
      r.uiAction = kUIActionQuit;
    }
  });
  logUIAction(confirm ? kUIActionWaitForUser : kUIActionQuit);
  // Quit was only recorded in the status; the next step picks it up as the pending action.
  if (!confirm) return;
  if (logCollection) {
    view().showLCTQuitConfirm();
  } else {
    view().showQuitConfirmation();
  }
}

// Returns true only while INSTALLING_RUV, where the state is left for the install thread to change
// after it has seen the cancel command. In any other state the run is sent to TERMINATE_ZOV
// directly.
bool WorkflowManager::quitWorkflow() {
  context_.zozov().sendQuitClickedEvent();
  context_.ingest().sendQuitClickedEvent();
  const int32_t s = state();
  // The product install is cancelled before the update below replaces the state that tells one is
  // running.
  if (s == INSTALLING_PRODUCT) {
    context_.productInstallManager().productPerformAction(kProductActionCancel);
  }
  bool installing = false;
  updateStatus([&installing](WorkflowStatusRecord& r) {
    r.installCommand = kInstallCommandCancel;
    // The install thread ends the desktop application's install and moves on.
    if (r.state == INSTALLING_RUV) {
      installing = true;
      return;
    }
    // An earlier error is the better reason for the end and is kept: 42 stays 42, and only 0
    // becomes the user's quit.
    if (r.errorCode == 0) r.errorCode = kErrorUserQuit;
    r.state = TERMINATE_ZOV;
  });
  return installing;
}

// --- Records -----------------------------------------------------------------

WorkflowStatusRecord WorkflowManager::status() const { return exchange_.status(); }

// The callbacks in these methods touch only the record and carry results out in captured
// variables; calls that use the exchange again wait until the update has returned. Keep new
// callbacks to that pattern.
void WorkflowManager::updateStatus(const std::function<void(WorkflowStatusRecord&)>& change) {
  exchange_.updateStatus(change);
}

WorkflowProgressRecord WorkflowManager::progress() const { return exchange_.progress(); }

void WorkflowManager::updateProgress(const std::function<void(WorkflowProgressRecord&)>& change) {
  exchange_.updateProgress(change);
}

int32_t WorkflowManager::state() const {
  int32_t s = 0;
  exchange_.readStatus([&s](const WorkflowStatusRecord& r) { s = r.state; });
  return s;
}

void WorkflowManager::setState(int32_t state) {
  updateStatus([state](WorkflowStatusRecord& r) { r.state = state; });
}

int32_t WorkflowManager::currentUIAction() const {
  int32_t action = 0;
  exchange_.readStatus([&action](const WorkflowStatusRecord& r) { action = r.uiAction; });
  return action;
}

void WorkflowManager::logUIAction(int32_t action) const {
  AppLog(zevozo::kLogTrace, kWorkflowManagerComponent,
         "WorkflowManager::setCurrentUIAction : Current UI action set to : %d", action);
}

void WorkflowManager::setCurrentUIAction(int32_t action) {
  logUIAction(action);
  updateStatus([action](WorkflowStatusRecord& r) { r.uiAction = action; });
}

int32_t WorkflowManager::currentScreen() const {
  int32_t screen = 0;
  exchange_.readStatus([&screen](const WorkflowStatusRecord& r) { screen = r.currentScreen; });
  return screen;
}

void WorkflowManager::setCurrentScreen(int32_t screen) {
  // Showing the same screen again also restarts its time.
  context_.setScreenStartTime(env_.nowSeconds());
  updateStatus([screen](WorkflowStatusRecord& r) { r.currentScreen = screen; });
}

int32_t WorkflowManager::installCommand() const {
  int32_t command = 0;
  exchange_.readStatus([&command](const WorkflowStatusRecord& r) { command = r.installCommand; });
  return command;
}

void WorkflowManager::setInstallCommand(int32_t command) {
  updateStatus([command](WorkflowStatusRecord& r) { r.installCommand = command; });
}

void WorkflowManager::setProgress(int percent) {
  // The page hears of a new value only when the exchange accepted it as an advance, so page and
  // record do not drift apart.
  if (exchange_.advanceProgress(static_cast<float>(percent))) view().updateRuvProgress(percent);
}

// Clears the texts and the parameter but not the numeric error code. Only a wait for the user is
// lifted; another pending action survives and is still carried out.
void WorkflowManager::clearError() {
  bool wasWaiting = false;
  updateStatus([&wasWaiting](WorkflowStatusRecord& r) {
    r.setErrorCodeText("");
    r.setErrorDetails("");
    r.errorParam.clear();
    if (r.uiAction == kUIActionWaitForUser) {
      r.uiAction = kUIActionNone;
      wasWaiting = true;
    }
  });
  if (wasWaiting) logUIAction(kUIActionNone);
}

void WorkflowManager::sendWorkflowStatus() { exchange_.sendWorkflowStatus(); }
void WorkflowManager::sendProgress() { exchange_.sendProgress(); }
bool WorkflowManager::receiveWorkflowStatus(const std::string& text) {
  // Once the child has handed the workflow over it ends: a status the parent
  // sent meanwhile must not call it back into a state.
  if (context_.isChild()) return exchange_.receiveWorkflowStatus(text, TERMINATE_ZOV);
  return exchange_.receiveWorkflowStatus(text);
}
bool WorkflowManager::receiveProgress(const std::string& text) {
  return exchange_.receiveProgress(text);
}

// --- Locks -------------------------------------------------------------------

bool WorkflowManager::acquireLocks() {
  // The modes are handed over at each attempt and not in the constructor, so the values valid at
  // this moment count.
  locks_.setModes(context_.isSilentMode(), context_.isVuzMode());
  return locks_.acquireLocks();
}

bool WorkflowManager::releaseLocks(bool keepInstallationLocks) {
  return locks_.releaseLocks(keepInstallationLocks);
}

bool WorkflowManager::acquireRuvInstallationLock() { return locks_.acquireRuvInstallationLock(); }

// --- Members -------------------------------------------------------------------

std::string WorkflowManager::productLaunchPath() const {
  // This and the getters below return copies made under the lock, so a caller never holds a
  // reference that another thread could change.
  std::lock_guard<std::mutex> lock(membersMutex_);
  return productLaunchPath_;
}

void WorkflowManager::setProductLaunchPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(membersMutex_);
  productLaunchPath_ = path;
}

std::string WorkflowManager::lctErrorCode() const {
  std::lock_guard<std::mutex> lock(membersMutex_);
  return lctErrorCode_;
}

void WorkflowManager::setLctErrorCode(const std::string& code) {
  std::lock_guard<std::mutex> lock(membersMutex_);
  lctErrorCode_ = code;
}

RuvApplicationInfo WorkflowManager::applicationInfo() const {
  std::lock_guard<std::mutex> lock(membersMutex_);
  return applicationInfo_;
}

void WorkflowManager::setApplicationInfo(const RuvApplicationInfo& info) {
  std::lock_guard<std::mutex> lock(membersMutex_);
  applicationInfo_ = info;
}

std::string WorkflowManager::applicationXmlPath() const {
  std::lock_guard<std::mutex> lock(membersMutex_);
  return applicationXmlPath_;
}

void WorkflowManager::setApplicationXmlPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(membersMutex_);
  applicationXmlPath_ = path;
}

WorkflowViewCommands WorkflowManager::view() { return WorkflowViewCommands(*this); }

// --- Threads and hooks -----------------------------------------------------------

void WorkflowManager::runThreadBody(void* data) {
  // Takes over the object that startHandlerThread allocated. It is destroyed as this function
  // returns, which also releases whatever the body captured.
  std::unique_ptr<ThreadBody> body(static_cast<ThreadBody*>(data));
  body->body();
}

// If the earlier thread of the slot is still busy, this call blocks until it ends. A body must
// therefore never start a thread in its own slot.
bool WorkflowManager::startHandlerThread(std::unique_ptr<zevozo::ThreadHelper>& slot,
                                         std::function<void()> body) {
  // A thread of this slot started earlier has done its work by now; join it
  // so that no thread is ever left unjoined.
  joinHandlerThread(slot);
  auto helper = std::make_unique<zevozo::ThreadHelper>();
  // A raw pointer, because the thread entry takes a void*. The new thread owns it once
  // createThread succeeds; on failure nobody else would free it.
  auto* data = new ThreadBody{std::move(body)};
  if (!helper->createThread(&WorkflowManager::runThreadBody, data)) {
    delete data;
    return false;
  }
  std::lock_guard<std::mutex> lock(handlerThreadsMutex_);
  // The thread is already running when the slot is filled, so its body may for a moment be told
  // that there is no such thread.
  slot = std::move(helper);
  return true;
}

void WorkflowManager::joinHandlerThread(std::unique_ptr<zevozo::ThreadHelper>& slot) {
  std::unique_ptr<zevozo::ThreadHelper> helper;
  {
    // Emptying the slot under the lock means that two callers cannot join the same thread. From
    // here on hasDownloadThread or hasInstallThread answers false, even while the join still
    // waits.
    std::lock_guard<std::mutex> lock(handlerThreadsMutex_);
    helper = std::move(slot);
  }
  // Joined without the lock: the thread may ask about the slots meanwhile.
  if (helper && helper->hasThread()) helper->joinThread();
}

bool WorkflowManager::startDownloadThread(std::function<void()> body) {
  return startHandlerThread(downloadThread_, std::move(body));
}

bool WorkflowManager::startInstallThread(std::function<void()> body) {
  return startHandlerThread(installThread_, std::move(body));
}

bool WorkflowManager::hasDownloadThread() const {
  std::lock_guard<std::mutex> lock(handlerThreadsMutex_);
  return downloadThread_ && downloadThread_->hasThread();
}

bool WorkflowManager::hasInstallThread() const {
  std::lock_guard<std::mutex> lock(handlerThreadsMutex_);
  return installThread_ && installThread_->hasThread();
}

unsigned long WorkflowManager::installThreadHandle() const {
  std::lock_guard<std::mutex> lock(handlerThreadsMutex_);
  // 0 stands for no install thread.
  if (!installThread_ || !installThread_->hasThread()) return 0;
  return static_cast<unsigned long>(installThread_->getThreadHandle());
}

std::function<void()> WorkflowManager::hook(const std::function<void()>& member) const {
  // Gives out a copy so that the caller can run the hook with the lock released. An unset hook
  // comes back empty, which is why callers test it first.
  std::lock_guard<std::mutex> lock(membersMutex_);
  return member;
}

void WorkflowManager::setDownloadCancelHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(membersMutex_);
  downloadCancelHook_ = std::move(hook);
}

void WorkflowManager::setLaunchAgentLoader(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(membersMutex_);
  launchAgentLoader_ = std::move(hook);
}

void WorkflowManager::setLeaveTaskBarHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(membersMutex_);
  leaveTaskBarHook_ = std::move(hook);
}

void WorkflowManager::setRelaunchForUnmount(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(membersMutex_);
  relaunchForUnmount_ = std::move(hook);
}

void WorkflowManager::relaunchForUnmount() {
  if (auto relaunch = hook(relaunchForUnmount_)) relaunch();
}

void WorkflowManager::setThreadsJoinedHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(membersMutex_);
  threadsJoinedHook_ = std::move(hook);
}

// --- Termination -------------------------------------------------------------------

void WorkflowManager::handleTerminate() {
  // Ends the run from the workflow thread. When it returns early for a log collection the state is
  // unchanged, so it is called again on later turns until the collection is over.
  const bool parent = !context_.isChild();
  // The log collection ends the run itself.
  if (parent && collectingLogs()) return;
  if (!context_.isSilentOrStubMode() && !context_.isVuzMode()) {
    if (auto leave = hook(leaveTaskBarHook_)) leave();
  }
  env_.sleep(kTerminatePause);
  // The launch agent loader has to run before the relaunch, and both before the stop is requested.
  if (relaunchForUnmountRequested()) {
    if (auto load = hook(launchAgentLoader_)) load();
    relaunchForUnmount();
  }
  if (parent && !context_.isSilentOrStubMode()) context_.surveyManager().submitSurveyAnswers();
  context_.requestStop();
  // Only the flag is set, because this is the workflow thread and it cannot join itself. The loop
  // sees the flag after this handler returns, and joining is left to stopWorkflow.
  stop_.store(true);
  zzui::ViewMediatorBase& mediator = context_.viewMediator();
  mediator.hideWindow();
  // False means that the installation locks are given up too. The release comes before quit, so
  // that the locks are dealt with before the application is told to end.
  releaseLocks(false);
  mediator.quit();
}

}  // namespace zzapp
