#pragma once
// The web-workflow manager's status tables: workflow-service connector and
// identity-connector statuses to WorkflowMgrStatus, and principal-manager
// statuses to the library's status codes.

#include "client/controller/RuvodiStatusCode.h"
#include "client/identity/IGUXWebAPIConnector.h"
#include "client/identity/INUWorkflowMgr.h"

namespace zaruz::ruvodi::internal {

// 0 -> 0, 2 -> 2 (401), 5 -> 3 (proxy), 6 -> 27 (network), 7 -> 5; anything
// else (the fallbacks and 255 among them) -> 6.
WorkflowMgrStatus GUXStatusToWorkflowStatus(int connectorStatus);
// 0 -> 0, 1 -> 28, 2..5 -> 1, 6 -> 28, 7/8/10 -> 27, 9 -> 3, 11 -> 2,
// 12..17 -> 30, 18..41 -> 7, 42 -> 30; anything else -> 7.
WorkflowMgrStatus DOVStatusToWorkflowStatus(int connectorStatus);
// 0 -> 0, 1 -> 240, 2 -> 239, 3 -> 237, 4/5 -> 238, 6 -> 218 (no principal),
// 7 -> 102, 8 -> 5, 9 -> 106, 10 -> 104, 11 -> 103; anything else -> 501.
RuvodiStatusCode PrincipalStatusToRuvodiStatus(int principalStatus);

}  // namespace zaruz::ruvodi::internal
