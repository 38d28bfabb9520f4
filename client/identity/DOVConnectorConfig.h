#pragma once
// The settings of one identity connector, fixed when it is made
// (RuvodiLibFactory::MakeDOVConnector).

#include <string>

namespace zaruz::ruvodi::internal {

struct DOVConnectorConfig {
  std::string client_id;
  std::string client_secret;  // never written to a log
  std::string scope;
  // Scheme and host of the identity service, no trailing "/"; every request
  // address is host followed directly by its path.
  std::string host;
};

}  // namespace zaruz::ruvodi::internal
