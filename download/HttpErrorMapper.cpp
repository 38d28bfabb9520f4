/*
 * Turns the two ways a request can fail, a bad HTTP status and a libcurl result code, into the
 * engine's DownloadError. mapStatus handles the first and mapTransferError the second, and both
 * log the failure as they map it. applyRetryAfter acts only on an error already typed as a
 * back-off, so it has to run after the mapping; it adds the wait the server asked for or makes the
 * error fatal. Nothing is kept between calls: all input comes through the arguments.
 */
#include "download/HttpErrorMapper.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/CurlTransportPolicy.h"
#include "download/EngineLog.h"

namespace zevado {

namespace {

constexpr const char* kHttpErrorMapperComponent = "HttpCommunicator";

// The stream error domain of TLS failures, in the "returned" log lines.
constexpr int kDomainSSL = 3;

DownloadError makeError(int32_t type, int64_t code, const std::string& message) {
  DownloadError error;
  error.type = type;
  error.code = code;
  error.message = message;
  return error;
}

// One error line of a failed transfer; through a proxy it ends with the
// proxy, its CONNECT answer and the library's text.
void logTransferError(const HttpErrorMapper::ProxyPath& path, const std::string& libraryText,
                      const char* format, ...) ZZ_PRINTF(3, 4);
void logTransferError(const HttpErrorMapper::ProxyPath& path, const std::string& libraryText,
                      const char* format, ...) {
  // vsnprintf cuts a longer line at 511 characters plus the terminator, so a long system text
  // cannot overrun the buffer.
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (path.proxy.empty()) {
    engineLogger().error(kHttpErrorMapperComponent, "%s", line);
    return;
  }
  // A connect code of 0 stands for no CONNECT answer and is logged as "none".
  std::string answer =
      path.connectCode != 0 ? std::to_string(path.connectCode) : std::string("none");
  engineLogger().error(kHttpErrorMapperComponent, "%s [proxy %s, CONNECT answer %s: %s]", line,
                       path.proxy.c_str(), answer.c_str(), libraryText.c_str());
}

std::string systemText(long number) {
  char buffer[256];
  // This is the GNU form of strerror_r, which may return a fixed string and leave the buffer
  // untouched, so the returned pointer is used and not the buffer.
  const char* text = strerror_r(static_cast<int>(number), buffer, sizeof buffer);
  return text ? text : "";
}

}  // namespace

// Returns false for a status that is no error and leaves out untouched; on true, out holds the
// error with the status as its code and an empty message.
bool HttpErrorMapper::mapStatus(int32_t status, bool singleStream, bool noRetryOnHttpErrors,
                                DownloadError& out) {
  // Everything outside this list is an error, including a redirect such as 302 that still reaches
  // this point; it takes the default branch and is fatal.
  if (status == 100 || (status >= 200 && status <= 206) || status == 304) return false;
  int32_t type = ERROR_HTTP_FATAL;
  switch (status) {
    case 401:
      type = ERROR_HTTP_AUTHENTICATION;
      break;
    case 404:
      type = ERROR_HTTP_NOT_FOUND;
      break;
    case 407:
      type = ERROR_HTTP_PROXY_AUTHENTICATION;
      break;
    case 408:
      // noRetryOnHttpErrors wins over everything. Otherwise a single-stream download backs off,
      // and one with several streams gets the ordinary timeout error.
      type = noRetryOnHttpErrors ? ERROR_HTTP_FATAL
                                 : (singleStream ? http_backoff_error : http_timeout_error);
      break;
    case 429:
      // Only a single-stream download with retries allowed backs off on 429; in the other cases it
      // is fatal.
      type = singleStream && !noRetryOnHttpErrors ? http_backoff_error : ERROR_HTTP_FATAL;
      break;
    case 503:
    case 504:
      // Decided as for 408, except that a download with several streams gets
      // ERROR_HTTP_INTERMITTENT.
      type = noRetryOnHttpErrors ? ERROR_HTTP_FATAL
                                 : (singleStream ? http_backoff_error : ERROR_HTTP_INTERMITTENT);
      break;
    default:
      // Statuses without a case of their own, such as 403 or 500, keep the fatal type set before
      // the switch.
      engineLogger().error(kHttpErrorMapperComponent, "Http error has occured - %d", status);
      break;
  }
  out = makeError(type, status, "");
  engineLogger().error(kHttpErrorMapperComponent,
                       "The error has come and the http error code is - %d", status);
  return true;
}

// Reads the leading digits after blanks and ignores the rest: " 120" gives 120 and "30s" gives 30.
// Text that does not start with a digit, an HTTP date or an empty value included, gives 0.
uint64_t HttpErrorMapper::parseRetryAfter(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying, as unsigned overflow would wrap to a small wait. With a limit of
    // 255, for example, 25 followed by 5 passes because (255 - 5) / 10 is 25, while 25 followed by
    // 6 gives 24 and saturates.
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

void HttpErrorMapper::applyRetryAfter(DownloadError& error, const std::string& retryAfter,
                                      uint64_t maxSeconds) {
  // Other error types keep their retryAfterSeconds as it was.
  if (error.type != http_backoff_error) return;
  error.retryAfterSeconds = parseRetryAfter(retryAfter);
  // The limit itself is still allowed: with maxSeconds 3600, a wait of 3600 stays a back-off and
  // 3601 becomes fatal. The parsed value stays in the error either way.
  if (error.retryAfterSeconds > maxSeconds) {
    engineLogger().info(
        "Value in Retry-After Header (%llu) is greater than the Maximum Retryable value (%llu). "
        "Treating it as a Fatal error.",
        static_cast<unsigned long long>(error.retryAfterSeconds),
        static_cast<unsigned long long>(maxSeconds));
    error.type = ERROR_HTTP_FATAL;
  }
}

// Sorts a libcurl failure by its result code, and a failed connect further by the system's errno.
// droppedConnection is set on every path, and is true only for a connection lost while sending or
// receiving.
DownloadError HttpErrorMapper::mapTransferError(int curlCode, long osErrno,
                                                const std::string& detail,
                                                bool& droppedConnection, const ProxyPath& path) {
  droppedConnection = false;
  // The transfer's own text is preferred, as it is more specific than libcurl's general one for
  // the code.
  std::string libraryText =
      !detail.empty() ? detail : curl_easy_strerror(static_cast<CURLcode>(curlCode));
  switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
      logTransferError(path, libraryText, "NetDBError error has occured - %ld",
                       static_cast<long>(curlCode));
      return makeError(ERROR_HTTP_SERVER_UNREACHABLE, curlCode, "Network unavailable.");
    case CURLE_COULDNT_RESOLVE_PROXY:
      logTransferError(path, libraryText,
                       "Http -2094 encoutered: mapping it to server not reachable (this may "
                       "be due to http proxy set by user)");
      return makeError(ERROR_HTTP_SERVER_UNREACHABLE, kCodeProxyNotResolved,
                       "http 2094 error (http proxy may be set)");
    case CURLE_COULDNT_CONNECT: {
      // A refusal or reset is reported as a connection error, apart from the unreachable server
      // that other errno values give below.
      if (osErrno == ECONNREFUSED || osErrno == ENETRESET || osErrno == ECONNRESET) {
        logTransferError(path, libraryText,
                         "handleErrorDomainPosixError error has occured - %ld "
                         "ERROR_HTTP_CONNECTION_ERR",
                         osErrno);
        return makeError(ERROR_HTTP_CONNECTION_ERR, osErrno, systemText(osErrno));
      }
      if (osErrno == ETIMEDOUT) {
        logTransferError(path, libraryText,
                         "handleErrorDomainPosixError error has occured - %ld HTTP Request "
                         "Timeout",
                         osErrno);
        return makeError(http_timeout_error, osErrno, systemText(osErrno));
      }
      logTransferError(path, libraryText,
                       "handleErrorDomainPosixError error has occured - %ld "
                       "ERROR_HTTP_SERVER_UNREACHABLE",
                       osErrno);
      // An errno of 0 means the system gave no cause, and its text would describe success, so the
      // library's text is used.
      return makeError(ERROR_HTTP_SERVER_UNREACHABLE, osErrno,
                       osErrno != 0 ? systemText(osErrno) : libraryText);
    }
    case CURLE_OPERATION_TIMEDOUT:
      logTransferError(path, libraryText,
                       "handleErrorDomainPosixError error has occured - %ld HTTP Request "
                       "Timeout",
                       static_cast<long>(ETIMEDOUT));
      // Reports ETIMEDOUT whatever osErrno holds, so this looks the same to the caller as a
      // connect that timed out.
      return makeError(http_timeout_error, ETIMEDOUT, systemText(ETIMEDOUT));
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      logTransferError(path, libraryText,
                       "Http connection dropped (-4 ISSUE encountered)");
      // Tells the caller apart from the refused connect above, which has the same error type but
      // leaves the flag false.
      droppedConnection = true;
      return makeError(ERROR_HTTP_CONNECTION_ERR, kCodeConnectionDropped, "Connection Dropped");
    case CURLE_WEIRD_SERVER_REPLY:
      logTransferError(path, libraryText, "Http error has occured - %ld",
                       static_cast<long>(kCodeParseFailure));
      return makeError(ERROR_HTTP_PARSE_FAILURE, kCodeParseFailure,
                       "Could not parse the request/response.");
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      logTransferError(path, libraryText, "Http error has occured - %ld",
                       static_cast<long>(kCodeNoUrl));
      return makeError(ERROR_HTTP_NOT_FOUND, kCodeNoUrl,
                       "Could not retreive url for request/response.");
    case CURLE_TOO_MANY_REDIRECTS:
      logTransferError(path, libraryText, "Http error has occured - %ld",
                       static_cast<long>(kCodeRedirectLoop));
      return makeError(ERROR_HTTP_REDIRECTION_LOOP, kCodeRedirectLoop,
                       "A loop was detected during redirection.");
    case CURLE_LOGIN_DENIED:
      logTransferError(path, libraryText, "Http error has occured - %ld",
                       static_cast<long>(kCodeAuthNotSupported));
      return makeError(ERROR_HTTP_AUTHENTICATION, kCodeAuthNotSupported,
                       "The type of authentication to be applied to a request is not supported.");
    default:
      break;
  }
  // The TLS test changes only the log line; both branches end in the same fatal error, with
  // libcurl's code and text.
  if (zevozo::CurlTransportPolicy::isTlsFailure(curlCode)) {
    logTransferError(path, libraryText,
                     "CFReadStreamGetError returned kCFStreamErrorDomainSSL (%d, %ld)\n",
                     kDomainSSL, static_cast<long>(curlCode));
  } else {
    logTransferError(path, libraryText, "CFReadStreamGetError returned (%d, %ld)\n", 0,
                     static_cast<long>(curlCode));
  }
  return makeError(ERROR_HTTP_FATAL, curlCode, libraryText);
}

}  // namespace zevado
