#pragma once
// The result of every identity-connector operation: 0 for success, a small
// positive number otherwise. RuvodiCommonLib::MapDOVConnectorStatus turns it
// into the library's public status code. The reserved values keep the
// numbering those tables cover; the connector never produces them.

#include <cstdint>

namespace zaruz::ruvodi::internal {

enum DOVConnectorStatus : int32_t {
  DOV_SUCCESS = 0,
  // A required setting or argument is empty (client id, secret, scope, token,
  // code), an empty text given to a parser, or request status 1.
  DOV_INVALID_ARGUMENTS = 1,
  DOV_RESERVED_2 = 2,
  // HTTP 400 to a refresh-token grant, or the error text "access_denied".
  DOV_ACCESS_DENIED = 3,
  DOV_CANCELLED = 4,
  // No request could be made, or no device id for the device-token grant.
  DOV_REQUEST_NOT_CREATED = 5,
  // Request status 2; also an empty jump URL.
  DOV_INVALID_URL = 6,
  DOV_NETWORK_ERROR = 7,
  DOV_TIMED_OUT = 8,
  // Proxy failure (HTTP 407).
  DOV_PROXY_ERROR = 9,
  DOV_RESERVED_10 = 10,
  // HTTP 401.
  DOV_UNAUTHORIZED = 11,
  // An answer that is not JSON, or a member of the wrong JSON type.
  DOV_PARSE_FAILED = 12,
  DOV_RESERVED_13 = 13,
  DOV_RESERVED_14 = 14,
  DOV_RESERVED_15 = 15,
  DOV_RESERVED_16 = 16,
  DOV_RESERVED_17 = 17,
  // The token answer carries "error" and "jump": the user must pass a web page.
  DOV_JUMP_URL_REQUIRED = 18,
  // Error texts of an HTTP 400 answer (MapDOVErrorText).
  DOV_INVALID_CLIENT = 19,
  DOV_INVALID_GRANT = 20,
  DOV_UNAUTHORIZED_CLIENT = 21,
  DOV_UNSUPPORTED_RESPONSE_TYPE = 22,
  DOV_INVALID_SCOPE = 23,
  DOV_UNSUPPORTED_GRANT_TYPE = 24,
  DOV_INVALID_REQUEST = 25,
  DOV_BAD_REQUEST = 26,
  DOV_RESERVED_27 = 27,
  DOV_ACCT_TERMS = 28,
  DOV_ACCT_EVS = 29,
  DOV_ACCT_ACTREQ = 30,
  DOV_ACCT_DISABLED = 31,
  DOV_SUBS_ACTREQ = 32,
  DOV_SUBS_NO_SUB = 33,
  DOV_ACCT_PASSWORD_UPDATE = 34,
  DOV_ACCT_MIGRATE = 35,
  DOV_ACCT_DOB_AGE = 36,
  DOV_ACCESS_DENIED_NON_T1 = 37,
  DOV_ACCESS_DENIED_T1 = 38,
  // "invalid_credentials", "login_deny", and any other or empty error text.
  DOV_UNKNOWN_SERVICE_ERROR = 39,
  // HTTP 429 or 503; the out text may hold {"Retry-After": seconds}.
  DOV_RETRY_AFTER = 40,
  // Refused by the throttle gate; nothing was sent.
  DOV_THROTTLED = 41,
  // Any other failure, also a cached-token lookup without a fresh token.
  DOV_FAILURE = 42,
};

}  // namespace zaruz::ruvodi::internal
