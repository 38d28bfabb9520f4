#pragma once
// The object through which an application uses the sign-in client library.
// One per process: constructed from the application's configuration, started
// with the application's default data and workflow callbacks
// (InitializeProfileUpdates), initialised with its run-time settings
// (InitializeWorkflows), then asked for asynchronous requests. Each request
// gets an id at once (0 after the shutdown began), runs on a thread of its
// own, stores its result in the registry and announces itself by calling a
// callback with its id; the callback may come before the caller has the id.
//
// Readiness: InitializeWorkflows queues one internal start-up request that
// checks the stored sign-in and ends in exactly one announcement: the default
// data callback (its result is the current sign-in result, signed in or out)
// or the default workflow callback with a library-made workflow whose id names
// a network condition: "MACHINE_OFFLINE", "PROXY_AUTH_REQUIRED_SYSTEM_PREF",
// or "PROXY_AUTH_REQUIRED_SYSTEM_PREF_RESIDUAL" (stored proxy credentials were
// refused). The sign-in request answers through the default callbacks too.
//
// Controller state (process-wide): 0 none yet, 1 constructed, 2 workflows
// initialised (requests start as they are registered), 3 shutting down (no
// request is registered, no callback called). A later controller sets 1 again.
//
// Locks, in this order: the process-wide request mutex (registration, starts,
// InitializeWorkflows, the change to state 3, continuations), the controller
// mutex (current sign-in result), the registry's mutexes, LogCallMutex.
// Callbacks of continuations applied at once run under the request mutex:
// such a callback must not issue or continue a request (refused with 0 or
// nothing; a debug build stops at an assertion). The destructor waits for
// every request run and every SyncAuth thread: it must not be called from a
// callback or task of this controller (a debug build stops at an assertion).
//
// Jump URLs and workflow texts carry the user's sign-in: they are logged only
// with their queries cut off, and token answers are never logged.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "client/controller/APIStatusResult.h"
#include "client/controller/AppRuntimeConfig.h"
#include "client/controller/GetRuvodiProfileResult.h"
#include "client/controller/Request.h"
#include "client/controller/RuvodiApiResults.h"
#include "client/controller/RuvodiAppLibConfig.h"
#include "client/controller/RuvodiControllerMapHander.h"
#include "client/controller/RuvodiLogPosting.h"
#include "client/controller/RuvodiSSOHandler.h"
#include "client/identity/LaunchSignInRouter.h"
#include "client/identity/WorkflowEntity.h"
#include "client/identity/WorkflowResult.h"

namespace zaruz::ruvodicontroller {

// Request api numbers.
enum RequestDataAPI : int32_t {
  kApiSignIn = 0,
  kApiLocalSignout = 1,
  kApiAccessToken = 2,
};

// Sign-in state of the controller.
enum SignInState : int32_t {
  kSignInUnknown = 1,
  kSignedOut = 2,
  kSignedIn = 3,
};

enum class ContinuationAction { kRetry = 0, kContinueWithResult = 1, kFinish = 2 };

class RuvodiController {
 public:
  using Callback = Request::Callback;
  using Task = std::function<void(uint64_t requestId)>;

  // Never fails outward: a configuration the library refuses leaves a usable
  // controller that starts no log posting.
  explicit RuvodiController(const ruvodi::RuvodiAppLibConfig& config);
  // Returns after every request run and every SyncAuth thread has ended.
  ~RuvodiController();
  RuvodiController(const RuvodiController&) = delete;
  RuvodiController& operator=(const RuvodiController&) = delete;

  // The start call: keeps the default callbacks (an empty workflow callback
  // makes the application headless).
  void InitializeProfileUpdates(Callback dataCallback, Callback workflowCallback);
  // State 2, the locale checked, the run-time settings handed to the library,
  // the start-up request queued, then every waiting request started in id
  // order. A second call queues no second start-up request.
  void InitializeWorkflows(const ruvodi::AppRuntimeConfig& runtime, bool startWatcher);
  // "ll_CC" (two ASCII lower-case letters, "_", two upper-case ones) as it
  // is, anything else "en_US" with an ERROR line.
  static std::string GetApplicableLocale(const std::string& locale);

