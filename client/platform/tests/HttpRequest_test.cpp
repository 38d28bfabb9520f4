/*
 * Pins down what a request and its records hold when no retry wait takes place: the mapping of
 * response codes to statuses, the requests the factories build, and the outcome of a send that
 * stops after one attempt. The sending tests hand a ScriptedRequest a list of statuses and read
 * back its call count, its parameters and the caller's record, so they need no server. They use
 * the fixture, which resets the library factory after each test.
 */
#include "client/platform/HttpRequest.h"

#include <gtest/gtest.h>

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/tests/support/LogRoot.h"
#include "client/platform/tests/support/ScriptedRequest.h"

namespace {

using zaruz::ruvodi::internal::HttpMethod;
using zaruz::ruvodi::internal::HttpRequest;
using zaruz::ruvodi::internal::HttpRequestParams;
using zaruz::ruvodi::internal::HttpRequestStatus;
using zaruz::ruvodi::internal::HttpRestResponseData;
using zaruz::ruvodi::internal::SendHttpRequestSync;
using Status = HttpRequestStatus;

// TearDown runs before the members are destroyed, so the factory is reset while root_ still
// exists.
class HttpRequestSendTest : public ::testing::Test {
 protected:
  void TearDown() override { zaruz::ruvodi::RuvodiLibFactory::Reset(); }
  zztest::LogRoot root_;
};

TEST(HttpRequestCodesTest, ResponseCodesMapToStatuses) {
  // The rows sit on both sides of each range's edge: 505 is still a server error while 506 is not,
  // and 417 is a network error while 418 is not. Codes without a mapping, and the -1 of a record
  // that has no response yet, count as SUCCESS. The last row passes 65937, whose low 16 bits are
  // 401.
  const std::pair<int, Status> cases[] = {
      {-1, Status::SUCCESS},          {200, Status::SUCCESS},         {204, Status::SUCCESS},
      {302, Status::SUCCESS},         {400, Status::CLIENT_ERROR},    {401, Status::UNAUTHENTICATED},
      {403, Status::CLIENT_ERROR},    {404, Status::NOT_FOUND},       {407, Status::PROXY_ERROR},
      {408, Status::TIMED_OUT},       {410, Status::NETWORK_ERROR},   {413, Status::NETWORK_ERROR},
      {416, Status::CLIENT_ERROR},    {417, Status::NETWORK_ERROR},   {418, Status::SUCCESS},
      {428, Status::SUCCESS},         {429, Status::TOO_MANY_REQUESTS}, {430, Status::SUCCESS},
      {500, Status::SERVER_ERROR},    {505, Status::SERVER_ERROR},    {506, Status::SUCCESS},
      {65536 + 401, Status::UNAUTHENTICATED},  // taken as 16 bits
  };
  for (const auto& [code, status] : cases)
    EXPECT_EQ(HttpRequest::MapResponseCodeToStatus(code), status) << code;
}

TEST(HttpRequestCodesTest, MethodNames) {
  // A default-built record has no usable method yet, so its name is the same fallback that the
  // cast value 4 gets below.
  HttpRequestParams p;
  EXPECT_STREQ(p.GetMethodName(), "UNKNOWN");
  const std::pair<HttpMethod, const char*> cases[] = {{HttpMethod::POST, "POST"},
                                                      {HttpMethod::GET, "GET"},
                                                      {HttpMethod::PUT, "PUT"},
                                                      {HttpMethod::DELETE, "DELETE"},
                                                      {static_cast<HttpMethod>(4), "UNKNOWN"}};
  for (const auto& [method, name] : cases) {
    p.method = method;
    EXPECT_STREQ(p.GetMethodName(), name);
  }
}

TEST(HttpRequestCodesTest, FactoriesFillTheirRecordsAndRefuseAnEmptyUrl) {
  using namespace zaruz::ruvodi::internal;
  EXPECT_EQ(HttpRestConnectorForPost("", {}, {}, "b"), nullptr);
  EXPECT_EQ(HttpRestConnectorForGet("", {}, {}, "", true), nullptr);
  EXPECT_EQ(HttpRestConnectorForDelete("", {}, {}), nullptr);

  // Only emptiness is refused here: text that is no valid URL still yields a request and is kept
  // unchanged.
  auto post = HttpRestConnectorForPost("not a url", {{"A", "1"}}, {{"q", "v"}}, "body");
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->tag(), "HttpRestConnectorForPost");
  EXPECT_EQ(post->params().method, HttpMethod::POST);
  EXPECT_EQ(post->params().url, "not a url");
  EXPECT_EQ(post->params().body, "body");
  EXPECT_EQ(post->params().headers, (HttpFieldList{{"A", "1"}}));
  EXPECT_EQ(post->params().queryParameters, (QueryPairs{{"q", "v"}}));
  EXPECT_EQ(post->params().timeoutSeconds, 60);
  EXPECT_EQ(post->params().response.status, HttpRequestStatus::NOT_RUN);
  // -1 together with NOT_RUN marks a record that no attempt has filled.
  EXPECT_EQ(post->params().response.httpResponseCode, -1);

