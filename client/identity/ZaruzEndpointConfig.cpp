/*
 * Answers where the services are found, from two sources. Base URLs are looked up on each call in
 * the object's own table, under the environment fixed at construction, while paths are literals
 * that are the same for every environment. Each path starts with a slash and is no address until
 * it is put behind a base URL.
 */
#include "client/identity/ZaruzEndpointConfig.h"

namespace zaruz::ruvodi::internal {

// The table is copied into the object. The header's default argument is a temporary that ends with
// the constructing expression, so a stored reference would dangle.
ZaruzEndpointConfig::ZaruzEndpointConfig(int environment, const EndpointBaseUrls& baseUrls)
    : baseUrls_(baseUrls), environment_(environment) {}

std::string ZaruzEndpointConfig::GetWorkflowServiceBaseUrl() const {
  return baseUrls_.Get(EndpointKind::kWorkflowService, environment_);
}
std::string ZaruzEndpointConfig::GetLogCollectionServiceBaseUrl() const {
  return baseUrls_.Get(EndpointKind::kLogCollectionService, environment_);
}
// The DOV addresses use the identity-service entry of the table; no separate DOV kind is looked
// up.
std::string ZaruzEndpointConfig::GetDovBaseUrl() const {
  return baseUrls_.Get(EndpointKind::kIdentityService, environment_);
}
std::string ZaruzEndpointConfig::GetIngestUrl() const {
  return baseUrls_.Get(EndpointKind::kIngest, environment_);
}

std::string ZaruzEndpointConfig::GetLogCollectionPath() const { return "/obrim/v1"; }
std::string ZaruzEndpointConfig::GetPostAuthWorkflowPath() const { return "/v1/workflow/post_auth"; }
std::string ZaruzEndpointConfig::GetManageAccountWorkflowPath() const { return "/v1/workflow/manage_account"; }
std::string ZaruzEndpointConfig::GetAlternateUserWorkflowPath() const {
  return "/v1/workflow/auth/alternate_user";
}
std::string ZaruzEndpointConfig::GetErrorNotificationWorkflowPath() const {
  return "/v1/workflow/error_notification";
}
std::string ZaruzEndpointConfig::GetAdhocWorkflowPath() const { return "/workflow/adhoc/v1"; }
std::string ZaruzEndpointConfig::GetDovTokenPath() const { return "/dov/token/v1"; }
std::string ZaruzEndpointConfig::GetDovProfilePath() const { return "/dov/profile/v1"; }
std::string ZaruzEndpointConfig::GetDovInvalidateTokenPath() const { return "/dov/invalidate_token/v1"; }
std::string ZaruzEndpointConfig::GetDovJumpTokenPath() const { return "/dov/jumptoken/v1"; }
std::string ZaruzEndpointConfig::GetDovAuthorizePath() const { return "/dov/authorize/v1"; }
std::string ZaruzEndpointConfig::GetDovLogoutPath() const { return "/dov/logout/v1"; }

}  // namespace zaruz::ruvodi::internal
