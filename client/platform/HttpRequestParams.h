#pragma once
// The records of one library HTTP request: what to send (HttpRequestParams)
// and what came back (HttpRestResponseData), with the request statuses and
// methods they use.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/platform/RuvodiStringUtils.h"

namespace zaruz::ruvodi::internal {

// The outcome of one exchange. Callers accept every value 0-16; 4, 10 and 11
// have no meaning and are never set.
enum class HttpRequestStatus : int32_t {
  SUCCESS = 0,  // the exchange completed; the caller judges httpResponseCode
  INVALID_PARAMETERS = 1,
  INVALID_URL = 2,
  NETWORK_ERROR = 3,  // no connection, a lost one, and HTTP 410/411/413/414/417; retried
  RESERVED_4 = 4,
  REQUEST_NOT_BUILT = 5,  // the request could not be made (URL, body)
  TIMED_OUT = 6,          // and HTTP 408; retried
  CANCELLED = 7,          // cancelled, or sent after the library shut down
  PROXY_ERROR = 8,        // and HTTP 407
  UNAUTHENTICATED = 9,    // HTTP 401
  RESERVED_10 = 10,
  RESERVED_11 = 11,
  CLIENT_ERROR = 12,       // HTTP 400/402/403/405/406/409/412/415/416
  NOT_FOUND = 13,          // HTTP 404
  TOO_MANY_REQUESTS = 14,  // HTTP 429
  SERVER_ERROR = 15,       // HTTP 500-505
  NOT_RUN = 16,            // no exchange yet; also TLS failures
};

enum class HttpMethod : int32_t { POST = 0, GET = 1, PUT = 2, DELETE = 3, UNSET = 255 };

// Header fields and query parameters: (name, value) pairs in order.
using HttpFieldList = QueryPairs;

struct HttpRestResponseData {
  HttpRequestStatus status = HttpRequestStatus::NOT_RUN;
  int16_t httpResponseCode = -1;  // -1 while no answer arrived
  HttpFieldList headers;          // as received, names as the server spelt them
  std::string body;               // any bytes, NUL included
  std::string httpResponseError;  // a copy of body, for requests with returnBodyAsError
};

struct HttpRequestParams {
  HttpMethod method = HttpMethod::UNSET;
  std::string url;  // without query
  HttpFieldList headers;
  std::string body;  // sent as UTF-8 text, up to its first NUL
  QueryPairs queryParameters;
  int32_t timeoutSeconds = 60;
  HttpRestResponseData response;  // of the last attempt whose exchange ran
  bool returnBodyAsError = false;
  // The library's stored pair and the address whose proxy it belongs to: it
  // answers that proxy alone.
  std::string proxyUserName;
  std::string proxyPassword;
  std::string proxyCredentialsUrl;

  // "POST", "GET", "PUT", "DELETE"; "UNKNOWN" for any other value.
  const char* GetMethodName() const;
};

}  // namespace zaruz::ruvodi::internal
