/*
 * Checks how an HTTP status, a Retry-After value or a failed libcurl transfer becomes a
 * DownloadError. Tables of inputs go through the static HttpErrorMapper functions: mapStatus
 * judges a status, applyRetryAfter can then turn a backoff error into a fatal one, and
 * mapTransferError handles a transfer that ended with a libcurl error code. Results come back in
 * the error record and the dropped flag, while an EngineLogCapture holds the log lines that some
 * tests compare word for word.
 */
#include "download/HttpErrorMapper.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "download/tests/support/EngineLogCapture.h"

namespace zevado {
namespace {

using testing::EngineLogCapture;

// The two flags matter only for some statuses, and noRetry outranks singleStream. Take 503: with
// no flag it is intermittent, with singleStream alone it asks for a backoff, and with noRetry it
// is fatal whether or not singleStream is set.
TEST(HttpErrorMapperTest, StatusTable) {
  struct Case {
    int32_t status;
    bool singleStream;
    bool noRetry;
    int32_t type;  // ERROR_TYPE_NONE: no error
  };
  // A range check could not replace this table: 207 is fatal although it is a 2xx status, while
  // 304 counts as no error.
  const Case cases[] = {
      {100, false, false, ERROR_TYPE_NONE},
      {200, false, false, ERROR_TYPE_NONE},
      {206, true, true, ERROR_TYPE_NONE},
      {304, false, false, ERROR_TYPE_NONE},
      {207, false, false, ERROR_HTTP_FATAL},
      {301, false, false, ERROR_HTTP_FATAL},
      {401, false, false, ERROR_HTTP_AUTHENTICATION},
      {404, true, false, ERROR_HTTP_NOT_FOUND},
      {407, false, false, ERROR_HTTP_PROXY_AUTHENTICATION},
      {408, false, true, ERROR_HTTP_FATAL},
      {408, true, false, http_backoff_error},
      {408, false, false, http_timeout_error},
      {429, false, false, ERROR_HTTP_FATAL},
      {429, true, false, http_backoff_error},
      {429, true, true, ERROR_HTTP_FATAL},
      {503, false, false, ERROR_HTTP_INTERMITTENT},
      {503, true, false, http_backoff_error},
      {503, true, true, ERROR_HTTP_FATAL},
      {503, false, true, ERROR_HTTP_FATAL},
      {504, false, false, ERROR_HTTP_INTERMITTENT},
      {504, true, false, http_backoff_error},
      {500, true, false, ERROR_HTTP_FATAL},
      {416, false, false, ERROR_HTTP_FATAL},
  };
  for (const auto& c : cases) {
    // A fresh record for each row, so that a type or code left by the previous row cannot satisfy
    // the checks.
    DownloadError error;
    bool isError = HttpErrorMapper::mapStatus(c.status, c.singleStream, c.noRetry, error);
    // The bare 0 stands for ERROR_TYPE_NONE, so this line relies on that constant being zero.
    EXPECT_EQ(isError, c.type != 0) << c.status;
    if (!isError) continue;
    // Both flags go into the failure text because several rows share a status; 503 alone appears
    // four times.
    EXPECT_EQ(error.type, c.type) << c.status << " " << c.singleStream << c.noRetry;
    EXPECT_EQ(error.code, c.status);
    // A status error carries its number in code and leaves the message empty.
    EXPECT_EQ(error.message, "");
  }
}

TEST(HttpErrorMapperTest, StatusLogLines) {
  EngineLogCapture capture;
  DownloadError error;
  HttpErrorMapper::mapStatus(418, false, false, error);
  EXPECT_TRUE(capture.contains("Http error has occured - 418"));
  EXPECT_TRUE(capture.contains("The error has come and the http error code is - 418"));
  // The capture accumulates lines. Without clearing it, the 418 line above would still be found
  // and the check for 404 below would fail.
  capture.clear();
  HttpErrorMapper::mapStatus(404, false, false, error);
  EXPECT_FALSE(capture.contains("Http error has occured"));
}

// The limit is inclusive: with a maximum of 60, the value 60 keeps the backoff and 61 turns fatal.
// Leading blanks are skipped and reading stops at the first character that is not a digit, so
// "12abc" gives 12, while a date or an empty header gives 0 and keeps the backoff. A number too
// large for 64 bits is held at UINT64_MAX, which is over the limit and therefore fatal.
TEST(HttpErrorMapperTest, RetryAfter) {
  struct Case {
    const char* text;
    uint64_t seconds;
    int32_t type;
  };
  const Case cases[] = {
      {"", 0, http_backoff_error},
      {"30", 30, http_backoff_error},
      {" 60", 60, http_backoff_error},
      {"61", 61, ERROR_HTTP_FATAL},
      {"120", 120, ERROR_HTTP_FATAL},
      {"12abc", 12, http_backoff_error},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 0, http_backoff_error},
      {"99999999999999999999999", UINT64_MAX, ERROR_HTTP_FATAL},
  };
  // Declared outside the loop because the line logged for the "120" row is looked up after all
  // rows have run.
  EngineLogCapture capture;
  for (const auto& c : cases) {
    DownloadError error;
    // The type has to be set before the call, since applyRetryAfter acts on backoff errors and
    // leaves the intermittent one further down alone.
    error.type = http_backoff_error;
    HttpErrorMapper::applyRetryAfter(error, c.text, 60);
    EXPECT_EQ(error.retryAfterSeconds, c.seconds) << c.text;
    EXPECT_EQ(error.type, c.type) << c.text;
  }
  EXPECT_TRUE(capture.contains(
      "Value in Retry-After Header (120) is greater than the Maximum Retryable value (60). "
      "Treating it as a Fatal error."));
  // 500 is far over the limit, yet an error of another type keeps its type and does not even
  // record the seconds.
  DownloadError other;
  other.type = ERROR_HTTP_INTERMITTENT;
  HttpErrorMapper::applyRetryAfter(other, "500", 60);
  EXPECT_EQ(other.type, ERROR_HTTP_INTERMITTENT);
  EXPECT_EQ(other.retryAfterSeconds, 0u);
}

TEST(HttpErrorMapperTest, TransferErrorTable) {
  struct Case {
    int curl;
    // Decides the outcome for CURLE_COULDNT_CONNECT, where the libcurl code alone does not say why
    // the connection failed.
    long osErrno;
    int32_t type;
    // Holds different kinds of number depending on the row: an errno for failed connects,
    // ETIMEDOUT for a timeout even when the errno passed in is 0, a mapper constant, or the
    // libcurl code itself.
    int64_t code;
    const char* message;  // null: the system's or library's text
    bool dropped;
  };
  // For CURLE_COULDNT_CONNECT the errno picks the type: ECONNREFUSED and ENETRESET are connection
  // errors, ETIMEDOUT is a timeout and EHOSTUNREACH means an unreachable server. Receive errors,
  // send errors, partial files and empty replies all become one dropped connection error; the
  // ECONNRESET given with the receive error does not show up in the code.
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, 0, ERROR_HTTP_SERVER_UNREACHABLE, CURLE_COULDNT_RESOLVE_HOST,
       "Network unavailable.", false},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, ERROR_HTTP_SERVER_UNREACHABLE,
       HttpErrorMapper::kCodeProxyNotResolved, "http 2094 error (http proxy may be set)", false},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, ERROR_HTTP_CONNECTION_ERR, ECONNREFUSED, nullptr,
       false},
      {CURLE_COULDNT_CONNECT, ENETRESET, ERROR_HTTP_CONNECTION_ERR, ENETRESET, nullptr, false},
      {CURLE_COULDNT_CONNECT, ETIMEDOUT, http_timeout_error, ETIMEDOUT, nullptr, false},
      {CURLE_COULDNT_CONNECT, EHOSTUNREACH, ERROR_HTTP_SERVER_UNREACHABLE, EHOSTUNREACH, nullptr,
       false},
      {CURLE_OPERATION_TIMEDOUT, 0, http_timeout_error, ETIMEDOUT, nullptr, false},
      {CURLE_RECV_ERROR, ECONNRESET, ERROR_HTTP_CONNECTION_ERR,
       HttpErrorMapper::kCodeConnectionDropped, "Connection Dropped", true},
      {CURLE_SEND_ERROR, 0, ERROR_HTTP_CONNECTION_ERR, HttpErrorMapper::kCodeConnectionDropped,
       "Connection Dropped", true},
      {CURLE_PARTIAL_FILE, 0, ERROR_HTTP_CONNECTION_ERR, HttpErrorMapper::kCodeConnectionDropped,
       "Connection Dropped", true},
      {CURLE_GOT_NOTHING, 0, ERROR_HTTP_CONNECTION_ERR, HttpErrorMapper::kCodeConnectionDropped,
       "Connection Dropped", true},
      {CURLE_WEIRD_SERVER_REPLY, 0, ERROR_HTTP_PARSE_FAILURE, HttpErrorMapper::kCodeParseFailure,
       "Could not parse the request/response.", false},
      {CURLE_URL_MALFORMAT, 0, ERROR_HTTP_NOT_FOUND, HttpErrorMapper::kCodeNoUrl,
       "Could not retreive url for request/response.", false},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, ERROR_HTTP_NOT_FOUND, HttpErrorMapper::kCodeNoUrl,
       "Could not retreive url for request/response.", false},
      {CURLE_TOO_MANY_REDIRECTS, 0, ERROR_HTTP_REDIRECTION_LOOP, HttpErrorMapper::kCodeRedirectLoop,
       "A loop was detected during redirection.", false},
      {CURLE_LOGIN_DENIED, 0, ERROR_HTTP_AUTHENTICATION, HttpErrorMapper::kCodeAuthNotSupported,
       "The type of authentication to be applied to a request is not supported.", false},
      {CURLE_PEER_FAILED_VERIFICATION, 0, ERROR_HTTP_FATAL, CURLE_PEER_FAILED_VERIFICATION, nullptr,
       false},
      {CURLE_SSL_CONNECT_ERROR, 0, ERROR_HTTP_FATAL, CURLE_SSL_CONNECT_ERROR, nullptr, false},
      {CURLE_PROXY, 0, ERROR_HTTP_FATAL, CURLE_PROXY, nullptr, false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a row passes only if the mapper writes the
    // flag, including when it has to write false.
    bool dropped = !c.dropped;
    DownloadError error = HttpErrorMapper::mapTransferError(c.curl, c.osErrno, "", dropped);
    EXPECT_EQ(error.type, c.type) << c.curl;
    EXPECT_EQ(error.code, c.code) << c.curl;
    EXPECT_EQ(dropped, c.dropped) << c.curl;
    EXPECT_EQ(error.retryAfterSeconds, 0u);
    // Texts from strerror or libcurl differ between systems and library releases, so for those
    // rows only their presence is checked.
    if (c.message)
      EXPECT_EQ(error.message, c.message) << c.curl;
    else
      EXPECT_FALSE(error.message.empty()) << c.curl;
  }
  bool dropped = false;
  // With an empty detail text, a failed connect falls back to the system's wording for its errno.
  EXPECT_EQ(
      HttpErrorMapper::mapTransferError(CURLE_COULDNT_CONNECT, ECONNREFUSED, "", dropped).message,
      std::strerror(ECONNREFUSED));
  // A detail text given by the caller is used as the message for this code.
  EXPECT_EQ(
      HttpErrorMapper::mapTransferError(CURLE_SSL_CONNECT_ERROR, 0, "handshake failed", dropped)
          .message,
      "handshake failed");
}

