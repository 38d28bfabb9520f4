#pragma once
// The signed-in user's access token as the installer's requests carry it.
// Everyone reads it from the user profile the context owns, through these
// two functions: the catalogue and feature requests, the asset downloader,
// the client information, the content service and the log collector.

#include <string>

namespace zzapp {

class UserProfile;

// The signed-in user's access token; "" without a profile or when nobody is
// signed in.
std::string AccessTokenOf(UserProfile* profile);

// The Authorization value of a user: "Bearer " and the access token, or ""
// without a token. The one place that spells it.
std::string getBearerAuthorizationValue(const std::string& accessToken);
// The same for the signed-in user of `profile` (may be null).
std::string getBearerAuthorizationValue(UserProfile* profile);

}  // namespace zzapp
