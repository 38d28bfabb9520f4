#pragma once
// Turns what an HTTP request ended with into the engine's DownloadError:
// the status of a response, and the transport failure of a transfer.
// Stateless; log lines go to the engine log.
//
// Status mapping: 100, 200..206 and 304 are no error. Others carry the
// status as code and an empty message: 401 -> 10, 404 -> 6, 407 -> 11;
// 408 -> 5 with noRetryOnHttpErrors, else 13 in a single stream, else 9;
// 429 -> 13 in a single stream without noRetryOnHttpErrors, else 5;
// 503, 504 -> 5 with noRetryOnHttpErrors, else 13 in a single stream, else 12;
// any other -> 5.
//
// Transport failures (libcurl codes), with their extended codes:
// - name not resolved: 7, the libcurl code, "Network unavailable.";
//   proxy name not resolved: 7, -2094;
// - connection not made: by the system error number (the code): refused or
//   reset -> 8, timed out -> 9, anything else -> 7, message the system's text;
// - no data in time: 9, ETIMEDOUT;
// - connection dropped (send or receive failed, body cut short, no answer):
//   8, -4, "Connection Dropped" (the caller pauses before reporting it);
// - unreadable answer: 14, -1; bad URL or refused scheme: 6, -3;
//   too many redirects: 15, -2; login refused: 10, -1000;
// - TLS failures and anything else: 5, the libcurl code, libcurl's text.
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
