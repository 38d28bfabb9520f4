#pragma once
// The library's endpoints for one environment, from a base-URL table
// (EndpointBaseUrls.h; the built-in one unless the application handed in its
// own). Immutable: any thread may read it.

#include "client/identity/EndpointBaseUrls.h"
#include "client/identity/IZaruzEndpointConfig.h"

namespace zaruz::ruvodi::internal {

class ZaruzEndpointConfig : public IZaruzEndpointConfig {
 public:
  // Environments other than 1, 2 and 5 have no base URLs ("").
  explicit ZaruzEndpointConfig(int environment, const EndpointBaseUrls& baseUrls = EndpointBaseUrls());

  std::string GetWorkflowServiceBaseUrl() const override;
  std::string GetLogCollectionServiceBaseUrl() const override;
  std::string GetLogCollectionPath() const override;
  std::string GetPostAuthWorkflowPath() const override;
  std::string GetManageAccountWorkflowPath() const override;
  std::string GetAlternateUserWorkflowPath() const override;
  std::string GetErrorNotificationWorkflowPath() const override;
  std::string GetAdhocWorkflowPath() const override;
  std::string GetDovBaseUrl() const override;
  std::string GetDovTokenPath() const override;
  std::string GetDovProfilePath() const override;
  std::string GetDovInvalidateTokenPath() const override;
  std::string GetDovJumpTokenPath() const override;
  std::string GetDovAuthorizePath() const override;
  std::string GetDovLogoutPath() const override;
  std::string GetIngestUrl() const override;

  int GetEnvironment() const { return environment_; }
  const EndpointBaseUrls& GetBaseUrls() const { return baseUrls_; }

 private:
  const EndpointBaseUrls baseUrls_;
  const int environment_;
};

}  // namespace zaruz::ruvodi::internal
