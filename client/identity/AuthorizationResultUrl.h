#pragma once
// The address on which the web sign-in ends carries either the new device
// token or the identity service's error in its query.

#include <cstdint>
#include <string>

namespace zaruz::ruvodi::internal {

enum AuthorizationResultStatus : int32_t {
  kAuthorizationDeviceToken = 0,  // a non-empty "device_token"
  kAuthorizationAccessDenied = 1,
  kAuthorizationInvalidRequest = 2,
  kAuthorizationInvalidClient = 3,
  kAuthorizationUnauthorizedClient = 4,
  kAuthorizationUnsupportedGrantType = 5,
  kAuthorizationInvalidScope = 6,
  kAuthorizationOtherError = 7,  // another "error", or none
};

// The value after the first "<name>=" in the query (the text between the
// first "?" and the next "#"), up to the next "&"; not percent-decoded. The
// name is also found at the end of a longer parameter name ("suberror" for
// "error"): the address comes from the identity service, so a stricter match
// would guard nothing. "" without a query or the name.
std::string GetQueryParameterValue(const std::string& url, const std::string& name);

// 0 with the device token stored, else the status of "error" (exact,
// case-sensitive); the output is untouched then.
int32_t ParseAuthorizationResultUrl(const std::string& url, std::string& deviceToken);

}  // namespace zaruz::ruvodi::internal
