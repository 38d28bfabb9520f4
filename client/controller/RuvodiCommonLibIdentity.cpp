// The common operations over the identity services: access and continue
// tokens, the stored principal and the sign-in result.
#include <exception>
#include <memory>

#include "client/controller/RuvodiCommonLib.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/AuthorizationResultUrl.h"
#include "client/platform/LogCall.h"
#include "client/platform/RuvodiStringUtils.h"
#include "client/platform/StorageManager.h"

namespace zaruz::ruvodi {

using namespace internal;

namespace {

constexpr char kCommonLibIdentityComponent[] = "RuvodiCommonLib";

// The identifier the library sends to the identity service as its device id.
std::string commonLibIdentifierForDOVInteraction(bool skipStoredPrincipal) {
  // Fetching an access token passes false here, while storing a new sign-in passes true, so the
  // two paths can get different identifiers.
  return RuvodiLibFactory::GetInstance()->GetIdentifierForDOVInteraction(skipStoredPrincipal);
}

void commonLibInvalidateToken(const RuvodiCommonLib& lib) {
  lib.HandleTokenInvalidation();
}

int32_t commonLibParseAuthorizationResult(const std::string& url, std::string& deviceToken) {
  return ParseAuthorizationResultUrl(url, deviceToken);
}

// Failures are logged here at INFO level too, with the number only. The ERROR line, where there is
// one, comes earlier from commonLibError or a catch block.
void commonLibReturned(const char* operation, const std::error_code& status) {
  RuvodiLog(kCommonLibIdentityComponent, kLogInfo, "", "%s - returned with RuvodiStatusCode:%d", operation,
            status.value());
}

// The message is itself the format text, so it must hold exactly one %s, which the operation name
// fills. The status goes in as the error id and needs no place in the text.
void commonLibError(const char* message, const char* operation, RuvodiStatusCode status) {
  RuvodiLog(kCommonLibIdentityComponent, kLogError, std::to_string(status).c_str(), message, operation);
}

}  // namespace

APIStatusResult<GetDovAccessTokenApiResult> RuvodiCommonLib::DovAccessTokenInternal(bool forceRefresh,
                                                                                    bool throttling) {
  return DovAccessTokenInternal("", "", "", forceRefresh, throttling);
}

APIStatusResult<GetDovAccessTokenApiResult> RuvodiCommonLib::DovAccessTokenInternal(
    const std::string& clientId, const std::string& clientSecret, const std::string& scope, bool forceRefresh,
    bool throttling) {
  // No branch below changes this when the principal is readable but has no device token, so that
  // case ends as success with an empty answer.
  RuvodiStatusCode status = kSuccess;
  std::string answer;
  auto principals = RuvodiLibFactory::GetInstance()->MakePrincipalManager();
  auto connector = RuvodiLibFactory::MakeIdentityConnector(scope, clientId, clientSecret);
  if (!principals || !connector) {
    status = kInternalError;
  } else {
    int principalStatus = 0;
    std::unique_ptr<UserPrincipalEntity> principal = principals->GetPrincipal(principalStatus);
    std::string deviceToken = principal ? principal->GetDeviceToken() : std::string();
    std::string identifier = commonLibIdentifierForDOVInteraction(false);
    // The read status is tested before the token because a failed read also leaves the token
    // empty. In the other order, a missing principal (status 6) would come back as success instead
    // of 218.
    if (principalStatus != 0) {
      status = MapPrincipalStatus(principalStatus, false);
    } else if (!deviceToken.empty()) {
      connector->SetThrottling(throttling);
      int connectorStatus = connector->FetchAccessTokenFromDeviceToken(deviceToken, identifier, answer, forceRefresh);
      status = MapDOVConnectorStatus(connectorStatus);
      if (connectorStatus != 0) commonLibError("%s Error in fetching Access Token", "DovAccessTokenInternal", status);
      // The test works on the mapped code, after the error was logged. An "access_denied" answer
      // is thus logged as 301, the stored sign-in is removed, and the caller receives 220. A
      // connection failure with another code leaves the principal in place.
      if (status == kDovPasswordUpdate || status == kDovAccessDenied) {
        commonLibInvalidateToken(*this);
        status = kInvalidDeviceToken;
      }
    }
  }
  // Only a token, or what the service said with a jump or a retry time, is
  // worth handing on; a failure's answer could carry a half-made token.
  if (status != kSuccess && status != kDovJumpUrlRequired && status != kDovRetryAfter) answer.clear();
  APIStatusResult<GetDovAccessTokenApiResult> result;
  result.status = make_error_code(status);
  // The record is made even when the call failed, so callers may read it without a null test but
  // must look at the status first.
  result.result = std::make_shared<GetDovAccessTokenApiResult>(GetDovAccessTokenApiResult{answer, ""});
  commonLibReturned("DovAccessTokenInternal", result.status);
  return result;
}

CachedAccessTokenResult RuvodiCommonLib::DovCachedAccessToken() {
  RuvodiStatusCode status = kGenericFailure;
  // These starting values stand for every early way out: no principal manager, no principal, an
  // empty device token or no connector. The closing log line then shows DOV_FAILURE although the
  // connector was not asked.
  int connectorStatus = DOV_FAILURE;
  std::string answer;
  std::string deviceToken;
  if (auto principals = RuvodiLibFactory::GetInstance()->MakePrincipalManager()) {
    int principalStatus = 0;
    // The read status is not looked at, because a failed read and an absent principal both leave
    // the token empty and count as a miss.
    if (auto principal = principals->GetPrincipal(principalStatus)) deviceToken = principal->GetDeviceToken();
  }
  if (!deviceToken.empty()) {
    if (auto connector = RuvodiLibFactory::MakeIdentityConnector("", "", "")) {
      connectorStatus = connector->FetchCachedAccessToken(deviceToken, answer);
      status = MapDOVConnectorStatus(connectorStatus);
      if (status != kSuccess)
        commonLibError("%s Error in fetching Cached Access Token", "DovCachedAccessToken", status);
    }
  }
  if (status != kSuccess) answer.clear();
  RuvodiLog(kCommonLibIdentityComponent, kLogInfo, "", "%s - Cached access token fetch status: %s",
            "DovCachedAccessToken", ("DOVConnectorStatus:" + std::to_string(connectorStatus)).c_str());
  return {make_error_code(status), answer};
}

APIStatusResult<GetDovContinueTokenApiResult> RuvodiCommonLib::DovContinueToken(
    const std::string& accessToken, const std::string& targetClientId, const std::string& targetRedirectUri,
    const std::string& targetScope, const std::string& targetResponseType, bool throttling) {
  // Holds when a required text is empty. With an access token of "" no connector is made, and the
  // caller gets 5 and a null record.
  RuvodiStatusCode status = kInvalidParam;
  std::string answer;
  if (!accessToken.empty() && !targetClientId.empty()) {
    if (auto connector = RuvodiLibFactory::MakeIdentityConnector("", "", "")) {
      connector->SetThrottling(throttling);
      // The connector takes the scope before the redirect URI, the reverse of this method's own
      // parameters. Both are strings, so a swap would compile unnoticed.
      int connectorStatus = connector->FetchContinueToken(accessToken, targetClientId, targetScope,
                                                          targetRedirectUri, targetResponseType, answer);
      status = MapDOVConnectorStatus(connectorStatus);
      if (connectorStatus != 0) commonLibError("%s Error in fetching Continue Token", "DovContinueToken", status);
    } else {
      status = kInternalError;
    }
  }
  APIStatusResult<GetDovContinueTokenApiResult> result;
  result.status = make_error_code(status);
  // For other statuses the record stays null, unlike in DovAccessTokenInternal, so callers must
  // test it before reading the token.
  if (status == kSuccess || status == kDovRetryAfter)
    result.result = std::make_shared<GetDovContinueTokenApiResult>(GetDovContinueTokenApiResult{answer, ""});
  commonLibReturned("DovContinueToken", result.status);
  return result;
}

APIStatusResult<GetPrincipalApiResult> RuvodiCommonLib::GetPrincipal() {
  APIStatusResult<GetPrincipalApiResult> result;
  auto principals = RuvodiLibFactory::GetInstance()->MakePrincipalManager();
  if (!principals) {
    result.status = make_error_code(kGenericFailure);
  } else {
    int principalStatus = 0;
    std::unique_ptr<UserPrincipalEntity> principal = principals->GetPrincipal(principalStatus);
    // Status 6 is handled apart because it alone leaves the record null. Other read failures go
    // through MapPrincipalStatus and still get a record, with empty fields.
    if (principalStatus == 6) {
      result.status = make_error_code(kPrincipalNotFound);
    } else {
      result.status = make_error_code(MapPrincipalStatus(principalStatus, false));
      auto record = std::make_shared<GetPrincipalApiResult>();
      // A readable principal without a device token gives success with a blank record, so callers
      // have to check the token field as well as the status.
      if (principalStatus == 0 && principal && !principal->GetDeviceToken().empty())
        *record = {principal->GetIdentifierForDOVInteraction(), principal->GetDeviceToken(), principal->GetUserId(), ""};
      result.result = record;
    }
  }
  commonLibReturned("GetPrincipal", result.status);
  return result;
}

APIStatusResult<ProcessAuthResultApiResult> RuvodiCommonLib::ProcessAuthorizationResult(
    const WorkflowResult& workflowResult) {
  APIStatusResult<ProcessAuthResultApiResult> result;
  result.result = std::make_shared<ProcessAuthResultApiResult>();
  RuvodiStatusCode status = kSuccess;
  // Exceptions from the configuration, the parsing or the storage end here as kInternalError, so
  // callers have only a status to handle.
  try {
    auto config = RuvodiLibFactory::GetLibConfig();
    std::string redirectUri = config ? config->GetRedirectUri() : std::string();
    const std::string& response = workflowResult.GetResponse();
    std::string deviceToken;
    if (!redirectUri.empty() && response.find(redirectUri) == std::string::npos) {
      status = kParsingError;
    } else if (commonLibParseAuthorizationResult(response, deviceToken) != kAuthorizationDeviceToken) {
      // A response without the redirect URI and one that parses to something other than a device
      // token share this code. Both leave before the first write, so an earlier principal stays as
      // it was.
      status = kParsingError;
    } else {
      auto factory = RuvodiLibFactory::GetInstance();
      // Stays when no principal manager could be made, and is then translated by
      // MapPrincipalStatus like a real answer.
      int principalStatus = kInternalError;
      if (auto principals = factory->MakePrincipalManager())
        principalStatus = principals->SavePrincipal(deviceToken, commonLibIdentifierForDOVInteraction(true));
      // The OS-user item is written whatever the save above reported, and its own outcome does not
      // reach the caller: the status comes from the principal alone. HandleTokenInvalidation
      // removes this item together with the principal.
      if (auto storage = factory->MakeStorageManager(1)) {
        std::string guid;
        RuvodiStringUtils::ConvertStringToNativeString(factory->GetDeviceId(), guid);
        storage->SaveOSUserGuid(guid);
      }
      status = MapPrincipalStatus(principalStatus, true);
    }
  } catch (const std::exception& e) {
    RuvodiLog(kCommonLibIdentityComponent, kLogError, "", "Exception thrown in %s, %s", "ProcessAuthorizationResult",
              e.what());
    status = kInternalError;
  } catch (...) {
    // An exception outside the standard hierarchy has no message to log, so only the status tells
    // of it.
    status = kInternalError;
  }
  result.status = make_error_code(status);
  commonLibReturned("ProcessAuthorizationResult", result.status);
  return result;
}

}  // namespace zaruz::ruvodi

