#pragma once
// What an application fills to configure the client library and hands to the
// controller, which copies what it needs while it is constructed.
//
// Environments: 1 DEV, 2 STAGE, 3 QA, 4 PPD, 5 PROD, 6 discover from the
// "RUVODI_ENVIRONMENT" setting; the library folds 3 into 1, 4 into 2 and any
// other value into 5.
//
// The service base URLs are a deployment setting: the installer hands in its
// table; without one the library uses its built-in addresses.

#include <cstdint>
#include <optional>
#include <string>

#include "client/identity/EndpointBaseUrls.h"

namespace zaruz::ruvodi {

struct RuvodiAppLibConfig {
  std::string appId;
  std::string appVersion;
  std::string appProfileScope;  // sent to the web-workflow service; may be empty
  // The identity-service client: an incomplete triple selects the library's
  // own client as a whole.
  std::string clientId;
  std::string clientSecret;
  std::string clientScope;
  int32_t environment = 5;
  int32_t controllerMode = 0;  // 1: the controller leaves workflow entry URLs as they are
  int32_t runMode = 0;         // 1: the controller resets the library before it configures it
  std::optional<internal::EndpointBaseUrls> endpointBaseUrls;
};

}  // namespace zaruz::ruvodi
