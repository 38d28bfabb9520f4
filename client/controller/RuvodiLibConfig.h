#pragma once
// The library's own configuration, built once from the application's when it
// configures the library, and held by the factory (RuvodiLibFactory::
// SetLibConfig / GetLibConfig). Read-only once built: any thread may read it.
//
// When the application leaves its client id, secret or scope empty, all three
// are the library's own defaults for the environment. The endpoints come from
// the base-URL table the application handed in (the built-in one otherwise);
// the workflow-service, identity and ingest addresses are copied from them
// once, when the record is built.

#include <map>
#include <memory>
#include <string>

#include "client/identity/EndpointBaseUrls.h"
#include "client/identity/EnvironmentSelection.h"
#include "client/identity/ZaruzEndpointConfig.h"

namespace zaruz::ruvodi {

class RuvodiLibConfig {
 public:
  RuvodiLibConfig(const std::string& clientId, const std::string& clientSecret, const std::string& clientScope,
                  const std::string& appId, const std::string& appVersion, const std::string& appProfileScope,
                  const std::string& runtimeMode, const std::string& libVersion, const std::string& osName,
                  const std::string& osVersion, int environment,
                  const internal::EndpointBaseUrls& baseUrls = internal::EndpointBaseUrls());
  RuvodiLibConfig(const RuvodiLibConfig&) = delete;
  RuvodiLibConfig& operator=(const RuvodiLibConfig&) = delete;

  // The environment the library works in, from the application's value: 6
  // discovers it (ReadEnvironmentOverride; 5 when nothing is set), any other
  // value is normalised (3 -> 1, 4 -> 2, unknown -> 5). Always 1, 2 or 5.
  static int DecideEnvironment(int applicationEnvironment);

  const std::string& GetWorkflowServiceUrl() const { return workflowServiceUrl_; }
  const std::string& GetDovHost() const { return dovHost_; }
  const std::string& GetDovBaseUrl() const { return dovHost_; }
  const std::string& GetClientId() const { return clientId_; }
  const std::string& GetClientSecret() const { return clientSecret_; }
  const std::string& GetClientScope() const { return clientScope_; }
  const std::string& GetRedirectUri() const { return redirectUri_; }
  const std::string& GetAppId() const { return appId_; }
  const std::string& GetAppVersion() const { return appVersion_; }
  const std::string& GetAppProfileScope() const { return appProfileScope_; }
  const std::string& GetRuntimeMode() const { return runtimeMode_; }
  const std::string& GetLibVersion() const { return libVersion_; }
  const std::string& GetOSName() const { return osName_; }
  const std::string& GetOSVersion() const { return osVersion_; }
  const std::string& GetIngestUrl() const { return ingestUrl_; }
  int GetEnvironment() const { return environment_; }
  // "Ruvodi Client/<lib version> (<OS name>/<OS version>) [<local time of construction>]"
  const std::string& GetUserAgent() const { return userAgent_; }
  const internal::IZaruzEndpointConfig& GetEndpointConfig() const { return *endpointConfig_; }
  const internal::EndpointBaseUrls& GetEndpointBaseUrls() const { return endpointConfig_->GetBaseUrls(); }

 private:
  std::string workflowServiceUrl_;
  std::string dovHost_;
  std::string clientId_;
  std::string clientSecret_;
  std::string clientScope_;
  std::string appId_;
  std::string appVersion_;
  std::string appProfileScope_;
  std::string runtimeMode_;
  std::string libVersion_;
  std::string osName_;
  std::string osVersion_;
  std::string ingestUrl_;
  int environment_;
  std::unique_ptr<internal::ZaruzEndpointConfig> endpointConfig_;
  std::string userAgent_;
  std::map<int, std::string> defaultClientIds_;
  std::map<int, std::string> defaultClientSecrets_;
  std::map<int, std::string> defaultClientScopes_;
  std::string redirectUri_;
};

}  // namespace zaruz::ruvodi
