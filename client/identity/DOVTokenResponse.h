#pragma once
// The identity service's token answer, parsed
// (IdentityMgtSystemConnector::ParseDOVFetchAccessTokenResponse). A plain
// copyable value; every text is empty and expires_in 0 when the answer lacks
// the member.

#include <cstdint>
#include <string>

namespace zaruz::ruvodi::internal {

struct DOVTokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::string error;  // set when the service refuses
  std::string jump;   // address of a web page the user must pass
  // Lifetime of the access token in milliseconds (not seconds).
  uint64_t expires_in = 0;
  std::string redirect_uri;  // where that web page returns
  std::string userId;
  std::string authId;  // userId when the answer has no "authId"
  std::string first_name;
  std::string last_name;
  std::string email;
  std::string countryCode;
  std::string displayName;
  std::string account_type;
};

}  // namespace zaruz::ruvodi::internal
