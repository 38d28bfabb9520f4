#include "download/HttpErrorMapper.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "download/tests/support/EngineLogCapture.h"

namespace zevado {
namespace {

using testing::EngineLogCapture;

TEST(HttpErrorMapperTest, StatusTable) {
  struct Case {
    int32_t status;
    bool singleStream;
    bool noRetry;
    int32_t type;  // 0 = no error
  };
  const Case cases[] = {
      {100, false, false, 0},  {200, false, false, 0},  {206, true, true, 0},
      {304, false, false, 0},  {207, false, false, 5},  {301, false, false, 5},
      {401, false, false, 10}, {404, true, false, 6},   {407, false, false, 11},
      {408, false, true, 5},   {408, true, false, 13},  {408, false, false, 9},
      {429, false, false, 5},  {429, true, false, 13},  {429, true, true, 5},
      {503, false, false, 12}, {503, true, false, 13},  {503, true, true, 5},
      {503, false, true, 5},   {504, false, false, 12}, {504, true, false, 13},
      {500, true, false, 5},   {416, false, false, 5},
  };
  for (const auto& c : cases) {
    DownloadError error;
    bool isError = HttpErrorMapper::mapStatus(c.status, c.singleStream, c.noRetry, error);
    EXPECT_EQ(isError, c.type != 0) << c.status;
    if (!isError) continue;
    EXPECT_EQ(error.type, c.type) << c.status << " " << c.singleStream << c.noRetry;
    EXPECT_EQ(error.code, c.status);
    EXPECT_EQ(error.message, "");
  }
}

TEST(HttpErrorMapperTest, StatusLogLines) {
  EngineLogCapture capture;
  DownloadError error;
  HttpErrorMapper::mapStatus(418, false, false, error);
  EXPECT_TRUE(capture.contains("Http error has occured - 418"));
  EXPECT_TRUE(capture.contains("The error has come and the http error code is - 418"));
  capture.clear();
  HttpErrorMapper::mapStatus(404, false, false, error);
  EXPECT_FALSE(capture.contains("Http error has occured"));
}

TEST(HttpErrorMapperTest, RetryAfter) {
  struct Case {
    const char* text;
    uint64_t seconds;
    int32_t type;
  };
  const Case cases[] = {
      {"", 0, 13},
      {"30", 30, 13},
      {" 60", 60, 13},
      {"61", 61, 5},
      {"120", 120, 5},
      {"12abc", 12, 13},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 0, 13},
      {"99999999999999999999999", UINT64_MAX, 5},
  };
  EngineLogCapture capture;
  for (const auto& c : cases) {
    DownloadError error;
    error.type = http_backoff_error;
    HttpErrorMapper::applyRetryAfter(error, c.text, 60);
    EXPECT_EQ(error.retryAfterSeconds, c.seconds) << c.text;
    EXPECT_EQ(error.type, c.type) << c.text;
  }
  EXPECT_TRUE(capture.contains(
      "Value in Retry-After Header (120) is greater than the Maximum Retryable value (60). "
      "Treating it as a Fatal error."));
  DownloadError other;
  other.type = ERROR_HTTP_INTERMITTENT;
  HttpErrorMapper::applyRetryAfter(other, "500", 60);
  EXPECT_EQ(other.type, ERROR_HTTP_INTERMITTENT);
  EXPECT_EQ(other.retryAfterSeconds, 0u);
}

TEST(HttpErrorMapperTest, TransferErrorTable) {
  struct Case {
    int curl;
    long osErrno;
    int32_t type;
    int64_t code;
    const char* message;  // null: the system's or library's text
    bool dropped;
  };
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, 0, 7, CURLE_COULDNT_RESOLVE_HOST, "Network unavailable.", false},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, 7, -2094, "http 2094 error (http proxy may be set)", false},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, 8, ECONNREFUSED, nullptr, false},
      {CURLE_COULDNT_CONNECT, ENETRESET, 8, ENETRESET, nullptr, false},
      {CURLE_COULDNT_CONNECT, ETIMEDOUT, 9, ETIMEDOUT, nullptr, false},
      {CURLE_COULDNT_CONNECT, EHOSTUNREACH, 7, EHOSTUNREACH, nullptr, false},
      {CURLE_OPERATION_TIMEDOUT, 0, 9, ETIMEDOUT, nullptr, false},
      {CURLE_RECV_ERROR, ECONNRESET, 8, -4, "Connection Dropped", true},
      {CURLE_SEND_ERROR, 0, 8, -4, "Connection Dropped", true},
      {CURLE_PARTIAL_FILE, 0, 8, -4, "Connection Dropped", true},
      {CURLE_GOT_NOTHING, 0, 8, -4, "Connection Dropped", true},
      {CURLE_WEIRD_SERVER_REPLY, 0, 14, -1, "Could not parse the request/response.", false},
      {CURLE_URL_MALFORMAT, 0, 6, -3, "Could not retreive url for request/response.", false},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, 6, -3, "Could not retreive url for request/response.", false},
      {CURLE_TOO_MANY_REDIRECTS, 0, 15, -2, "A loop was detected during redirection.", false},
      {CURLE_LOGIN_DENIED, 0, 10, -1000,
       "The type of authentication to be applied to a request is not supported.", false},
      {CURLE_PEER_FAILED_VERIFICATION, 0, 5, CURLE_PEER_FAILED_VERIFICATION, nullptr, false},
      {CURLE_SSL_CONNECT_ERROR, 0, 5, CURLE_SSL_CONNECT_ERROR, nullptr, false},
      {CURLE_PROXY, 0, 5, CURLE_PROXY, nullptr, false},
  };
  for (const auto& c : cases) {
    bool dropped = !c.dropped;
    DownloadError error = HttpErrorMapper::mapTransferError(c.curl, c.osErrno, "", dropped);
    EXPECT_EQ(error.type, c.type) << c.curl;
    EXPECT_EQ(error.code, c.code) << c.curl;
    EXPECT_EQ(dropped, c.dropped) << c.curl;
    EXPECT_EQ(error.retryAfterSeconds, 0u);
    if (c.message)
      EXPECT_EQ(error.message, c.message) << c.curl;
    else
      EXPECT_FALSE(error.message.empty()) << c.curl;
  }
  bool dropped = false;
  EXPECT_EQ(
      HttpErrorMapper::mapTransferError(CURLE_COULDNT_CONNECT, ECONNREFUSED, "", dropped).message,
      std::strerror(ECONNREFUSED));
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
  EXPECT_EQ(error.type, 8);
  EXPECT_EQ(error.code, -4);
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(capture.contains("Http connection dropped (-4 ISSUE encountered) [proxy "
                               "http://127.0.0.1:3128, CONNECT answer 403: CONNECT tunnel failed, "
                               "response 403]"))
      << ::testing::PrintToString(capture.messages());

  capture.clear();
  HttpErrorMapper::ProxyPath plain{"http://127.0.0.1:3128", 0};
  error = HttpErrorMapper::mapTransferError(CURLE_COULDNT_CONNECT, ECONNREFUSED, "", dropped, plain);
  EXPECT_EQ(error.type, 8);
  EXPECT_TRUE(capture.contains("[proxy http://127.0.0.1:3128, CONNECT answer none: "))
      << ::testing::PrintToString(capture.messages());

  capture.clear();
  HttpErrorMapper::mapTransferError(CURLE_RECV_ERROR, 0, "detail", dropped);
  for (const std::string& line : capture.messages()) EXPECT_EQ(line.find("[proxy"), std::string::npos) << line;
  EXPECT_EQ(capture.count("Http connection dropped (-4 ISSUE encountered)"), 1);
}

}  // namespace
}  // namespace zevado
