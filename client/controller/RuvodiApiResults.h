#pragma once
// The result records of the library object's operations (RuvodiAppLib and
// RuvodiCommonLib), each carried in an APIStatusResult.

#include <string>
#include <system_error>

namespace zaruz::ruvodi {

struct GetDovAccessTokenApiResult {
  std::string answer;    // the identity service's token answer, or ""
  std::string workflow;  // always "" from the common operations
};

struct GetDovContinueTokenApiResult {
  std::string answer;  // the continue-token answer
  std::string workflow;
};

struct GetPrincipalApiResult {
  std::string deviceIdentifier;  // the principal's identifier for the identity service
  std::string deviceToken;
  std::string userId;
  std::string fourth;  // always ""
};

struct GetProxyCredentialsApiResult {
  std::string userName;
  std::string password;
};

struct ProcessAuthResultApiResult {
  std::string text;  // always ""
};

// What DovCachedAccessToken gives: no record form, just the status and the
// cached answer ("" on a miss).
struct CachedAccessTokenResult {
  std::error_code status;
  std::string answer;
};

// The outcome of SetConfig: operating mode 0 when it was refused, 1 after a
// configuration.
struct SetConfigResultInternal {
  int operatingMode = 0;
};

}  // namespace zaruz::ruvodi