  // R: ProfileApiResult or AccessTokenApiResult. The request's id, 0 in
  // state 3; in state 2 it starts at once, before that it waits.
  template <typename R>
  uint64_t ExecuteRequest(int32_t api, Callback dataCallback, Callback workflowCallback, Task task);
  // A sign-in request answering through the default callbacks.
  uint64_t SignInWithoutSpinner();

  // Headed: the workflow; headless: the data callbacks instead.
  void NotifyWorkflowBeforeData(const std::shared_ptr<Request>& request, const Callback& workflowCallback,
                                const std::string& workflow);
  // Parses the workflow (nothing happens for a text that does not parse),
  // rewrites its entry URL to a jump URL unless the workflow-URL mode is 1,
  // records it and calls the callback.
  void NotifyWorkflow(const std::shared_ptr<Request>& request, const Callback& workflowCallback,
                      std::string workflow);
  void NotifyData(const std::shared_ptr<Request>& request, const Callback& dataCallback);
  // The request's own data callback, then the default one.
  void NotifyProfileData(const std::shared_ptr<Request>& request);
  // Another application signed in (3) or out (2): logged only.
  void HandleSSOEvent(int trigger);

  // Access tokens: the request id (0 in state 3); the result by id.
  uint64_t GetDovAccessToken(Callback dataCallback, Callback workflowCallback, bool forceRefresh);
  AccessTokenApiResult GetDovAccessToken(uint64_t requestId);
  void ProcessDovResult(uint64_t requestId, const AccessTokenApiResult& outcome);

  // Stores the device token a finished sign-in workflow returned.
  ruvodi::APIStatusResult<ruvodi::ProcessAuthResultApiResult> ProcessAuthorizationResultSync(
      const ruvodi::internal::WorkflowResult& result);
  // After a workflow a request showed has ended: retry, continue with the
  // result, or finish (see the .cpp for the rules).
  void ContinueRequestAfterWorkflow(const ruvodi::internal::WorkflowResult& result);
  // Clears the session's principal and queues a request (api 1) that reports
  // the local sign-out through the default data callback.
  void TriggerLocalSignout();

  // Entry URL replaced by a jump URL (else the unauthenticated entry URL when
  // there is one); the initialAuth is removed in every case.
  void UpdateWorkflowWithJumpUrl(ruvodi::internal::WorkflowEntity& workflow);
  std::string CreateJumpUrl(const std::string& targetClientId, const std::string& targetRedirectUri,
                            const std::string& targetScope, const std::string& targetResponseType);
  // The "jump" member of a continue-token answer; "" on failure (logged).
  static std::string ParseJumpUrl(const std::string& text);
  // The "access_token" member of a token answer; "" on failure (not logged).
  static std::string ReadAccessTokenFromJson(const std::string& text);

  std::string GetWorkflow(uint64_t requestId);
  std::string GetCurrentUserGuid();
  bool HasDeviceToken();
  // 503 ("Generic Failure") with an empty id, never success with one.
  std::pair<std::error_code, std::string> GetDeviceId();
  std::error_code SetProxyCredentials(const std::string& userName, const std::string& password, bool persist);
  ruvodi::APIStatusResult<ruvodi::GetProxyCredentialsApiResult> GetProxyCredentials();

  // Observers.
  static int32_t GetControllerState();
  int32_t GetSignInState() const { return signInState_.load(); }
  int32_t GetOpenWorkflowCount() const { return openWorkflowCount_.load(); }
  ProfileApiResult GetCurrentSignInResult();
  // The HTTP status and the identity service's error code of the latest
  // token request, when it failed, and the library's log file, which holds
  // that exchange. False when the latest token request did not fail.
  bool GetLastTokenRequestFailure(int& httpStatus, std::string& errorCode, std::string& logFile);
  RuvodiControllerMapHander& GetRegistry() { return *registry_; }

