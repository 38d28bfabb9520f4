/*
 * Decides at launch whether the stored sign-in can still be used, and returns one of three
 * outcomes: signed in with profile JSON, a route carrying a workflow result, or a bare status. The
 * principal is read from storage first, its device token is then exchanged at the identity
 * service, and the user id that comes back is compared with the cached one. A missing or
 * unparsable principal and a refused token all go through InformController, which picks between
 * route and status from the request mode and the pending result. The session in InMemoryStorage
 * supplies the cached user id and receives the new sign-in.
 */
#include "client/identity/LaunchSignInRouter.h"

#include <json/json.h>

#include <exception>

#include "client/platform/InMemoryStorage.h"
#include "client/platform/LogCall.h"
#include "client/platform/RuvodiStringUtils.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kLaunchSignInComponent[] = "LaunchSignInRouter";
constexpr char kLaunchSignInMethod[] = "GetDeviceTokenAndProfile";
constexpr char kLaunchSignInInform[] = "operator()";

// The ids go into the query part of a result address, so a character such as "&" inside one must
// not read as the start of another parameter.
std::string LaunchSignInEncoded(const std::string& text) {
  std::string encoded;
  FormUrlEncode(text.c_str(), encoded);
  return encoded;
}

// Builds a result in place of one from a real web workflow. The id fills the first two arguments,
// and the response carries the details as query parameters.
std::unique_ptr<WorkflowResult> LaunchSignInMocked(const char* id, const std::string& response) {
  return std::make_unique<WorkflowResult>(id, id, "1", "MOCKED_WORKFLOW", response);
}

// The result may be null: a route without a pending result is still a route.
LaunchSignInOutcome LaunchSignInRoute(std::unique_ptr<WorkflowResult> result) {
  LaunchSignInOutcome outcome;
  outcome.kind = LaunchSignInOutcome::Kind::kRoute;
  outcome.route = std::move(result);
  return outcome;
}

LaunchSignInOutcome LaunchSignInStatus(RuvodiStatusCode status, std::string text = std::string()) {
  LaunchSignInOutcome outcome;
  outcome.kind = LaunchSignInOutcome::Kind::kStatus;
  outcome.status = status;
  outcome.text = std::move(text);
  return outcome;
}

// Keeps the connector's own status next to the library status, because several connector statuses
// end in the same library status.
LaunchSignInOutcome LaunchSignInExchangeFailure(RuvodiStatusCode status, int connectorStatus) {
  LaunchSignInOutcome outcome = LaunchSignInStatus(status);
  outcome.connectorStatus = connectorStatus;
  return outcome;
}

std::string LaunchSignInStatusId(const char* kind, int status) { return kind + std::to_string(status); }

}  // namespace

// The makers are called through the member, since the parameter has already been moved from. A
// maker that is not set leaves its pointer null, which GetDeviceTokenAndProfile treats as a failed
// read or a failed exchange. The other two collaborators are called without a check and so must be
// set.
LaunchSignInRouter::LaunchSignInRouter(IdentityCollaborators collaborators)
    : collaborators_(std::move(collaborators)) {
  if (collaborators_.makePrincipalManager) principals_ = collaborators_.makePrincipalManager();
  if (collaborators_.makeIdentityConnector) identity_ = collaborators_.makeIdentityConnector();
}

// Matches the result's id exactly; a null result and an unknown id both give 7. InformController
// depends on "signin_user" giving 2.
int LaunchSignInRouter::ParseTriggerCode(const WorkflowResult* result) {
  if (!result) return 7;
  static const std::pair<const char*, int> kTriggers[] = {
      {"signin_user", 2},          {"signout_user_without_confirmation", 1}, {"signout_user", 0},
      {"device_token_removed", 3}, {"device_token_invalidated", 4},          {"device_token_added", 6},
      {"device_token_changed", 5},
  };
  for (const auto& [id, code] : kTriggers) {
    if (result->GetId() == id) return code;
  }
  return 7;
}

