// The factory's maker of identity connectors.

#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/DOVConnector.h"

namespace zaruz::ruvodi {

// Each text is settled on its own: a given client id with an empty secret and scope keeps the id
// and takes only the other two from the configuration.
std::unique_ptr<internal::DOVConnector> RuvodiLibFactory::MakeDOVConnector(const std::string& scope,
                                                                          const std::string& clientId,
                                                                          const std::string& clientSecret) {
  auto settings = std::make_unique<internal::DOVConnectorConfig>();
  settings->client_id = clientId;
  settings->client_secret = clientSecret;
  settings->scope = scope;
  // The shared pointer is held for the whole block, so these reads all come from one configuration
  // even if SetLibConfig replaces it meanwhile.
  if (std::shared_ptr<const RuvodiLibConfig> config = GetLibConfig()) {
    if (settings->client_id.empty()) settings->client_id = config->GetClientId();
    if (settings->client_secret.empty()) settings->client_secret = config->GetClientSecret();
    if (settings->scope.empty()) settings->scope = config->GetClientScope();
    settings->host = config->GetDovBaseUrl();
  }
  return std::make_unique<internal::DOVConnector>(std::move(settings));
}

}  // namespace zaruz::ruvodi