// Through a proxy the line names the proxy, its CONNECT answer and the
// library's text; the error itself is the one a direct transfer gets.
TEST(HttpErrorMapperTest, TheErrorLineNamesTheProxyAndItsConnectAnswer) {
  EngineLogCapture capture;
  bool dropped = false;
  HttpErrorMapper::ProxyPath refused{"http://127.0.0.1:3128", 403};
  DownloadError error = HttpErrorMapper::mapTransferError(
      CURLE_RECV_ERROR, 0, "CONNECT tunnel failed, response 403", dropped, refused);
  // The proxy's 403 is not judged like a server's status: type, code and dropped flag equal those
  // of the plain CURLE_RECV_ERROR row in the table above.
  EXPECT_EQ(error.type, ERROR_HTTP_CONNECTION_ERR);
  EXPECT_EQ(error.code, HttpErrorMapper::kCodeConnectionDropped);
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(capture.contains("Http connection dropped (-4 ISSUE encountered) [proxy "
                               "http://127.0.0.1:3128, CONNECT answer 403: CONNECT tunnel failed, "
                               "response 403]"))
      << ::testing::PrintToString(capture.messages());

  capture.clear();
  // A CONNECT answer of 0 means that the proxy gave none, and the log prints "none" instead of a
  // number.
  HttpErrorMapper::ProxyPath plain{"http://127.0.0.1:3128", 0};
  error = HttpErrorMapper::mapTransferError(CURLE_COULDNT_CONNECT, ECONNREFUSED, "", dropped, plain);
  EXPECT_EQ(error.type, ERROR_HTTP_CONNECTION_ERR);
  // The match stops after the colon because the text that follows is not fixed by this test.
  EXPECT_TRUE(capture.contains("[proxy http://127.0.0.1:3128, CONNECT answer none: "))
      << ::testing::PrintToString(capture.messages());

  capture.clear();
  // Without a ProxyPath argument the transfer counts as direct. No captured line may then mention
  // a proxy, and the dropped connection is logged exactly once.
  HttpErrorMapper::mapTransferError(CURLE_RECV_ERROR, 0, "detail", dropped);
  for (const std::string& line : capture.messages()) EXPECT_EQ(line.find("[proxy"), std::string::npos) << line;
  EXPECT_EQ(capture.count("Http connection dropped (-4 ISSUE encountered)"), 1);
}

}  // namespace
}  // namespace zevado
