#pragma once
// The workflow-service connector: four synchronous JSON POSTs, one attempt
// each, that hand back the answer body (workflow JSON, not parsed here) with
// a connector status. The out answer is written only on 0.

#include <string>

namespace zaruz::ruvodi::internal {

enum class GUXConnectorStatus : int {
  SUCCESS = 0,           // HTTP 200; the body is in the out answer
  UNAUTHORIZED = 2,      // HTTP 401
  INVALID_REQUEST = 4,   // the request was not valid (parameters, URL, 4xx client error)
  PROXY_AUTH_REQUIRED = 5,  // HTTP 407 or a proxy failure
  NETWORK_ERROR = 6,     // no connection, time-out, cancelled, HTTP 404
  ADHOC_FAILED = 8,      // per-operation fallbacks: any other answer
  ERROR_NOTIFICATION_FAILED = 9,
  MANAGE_ACCOUNT_FAILED = 10,
  ALTERNATE_USER_FAILED = 11,
  EXCEPTION = 255,       // building or sending the request threw
};

class IGUXWebAPIConnector {
 public:
  virtual ~IGUXWebAPIConnector() = default;

  virtual const std::string& GetBaseUrl() const = 0;
  // With "Authorization: Bearer <token>" when the token is not empty.
  virtual GUXConnectorStatus FetchErrorNotificationWorkflow(const std::string& accessToken,
                                                            const std::string& body,
                                                            std::string& answer) = 0;
  // Always with an Authorization header, even for an empty token.
  virtual GUXConnectorStatus FetchManageAccountWorkflow(const std::string& accessToken,
                                                        const std::string& body,
                                                        std::string& answer) = 0;
  // No Authorization; the given client id is the API key.
  virtual GUXConnectorStatus FetchAlternateUserWorkflow(const std::string& clientId,
                                                        const std::string& body,
                                                        std::string& answer) = 0;
  // As error notification, plus "x-user-token" (also when empty).
  virtual GUXConnectorStatus FetchAdhocWorkflow(const std::string& userToken, const std::string& body,
                                                std::string& answer) = 0;
};

}  // namespace zaruz::ruvodi::internal
