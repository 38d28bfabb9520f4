/*
 * Translates numeric statuses of lower layers into the statuses reported further up, through three
 * functions without state. Each ends in a catch-all failure, so an unknown or negative number
 * still gets an answer and is never taken for success.
 */
#include "client/identity/WorkflowStatusTables.h"

namespace zaruz::ruvodi::internal {

// The gaps 1, 3 and 4 have no case of their own and land in the default together with unknown
// numbers.
WorkflowMgrStatus GUXStatusToWorkflowStatus(int connectorStatus) {
  switch (connectorStatus) {
    case 0:
      return WorkflowMgrStatus::SUCCESS;
    case 2:
      return WorkflowMgrStatus::UNAUTHORIZED;
    case 5:
      return WorkflowMgrStatus::PROXY_AUTH_REQUIRED;
    case 6:
      return WorkflowMgrStatus::NETWORK_ERROR;
    case 7:
      return WorkflowMgrStatus::SIGNIN_WORKFLOW_FAILED;
    default:
      return WorkflowMgrStatus::WORKFLOW_FETCH_FAILED;
  }
}

// 42 lies outside its neighbours' range and is tested by name: 41 falls through to
// JUMP_TOKEN_FAILED, while 42 gives GENERIC_FAILURE like 12 to 17. A new special case has to be
// placed before the final return.
WorkflowMgrStatus DOVStatusToWorkflowStatus(int connectorStatus) {
  if (connectorStatus == 0) return WorkflowMgrStatus::SUCCESS;
  if (connectorStatus == 1 || connectorStatus == 6) return WorkflowMgrStatus::GENERIC_FAILURE_28;
  if (connectorStatus >= 2 && connectorStatus <= 5) return WorkflowMgrStatus::WORKFLOW_RETRIEVAL_FAILED;
  if (connectorStatus == 7 || connectorStatus == 8 || connectorStatus == 10) return WorkflowMgrStatus::NETWORK_ERROR;
  if (connectorStatus == 9) return WorkflowMgrStatus::PROXY_AUTH_REQUIRED;
  if (connectorStatus == 11) return WorkflowMgrStatus::UNAUTHORIZED;
  if ((connectorStatus >= 12 && connectorStatus <= 17) || connectorStatus == 42) {
    return WorkflowMgrStatus::GENERIC_FAILURE;
  }
  return WorkflowMgrStatus::JUMP_TOKEN_FAILED;  // 18..41 and anything unknown
}

RuvodiStatusCode PrincipalStatusToRuvodiStatus(int principalStatus) {
  switch (principalStatus) {
    case 0:
      return RuvodiStatusCode::kSuccess;
    case 1:
      return RuvodiStatusCode::kStorageWriteError;
    case 2:
      return RuvodiStatusCode::kStorageReadError;
    case 3:
      return RuvodiStatusCode::kStorageParseError;
    // 4 and 5 are merged into one code, so a caller can no longer tell them apart.
    case 4:
    case 5:
      return RuvodiStatusCode::kStorageAccessDenied;
    case 6:
      return RuvodiStatusCode::kPrincipalNotFound;
    case 7:
      return RuvodiStatusCode::kNetworkError;
    case 8:
      return RuvodiStatusCode::kInvalidParam;
    case 9:
      return RuvodiStatusCode::kHttpRequestTimedOut;
    case 10:
      return RuvodiStatusCode::kUnauthorisedServerCall;
    case 11:
      return RuvodiStatusCode::kProxyAuthenticationRequired;
    default:
      return RuvodiStatusCode::kInternalError;
  }
}

}  // namespace zaruz::ruvodi::internal
