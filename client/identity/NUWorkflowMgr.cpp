/*
 * Fetches web workflows: each request method has the impl build a JSON body, sends it through the
 * impl's workflow connector and translates the connector's status for the caller. Manage account
 * and error notification first get an access token for the device token, from the cache if it has
 * one, and both keep a flag for a newly fetched token, which decides whether a 401 is worth one
 * repeat. Manage account makes its own principal manager and identity connector for each call,
 * while error notification uses the ones the impl holds.
 */
#include "client/identity/NUWorkflowMgr.h"

#include "client/controller/RuvodiCommonLib.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/WorkflowStatusTables.h"

namespace zaruz::ruvodi::internal {

namespace {

// Compared with the factory's library state before a repeat, so that no new token is fetched while
// the library shuts down.
constexpr const char kNUWorkflowShutdownState[] = "SHUTDOWN_STATE";

RuvodiStatusCode NUWorkflowMapped(WorkflowMgrStatus status) {
  return RuvodiCommonLib::GetInstance().MapWorkflowStatus(static_cast<int>(status));
}

}  // namespace

// Takes ownership; impl must not be null, because the methods below use it without a test.
NUWorkflowMgr::NUWorkflowMgr(std::unique_ptr<NUWorkflowMgrImpl> impl) : impl_(std::move(impl)) {}

// Writes the two texts only when a principal was read, so on failure the caller's values stay as
// they were. The device id comes from the collaborators, not from the principal, and the device
// token may be empty with SUCCESS.
WorkflowMgrStatus NUWorkflowMgr::GetDeviceTokenAndId(std::string& deviceToken, std::string& deviceId) {
  IUserPrincipalMgr* principals = impl_->GetPrincipalManager();
  if (!principals) return WorkflowMgrStatus::PRINCIPAL_NOT_AVAILABLE;
  int status = 0;
  auto principal = principals->GetPrincipal(status);
  if (status != 0 || !principal) return WorkflowMgrStatus::PRINCIPAL_NOT_AVAILABLE;
  deviceToken = principal->GetDeviceToken();
  deviceId = impl_->GetCollaborators().identifierForDOVInteraction();
  return WorkflowMgrStatus::SUCCESS;
}

RuvodiStatusCode NUWorkflowMgr::GetManageAccountWorkflow(std::string& workflow) {
  workflow.clear();
  const IdentityCollaborators& with = impl_->GetCollaborators();
  auto principals = with.makePrincipalManager ? with.makePrincipalManager() : nullptr;
  auto identity = with.makeIdentityConnector ? with.makeIdentityConnector() : nullptr;
  if (!principals || !identity) return RuvodiStatusCode::kGenericFailure;

  int principalStatus = 0;
  auto principal = principals->GetPrincipal(principalStatus);
  if (principalStatus != 0 || !principal) {
    return principalStatus != 0 ? PrincipalStatusToRuvodiStatus(principalStatus) : RuvodiStatusCode::kGenericFailure;
  }
  const std::string& deviceToken = principal->GetDeviceToken();
  if (deviceToken.empty()) return RuvodiStatusCode::kSuccess;

  std::string accessToken;
  // A fresh token for the device token; 0, or the operation's end status.
  auto fetchFresh = [&]() -> RuvodiStatusCode {
    std::string dovWorkflow;
    const int status = identity->FetchAccessToken(deviceToken, with.identifierForDOVInteraction(), accessToken,
                                                  dovWorkflow);
    if (status == DOV_SUCCESS) return RuvodiStatusCode::kSuccess;
    // Both answers reject the device token itself, so the invalidation handler runs before the
    // status goes back; the other failures do not run it.
    if (status == DOV_ACCESS_DENIED || status == DOV_ACCT_PASSWORD_UPDATE) {
      with.handleTokenInvalidation();
      return RuvodiStatusCode::kInvalidDeviceToken;
    }
    if (status == DOV_JUMP_URL_REQUIRED) workflow = dovWorkflow;
    return NUWorkflowMapped(DOVStatusToWorkflowStatus(status));
  };

  // True once the token came from a new exchange. A 401 on such a token is final, so one call
  // makes at most one exchange and two service requests: cached token, 401, exchange, repeat.
  bool fresh = false;
  if (identity->FetchCachedAccessToken(deviceToken, accessToken) != DOV_SUCCESS) {
    fresh = true;
    const RuvodiStatusCode fetched = fetchFresh();
    if (fetched != RuvodiStatusCode::kSuccess) return fetched;
  }
  // A success status with no token ends here, so the service is not asked with an empty one.
  if (accessToken.empty()) return RuvodiStatusCode::kParsingError;
  std::string body;
  // The body carries no access token, so the same text, with its first timestamp, also serves the
  // repeat.
  if (!impl_->BuildManageAccountBody(body)) return RuvodiStatusCode::kParsingError;

  IGUXWebAPIConnector* service = impl_->GetWorkflowConnector();
  if (!service) return RuvodiStatusCode::kGenericFailure;
  GUXConnectorStatus result = service->FetchManageAccountWorkflow(accessToken, body, workflow);
  if (result == GUXConnectorStatus::UNAUTHORIZED && !fresh) {
    // The cached token went stale at the service: one fresh token, one repeat.
    if (RuvodiLibFactory::GetLibraryState() == kNUWorkflowShutdownState) {
      return NUWorkflowMapped(WorkflowMgrStatus::UNAUTHORIZED);
    }
    const RuvodiStatusCode fetched = fetchFresh();
    if (fetched != RuvodiStatusCode::kSuccess) return fetched;
    if (accessToken.empty()) return RuvodiStatusCode::kParsingError;
    result = service->FetchManageAccountWorkflow(accessToken, body, workflow);
  }
  if (result == GUXConnectorStatus::SUCCESS) return RuvodiStatusCode::kSuccess;
  return NUWorkflowMapped(GUXStatusToWorkflowStatus(static_cast<int>(result)));
}

// A missing principal, a missing identity connector or a failed exchange does not stop the
// notification; it goes out with whatever token there is, even an empty one. Unlike the other
// requests this one does not clear workflow, which keeps its old value unless the service answers
// SUCCESS.
WorkflowMgrStatus NUWorkflowMgr::GetErrorNotificationWorkflow(const std::string& errorCode,
                                                              const std::string& errorMessage,
                                                              std::string& workflow) {
  std::string deviceToken;
  std::string deviceId;
  GetDeviceTokenAndId(deviceToken, deviceId);  // without a principal both stay empty
  std::string body;
  if (!impl_->BuildErrorNotificationBody(errorCode, errorMessage, body)) return WorkflowMgrStatus::BODY_NOT_BUILT;

  IdentityMgtSystemConnector* identity = impl_->GetIdentityConnector();
  IGUXWebAPIConnector* service = impl_->GetWorkflowConnector();
  if (!service) return WorkflowMgrStatus::WORKFLOW_FETCH_FAILED;
  std::string accessToken;
  // The request goes on with whatever token the fetch left.
  auto fetchFresh = [&]() {
    std::string ignoredWorkflow;
    if (identity) identity->FetchAccessToken(deviceToken, deviceId, accessToken, ignoredWorkflow);
  };
  bool fresh = false;
  // Without an identity connector fresh is set as well, so a 401 does not lead to a repeat that
  // could only send the same empty token.
  if (!identity || identity->FetchCachedAccessToken(deviceToken, accessToken) != DOV_SUCCESS) {
    fresh = true;
    fetchFresh();
  }
  std::string answer;
  GUXConnectorStatus result = service->FetchErrorNotificationWorkflow(accessToken, body, answer);
  if (result == GUXConnectorStatus::UNAUTHORIZED && !fresh) {
    if (RuvodiLibFactory::GetLibraryState() == kNUWorkflowShutdownState) return WorkflowMgrStatus::UNAUTHORIZED;
    fetchFresh();
    result = service->FetchErrorNotificationWorkflow(accessToken, body, answer);
  }
  if (result != GUXConnectorStatus::SUCCESS) return GUXStatusToWorkflowStatus(static_cast<int>(result));
  workflow = answer;
  return WorkflowMgrStatus::SUCCESS;
}

WorkflowMgrStatus NUWorkflowMgr::GetAlternateUserWorkflow(const std::string& clientId, const std::string& scope,
                                                          std::string& workflow) {
  workflow.clear();
  std::string body;
  if (!impl_->BuildAlternateUserBody(clientId, scope, body)) return WorkflowMgrStatus::BODY_NOT_BUILT;
  IGUXWebAPIConnector* service = impl_->GetWorkflowConnector();
  if (!service) return WorkflowMgrStatus::WORKFLOW_FETCH_FAILED;
  std::string answer;
  const GUXConnectorStatus result = service->FetchAlternateUserWorkflow(clientId, body, answer);
  if (result != GUXConnectorStatus::SUCCESS) return GUXStatusToWorkflowStatus(static_cast<int>(result));
  workflow = answer;
  return WorkflowMgrStatus::SUCCESS;
}

WorkflowMgrStatus NUWorkflowMgr::GetAdhocWorkflow(const AdhocWorkflowRequest& request, std::string& workflow) {
  workflow.clear();
  const std::string& deviceId = impl_->GetTexts().deviceId;
  std::string accessToken;
  std::string dovDeviceId = deviceId;
  std::string userToken;
  const std::string& credential = request.credential;
  // Example: kind 1 with credential "abc" sends "abc" as the user token when credentialIsUserToken
  // is set, else as dovDeviceId; kind 2 also uses it as dovDeviceId, and kind 3 as both access
  // token and user token. Other kinds, or an empty credential, leave the library's device id and
  // empty tokens.
  if (request.credentialKind == 3) {
    accessToken = credential;
    userToken = credential;
  } else if (request.credentialKind == 2 || (request.credentialKind == 1 && !request.credentialIsUserToken)) {
    if (!credential.empty()) dovDeviceId = credential;
  } else if (request.credentialKind == 1) {
    userToken = credential;
  }
  std::string body;
  if (!impl_->BuildAdhocBody(request, accessToken, dovDeviceId, body)) return WorkflowMgrStatus::BODY_NOT_BUILT;
  IGUXWebAPIConnector* service = impl_->GetWorkflowConnector();
  if (!service) return WorkflowMgrStatus::WORKFLOW_FETCH_FAILED;
  std::string answer;
  const GUXConnectorStatus result = service->FetchAdhocWorkflow(userToken, body, answer);
  if (result != GUXConnectorStatus::SUCCESS) return GUXStatusToWorkflowStatus(static_cast<int>(result));
  workflow = answer;
  return WorkflowMgrStatus::SUCCESS;
}

}  // namespace zaruz::ruvodi::internal
