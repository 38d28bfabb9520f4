// The user profile of an access token, cached for the lifetime the service
// announces.

#include "client/identity/DOVConnector.h"

namespace zaruz::ruvodi::internal {

DOVConnectorStatus DOVConnector::FetchProfile(const std::string& /*accessToken*/, std::string& profile,
                                              bool /*force*/) {
  profile.clear();
  return DOV_FAILURE;
}

}  // namespace zaruz::ruvodi::internal
