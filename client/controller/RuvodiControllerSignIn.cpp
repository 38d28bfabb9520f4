// The controller's sign-in processing: the start-up request that announces
// the library's readiness and the sign-in request. Both route the stored
// sign-in (LaunchSignInRouter) and end every run in one announcement, with a
// result of result type 1 stored for the request and the current sign-in
// result and state brought up to date. A run never takes the request mutex
// after it announced: a continuation may hold it while it waits for the run.

#include <json/json.h>

#include <exception>
#include <memory>
#include <utility>

#include "client/controller/LibraryIdentityCollaborators.h"
#include "client/controller/MockedWorkflowResults.h"
#include "client/controller/RuvodiAppLib.h"
#include "client/controller/RuvodiCommonLib.h"
#include "client/controller/RuvodiController.h"
#include "client/controller/RuvodiIngestConfig.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/DOVConnectorStatus.h"
#include "client/identity/INUWorkflowMgr.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/LogCall.h"

namespace zaruz::ruvodicontroller {

using ruvodi::internal::LaunchSignInOutcome;
using ruvodi::internal::RuvodiLog;
using ruvodi::internal::kLogDebug;
using ruvodi::internal::kLogError;
using ruvodi::internal::kLogInfo;
using ruvodi::internal::kLogWarn;
using ruvodi::internal::WorkflowResult;

namespace {

constexpr char kControllerSignInComponent[] = "RuvodiController";

// Request modes of the routing: the start-up check, a sign-in.
constexpr int kSignInModeLaunch = 0;
constexpr int kSignInModeSignIn = 2;

ruvodi::RuvodiUserProfile signInProfileFromJson(const std::string& text) {
  ruvodi::RuvodiUserProfile profile;
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject()) return profile;
    auto member = [&root](const char* key) {
      const Json::Value& value = root[key];
      return value.isString() ? value.asString() : std::string();
    };
    profile.email = member("email");
    profile.firstName = member("firstName");
    profile.lastName = member("lastName");
    profile.displayName = member("displayName");
    profile.userId = member("userId");
    profile.authId = member("authId");
    profile.countryCode = member("countryCode");
    profile.accountType = member("accountType");
  } catch (const std::exception&) {
  }
  return profile;
}

}  // namespace

void RuvodiController::ReadinessTask(uint64_t requestId) {
  auto request = registry_->GetRequest(requestId);
  if (!request) return;
  ProcessSignIn(request, nullptr, kSignInModeLaunch);
}

void RuvodiController::SignInTask(uint64_t requestId) {
  auto request = registry_->GetRequest(requestId);
  if (!request) return;
  request->dataNotificationEnabled.store(true);
  if (request->runCount.load() <= 1) {
    if (signInState_.load() == kSignedIn) {
      RuvodiLog(kControllerSignInComponent, kLogWarn, "", "%s: SignIn before SignOut?", "SignInInternal");
    }
    ProcessSignIn(request, std::make_unique<WorkflowResult>(*MockedWorkflowResults::kSigninUser), kSignInModeSignIn);
    return;
  }
  // A run after the user passed the sign-in workflow. The session knows the
  // new principal once its device token gave an access token; when it does
  // not, the identity service refused the token the workflow returned. The
  // routing then finds out why (from the stored principal) and ends the
  // request with that outcome: left silent, the application would wait for
  // an answer that never comes.
  if (ruvodi::RuvodiAppLib::GetInstance()->GetInMemoryStorage().GetPrincipal().empty()) {
    RuvodiLog(kControllerSignInComponent, kLogWarn, "", "%s: request id: %lu: the device token was not taken",
              "SignInInternal", static_cast<unsigned long>(request->GetId()));
    request->SetStoredWorkflowResult(nullptr);
    ProcessSignIn(request, nullptr, kSignInModeSignIn);
    return;
  }
  signInState_.store(kSignedIn);
  std::unique_ptr<WorkflowResult> stored = request->GetStoredWorkflowResult();
  request->SetStoredWorkflowResult(nullptr);
  ProcessSignIn(request, std::move(stored), kSignInModeSignIn);
}

