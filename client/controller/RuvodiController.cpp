/*
 * Runs the application's calls as numbered requests on their own threads and reports back through
 * callbacks that receive only the request id. A process-wide state steers this: requests
 * registered before InitializeWorkflows wait in the registry, later ones start at once, and during
 * destruction new ones are refused. Registration happens under one request mutex, so it cannot
 * interleave with a change to running or stopped. The destructor first marks the controller
 * stopped, then cancels and waits for everything that could still use it.
 */
#include "client/controller/RuvodiController.h"

#include <cassert>
#include <utility>

#include "client/controller/RuvodiAppLib.h"
#include "client/controller/RuvodiControllerLocks.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/controller/ThreadWrapper.h"
#include "client/identity/TokenRequestFailure.h"
#include "client/platform/HttpRequest.h"
#include "client/platform/LogCall.h"
#include "core/LogRedaction.h"

namespace zaruz::ruvodicontroller {

using ruvodi::internal::RuvodiLog;
using ruvodi::internal::kLogDebug;
using ruvodi::internal::kLogError;
using ruvodi::internal::kLogInfo;
using ruvodi::internal::kLogWarn;
using ruvodi::ThreadWrapper;

namespace {

constexpr char kControllerCoreComponent[] = "RuvodiController";

// One value for the whole process, not one per controller: 0 at first and after a run mode 1
// reset, 1 once constructed, 2 after InitializeWorkflows, 3 from destruction on. RegisterRequest
// starts requests only in state 2 and refuses them in state 3.
std::atomic<int32_t>& controllerStateValue() {
  static std::atomic<int32_t> state{0};
  return state;
}

const char* controllerYesNo(bool value) { return value ? "yes" : "no"; }

// Plain ASCII ranges, so the result does not depend on the C locale of the process.
bool controllerIsLower(char c) { return c >= 'a' && c <= 'z'; }
bool controllerIsUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::mutex& ControllerRequestMutex() {
  static auto* mutex = new std::mutex();  // request threads may outlive exit
  return *mutex;
}

namespace {
// A std::mutex cannot tell which thread holds it, so each thread keeps its own note. Only
// ControllerRequestLock may lock the mutex, or the note would be wrong.
thread_local bool t_controllerHoldsRequestMutex = false;
}  // namespace

ControllerRequestLock::ControllerRequestLock() : lock_(ControllerRequestMutex()) {
  t_controllerHoldsRequestMutex = true;
}

// The flag is cleared while the mutex is still held, since the member lock_ releases it only after
// this body. After an early unlock() both steps have no further effect.
ControllerRequestLock::~ControllerRequestLock() { t_controllerHoldsRequestMutex = false; }

void ControllerRequestLock::unlock() {
  t_controllerHoldsRequestMutex = false;
  lock_.unlock();
}

bool ControllerRequestLock::HeldByThisThread() { return t_controllerHoldsRequestMutex; }

int32_t RuvodiController::GetControllerState() { return controllerStateValue().load(); }

RuvodiController::RuvodiController(const ruvodi::RuvodiAppLibConfig& config) {
  // Until a sign-in replaces it, GetCurrentSignInResult returns this pending status with an empty
  // record rather than a null one.
  currentSignInResult_.status = make_error_code(ruvodi::kProfileResultPending);
  currentSignInResult_.result = std::make_shared<ruvodi::GetRuvodiProfileResult>();

  bool reset = false;
  // The reset comes before SetConfig, so it cannot discard the configuration set below.
  if (config.runMode == 1) {
    reset = ruvodi::RuvodiAppLib::ResetInstance();
    controllerStateValue().exchange(0);
  }
  const auto configured = ruvodi::RuvodiAppLib::GetInstance()->SetConfig(config);
  configFailed_ = configured.status != make_error_code(ruvodi::kSuccess);
  // A missing record or an operating mode of 0 becomes 1; a mode of 2, for example, is kept.
  runtimeMode_ = configured.result && configured.result->operatingMode != 0 ? configured.result->operatingMode : 1;
  registry_ = std::make_unique<RuvodiControllerMapHander>();
  // From here requests are accepted but only stored; they start when InitializeWorkflows moves the
  // state to 2.
  controllerStateValue().exchange(1);
  workflowUrlMode_ = config.controllerMode;
  ruvodi::RuvodiLibFactory::StartIngest(runtimeMode_);
  RuvodiLog(kControllerCoreComponent, kLogInfo, "", "%s: run mode %d, library reset %s", "RuvodiController", config.runMode,
            reset ? "success" : "failure");
}

RuvodiController::~RuvodiController() {
  // Waiting for our own runs from one of them would never end.
  assert(ThreadWrapper::CurrentRequestRun() == 0 && !ControllerRequestLock::HeldByThisThread() &&
         "the controller is destroyed from one of its own callbacks or tasks");
  {
    // Taking the request mutex lets a registration in progress finish first; the next one sees
    // state 3 and returns 0. Both locks are released before the waits below, as a thread being
    // waited for may need them.
    ControllerRequestLock requestLock;
    std::lock_guard<std::mutex> stateLock(stateMutex_);
    controllerStateValue().exchange(3);
    stopped_.store(true);
  }
  {
    // SyncAuth threads find this controller stopped and end; none is left
    // running on a destroyed controller.
    std::unique_lock<std::mutex> lock(syncAuthMutex_);
    syncAuthDone_.wait(lock, [this] { return syncAuthThreads_ == 0; });
  }
  // Comes before WaitForAllRequests, which would otherwise have to sit out the transfers that
  // running requests are waiting on.
  ruvodi::internal::HttpRequest::CancelAllRequests();
  RuvodiLog(kControllerCoreComponent, kLogInfo, "", "-------- Terminating session logs --------");
  ruvodi::RuvodiLibFactory::ShutdownIngest();
  ruvodi::RuvodiLibFactory::EnterShutdownState();
  std::shared_ptr<RuvodiSSOHandler> ssoHandler;
  std::unique_ptr<RuvodiLogPosting> logPosting;
  {
    // The two objects are moved out under the mutex but stopped after it is released. Stop waits
    // for a callback in progress, and one that needed this mutex could never end.
    std::lock_guard<std::mutex> background(backgroundMutex_);
    ssoHandler = std::move(ssoHandler_);
    logPosting = std::move(logPosting_);
  }
  // Stop returns after the watcher thread and a callback in progress have
  // ended, so HandleSSOEvent never runs on a destroyed controller.
  if (ssoHandler) ssoHandler->Stop();
  // The tasks hold a plain pointer to this controller, so they must have ended before its members
  // are destroyed.
  registry_->WaitForAllRequests();
  if (logPosting) logPosting->Stop();
}

void RuvodiController::InitializeProfileUpdates(Callback dataCallback, Callback workflowCallback) {
  RuvodiLog(kControllerCoreComponent, kLogInfo, "", "%s: invoked and running in %s mode", "InitializeProfileUpdates",
            workflowCallback ? "headed" : "headless");
  std::lock_guard<std::mutex> lock(callbacksMutex_);
  defaultDataCallback_ = std::move(dataCallback);
  defaultWorkflowCallback_ = std::move(workflowCallback);
  // With a failed configuration the callbacks are still kept, but log posting does not start.
  if (configFailed_) return;
  std::lock_guard<std::mutex> background(backgroundMutex_);
  // The destructor sets stopped_ before it takes this mutex to collect the object. So either the
  // flag is seen here and nothing starts, or the new object is found there and stopped. A repeated
  // call keeps the running one.
  if (!logPosting_ && !stopped_.load()) {
    logPosting_ = std::make_unique<RuvodiLogPosting>([this] { return Stopped(); });
    logPosting_->Start();
  }
}

void RuvodiController::InitializeWorkflows(const ruvodi::AppRuntimeConfig& runtime, bool startWatcher) {
  RuvodiLog(kControllerCoreComponent, kLogInfo, "", "%s: invoked", "InitializeWorkflows");
  // Held to the end, so no other thread can register a request between the switch to state 2 and
  // the start of the waiting ones.
  ControllerRequestLock requestLock;
  controllerStateValue().exchange(2);
  ruvodi::AppRuntimeConfig applied = runtime;
  applied.appLocale = GetApplicableLocale(runtime.appLocale);
  ruvodi::RuvodiAppLib::GetInstance()->SetAppRuntimeConfig(applied);
  {
    std::lock_guard<std::mutex> background(backgroundMutex_);
    // The same agreement with the destructor as for log posting: a handler made here is either
    // collected there or not made at all.
    if (!stopped_.load()) {
      ssoHandler_ = RuvodiSSOHandler::CreateInstance([this](AuthCheckTrigger trigger) { HandleSSOEvent(trigger); });
      if (startWatcher) ssoHandler_->StartWatching();
    }
  }
  if (!readinessQueued_) {
    readinessQueued_ = true;
    // Queued once per controller, however often this method is called. It uses RegisterRequest
    // because ExecuteRequest refuses a thread that already holds the request mutex. The state is 2
    // by now, so it goes to the registry for execution ahead of the waiting requests.
    RegisterRequest<ProfileApiResult>(kApiSignIn, nullptr, nullptr,
                                      [this](uint64_t requestId) { ReadinessTask(requestId); });
  }
  registry_->ExecutePendingRequests();
}

std::string RuvodiController::GetApplicableLocale(const std::string& locale) {
  // The length is tested first, which keeps the index accesses in range. "de_DE" passes; "de-DE",
  // "de_de" and "deu_DE" fall back to en_US.
  if (locale.size() == 5 && locale[2] == '_' && controllerIsLower(locale[0]) && controllerIsLower(locale[1]) &&
      controllerIsUpper(locale[3]) && controllerIsUpper(locale[4])) {
    return locale;
  }
  RuvodiLog(kControllerCoreComponent, kLogError, "", "%s: Locale invalid %s, switching back to fallback locale",
            "GetApplicableLocale", locale.c_str());
  return "en_US";
}

template <typename R>
uint64_t RuvodiController::ExecuteRequest(int32_t api, Callback dataCallback, Callback workflowCallback, Task task) {
  if (ControllerRequestLock::HeldByThisThread()) {
    // A callback of a continuation applied at once, still under the request
    // mutex: waiting for it here would never end.
    assert(!"a request is issued under the request mutex");
    // Where assertions are compiled out, the caller gets 0 and no request exists.
    return 0;
  }
  ControllerRequestLock requestLock;
  return RegisterRequest<R>(api, std::move(dataCallback), std::move(workflowCallback), std::move(task));
}

// The caller must hold the request mutex, as ExecuteRequest and InitializeWorkflows do; the state
// read at the start and again at the end relies on it.
template <typename R>
uint64_t RuvodiController::RegisterRequest(int32_t api, Callback dataCallback, Callback workflowCallback,
                                           Task task) {
  if (controllerStateValue().load() == 3) return 0;
  const uint64_t id = registry_->NextRequestId();
  RuvodiLog(kControllerCoreComponent, kLogInfo, "", "%s: request id: %lu api: %d data?: %s workflow?: %s", "ExecuteRequest",
            static_cast<unsigned long>(id), api, controllerYesNo(static_cast<bool>(dataCallback)),
            controllerYesNo(static_cast<bool>(workflowCallback)));
  // The launcher keeps its own copy of the id and the task, because it may run long after this
  // call has returned.
  Request::Launcher launcher = [id, task = std::move(task)] {
    return ThreadWrapper::RunRequestAsync(id, [id, task] { task(id); });
  };
  auto request =
      registry_->AddRequest<R>(id, std::move(dataCallback), std::move(workflowCallback), api, std::move(launcher));
  // In state 1 the request stays in the registry until ExecutePendingRequests; in state 2 it is
  // launched before the id is returned, so a callback may arrive before the caller has stored that
  // id.
  if (controllerStateValue().load() == 2) registry_->ExecuteRequest(request);
  return id;
}

// The template bodies are in this source file, so other files can link only against the result
// types named here. A new result type needs its own line.
template uint64_t RuvodiController::ExecuteRequest<ProfileApiResult>(int32_t, Callback, Callback, Task);
template uint64_t RuvodiController::ExecuteRequest<AccessTokenApiResult>(int32_t, Callback, Callback, Task);

uint64_t RuvodiController::SignInWithoutSpinner() {
  RuvodiLog(kControllerCoreComponent, kLogInfo, "", "%s: invoked", "SignInWithoutSpinner");
  // Without callbacks of its own, this request can reach the application only through the default
  // ones.
  return ExecuteRequest<ProfileApiResult>(kApiSignIn, nullptr, nullptr,
                                          [this](uint64_t requestId) { SignInTask(requestId); });
}

void RuvodiController::NotifyWorkflowBeforeData(const std::shared_ptr<Request>& request,
                                                const Callback& workflowCallback, const std::string& workflow) {
  if (workflowCallback) {
    NotifyWorkflow(request, workflowCallback, workflow);
    RuvodiLog(kControllerCoreComponent, kLogInfo, "", "%s: Notifying a workflow since its a headed app", "NotifyWorkflowBeforeData");
  } else if (request && request->GetResultType() == kResultTypeProfile) {
    // Without a workflow callback the workflow text is dropped. A profile request then informs its
    // own and the default data callback; other requests inform only their own.
    NotifyProfileData(request);
    RuvodiLog(kControllerCoreComponent, kLogInfo, "",
              "%s: Ignore notifying a workflow since its a headless app, instead NotifyProfileData",
              "NotifyWorkflowBeforeData");
  } else {
    if (request) NotifyData(request, request->GetDataCallback());
    RuvodiLog(kControllerCoreComponent, kLogInfo, "", "%s: Ignore notifying a workflow since its a headless app, instead NotifyData",
              "NotifyWorkflowBeforeData");
  }
}

void RuvodiController::NotifyWorkflow(const std::shared_ptr<Request>& request, const Callback& workflowCallback,
                                      std::string workflow) {
  if (controllerStateValue().load() == 3) return;
  if (!request || !workflowCallback) {
    RuvodiLog(kControllerCoreComponent, kLogError, "", "%s: Did not notify WF either bad request or app is headless",
              "NotifyWorkflow");
    return;
  }
  RuvodiLog(kControllerCoreComponent, kLogInfo, "", "%s: request id: %lu api: %d spinner?: %s", "NotifyWorkflow",
            static_cast<unsigned long>(request->GetId()), request->GetApi(), controllerYesNo(request->spinner.load()));
  bool ok = false;
  auto entity = ruvodi::internal::WorkflowEntity::Deserialize(workflow, ok);
  if (!ok || !entity) {
    // The text may carry a session-bearing entry URL: its queries are cut off.
    RuvodiLog(kControllerCoreComponent, kLogError, "", "%s: Workflow could not be deserialised : %s", "NotifyWorkflow",
              zevozo::redactUrlForLog(workflow).c_str());
    RuvodiLog(kControllerCoreComponent, kLogDebug, "", "%s:  Workflow could not be deserialised : Discard wf", "NotifyWorkflow");
    return;
  }
  // The rewriting precedes the registration below, so the registry records the changed text. If
  // serializing fails, the original text is used.
  if (workflowUrlMode_ != 1 && entity->HasInitialAuth()) {
    UpdateWorkflowWithJumpUrl(*entity);
    std::string rewritten;
    if (ruvodi::internal::WorkflowEntity::Serialize(*entity, rewritten)) workflow = std::move(rewritten);
  }
  // The callback gets nothing but the request id, so the workflow must be in the registry before
  // it is called.
  registry_->SetWorkflowRequest(entity->GetInstanceId(), request->GetId());
  // The registry records the text and counts the notification.
  registry_->AddWorkflow(request->GetId(), workflow);
  // The spinner flag has to be read before the next line clears it. A request that shows a spinner
  // and then a real workflow adds nothing the first time and one the second; system browser
  // workflows are not counted.
  if (!request->spinner.load() && entity->GetType() != "SYSTEM_BROWSER_WORKFLOW") openWorkflowCount_.fetch_add(1);
  request->spinner.store(false);
  workflowCallback(request->GetId());
}

void RuvodiController::NotifyData(const std::shared_ptr<Request>& request, const Callback& dataCallback) {
  if (controllerStateValue().load() == 3) return;
  if (!request || !request->dataNotificationEnabled.load() || !dataCallback) return;
  RuvodiLog(kControllerCoreComponent, kLogInfo, "", "%s: request id: %lu api: %d", "NotifyData",
            static_cast<unsigned long>(request->GetId()), request->GetApi());
  // Counted before the call, so a callback that reads the counter finds its own notification
  // included.
  request->dataNotificationCount.fetch_add(1);
  dataCallback(request->GetId());
}

void RuvodiController::NotifyProfileData(const std::shared_ptr<Request>& request) {
  if (!request) return;
  // The request's own callback goes first, then the default one. Each passes the checks in
  // NotifyData separately, so the counter can rise by two.
  NotifyData(request, request->GetDataCallback());
  NotifyData(request, DefaultDataCallback());
}

void RuvodiController::HandleSSOEvent(int trigger) {
  RuvodiLog("InternalAdhocRequest", kLogDebug, "", "%s: cause: %d", "HandleSSOEvent", trigger);
}

RuvodiController::Callback RuvodiController::DefaultDataCallback() {
  std::lock_guard<std::mutex> lock(callbacksMutex_);
  // Returns a copy, so the callback runs without the mutex. Called under it, a callback that used
  // InitializeProfileUpdates would block itself.
  return defaultDataCallback_;
}

RuvodiController::Callback RuvodiController::DefaultWorkflowCallback() {
  std::lock_guard<std::mutex> lock(callbacksMutex_);
  return defaultWorkflowCallback_;
}

// Both are needed: a newer controller sets the shared state back to 1, while stopped_ keeps
// marking this one as ended.
bool RuvodiController::Stopped() const { return stopped_.load() || controllerStateValue().load() == 3; }

ProfileApiResult RuvodiController::GetCurrentSignInResult() {
  std::lock_guard<std::mutex> lock(controllerMutex_);
  // The copy shares its record with the controller, since only the status and the pointer are
  // copied.
  return currentSignInResult_;
}

bool RuvodiController::GetLastTokenRequestFailure(int& httpStatus, std::string& errorCode, std::string& logFile) {
  // On false, logFile keeps whatever the caller had in it.
  if (!ruvodi::internal::TokenRequestFailure::Latest(httpStatus, errorCode)) return false;
  auto factory = ruvodi::RuvodiLibFactory::GetInstance();
  logFile = factory ? factory->GetLogFilePath() : std::string();
  return true;
}

}  // namespace zaruz::ruvodicontroller

