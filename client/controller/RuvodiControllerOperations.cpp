// The controller's token and web-workflow operations: access-token requests,
// the hand-over and continuation of finished workflows, the local sign-out,
// jump URLs and the synchronous queries.

#include <json/json.h>

#include <cassert>
#include <exception>
#include <memory>
#include <utility>

#include "client/controller/MockedWorkflowResults.h"
#include "client/controller/RuvodiAppLib.h"
#include "client/controller/RuvodiController.h"
#include "client/controller/RuvodiControllerLocks.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/controller/ThreadWrapper.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/LogCall.h"
#include "client/platform/RuvodiStringUtils.h"
#include "core/LogRedaction.h"

// The library's ingest analytics.
#include "client/controller/RuvodiIngestFactories.h"
#include "core/JsonDocument.h"

namespace zaruz::ruvodicontroller {

using ruvodi::internal::RuvodiLog;
using ruvodi::internal::kLogDebug;
using ruvodi::internal::kLogError;
using ruvodi::internal::kLogInfo;
using ruvodi::internal::kLogWarn;
using ruvodi::ThreadWrapper;
using ruvodi::internal::WorkflowResult;

namespace {

constexpr char kControllerOpsComponent[] = "RuvodiController";

const char* operationsYesNo(bool value) { return value ? "yes" : "no"; }

// Equality of error codes covers the category as well as the number, so a zero from another
// category is not success.
bool operationsSuccess(const std::error_code& status) { return status == make_error_code(ruvodi::kSuccess); }

}  // namespace

uint64_t RuvodiController::GetDovAccessToken(Callback dataCallback, Callback workflowCallback, bool forceRefresh) {
  std::string clientId, scope;
  // The configuration is read for the log line only. Without one both texts stay empty and the
  // request is still issued.
  if (auto config = ruvodi::RuvodiLibFactory::GetLibConfig()) {
    clientId = config->GetClientId();
    scope = config->GetClientScope();
  }
  RuvodiLog(kControllerOpsComponent, kLogInfo, "",
            "%s: invoked clientId: %s clientScope: %s data?: %s workflow?: %s forceRefresh:%s", "GetDovAccessToken",
            clientId.c_str(), scope.c_str(), operationsYesNo(static_cast<bool>(dataCallback)),
            operationsYesNo(static_cast<bool>(workflowCallback)), operationsYesNo(forceRefresh));
  // The lambda runs on the request's own thread, fetches the token there and passes the answer to
  // ProcessDovResult, which stores and announces it. Capturing this is sound because the
  // destructor waits for every request run.
  return ExecuteRequest<AccessTokenApiResult>(
      kApiAccessToken, std::move(dataCallback), std::move(workflowCallback), [this, forceRefresh](uint64_t id) {
        ProcessDovResult(id, ruvodi::RuvodiAppLib::GetInstance()->DovAccessToken(forceRefresh, true));
      });
}

AccessTokenApiResult RuvodiController::GetDovAccessToken(uint64_t requestId) {
  RuvodiLog(kControllerOpsComponent, kLogInfo, "", "%s: request %lu recieved", "GetDovAccessToken",
            static_cast<unsigned long>(requestId));
  // Never null: an unknown id or a request without an answer yields an object that carries only a
  // status. The id of a request with another result type throws, and the exception reaches the
  // caller.
  const std::shared_ptr<AccessTokenApiResult> result = registry_->GetResult<AccessTokenApiResult>(requestId);
  RuvodiLog(kControllerOpsComponent, kLogInfo, "", "%s: request %lu returned status %d", "GetDovAccessToken",
            static_cast<unsigned long>(requestId), result->status.value());
  return *result;
}

void RuvodiController::ProcessDovResult(uint64_t requestId, const AccessTokenApiResult& outcome) {
  if (Stopped()) return;
  // Stored before any callback is called, so that a callback asking for the result by its id finds
  // it.
  auto request = registry_->AddResult<AccessTokenApiResult>(requestId, std::make_shared<AccessTokenApiResult>(outcome));
  const std::string workflow = outcome.result ? outcome.result->workflow : std::string();
  request->dataNotificationEnabled.store(true);
  // The request's own workflow callback wins over the default one. The data callback has no such
  // fallback here: only the request's own is used.
  const Callback workflowCallback = request->GetWorkflowCallback() ? request->GetWorkflowCallback()
                                                                   : DefaultWorkflowCallback();
  RuvodiLog(kControllerOpsComponent, kLogInfo, "", "%s: request id: %lu api: %d status: %d workflow?: %s spinner?: %s",
            "ProcessDovResult", static_cast<unsigned long>(requestId), request->GetApi(), outcome.status.value(),
            operationsYesNo(!workflow.empty()), operationsYesNo(static_cast<bool>(request->spinnerCallback)));
  // A success announces the data first and then a workflow, if the answer brought one. A failure
  // with a workflow announces the workflow, or the data when the application is headless. A
  // failure without a workflow announces the data, so the caller still learns the status.
  if (operationsSuccess(outcome.status)) {
    NotifyData(request, request->GetDataCallback());
    if (!workflow.empty()) NotifyWorkflow(request, workflowCallback, workflow);
  } else if (!workflow.empty()) {
    NotifyWorkflowBeforeData(request, workflowCallback, workflow);
  } else {
    NotifyData(request, request->GetDataCallback());
  }
}

ruvodi::APIStatusResult<ruvodi::ProcessAuthResultApiResult> RuvodiController::ProcessAuthorizationResultSync(
    const WorkflowResult& result) {
  auto answer = ruvodi::RuvodiAppLib::GetInstance()->ProcessAuthorizationResult(result);
  // The failure is logged and handed back; RunSyncAuth goes on with the continuation either way.
  if (!operationsSuccess(answer.status)) {
    RuvodiLog(kControllerOpsComponent, kLogError, "", "%s: Failed Process Authorization(sync): %d", "ProcessAuthorizationResultSync",
              answer.status.value());
  }
  return answer;
}

void RuvodiController::ContinueRequestAfterWorkflow(const WorkflowResult& result) {
  // Tested before the lock is constructed, since the request mutex is not recursive and taking it
  // again on this thread would wait for ever.
  if (ControllerRequestLock::HeldByThisThread()) {
    // A callback of a continuation applied at once: the request mutex is ours.
    assert(!"a request is continued under the request mutex");
    return;
  }
  ControllerRequestLock requestLock;
  if (Stopped()) return;
  // Lowers the count by one but never below zero, even when more results arrive than workflows are
  // open. A failed exchange reloads open, and the loop tests it again. This comes before the
  // lookup, so a result whose instanceId is not mapped lowers the count too.
  int32_t open = openWorkflowCount_.load();
  while (open > 0 && !openWorkflowCount_.compare_exchange_weak(open, open - 1)) {
  }
  // The instanceId leads back to the request that last announced the workflow. An unmapped one
  // gives 0, and nothing is continued.
  const uint64_t id = registry_->GetWorkflowRequestId(result.GetInstanceId());
  const std::shared_ptr<Request> request = id != 0 ? registry_->GetRequest(id) : nullptr;
  if (!request) return;
  RuvodiLog(kControllerOpsComponent, kLogInfo, "", "%s: invoked on request id: %lu api: %d", "ContinueRequestAfterWorkflow",
            static_cast<unsigned long>(id), request->GetApi());
  if (result.IsDeviceTokenCheckRequired()) {
    RuvodiLog(kControllerOpsComponent, kLogInfo, "", "%s: checking if device token is invalidated", "ContinueRequestAfterWorkflow");
  }
  const std::string& response = result.GetResponse();
  // The response is searched as plain text. "x=1&retry_request=false" gives kFinish, a response
  // with neither marker keeps kContinueWithResult, and "true" wins if both appear because it is
  // tested first.
  ContinuationAction action = ContinuationAction::kContinueWithResult;
  if (response.find("retry_request=true") != std::string::npos) {
    action = ContinuationAction::kRetry;
  } else if (response.find("retry_request=false") != std::string::npos) {
    action = ContinuationAction::kFinish;
  }
  Continuation continuation{action, request, result, {request->GetDataCallback()}};
  // These two kinds of request also answer through the default data callback, placed after the
  // request's own. If such a request is to continue and the response contains "signout" anywhere,
  // the fixed sign-out result takes the place of the one received. The test for an auth response
  // below then looks at that replacement.
  if (request->GetApi() == kApiSignIn || request->GetApi() == kApiLocalSignout) {
    continuation.dataCallbacks.push_back(DefaultDataCallback());
    if (action == ContinuationAction::kContinueWithResult && response.find("signout") != std::string::npos) {
      continuation.result = *MockedWorkflowResults::kSignoutUserWithoutConfirmation;
    }
  }
  if (!continuation.result.GetAuthResponse().empty() && ruvodi::RuvodiLibFactory::GetInstance()->IsSyncAuthEnabled()) {
    {
      std::lock_guard<std::mutex> lock(syncAuthMutex_);
      // Counted before the thread is started, so a destructor waiting for zero cannot overlook it.
      ++syncAuthThreads_;
    }
    ThreadWrapper::RunDetached([this, continuation = std::move(continuation)] { RunSyncAuth(continuation); }, "");
    return;
  }
  // Applied on the caller's thread with the request mutex still held, as ExecuteRequest of the
  // registry demands.
  ApplyWorkflowContinuation(continuation);
}

void RuvodiController::RunSyncAuth(Continuation continuation) {
  {
    // Begins once the ContinueRequestAfterWorkflow that started it returned.
    ControllerRequestLock requestLock;
    // The shutdown may have begun while this thread waited for the mutex. The work is then
    // skipped, but the count below still goes down, or the destructor would wait for ever.
    if (!Stopped()) {
      // Works on a copy whose response is replaced by the auth response. The continuation keeps
      // the original response for the request's next run.
      WorkflowResult authorization = continuation.result;
      authorization.SetResponse(authorization.GetAuthResponse());
      const auto answer = ProcessAuthorizationResultSync(authorization);
      RuvodiLog(kControllerOpsComponent, kLogInfo, "", "%s: Saving Auth synchronously %d", "ContinueRequestAfterWorkflow",
                answer.status.value());
      // Applied whatever the status was, and only after the library was given the authorization,
      // so a run started here comes after that call.
      ApplyWorkflowContinuation(continuation);
    }
  }
  // Last: the destructor may go on as soon as the count is zero.
  std::lock_guard<std::mutex> lock(syncAuthMutex_);
  --syncAuthThreads_;
  // Notified with the mutex held: the waiting destructor cannot proceed until it gets the mutex,
  // so the condition variable still exists during this call.
  syncAuthDone_.notify_all();
}

void RuvodiController::ApplyWorkflowContinuation(const Continuation& continuation) {
  switch (continuation.action) {
    case ContinuationAction::kRetry:
      // Offsets the increment in ExecuteRequest, so a retry is not counted as another run: 1 goes
      // to 0 and back to 1.
      continuation.request->runCount.fetch_sub(1);
      registry_->ExecuteRequest(continuation.request);
      break;
    case ContinuationAction::kContinueWithResult:
      // Set before the run starts so that the run can find it. Unlike a retry, this run is
      // counted, so 1 becomes 2.
      continuation.request->SetStoredWorkflowResult(std::make_unique<WorkflowResult>(continuation.result));
      registry_->ExecuteRequest(continuation.request);
      break;
    case ContinuationAction::kFinish:
      // Nothing runs again; the callbacks are called on this thread, the request's own first, and
      // a result fetched by id is the one stored earlier.
      for (const Callback& callback : continuation.dataCallbacks) NotifyData(continuation.request, callback);
      break;
  }
}

void RuvodiController::TriggerLocalSignout() {
  RuvodiLog("InternalAdhocRequest", kLogInfo, "", "%s: invoked", "TriggerLocalSignout");
  // Cleared at once on the caller's thread, while the request below may wait until the workflows
  // are initialised.
  ruvodi::RuvodiAppLib::GetInstance()->GetInMemoryStorage().SetPrincipal("");
  ExecuteRequest<ProfileApiResult>(kApiLocalSignout, nullptr, nullptr, [this](uint64_t id) {
    auto request = registry_->GetRequest(id);
    std::lock_guard<std::mutex> lock(controllerMutex_);
    ruvodi::internal::InMemoryStorage& session = ruvodi::RuvodiAppLib::GetInstance()->GetInMemoryStorage();
    // The override turns the reported status from signed out into denied. It is read before Flush
    // touches the session.
    const ruvodi::RuvodiStatusCode status =
        session.GetLocalSignoutOverride() ? ruvodi::kProfileDenied : ruvodi::kProfileSignout;
    session.Flush();
    // Pairs the new status with the record of the current sign-in, which is null if there was
    // none. Stored before the announcement so that the callback can fetch it.
    registry_->AddResult<ProfileApiResult>(
        id, std::make_shared<ProfileApiResult>(ProfileApiResult{make_error_code(status), currentSignInResult_.result}));
    ruvodi::RuvodiLibFactory::PlatformHook();
    NotifyProfileData(request);
  });
}

void RuvodiController::UpdateWorkflowWithJumpUrl(ruvodi::internal::WorkflowEntity& workflow) {
  const std::string entryUrl = workflow.GetEntryUrl();
  std::string clientId, scope;
  // Without an initialAuth both texts stay empty and the jump URL is still tried. They are copied
  // because the initialAuth is removed at the end.
  if (const auto* auth = workflow.GetInitialAuth()) {
    clientId = auth->GetClientId();
    scope = auth->GetScope();
  }
  std::string encoded;
  // CreateJumpUrl passes the redirect URI on unchanged, so the entry URL has to be encoded here.
  ruvodi::internal::FormUrlEncode(entryUrl.c_str(), encoded);
  const std::string jumpUrl = CreateJumpUrl(clientId, encoded, scope, "token");
  if (!jumpUrl.empty()) {
    workflow.SetEntryUrl(jumpUrl);
  } else {
    RuvodiLog(kControllerOpsComponent, kLogError, "", "%s: Error creating jump url for entry URL: %s, client Id: %s, scope: %s",
              "UpdateWorkflowWithJumpUrl", zevozo::redactUrlForLog(entryUrl).c_str(), clientId.c_str(),
              scope.c_str());
    // Second choice when no jump URL could be made. If this is empty too, the workflow keeps its
    // original entry URL.
    const std::string unauthenticated = workflow.GetUnauthenticatedEntryUrl();
    if (!unauthenticated.empty()) {
      RuvodiLog(kControllerOpsComponent, kLogInfo, "", "%s: Using unauth entry url: %s", "UpdateWorkflowWithJumpUrl",
                zevozo::redactUrlForLog(unauthenticated).c_str());
      workflow.SetEntryUrl(unauthenticated);
    }
  }
  workflow.SetInitialAuth(nullptr);
}

std::string RuvodiController::CreateJumpUrl(const std::string& targetClientId, const std::string& targetRedirectUri,
                                            const std::string& targetScope, const std::string& targetResponseType) {
  auto library = ruvodi::RuvodiAppLib::GetInstance();
  // One attempt with one token. Every failure comes back as "", so the caller needs a single test
  // to decide whether to try again.
  auto jumpFor = [&](const std::string& token) {
    auto answer =
        library->DovContinueToken(token, targetClientId, targetRedirectUri, targetScope, targetResponseType, false);
    if (!operationsSuccess(answer.status) || !answer.result || answer.result->answer.empty()) return std::string();
    return ParseJumpUrl(answer.result->answer);
  };
  std::string jumpUrl;
  const auto cached = library->DovCachedAccessToken();
  // The cached token goes first because it saves a token request. If there is none, or it yields
  // no jump URL, a refresh is forced and tried once, so there are at most two attempts.
  if (operationsSuccess(cached.status) && !cached.answer.empty()) jumpUrl = jumpFor(cached.answer);
  if (jumpUrl.empty()) {
    const auto fresh = library->DovAccessToken(true, false);
    if (operationsSuccess(fresh.status) && fresh.result && !fresh.result->answer.empty()) {
      // The cached answer is the token itself, but a fresh answer is JSON from which the token
      // must be read first.
      const std::string token = ReadAccessTokenFromJson(fresh.result->answer);
      if (!token.empty()) jumpUrl = jumpFor(token);
    }
  }
  return jumpUrl;
}

namespace {

// The text member of a JSON answer: "" when the member is absent; false with
// the reader's error text when the answer is not JSON. Throws for a member
// that is not a text.
bool operationsReadMember(const std::string& text, const char* member, std::string& value, std::string& errors) {
  Json::Value root;
  value.clear();
  if (!zevozo::ParseJsonDocument(text, root, &errors)) return false;
  // jsoncpp's asString converts numbers, booleans and null, and throws for an array or an object.
  // A document whose root is not an object counts as one without the member.
  if (root.isObject() && root.isMember(member)) value = root[member].asString();
  return true;
}

}  // namespace

std::string RuvodiController::ParseJumpUrl(const std::string& text) {
  if (text.empty()) return {};
  try {
    std::string jump, errors;
    // On a parse error jump is still empty, so the return below serves both cases. Valid JSON
    // without the member gives "" with no log line.
    if (!operationsReadMember(text, "jump", jump, errors)) {
      RuvodiLog(kControllerOpsComponent, kLogError, "", "%s: Parsing jump url was unsuccessful : %s", "ParseJumpUrl",
                errors.c_str());
    }
    return jump;
  } catch (const std::exception& e) {
    RuvodiLog(kControllerOpsComponent, kLogError, "", "%s: Exception occured in parsing jump url : %s",
              "ParseJumpUrl", e.what());
    return {};
  }
}

std::string RuvodiController::ReadAccessTokenFromJson(const std::string& text) {
  if (text.empty()) return {};
  try {
    std::string token, errors;
    // The return value is not needed, because token stays empty on failure. The error text is
    // dropped to keep anything about a token answer out of the log.
    operationsReadMember(text, "access_token", token, errors);
    return token;
  } catch (const std::exception&) {
    return {};
  }
}

std::string RuvodiController::GetWorkflow(uint64_t requestId) {
  RuvodiLog(kControllerOpsComponent, kLogInfo, "", "%s: request %lu recieved", "GetWorkflow", static_cast<unsigned long>(requestId));
  std::string workflow;
  try {
    // Fetched before the result, so that the text survives if GetResult throws for an access-token
    // request; only the event and the second log line are then left out. Both calls raise the
    // request's fetch counters when they find something. An unknown id gives "" and status 7.
    workflow = registry_->GetLatestWorkflow(requestId);
    // Throws for a request of another result type: the text goes back as is.
    const auto result = registry_->GetResult<ProfileApiResult>(requestId);
    ruvodi::internal::AddWorkflowIngestEvent(12, workflow, result->status.value());
    // The entry URL may be a jump URL that carries the user's sign-in.
    RuvodiLog(kControllerOpsComponent, kLogInfo, "", "%s: request %lu returned workflow %-.80s...", "GetWorkflow",
              static_cast<unsigned long>(requestId), zevozo::redactUrlForLog(workflow).c_str());
  } catch (const std::exception&) {
  }
  return workflow;
}

std::string RuvodiController::GetCurrentUserGuid() {
  RuvodiLog(kControllerOpsComponent, kLogInfo, "", "%s: invoked", "GetCurrentUserGuid");
  std::lock_guard<std::mutex> lock(controllerMutex_);
  // Copied under the mutex because a sign-in run may replace the record. UpdateSignInResult keeps
  // the old record when it is given none, so a user id here does not prove that the user is signed
  // in; GetSignInState tells that.
  return currentSignInResult_.result ? currentSignInResult_.result->GetProfile().userId : std::string();
}

bool RuvodiController::HasDeviceToken() {
  // Any status other than success counts as no token, including a failure to read it.
  const bool has = operationsSuccess(ruvodi::RuvodiAppLib::GetInstance()->GetPrincipal().status);
  RuvodiLog(kControllerOpsComponent, kLogInfo, "", "%s: deviceToken is %s", "HasDeviceToken", has ? "True" : "False");
  return has;
}

std::pair<std::error_code, std::string> RuvodiController::GetDeviceId() {
  std::string id = ruvodi::RuvodiLibFactory::GetInstance()->GetIdentifierForDOVInteraction(false);
  // The call returns no status of its own, so an empty identifier is what counts as the failure.
  if (id.empty()) return {make_error_code(ruvodi::kGenericFailure), std::string()};
  return {make_error_code(ruvodi::kSuccess), std::move(id)};
}

std::error_code RuvodiController::SetProxyCredentials(const std::string& userName, const std::string& password,
                                                      bool persist) {
  // Logs the call without its arguments; the user name and password must stay out of the log.
  RuvodiLog(kControllerOpsComponent, kLogInfo, "", "%s: invoked", "SetProxyCredentials");
  return ruvodi::RuvodiAppLib::GetInstance()->SetProxyCredentials(userName, password, persist);
}

ruvodi::APIStatusResult<ruvodi::GetProxyCredentialsApiResult> RuvodiController::GetProxyCredentials() {
  // The answer can hold the stored credentials, so only the call itself is logged.
  RuvodiLog(kControllerOpsComponent, kLogInfo, "", "%s: invoked", "GetProxyCredentials");
  return ruvodi::RuvodiAppLib::GetInstance()->GetProxyCredentials();
}

}  // namespace zaruz::ruvodicontroller