void RuvodiController::ProcessSignIn(const std::shared_ptr<Request>& request, std::unique_ptr<WorkflowResult> result,
                                     int requestMode) {
  ruvodi::internal::LaunchSignInRouter router(ruvodi::LibraryIdentityCollaborators());
  LaunchSignInOutcome outcome = router.GetDeviceTokenAndProfile(result, requestMode);
  if (Stopped()) return;
  switch (outcome.kind) {
    case LaunchSignInOutcome::Kind::kSignedIn:
      EndSignedIn(request, outcome.text);
      return;
    case LaunchSignInOutcome::Kind::kRoute:
      // Signed out. At start-up the way to the sign-in workflow is tried
      // all the same, so that a proxy that wants credentials, or a network
      // that reaches nothing, is known before the user asks to sign in.
      RequestSignInWorkflow(request, std::move(outcome.route), requestMode);
      return;
    case LaunchSignInOutcome::Kind::kStatus:
      break;
  }
  const bool offline = outcome.status == ruvodi::kHelperNotifiedTokenUnusable &&
                       (outcome.connectorStatus == ruvodi::internal::DOV_NETWORK_ERROR ||
                        outcome.connectorStatus == ruvodi::internal::DOV_TIMED_OUT);
  if (outcome.status == ruvodi::kProxyAuthenticationRequired) {
    EndWithWorkflow(request, outcome.status, NetworkConditionWorkflow(true));
  } else if (offline) {
    EndWithWorkflow(request, ruvodi::kNetworkError, NetworkConditionWorkflow(false));
  } else if (outcome.status == ruvodi::kDovJumpUrlRequired && !outcome.text.empty() &&
             requestMode != kSignInModeLaunch) {
    EndWithWorkflow(request, outcome.status, outcome.text);
  } else {
    EndSignedOut(request, outcome.status);
  }
}

void RuvodiController::RequestSignInWorkflow(const std::shared_ptr<Request>& request,
                                             std::unique_ptr<WorkflowResult> route, int requestMode) {
  RuvodiLog(kControllerSignInComponent, kLogInfo, "", "%s: request id: %lu trigger: %s", "RequestSignInWorkflow",
            static_cast<unsigned long>(request->GetId()), route ? route->GetId().c_str() : "none");
  using ruvodi::internal::WorkflowMgrStatus;
  auto manager = ruvodi::RuvodiLibFactory::GetInstance()->MakeWorkflowManager();
  auto config = ruvodi::RuvodiLibFactory::GetLibConfig();
  std::string workflow;
  WorkflowMgrStatus status = WorkflowMgrStatus::GENERIC_FAILURE;
  if (manager && config) {
    // The workflow service's unauthenticated request (no access token).
    status = manager->GetAlternateUserWorkflow(config->GetClientId(), config->GetClientScope(), workflow);
  }
  if (Stopped()) return;
  const bool launch = requestMode == kSignInModeLaunch;
  if (status == WorkflowMgrStatus::SUCCESS && !workflow.empty()) {
    if (launch) {
      EndSignedOut(request, ruvodi::kProfileSignout);
    } else {
      EndWithWorkflow(request, ruvodi::kProfileResultPending, workflow);
    }
  } else if (status == WorkflowMgrStatus::PROXY_AUTH_REQUIRED) {
    EndWithWorkflow(request, ruvodi::kProxyAuthenticationRequired, NetworkConditionWorkflow(true));
  } else if (status == WorkflowMgrStatus::NETWORK_ERROR) {
    EndWithWorkflow(request, ruvodi::kNetworkError, NetworkConditionWorkflow(false));
  } else {
    RuvodiLog(kControllerSignInComponent, kLogError, "", "%s: sign-in workflow not fetched: %d",
              "RequestSignInWorkflow", static_cast<int>(status));
    if (launch) {
      // The service answered: the way to it is open, the sign-in asks again.
      EndSignedOut(request, ruvodi::kProfileSignout);
      return;
    }
    const ruvodi::RuvodiStatusCode mapped =
        status == WorkflowMgrStatus::GENERIC_FAILURE
            ? ruvodi::kErrorFetchingVoriroWorkflow
            : ruvodi::RuvodiCommonLib::GetInstance().MapWorkflowStatus(static_cast<int>(status));
    EndSignedOut(request, mapped);
  }
}

