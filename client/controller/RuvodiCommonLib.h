#pragma once
// The library's common part: stateless operations behind the library object
// (RuvodiAppLib) and the identity services, and the tables that turn the
// statuses of the identity connector, the web-workflow manager, secure
// storage and the principal manager into status codes. Every operation makes
// its own collaborators through the factory and drops them at its end; what
// lasts lives in them (keychain items, connector caches, session store).
// Operations run on the controller's request threads, several at a time.
//
// Log lines: component "RuvodiCommonLib" (LogStatus: the caller's), levels
// INFO and ERROR (with the status as error id); never a token, a password or
// a secret, only messages and numbers.

#include <string>
#include <system_error>

#include "client/controller/APIStatusResult.h"
#include "client/controller/RuvodiApiResults.h"
#include "client/controller/RuvodiStatusCode.h"
#include "client/identity/WorkflowResult.h"

namespace zaruz::ruvodi {

class RuvodiCommonLib {
 public:
  // Created once, for the life of the process.
  static RuvodiCommonLib& GetInstance();

  // An access token for the stored device token (empty texts: the configured
  // client). No principal: 218; a principal without a device token: 0 and no
  // answer. A device token the identity service rejects (301, 318) ends the
  // sign-in on this device (HandleTokenInvalidation) and gives 220. The
  // record is always there; its answer is kept for 0, 317 and 324 only.
  APIStatusResult<GetDovAccessTokenApiResult> DovAccessTokenInternal(const std::string& clientId,
                                                                     const std::string& clientSecret,
                                                                     const std::string& scope, bool forceRefresh,
                                                                     bool throttling);
  APIStatusResult<GetDovAccessTokenApiResult> DovAccessTokenInternal(bool forceRefresh, bool throttling);
  // The connector's cached access token of the stored device token, without
  // asking the service; 503 and "" on a miss or without a principal.
  CachedAccessTokenResult DovCachedAccessToken();
  // A continue token for a target client; 5 without an access token or a
  // target client id. The record only for 0 and 324.
  APIStatusResult<GetDovContinueTokenApiResult> DovContinueToken(const std::string& accessToken,
                                                                 const std::string& targetClientId,
                                                                 const std::string& targetRedirectUri,
                                                                 const std::string& targetScope,
                                                                 const std::string& targetResponseType,
                                                                 bool throttling);
  // The stored principal; 218 and no record when there is none.
  APIStatusResult<GetPrincipalApiResult> GetPrincipal();
  // Stores the device token of a finished sign-in as the principal: the
  // redirect must contain the configured redirect URI (when there is one)
  // and carry a device_token, else 236 and nothing is stored. The record is
  // always there.
  APIStatusResult<ProcessAuthResultApiResult> ProcessAuthorizationResult(const internal::WorkflowResult& result);

  // Replaces the in-memory proxy pair (an empty user name clears it); with
  // persist also writes (or removes) the two keychain items and hands the
  // pair to the helper application. The storage status is translated by
  // MapStorageStatusForSet.
  std::error_code SetProxyCredentials(const std::string& userName, const std::string& password, bool persist);
  // The stored pair with status 0; 502 when it cannot be handed over;
  // otherwise MapStorageStatusForGet of the storage status and no record.
  APIStatusResult<GetProxyCredentialsApiResult> GetProxyCredentials();

  // "<operation> Status: <message>": INFO on success, else ERROR with the
  // status value as error id.
  void LogStatus(const std::string& component, const std::string& operation, const std::error_code& status);

  // Secure-storage status -> status code, as a save reports it (conversion,
  // retrieval, parameter and size failures keep codes of their own) and as a
  // read reports it (only "not found", "access denied" and status 11 do).
  static RuvodiStatusCode MapStorageStatusForSet(int storageStatus);
  static RuvodiStatusCode MapStorageStatusForGet(int storageStatus);
  // Principal-manager status -> status code; status 6 (no principal item) is
  // 218 when reading and 242 when saving; unknown statuses give 501.
  static RuvodiStatusCode MapPrincipalStatus(int principalStatus, bool saving);

  // Identity-connector status (0..41) -> status code; 503 for any other value.
  // Unlike ConnectorStatusToRuvodiStatus, network, storage and identity
  // answers keep codes of their own and "access_denied" gives 301.
  RuvodiStatusCode MapDOVConnectorStatus(int connectorStatus) const;
  // Web-workflow manager status (0..29) -> status code; 503 otherwise.
  RuvodiStatusCode MapWorkflowStatus(int workflowStatus) const;

  // After the identity service rejected the stored device token: removes the
  // principal (the helper application hears "signout" when it was readable),
  // empties the identity connector's caches, removes the OS-user item and
  // flushes the session store. Outcomes are not examined; always true.
  bool HandleTokenInvalidation() const;

 private:
  RuvodiCommonLib() = default;
};

}  // namespace zaruz::ruvodi
