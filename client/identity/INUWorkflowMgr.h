#pragma once
// The web-workflow manager: asks the workflow service for the web workflows
// the library shows outside sign-in (account management, an error page, the
// sign-in of another user, adhoc workflows a caller describes) and hands back
// the workflow JSON text of the answer.

#include <map>
#include <string>

#include "client/controller/RuvodiStatusCode.h"

namespace zaruz::ruvodi::internal {

class NUWorkflowMgrImpl;

// RuvodiCommonLib::MapWorkflowStatus turns these into status codes.
enum class WorkflowMgrStatus : int {
  SUCCESS = 0,
  WORKFLOW_RETRIEVAL_FAILED = 1,
  UNAUTHORIZED = 2,             // HTTP 401
  PROXY_AUTH_REQUIRED = 3,
  BODY_NOT_BUILT = 4,
  SIGNIN_WORKFLOW_FAILED = 5,
  WORKFLOW_FETCH_FAILED = 6,
  JUMP_TOKEN_FAILED = 7,
  WORKFLOW_PARSE_FAILED = 8,
  INVALID_WORKFLOW_TYPE = 9,
  NETWORK_ERROR = 27,
  GENERIC_FAILURE_28 = 28,
  PRINCIPAL_NOT_AVAILABLE = 29,
  GENERIC_FAILURE = 30,
};

// A caller's description of an adhoc workflow. The credential's role depends
// on its kind: 3 an access token (sent in the body and as the user token),
// 2 a device id, 1 a device id or, with credentialIsUserToken, a user token.
struct AdhocWorkflowRequest {
  std::string id;
  std::string version;
  int credentialKind = 0;
  std::string credential;
  bool credentialIsUserToken = false;
  std::map<std::string, std::string> params;
};

class INUWorkflowMgr {
 public:
  virtual ~INUWorkflowMgr() = default;

  // The stored device token and the identifier for the identity service;
  // 29 (outs unchanged) when no principal can be read.
  virtual WorkflowMgrStatus GetDeviceTokenAndId(std::string& deviceToken, std::string& deviceId) = 0;
  virtual RuvodiStatusCode GetManageAccountWorkflow(std::string& workflow) = 0;
  // The out workflow is left untouched unless the call succeeds.
  virtual WorkflowMgrStatus GetErrorNotificationWorkflow(const std::string& errorCode,
                                                         const std::string& errorMessage,
                                                         std::string& workflow) = 0;
  virtual WorkflowMgrStatus GetAlternateUserWorkflow(const std::string& clientId, const std::string& scope,
                                                     std::string& workflow) = 0;
  virtual WorkflowMgrStatus GetAdhocWorkflow(const AdhocWorkflowRequest& request, std::string& workflow) = 0;
  virtual NUWorkflowMgrImpl* GetImpl() = 0;
};

}  // namespace zaruz::ruvodi::internal