void RuvodiController::EndSignedIn(const std::shared_ptr<Request>& request, const std::string& profileJson) {
  // The library's own analytics events name the signed-in user from here on.
  ruvodi::internal::RuvodiIngestConfig::GetInstance().SetFromProfileJson(profileJson);
  ruvodi::RuvodiUserProfile profile = signInProfileFromJson(profileJson);
  std::string name = profile.displayName;
  auto record = std::make_shared<ruvodi::GetRuvodiProfileResult>(std::move(name), std::move(profile), 0, 0);
  UpdateSignInResult(request->GetId(), ruvodi::kSuccess, std::move(record), kSignedIn);
  NotifyProfileData(request);
}

void RuvodiController::EndSignedOut(const std::shared_ptr<Request>& request, ruvodi::RuvodiStatusCode status) {
  auto record = std::make_shared<ruvodi::GetRuvodiProfileResult>(std::string(), ruvodi::RuvodiUserProfile(),
                                                                 static_cast<int32_t>(status), 0);
  UpdateSignInResult(request->GetId(), status, std::move(record), kSignedOut);
  NotifyProfileData(request);
}

void RuvodiController::EndWithWorkflow(const std::shared_ptr<Request>& request, ruvodi::RuvodiStatusCode status,
                                       const std::string& workflow) {
  auto record = std::make_shared<ruvodi::GetRuvodiProfileResult>(std::string(), ruvodi::RuvodiUserProfile(),
                                                                 static_cast<int32_t>(status), 0);
  UpdateSignInResult(request->GetId(), status, std::move(record), kSignedOut);
  NotifyWorkflowBeforeData(request, WorkflowCallbackFor(request), workflow);
}

std::string RuvodiController::NetworkConditionWorkflow(bool proxyAuthentication) {
  std::string id = "MACHINE_OFFLINE";
  if (proxyAuthentication) {
    // Credentials the library holds went out with the request and were refused.
    const auto stored = ruvodi::RuvodiAppLib::GetInstance()->GetProxyCredentials();
    const bool residual = stored.status == make_error_code(ruvodi::kSuccess) && stored.result &&
                          !stored.result->userName.empty();
    id = residual ? "PROXY_AUTH_REQUIRED_SYSTEM_PREF_RESIDUAL" : "PROXY_AUTH_REQUIRED_SYSTEM_PREF";
  }
  Json::Value workflow(Json::objectValue);
  workflow["id"] = id;
  workflow["instanceId"] = id;
  workflow["type"] = "MOCKED_WORKFLOW";
  workflow["version"] = "1";
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, workflow);
}

void RuvodiController::UpdateSignInResult(uint64_t requestId, ruvodi::RuvodiStatusCode status,
                                          std::shared_ptr<ruvodi::GetRuvodiProfileResult> record,
                                          int32_t signInState) {
  std::lock_guard<std::mutex> lock(controllerMutex_);
  currentSignInResult_.status = make_error_code(status);
  if (record) currentSignInResult_.result = std::move(record);
  signInState_.store(signInState);
  registry_->AddResult<ProfileApiResult>(requestId, std::make_shared<ProfileApiResult>(currentSignInResult_));
}

RuvodiController::Callback RuvodiController::WorkflowCallbackFor(const std::shared_ptr<Request>& request) {
  return request->GetWorkflowCallback() ? request->GetWorkflowCallback() : DefaultWorkflowCallback();
}

}  // namespace zaruz::ruvodicontroller