 private:
  struct Continuation {
    ContinuationAction action;
    std::shared_ptr<Request> request;
    ruvodi::internal::WorkflowResult result;
    std::vector<Callback> dataCallbacks;
  };

  // ExecuteRequest with the request mutex already held by the caller.
  template <typename R>
  uint64_t RegisterRequest(int32_t api, Callback dataCallback, Callback workflowCallback, Task task);
  void ApplyWorkflowContinuation(const Continuation& continuation);
  void RunSyncAuth(Continuation continuation);

  Callback DefaultDataCallback();
  Callback DefaultWorkflowCallback();
  bool Stopped() const;

  // The sign-in request's task and the start-up request's task.
  void SignInTask(uint64_t requestId);
  void ReadinessTask(uint64_t requestId);
  // Routes the stored sign-in (request mode 0 at start-up, 2 for a sign-in)
  // and ends the run in one announcement, storing a result of result type 1.
  void ProcessSignIn(const std::shared_ptr<Request>& request, std::unique_ptr<ruvodi::internal::WorkflowResult> result,
                     int requestMode);
  // Fetches the sign-in workflow (the workflow service's unauthenticated
  // request) and delivers it through NotifyWorkflow. At start-up (request
  // mode 0) the fetch only proves the way to the service: a success ends
  // signed out, a proxy's demand or a network failure in their network
  // condition workflows, anything else signed out; the sign-in request
  // fetches the workflow again when the user asks for it.
  void RequestSignInWorkflow(const std::shared_ptr<Request>& request,
                             std::unique_ptr<ruvodi::internal::WorkflowResult> route, int requestMode);
  void EndSignedIn(const std::shared_ptr<Request>& request, const std::string& profileJson);
  // Signed out with the status, announced through the data callbacks.
  void EndSignedOut(const std::shared_ptr<Request>& request, ruvodi::RuvodiStatusCode status);
  // Signed out with the status, the workflow announced (headless: the data).
  void EndWithWorkflow(const std::shared_ptr<Request>& request, ruvodi::RuvodiStatusCode status,
                       const std::string& workflow);
  // The library-made workflow of a network condition: "MACHINE_OFFLINE", or
  // proxy authentication ("..._RESIDUAL" when stored credentials were sent).
  std::string NetworkConditionWorkflow(bool proxyAuthentication);
  // The current sign-in result becomes {status, record} (record null: kept)
  // and is stored for the request.
  void UpdateSignInResult(uint64_t requestId, ruvodi::RuvodiStatusCode status,
                          std::shared_ptr<ruvodi::GetRuvodiProfileResult> record, int32_t signInState);
  Callback WorkflowCallbackFor(const std::shared_ptr<Request>& request);

  int32_t workflowUrlMode_ = 0;
  std::atomic<int32_t> signInState_{kSignInUnknown};
  int32_t runtimeMode_ = 1;
  bool configFailed_ = false;
  std::mutex stateMutex_;
  std::mutex callbacksMutex_;  // innermost: guards the two defaults only
  Callback defaultDataCallback_;
  Callback defaultWorkflowCallback_;
  std::mutex controllerMutex_;
  ProfileApiResult currentSignInResult_;  // under controllerMutex_
  std::atomic<int32_t> openWorkflowCount_{0};
  std::unique_ptr<RuvodiControllerMapHander> registry_;
  bool readinessQueued_ = false;  // under the request mutex
  // This controller's own shutdown, which SyncAuth threads check: the
  // process-wide state may be set back to 1 by a later controller.
  std::atomic<bool> stopped_{false};
  std::mutex syncAuthMutex_;
  std::condition_variable syncAuthDone_;
  int syncAuthThreads_ = 0;  // under syncAuthMutex_
  // The single-sign-on watcher (from InitializeWorkflows) and the log-upload
  // loop (from InitializeProfileUpdates); both end in the destructor.
  std::mutex backgroundMutex_;
  std::shared_ptr<RuvodiSSOHandler> ssoHandler_;  // under backgroundMutex_
  std::unique_ptr<RuvodiLogPosting> logPosting_;   // under backgroundMutex_
};

}  // namespace zaruz::ruvodicontroller
