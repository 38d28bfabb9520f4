#pragma once
// The workflow service's client: each call is one JSON POST (no retries, 60 s)
// to the base URL it was made with and the operation's path, with the
// library's common headers. After every call it logs the server's request id
// ("x-request-id", spelled exactly so) and, unless the answer was 200 or 204,
// records a network ingest event carrying it. No state between calls.

#include <string>

#include "client/identity/IGUXWebAPIConnector.h"

namespace zaruz::ruvodi::internal {

class GUXWebAPIConnector : public IGUXWebAPIConnector {
 public:
  explicit GUXWebAPIConnector(std::string baseUrl);

  const std::string& GetBaseUrl() const override { return baseUrl_; }
  GUXConnectorStatus FetchErrorNotificationWorkflow(const std::string& accessToken, const std::string& body,
                                                    std::string& answer) override;
  GUXConnectorStatus FetchManageAccountWorkflow(const std::string& accessToken, const std::string& body,
                                                std::string& answer) override;
  GUXConnectorStatus FetchAlternateUserWorkflow(const std::string& clientId, const std::string& body,
                                                std::string& answer) override;
  GUXConnectorStatus FetchAdhocWorkflow(const std::string& userToken, const std::string& body,
                                        std::string& answer) override;

 private:
  enum class Operation { kErrorNotification, kManageAccount, kAlternateUser, kAdhoc };

  GUXConnectorStatus Fetch(Operation operation, const std::string& credential, const std::string& body,
                           std::string& answer);

  const std::string baseUrl_;
  const std::string tag_ = "GUXWebAPIConnector";
};

}  // namespace zaruz::ruvodi::internal
