/*
 * Builds the Authorization value in two steps, token look-up and then prefixing, so a null profile
 * and an empty token both end as an empty string.
 */
#include "app/BearerAuthorization.h"

#include "app/ports/UserProfilePort.h"

namespace zzapp {

std::string AccessTokenOf(UserProfile* profile) {
  return profile ? profile->getAccessToken() : std::string();
}

std::string getBearerAuthorizationValue(const std::string& accessToken) {
  return accessToken.empty() ? std::string() : "Bearer " + accessToken;
}

std::string getBearerAuthorizationValue(UserProfile* profile) {
  return getBearerAuthorizationValue(AccessTokenOf(profile));
}

}  // namespace zzapp
