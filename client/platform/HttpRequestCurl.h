#pragma once
// The library's HTTP transport over libcurl: one exchange per call, on the
// caller's thread, with a fresh easy handle (no connection, cookie or cache is
// kept between calls). Every handle gets the process's shared transport rules
// (core/CurlTransportPolicy.h: TLS always verified, the system proxy, http and
// https only); the request adds its own fields, body and time-outs:
//
//   - the URL is params.url, plus "?" and the form-encoded query when there
//     are query parameters; it must be https, or http to this machine
//     (ServiceUrl.h), for the request and for every redirect (at most 16);
//   - the method text as it stands ("UNKNOWN" included) and the body up to its
//     first NUL; a body that is not valid UTF-8 gives REQUEST_NOT_BUILT;
//   - header fields in order, a later one of the same name (without case)
//     replacing an earlier one; a field that is no valid token and UTF-8 value
//     without control characters (CR, LF, NUL...) is left out; the computed
//     "Content-Length" always wins over the caller's, and no "Expect" round;
//   - time-outs: connection and idle time t = timeoutSeconds, the whole
//     exchange 2t;
//   - the request's proxy credentials answer a proxy that asks for them
//     (Basic, Digest or NTLM): the system keeps none for a proxy here.
//
// Outcome: CANCELLED (Cancel), TIMED_OUT, PROXY_ERROR (the proxy refused or
// cannot be reached by name; a CONNECT answer outside 2xx gives it with
// httpResponseCode -1 and no fields: the proxy's answer is dropped), NOT_RUN
// (TLS failures), NETWORK_ERROR (everything else that stops an exchange, a
// refused address included), or the status of the HTTP code. Response fields are those of the last answer
// (a redirect's or a proxy's are dropped); bodies are kept byte for byte.

#include <string>

#include "client/platform/HttpRequest.h"

namespace zaruz::ruvodi::internal {

class HttpRequestCurl : public HttpRequest {
 public:
  explicit HttpRequestCurl(const char* tag = "HttpRequest");
  ~HttpRequestCurl() override;

  HttpRequestStatus SendHttpRequestSyncInternal() override;
  // Ends a running exchange within about a second (libcurl's progress calls).
  void Cancel() override;
};

}  // namespace zaruz::ruvodi::internal
