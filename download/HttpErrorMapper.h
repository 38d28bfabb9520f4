#pragma once
// Turns what an HTTP request ended with into the engine's DownloadError:
// the status of a response, and the transport failure of a transfer.
// Stateless; log lines go to the engine log.
//
// Status mapping: 100, 200..206 and 304 are no error. Others carry the
// status as code and an empty message: 401 -> ERROR_HTTP_AUTHENTICATION,
// 404 -> ERROR_HTTP_NOT_FOUND, 407 -> ERROR_HTTP_PROXY_AUTHENTICATION;
// 408 -> ERROR_HTTP_FATAL with noRetryOnHttpErrors, else http_backoff_error in
//   a single stream, else http_timeout_error;
// 429 -> http_backoff_error in a single stream without noRetryOnHttpErrors,
//   else ERROR_HTTP_FATAL;
// 503, 504 -> ERROR_HTTP_FATAL with noRetryOnHttpErrors, else
//   http_backoff_error in a single stream, else ERROR_HTTP_INTERMITTENT;
// any other -> ERROR_HTTP_FATAL.
//
// Transport failures (libcurl codes), with their extended codes:
// - name not resolved: ERROR_HTTP_SERVER_UNREACHABLE, the libcurl code,
//   "Network unavailable."; proxy name not resolved:
//   ERROR_HTTP_SERVER_UNREACHABLE, kCodeProxyNotResolved;
// - connection not made: by the system error number (the code): refused or
//   reset -> ERROR_HTTP_CONNECTION_ERR, timed out -> http_timeout_error,
//   anything else -> ERROR_HTTP_SERVER_UNREACHABLE, message the system's text;
// - no data in time: http_timeout_error, ETIMEDOUT;
// - connection dropped (send or receive failed, body cut short, no answer):
//   ERROR_HTTP_CONNECTION_ERR, kCodeConnectionDropped, "Connection Dropped"
//   (the caller pauses before reporting it);
// - unreadable answer: ERROR_HTTP_PARSE_FAILURE, kCodeParseFailure; bad URL or
//   refused scheme: ERROR_HTTP_NOT_FOUND, kCodeNoUrl; too many redirects:
//   ERROR_HTTP_REDIRECTION_LOOP, kCodeRedirectLoop; login refused:
//   ERROR_HTTP_AUTHENTICATION, kCodeAuthNotSupported;
// - TLS failures and anything else: ERROR_HTTP_FATAL, the libcurl code,
//   libcurl's text.
//
// Through a proxy the error line also names the proxy, its answer to the
// CONNECT and the library's text, since a refused tunnel otherwise reads as
// a dropped connection to the server. The mapping itself does not change.

#include <cstdint>
#include <string>

#include "download/DownloadError.h"

namespace zevado {

class HttpErrorMapper {
 public:
  // Extended codes of transport failures: the codes of the HTTP stream domain
  // that these failures had on the desktop platform; clients and support tools
  // know them.
  static constexpr int64_t kCodeConnectionDropped = -4;
  static constexpr int64_t kCodeNoUrl = -3;
  static constexpr int64_t kCodeRedirectLoop = -2;
  static constexpr int64_t kCodeParseFailure = -1;
  static constexpr int64_t kCodeAuthNotSupported = -1000;
  static constexpr int64_t kCodeProxyNotResolved = -2094;

  // The proxy a transfer went through ("" when it went direct) and the
  // proxy's status answer to its CONNECT (0 when none came or none was asked).
  struct ProxyPath {
    std::string proxy;
    long connectCode = 0;
  };

  // True (and out filled) when the status is an error.
  static bool mapStatus(int32_t status, bool singleStream, bool noRetryOnHttpErrors,
                        DownloadError& out);

  // The Retry-After value as seconds: its leading decimal digits, 0 when it
  // is absent, empty or a date; saturates instead of wrapping.
  static uint64_t parseRetryAfter(const std::string& text);

  // For a back-off error (http_backoff_error): stores the Retry-After value, and
  // makes the error final (ERROR_HTTP_FATAL) when it is above maxSeconds. Other types are
  // left alone.
  static void applyRetryAfter(DownloadError& error, const std::string& retryAfter,
                              uint64_t maxSeconds);

  // A failed transfer. detail is libcurl's error text for it (may be empty);
  // osErrno the system error of the failed connect. droppedConnection tells
  // the caller to pause before it reports the error.
  static DownloadError mapTransferError(int curlCode, long osErrno, const std::string& detail,
                                        bool& droppedConnection, const ProxyPath& path);
  static DownloadError mapTransferError(int curlCode, long osErrno, const std::string& detail,
                                        bool& droppedConnection) {
    return mapTransferError(curlCode, osErrno, detail, droppedConnection, ProxyPath());
  }
};

}  // namespace zevado