LaunchSignInOutcome LaunchSignInRouter::GetDeviceTokenAndProfile(std::unique_ptr<WorkflowResult>& pending,
                                                                 int requestMode) {
  RuvodiLog(kLaunchSignInComponent, kLogInfo, "", "%s : invoked", kLaunchSignInMethod);

  int principalStatus = 2;  // no manager: a read that failed
  std::unique_ptr<UserPrincipalEntity> principal;
  if (principals_) principal = principals_->GetPrincipal(principalStatus);
  // A success without a principal counts as a failed read, so the code after the status checks can
  // dereference the principal.
  if (principalStatus == 0 && !principal) principalStatus = 2;

  InMemoryStorage& session = InMemoryStorage::GetInstance();
  // A copy taken before the exchange, so the comparison below uses the user id cached before this
  // call.
  const std::string cachedGuid = session.GetCachedGuid();
  const Context context{requestMode, !cachedGuid.empty(), principalStatus};
  const std::string mockedResponse =
      "ruvodi_lib://workflow_result?trigger_code=app_launch&cached_guid=" + LaunchSignInEncoded(cachedGuid);
  // Both results are prepared up front; InformController uses the one it is given only in mode 0
  // with a cached user id.
  auto invalidated = LaunchSignInMocked("cached_user_token_invalidated", mockedResponse);
  auto removed = LaunchSignInMocked("cached_user_token_removed", mockedResponse);

  if (principalStatus == 3) {
    return InformController(pending, std::move(removed), LaunchSignInStatusId("PrincipalMgrOperationStatus:", 3),
                            "principal could not be parsed", true, context);
  }
  if (principalStatus == 6) {
    return InformController(pending, std::move(removed), LaunchSignInStatusId("PrincipalMgrOperationStatus:", 6),
                            "principal not found", false, context);
  }
  // What remains here, such as 2 or 4, says nothing certain about the principal itself, so the
  // token is not invalidated and the pending result stays with the caller.
  if (principalStatus != 0) {
    RuvodiLog(kLaunchSignInComponent, kLogError,
              LaunchSignInStatusId("PrincipalMgrOperationStatus:", principalStatus).c_str(),
              "%s : Could not read principal from storage", kLaunchSignInMethod);
    return LaunchSignInStatus(kHelperNotifiedTokenUnusable);
  }

  const std::string identifier = collaborators_.identifierForDOVInteraction();
  DOVTokenResponse token;
  std::string dovWorkflow;
  const int d = identity_ ? identity_->FetchAccessTokenResponse(principal->GetDeviceToken(), identifier, token,
                                                                dovWorkflow)
                          : DOV_FAILURE;
  if (d == DOV_ACCESS_DENIED || d == DOV_ACCT_PASSWORD_UPDATE) collaborators_.handleTokenInvalidation();
  if (d == DOV_SUCCESS) session.SetCurrentGuid(token.userId);

  // Only mode 0 checks for a changed user, ignoring case: cached "AB1" and token "ab1" are the
  // same user, "AB2" is another. On a change the pending result is replaced, and the call returns
  // before the principal and device identifier reach the session.
  if (d == DOV_SUCCESS && context.hasCachedGuid && requestMode == 0 &&
      !RuvodiStringUtils::EqualsIgnoreCase(token.userId, cachedGuid)) {
    pending = LaunchSignInMocked("cached_user_changed",
                                 "ruvodi_lib://workflow_result?trigger_code=app_launch&cached_guid=" +
                                     LaunchSignInEncoded(cachedGuid) +
                                     "&token_guid=" + LaunchSignInEncoded(token.userId));
    RuvodiLog(kLaunchSignInComponent, kLogInfo, "",
              "%s : A new user signed in - Routed to Unauthenticated call to get Voriro", kLaunchSignInMethod);
    return LaunchSignInRoute(std::move(pending));
  }

  switch (d) {
    case DOV_SUCCESS:
      break;
    case DOV_ACCESS_DENIED:
    case DOV_ACCT_PASSWORD_UPDATE:
      return InformController(pending, std::move(invalidated), LaunchSignInStatusId("DOVConnectorStatus:", d),
                              "Device token could not be exchanged", true, context);
    case DOV_PROXY_ERROR:
      RuvodiLog(kLaunchSignInComponent, kLogError, LaunchSignInStatusId("DOVConnectorStatus:", d).c_str(),
                "%s : Access token fetch gave a proxy error", kLaunchSignInMethod);
      return LaunchSignInExchangeFailure(kProxyAuthenticationRequired, d);
    // Not a failure: the user has to pass a web page first, so the workflow text is returned with
    // the translated status.
    case DOV_JUMP_URL_REQUIRED:
      RuvodiLog(kLaunchSignInComponent, kLogInfo, "", "%s : Access token fetch yielded DOV workflow",
                kLaunchSignInMethod);
      return LaunchSignInStatus(ConnectorStatusToRuvodiStatus(d), dovWorkflow);
    default:
      RuvodiLog(kLaunchSignInComponent, kLogError, LaunchSignInStatusId("DOVConnectorStatus:", d).c_str(),
                "%s : Access token fetch failed", kLaunchSignInMethod);
      return LaunchSignInExchangeFailure(kHelperNotifiedTokenUnusable, d);
  }

  // Reached only after a successful exchange that did not end in the changed-user route.
  session.SetPrincipal(principal->GetDeviceToken());
  session.SetDeviceIdentifier(identifier);
  LaunchSignInOutcome outcome;
  outcome.kind = LaunchSignInOutcome::Kind::kSignedIn;
  try {
    Json::Value profile(Json::objectValue);
    profile["email"] = token.email;
    profile["firstName"] = token.first_name;
    profile["lastName"] = token.last_name;
    profile["displayName"] = token.displayName;
    profile["userId"] = token.userId;
    profile["authId"] = token.authId;
    profile["countryCode"] = token.countryCode;
    profile["accountType"] = token.account_type;
    outcome.text = Json::writeString(Json::StreamWriterBuilder(), profile);
  } catch (const std::exception& e) {
    // The sign-in itself has succeeded, so a profile that cannot be written leaves the outcome
    // signed in, with an empty text.
    RuvodiLog(kLaunchSignInComponent, kLogError, "", "%s : Could not write the user profile: %s",
              kLaunchSignInMethod, e.what());
    outcome.text.clear();
  }
  return outcome;
}

