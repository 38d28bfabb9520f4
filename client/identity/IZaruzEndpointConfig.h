#pragma once
// Which address a library request goes to: the base URL of a service kind in
// the configured environment, and the fixed path of each operation. A caller
// joins one base URL and one path as they stand ("" base URL: the environment
// has no such service).

#include <string>

namespace zaruz::ruvodi::internal {

class IZaruzEndpointConfig {
 public:
  virtual ~IZaruzEndpointConfig() = default;

  virtual std::string GetWorkflowServiceBaseUrl() const = 0;
  virtual std::string GetLogCollectionServiceBaseUrl() const = 0;
  virtual std::string GetLogCollectionPath() const = 0;             // "/obrim/v1"
  virtual std::string GetPostAuthWorkflowPath() const = 0;          // "/v1/workflow/post_auth"
  virtual std::string GetManageAccountWorkflowPath() const = 0;     // "/v1/workflow/manage_account"
  virtual std::string GetAlternateUserWorkflowPath() const = 0;     // "/v1/workflow/auth/alternate_user"
  virtual std::string GetErrorNotificationWorkflowPath() const = 0; // "/v1/workflow/error_notification"
  virtual std::string GetAdhocWorkflowPath() const = 0;             // "/workflow/adhoc/v1"
  virtual std::string GetDovBaseUrl() const = 0;
  virtual std::string GetDovTokenPath() const = 0;                  // "/dov/token/v1"
  virtual std::string GetDovProfilePath() const = 0;                // "/dov/profile/v1"
  virtual std::string GetDovInvalidateTokenPath() const = 0;        // "/dov/invalidate_token/v1"
  virtual std::string GetDovJumpTokenPath() const = 0;              // "/dov/jumptoken/v1"
  virtual std::string GetDovAuthorizePath() const = 0;              // "/dov/authorize/v1"
  virtual std::string GetDovLogoutPath() const = 0;                 // "/dov/logout/v1"
  // The complete ingest URL (no path is added to it).
  virtual std::string GetIngestUrl() const = 0;
};

}  // namespace zaruz::ruvodi::internal
