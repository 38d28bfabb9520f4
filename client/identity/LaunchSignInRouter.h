#pragma once
// The launch-time decision whether the stored sign-in still holds: reads the
// stored principal, exchanges its device token for an access token, checks the
// token's user against the user GUID cached in the session store, and ends in
// one LaunchSignInOutcome: signed in (with the user profile text), a status,
// or a route to the sign-in workflow with the WorkflowResult that says why
// (the caller's pending one, or a mocked one whose response is
// "ruvodi_lib://workflow_result?trigger_code=app_launch&cached_guid=...").
//
// A missing, unusable or rejected principal ends in InformController: after
// the library's sign-out where asked, request mode 0 routes (with the mocked
// result when a GUID was cached), other modes route only for a pending
// "signin_user" result, or in mode 1 without a principal while the local
// sign-out override is set; anything else is status 220.
//
// The pending result stays with the caller unless the routing takes it over
// (routes out of InformController, the "cached_user_changed" route, and the
// 220 of InformController, which destroys it).

#include <memory>
#include <string>

#include "client/controller/RuvodiStatusCode.h"
#include "client/identity/IdentityCollaborators.h"
#include "client/identity/WorkflowResult.h"

namespace zaruz::ruvodi::internal {

struct LaunchSignInOutcome {
  enum class Kind { kRoute, kStatus, kSignedIn };
  Kind kind = Kind::kStatus;
  // kRoute: the result to request the sign-in workflow with (may be null).
  std::unique_ptr<WorkflowResult> route;
  // kStatus.
  RuvodiStatusCode status = kSuccess;
  // kStatus: the identity service's workflow for 317, else empty. kSignedIn:
  // the user profile JSON.
  std::string text;
  // kStatus after a failed exchange (103 and 248): the identity connector's
  // status, so that a caller can tell a transport failure from a refusal;
  // 0 otherwise.
  int connectorStatus = 0;
};

class LaunchSignInRouter {
 public:
  // Makes its principal manager and identity connector with the collaborators.
  explicit LaunchSignInRouter(IdentityCollaborators collaborators);

  LaunchSignInOutcome GetDeviceTokenAndProfile(std::unique_ptr<WorkflowResult>& pending, int requestMode);

  // The trigger of a result's id: "signout_user" 0,
  // "signout_user_without_confirmation" 1, "signin_user" 2,
  // "device_token_removed" 3, "device_token_invalidated" 4,
  // "device_token_changed" 5, "device_token_added" 6; anything else (compared
  // case-sensitively) and no result 7.
  static int ParseTriggerCode(const WorkflowResult* result);

 private:
  struct Context {
    int requestMode;
    bool hasCachedGuid;
    int principalStatus;
  };
  LaunchSignInOutcome InformController(std::unique_ptr<WorkflowResult>& pending,
                                       std::unique_ptr<WorkflowResult> mocked, const std::string& errorId,
                                       const char* reason, bool invalidate, const Context& context);

  const IdentityCollaborators collaborators_;
  std::unique_ptr<IUserPrincipalMgr> principals_;
  std::unique_ptr<IdentityMgtSystemConnector> identity_;
};

}  // namespace zaruz::ruvodi::internal