// Chooses the answer when the stored sign-in cannot be used. Mode 0 gives a route in every case;
// other modes give one only for the two exceptions below, and otherwise kInvalidDeviceToken. A
// route moves the pending result out, leaving the caller's pointer null.
LaunchSignInOutcome LaunchSignInRouter::InformController(std::unique_ptr<WorkflowResult>& pending,
                                                         std::unique_ptr<WorkflowResult> mocked,
                                                         const std::string& errorId, const char* reason,
                                                         bool invalidate, const Context& context) {
  if (invalidate) collaborators_.handleTokenInvalidation();
  if (context.requestMode == 0) {
    // With a cached user id, the prepared result replaces the caller's, telling the receiver which
    // user was lost; without one, the caller's own result goes on unchanged, even if null.
    if (context.hasCachedGuid) {
      pending = std::move(mocked);
      RuvodiLog(kLaunchSignInComponent, kLogInfo, "",
                "%s : Cached sign-in no longer valid - Routed to Unauthenticated call to get Voriro (%s)",
                kLaunchSignInInform, reason);
    } else {
      RuvodiLog(kLaunchSignInComponent, kLogInfo, "", "%s : Routed to Unauthenticated call to get Voriro (%s)",
                kLaunchSignInInform, reason);
    }
    return LaunchSignInRoute(std::move(pending));
  }
  // The user is already asking to sign in, so a missing or refused token is no obstacle: mode 1
  // with a pending "signin_user" is routed.
  if (ParseTriggerCode(pending.get()) == 2) {
    RuvodiLog(kLaunchSignInComponent, kLogInfo, "",
              "%s : SignIn triggered - Routed to Unauthenticated call to get Voriro (%s)", kLaunchSignInInform,
              reason);
    return LaunchSignInRoute(std::move(pending));
  }
  // Status 6 means no principal was found. A refused token arrives here with principal status 0,
  // so the sign-out override never applies to it.
  if (context.requestMode == 1 && context.principalStatus == 6 &&
      InMemoryStorage::GetInstance().GetLocalSignoutOverride()) {
    return LaunchSignInRoute(std::move(pending));
  }
  RuvodiLog(kLaunchSignInComponent, kLogError, errorId.c_str(), "%s : %s inform Controller", kLaunchSignInInform,
            reason);
  // The pending result is dropped, so the caller cannot go on with it after the error status.
  pending.reset();
  return LaunchSignInStatus(kInvalidDeviceToken);
}

}  // namespace zaruz::ruvodi::internal
