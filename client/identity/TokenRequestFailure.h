#pragma once
// What the identity service answered to the latest token request that
// failed, for the application's own log: the library's log holds the whole
// exchange, the application only learns a library status (248 for a refused
// device token, which reads like a passing fault). Process-wide, like the
// connector's tables; a token request that succeeds clears it, so a record
// always belongs to the latest token request.
//
// The error code is the "error" member of the answer, kept only when it is a
// plain identifier of at most 64 characters ([a-z0-9_], the shape of the
// service's codes); anything else is recorded as empty, so that no text of
// the service's choosing (a signed token with its dots, a mixed-case secret
// echoed back) reaches the application's log through it.

#include <string>

namespace zaruz::ruvodi::internal {

class TokenRequestFailure {
 public:
  // httpStatus: the answer's HTTP status, 0 when no answer came.
  static void Record(int httpStatus, const std::string& errorCode);
  static void Clear();
  // False (and the outputs untouched) when the latest token request did not
  // fail or none was made.
  static bool Latest(int& httpStatus, std::string& errorCode);

  static bool IsPlainErrorCode(const std::string& text);
};

}  // namespace zaruz::ruvodi::internal