  auto get = HttpRestConnectorForGet("https://h/p", {}, {}, "g", true);
  EXPECT_EQ(get->tag(), "HttpRestConnectorForGet");
  EXPECT_EQ(get->params().method, HttpMethod::GET);
  EXPECT_EQ(get->params().body, "g");
  EXPECT_TRUE(get->params().returnBodyAsError);

  auto del = HttpRestConnectorForDelete("https://h/p", {}, {});
  EXPECT_EQ(del->tag(), "HttpRestConnectorForDelete");
  EXPECT_EQ(del->params().method, HttpMethod::DELETE);
  EXPECT_FALSE(del->params().returnBodyAsError);
}

TEST(HttpRequestCodesTest, ProxyCredentialsNeedAUserName) {
  zztest::ScriptedRequest request({});
  // Without a user name the call returns 1 and stores nothing, so the password must not be left
  // behind on its own. An empty password is accepted, as the second call shows.
  EXPECT_EQ(request.SetProxyCredentials("", "secret", "https://w.example"), 1);
  EXPECT_EQ(request.params().proxyUserName, "");
  EXPECT_EQ(request.params().proxyPassword, "");
  EXPECT_EQ(request.SetProxyCredentials("user", "", "https://w.example"), 0);
  EXPECT_EQ(request.params().proxyUserName, "user");
  EXPECT_EQ(request.params().proxyPassword, "");
  EXPECT_EQ(request.params().proxyCredentialsUrl, "https://w.example");
}

TEST_F(HttpRequestSendTest, OnlyNetworkErrorsAndTimeOutsAreRetried) {
  // No retry: the first attempt's status is the result, whatever maxRetries.
  const std::pair<Status, int> cases[] = {{Status::REQUEST_NOT_BUILT, 2}, {Status::CANCELLED, 2},
                                          {Status::PROXY_ERROR, 2},       {Status::SERVER_ERROR, 2},
                                          {Status::NETWORK_ERROR, 0},     {Status::TIMED_OUT, -1}};
  for (const auto& [status, retries] : cases) {
    // The second scripted status is the trap: an unwanted retry would return SUCCESS and raise the
    // call count to 2.
    zztest::ScriptedRequest request({status, Status::SUCCESS});
    HttpRestResponseData response;
    response.body = "caller's";
    // Differs from the factories' 60, so the check below shows that the send wrote its own
    // time-out into the request.
    const int timeout = 7;
    EXPECT_EQ(SendHttpRequestSync(request, response, timeout, retries), status);
    EXPECT_EQ(request.calls.load(), 1) << static_cast<int>(status);
    EXPECT_EQ(request.params().timeoutSeconds, 7);
    int64_t deadline = 0;
    EXPECT_FALSE(HttpRequest::NextRetryDeadline(deadline));
    // An attempt that did not run leaves the record as it was: the copy then
    // shows "not run".
    bool ran = status != Status::REQUEST_NOT_BUILT && status != Status::CANCELLED;
    EXPECT_EQ(response.status, ran ? status : Status::NOT_RUN);
    // The scripted code is 201 after one attempt. The caller's record is overwritten even when
    // nothing ran, which is why its old body is gone in every case.
    EXPECT_EQ(response.httpResponseCode, ran ? 201 : -1);
    EXPECT_EQ(response.body, "");
  }
}

TEST_F(HttpRequestSendTest, TheRequestsOwnRecordCanReceiveTheCopy) {
  zztest::ScriptedRequest request({Status::SUCCESS});
  request.params().response.headers = {{"Kept", "1"}};
  // Source and target of the final copy are the same object here, so a copy that cleared its
  // target first would lose the "Kept" header.
  EXPECT_EQ(SendHttpRequestSync(request, request.params().response, 60, 0), Status::SUCCESS);
  EXPECT_EQ(request.params().response.httpResponseCode, 201);
  EXPECT_EQ(request.params().response.headers, (zaruz::ruvodi::internal::HttpFieldList{{"Kept", "1"}}));
}

}  // namespace
