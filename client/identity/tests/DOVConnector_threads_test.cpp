// The identity connector end to end against the stand-in identity service
// (the scripted server on 127.0.0.1), checked in the server's request log.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>

#include "client/controller/RuvodiIngestCalls.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/DOVConnector.h"
#include "client/identity/TokenRequestFailure.h"
#include "client/platform/HttpRequest.h"
#include "client/platform/RuvodiStringUtils.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"
#include "core/CurlTransportPolicy.h"
#include "testbed/AnalyticsStandIns.h"
#include "testbed/Eventually.h"
#include "testbed/IdentityServiceStandIn.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"

namespace {

using namespace zaruz::ruvodi::internal;
using zaruz::ruvodi::RuvodiLibConfig;
using zaruz::ruvodi::RuvodiLibFactory;
using zaruz::ruvodi::RuvodiStatusCode;
using zztestbed::IdentityServiceAnswers;

constexpr char kServiceClientId[] = "client-1";
constexpr char kServiceSecret[] = "se cret&1";  // encoded "se+cret%261"
// The comma goes out as %2c, with lower-case hex digits. The request bodies below are compared
// byte for byte, so the case of the digits matters as well.
constexpr char kServiceScope[] = "openid,profile";

// One recorded call of AddNetworkIngestEventForClient. The two unnamed strings of that call are
// not kept, so no test can check them through this record.
struct ServiceNetworkEvent {
  int subtype;
  RuvodiStatusCode status;
  int httpCode;
  int requestStatus;
  std::string path;
  std::string debugId;
};

// Records network events that name a client and drops every other kind. When a test finds the list
// empty, that says nothing about storage events or about network events reported through
// AddNetworkIngestEvent.
class ServiceEventSink : public zaruz::ruvodi::RuvodiIngestSink {
 public:
  void AddNetworkIngestEventForClient(int subtype, const std::string&, const std::string&, RuvodiStatusCode status,
                                      int httpCode, int requestStatus, const std::string& path,
                                      const std::string& debugId) override {
    // The lost-connection tests run the connector on a std::async thread, so an event can come in
    // on another thread than the one that calls take().
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({subtype, status, httpCode, requestStatus, path, debugId});
  }
  void AddNetworkIngestEvent(int, RuvodiStatusCode, int, int, const std::string&, const std::string&) override {}
  void AddStorageItemIngestEvent(const std::string&, int, const std::string&) override {}
  void AddStorageIngestEventForSubtype(int, const std::string&, int) override {}
  void AddStorageErrorIngestEvent(int, const std::string&) override {}

  // Hands over the events gathered so far and leaves the list empty. The table tests call this
  // once per case, so an event of one case is not counted again in the next.
  std::vector<ServiceNetworkEvent> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<ServiceNetworkEvent> events_;
};

// Each test calls start() before it uses connector_, which is null until then. The sink, the
// library configuration, the token caches and the CA file belong to the process and not to the
// fixture, which is why TearDown() puts them back for the test that follows.
class DOVConnectorServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, nullptr));
    zaruz::ruvodi::InstallIngestSink(sink_);
  }
  void TearDown() override {
    // The HTTPS test sets this file for the whole process. Without the reset, later tests would
    // run with its root certificate too.
    zevozo::CurlTransportPolicy::setProcessCAFile("");
    zaruz::ruvodi::InstallIngestSink(nullptr);
    // The fixture uses the same device token in every test. An access or refresh token left in the
    // caches would answer the next test's first call, or turn its device grant into a refresh
    // grant.
    DOVConnector::ClearAllTables();
    RuvodiLibFactory::Reset();
  }

  // Starts the service and configures the library to use it.
  void start(const IdentityServiceAnswers& answers = IdentityServiceAnswers(),
             const zztestbed::ScriptedHttpServer::Options& options = {}) {
    // The ASSERT macros leave the function with a plain return, so start() and the other helpers
    // that use them must stay void. The server has to be up before its URL goes into the
    // configuration below.
    ASSERT_TRUE(server_.start(zztestbed::IdentityServiceScript(answers), options)) << server_.error();
    EndpointBaseUrls urls;
    ASSERT_TRUE(urls.Set(EndpointKind::kIdentityService, 5, server_.url("")));
    RuvodiLibFactory::SetLibConfig(std::make_unique<RuvodiLibConfig>(kServiceClientId, kServiceSecret, kServiceScope,
                                                                     "ZadarizizoInstaller1", "2.7.0.15", "profile",
                                                                     "mode", "1.27.0.11", "Linux", "12", 5, urls));
    // The configuration must be set first. With three empty arguments the connector works with the
    // configured client, secret and scope, as the request bodies checked below show.
    connector_ = RuvodiLibFactory::MakeDOVConnector("", "", "");
  }
  // Swaps the answers while the server runs. The request log is not emptied by this, so the table
  // tests count requests over all their cases at the end, or take a count beforehand and compare
  // with it.
  void setAnswers(const IdentityServiceAnswers& answers) {
    ASSERT_TRUE(server_.setScript(zztestbed::IdentityServiceScript(answers)));
  }

  std::vector<Json::Value> requestsTo(const char* path) const { return zztestbed::RequestsTo(server_, path); }
  // The grant_type of every token request, in order.
  std::vector<std::string> grants() const {
    std::vector<std::string> out;
    for (const Json::Value& request : requestsTo(zztestbed::kDovTokenPath)) {
      QueryPairs form;
      RuvodiStringUtils::ParseQueryString(zztestbed::SentBytes(request), &form);
      // Reads the value of the first pair in the body, whatever its name is, so this relies on
      // grant_type being sent first. A body starting "grant_type=device&device_id=" gives
      // "device"; a body without pairs gives "".
      out.push_back(form.empty() ? "" : form.front().second);
    }
    return out;
  }
  // The request's header fields of these names, in the order sent.
  static std::vector<std::string> headerLines(const Json::Value& request, const std::vector<std::string>& names) {
    // The outer loop runs over the lines sent, so the result follows the order on the wire and not
    // the order of names. A header that was not sent adds nothing, which lets a comparison of the
    // whole list also prove that a header is absent. Names are matched from the start of the line,
    // with case.
    std::vector<std::string> out;
    for (const Json::Value& line : request["raw_headers"]) {
      const std::string text = line.asString();
      for (const std::string& name : names)
        if (text.rfind(name + ":", 0) == 0) out.push_back(text);
    }
    return out;
  }
  // Reads the configuration of the process, so start() must have run before.
  static std::string userAgent() { return RuvodiLibFactory::GetLibConfig()->GetUserAgent(); }
  // Returns the whole log as one string, for the checks that a secret or a token appears nowhere
  // in it. logged() serves the opposite check, that some line holds a text.
  std::string logText() const {
    std::string text;
    OSUtils::ReadFile(root_.logs + "/RuvodiClient_default.log", text);
    return text;
  }
  bool logged(const std::string& text) const {
    return zztest::FileHasLineWith(root_.logs + "/RuvodiClient_default.log", text);
  }
  // The cached access token of the device token, or "" when none is fresh.
  std::string cachedToken(const std::string& deviceToken) {
    std::string token;
    return connector_->FetchCachedAccessToken(deviceToken, token) == DOV_SUCCESS ? token : "";
  }
  // Lets every retry wait of a send running on another thread pass.
  void passRetryWaits(int waits) {
    // Works hand in hand with a send that is blocked on another thread: wait until the send has
    // set a deadline, move the test clock to it, wake the send. Two passes let a send make its
    // first attempt and two more, three requests in all.
    for (int i = 0; i < waits; ++i) {
      int64_t deadline = 0;
      // A wait that is still ahead: the one just passed may not have left yet.
      ASSERT_TRUE(zztestbed::eventually(
          [&] { return HttpRequest::NextRetryDeadline(deadline) && deadline > root_.clock.MonotonicMillis(); }));
      // Moves the clock exactly to the deadline and no further. The next pass can then tell a new
      // wait, whose deadline lies ahead, from the one that has just run out.
      root_.clock.Advance(deadline - root_.clock.MonotonicMillis());
      // Moving the test clock takes no real time, so the waiting send has to be woken to look at
      // the clock again.
      HttpRequest::WakeRetryWaits();
    }
  }

  const std::string deviceToken_ = zztestbed::StandInDeviceToken("dt-1", "user-1", "device-1", kServiceClientId);
  // Holds the log directory and the test clock. Members are destroyed in reverse order, so
  // declaring this before the server and the connector keeps both usable until those are gone.
  zztest::LogRoot root_;
  zztestbed::ScriptedHttpServer server_;
  // Shared between the fixture and the library: the library gets it in SetUp() to report events,
  // and the tests keep their own pointer to read them back.
  std::shared_ptr<ServiceEventSink> sink_ = std::make_shared<ServiceEventSink>();
  std::unique_ptr<DOVConnector> connector_;

 private:
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env_;
};

TEST_F(DOVConnectorServiceTest, AColdCallMakesOneDeviceGrantAndTheNextOneSendsNothing) {
  // The caches are empty and the default answers are in place, so the first call has neither an
  // access token nor a refresh token to work with and must use the device token itself.
  start();
  const std::string accessToken = zztestbed::StandInAccessToken("device-grant");
  std::string answer;
  ASSERT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device 1", answer, false), DOV_SUCCESS);
  DOVTokenResponse parsed;
  ASSERT_EQ(connector_->ParseDOVFetchAccessTokenResponse(answer, parsed), DOV_SUCCESS);
  EXPECT_EQ(parsed.access_token, accessToken);
  EXPECT_EQ(parsed.authId, "user-1");

  const auto sent = requestsTo(zztestbed::kDovTokenPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"].asString(), "POST");
  // The order of the fields counts here, as does their encoding: the space in "device 1" becomes
  // "+", the "&" in the secret becomes %26 and the comma in the scope becomes %2c. The locale is
  // en_US because the test has set none.
  EXPECT_EQ(zztestbed::SentBytes(sent[0]), "grant_type=device&device_id=device+1&device_token=" + deviceToken_ +
                                               "&client_id=client-1&client_secret=se+cret%261&scope=openid%2cprofile"
                                               "&locale=en_US");
  EXPECT_EQ(headerLines(sent[0], {"Content-Type", "X-DOV-ClientId", "Connection", "User-Agent"}),
            (std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded", "X-DOV-ClientId: client-1",
                                      "Connection: close", "User-Agent: " + userAgent()}));
  // This line is written here although the one request sent was a device grant, so finding it in a
  // log does not prove that a refresh took place.
  EXPECT_TRUE(logged("FetchAccessTokenFromDeviceToken : FetchAccessTokenFromRefreshTokenInternal returned : 0"));
  EXPECT_TRUE(
      logged("FetchAccessTokenFromDeviceTokenInternal -> LogHttpResponse : clientId: client-1 | ScopeId: "
             "openid,profile | UserAgent: " +
             userAgent() + " | HttpRequestStatus: 0 | HttpResponseCode: 200"));
  EXPECT_TRUE(sink_->take().empty());  // 200 makes no network event

  // Answered from the caches: nothing sent, the same answer.
  std::string again;
  // The arguments are those of the first call, and the last one is false, which allows an answer
  // from the cache. The request count below staying at 1 is the proof that nothing was sent.
  EXPECT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device 1", again, false), DOV_SUCCESS);
  EXPECT_EQ(again, answer);
  EXPECT_EQ(requestsTo(zztestbed::kDovTokenPath).size(), 1u);
  EXPECT_EQ(cachedToken(deviceToken_), accessToken);

  // Neither the secret nor a token reaches the log.
  const std::string log = logText();
  // The secret is looked for both as it was configured and as it was sent, because a logged
  // request body would hold only the encoded form.
  EXPECT_EQ(log.find("se cret"), std::string::npos);
  EXPECT_EQ(log.find("se+cret"), std::string::npos);
  EXPECT_EQ(log.find(deviceToken_), std::string::npos);
  EXPECT_EQ(log.find(accessToken), std::string::npos);
}

TEST_F(DOVConnectorServiceTest, AForcedCallSendsOneRefreshGrant) {
  IdentityServiceAnswers answers;
  // Both tokens differ from those of the device grant, so the checks at the end can tell whether
  // the refresh replaced the cached pair.
  answers.refreshGrant = {zztestbed::TokenAnswer(zztestbed::StandInAccessToken("refreshed"), "refresh-2")};
  start(answers);
  std::string answer;
  ASSERT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", answer, false), DOV_SUCCESS);
  // The first call left a fresh access token in the cache. The true at the end passes it over, and
  // the refresh token cached along with it is spent instead of the device token.
  ASSERT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", answer, true), DOV_SUCCESS);
  EXPECT_EQ(grants(), (std::vector<std::string>{"device", "refresh_token"}));
  const auto sent = requestsTo(zztestbed::kDovTokenPath);
  // The refresh token is the one from the default answer to the device grant. Neither the device
  // token nor the device id is sent in a refresh.
  EXPECT_EQ(zztestbed::SentBytes(sent[1]),
            "grant_type=refresh_token&refresh_token=refresh-1&client_id=client-1&client_secret=se+cret%261"
            "&scope=openid%2cprofile&locale=en_US");
  EXPECT_EQ(headerLines(sent[1], {"Content-Type", "X-DOV-ClientId", "Connection", "User-Agent"}),
            headerLines(sent[0], {"Content-Type", "X-DOV-ClientId", "Connection", "User-Agent"}));
  // The new refresh token replaced the old one, and its access token is cached.
  EXPECT_EQ(DOVConnector::GetRefreshToken(connector_->GetConfig(), deviceToken_), "refresh-2");
  EXPECT_EQ(cachedToken(deviceToken_), zztestbed::StandInAccessToken("refreshed"));
}

TEST_F(DOVConnectorServiceTest, ARefusedRefreshFallsBackToTheDeviceGrantInTheSameCall) {
  IdentityServiceAnswers answers;
  // Answers in a list are used in turn, the first for the cold call and the second for the device
  // grant after the refused refresh. A list of one serves repeated requests too, as the
  // lost-connection test shows.
  answers.deviceGrant = {zztestbed::TokenAnswer(zztestbed::StandInAccessToken("first"), "refresh-1"),
                         zztestbed::TokenAnswer(zztestbed::StandInAccessToken("second"), "refresh-3")};
  answers.refreshGrant = {zztestbed::ErrorAnswer("invalid_grant")};
  start(answers);
  zaruz::ruvodi::AppRuntimeConfig runtime;
  runtime.appLocale = "de_DE";
  // Sets the locale after the connector was made. It still shows up in the later refresh body, so
  // the locale is not fixed when the connector is created.
  RuvodiLibFactory::SetAppLocale(runtime);
  std::string answer;
  ASSERT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", answer, false), DOV_SUCCESS);
  // The cached token expired: the refresh grant is tried, refused, and the
  // device token used again.
  root_.clock.Advance(86400000);
  // 86400000 ms is 24 hours. The refresh token is still cached when the access token has run out,
  // so it is tried first. The caller sees only the final success, not the refusal in between.
  ASSERT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", answer, false), DOV_SUCCESS);
  EXPECT_EQ(grants(), (std::vector<std::string>{"device", "refresh_token", "device"}));
  EXPECT_NE(zztestbed::SentBytes(requestsTo(zztestbed::kDovTokenPath)[1]).find("&locale=de_DE"), std::string::npos);
  EXPECT_EQ(cachedToken(deviceToken_), zztestbed::StandInAccessToken("second"));
  // The numbers at the end of these two lines are the statuses of the steps that failed on the
  // way, the cache lookup and the refresh.
  EXPECT_TRUE(logged("FetchAccessTokenFromDeviceToken : FetchCachedAccessToken returned : 42"));
  EXPECT_TRUE(logged("FetchAccessTokenFromDeviceToken : FetchAccessTokenFromRefreshTokenInternal returned : 3"));
}

TEST_F(DOVConnectorServiceTest, DeviceGrantAnswersMapToStatuses) {
  start();
  using zztestbed::PlainAnswer;
  using zztestbed::WithHeaders;
  // This body carries both an error code and a jump address. It is sent with 200 and with 400, and
  // the jump wins both times: the same error code alone maps to DOV_ACCT_TERMS, but here the
  // status is DOV_JUMP_URL_REQUIRED.
  Json::Value jump;
  jump["error"] = "dov_acct_terms";
  jump["jump"] = "https://jump.zaruz.example/terms";
  // A starting value that no answer contains. It separates an out text that was left alone from
  // one that was set to "".
  const std::string kUntouched = "untouched";
  const std::string terms = R"({"error":"dov_acct_terms"})";
  // A 400 hands its body to the caller as it came. A 429 or 503 gives a small JSON text when
  // Retry-After is a number; a date or a missing header gives "" with the same status. For 401,
  // 404, 407 and 500 the text stays untouched. In this table an event is made for each HTTP status
  // other than 200 and 204.
  const struct {
    const char* name;
    Json::Value answer;
    DOVConnectorStatus status;
    std::string text;  // the out text afterwards
    bool event;        // one network event (subtype 8)
  } cases[] = {
      {"400 terms", zztestbed::ErrorAnswer("dov_acct_terms"), DOV_ACCT_TERMS, terms, true},
      {"400 invalid_grant", zztestbed::ErrorAnswer("invalid_grant"), DOV_INVALID_GRANT, R"({"error":"invalid_grant"})",
       true},
      {"400 not JSON", PlainAnswer(400, "<html>bad</html>"), DOV_UNKNOWN_SERVICE_ERROR, "<html>bad</html>", true},
      {"429 Retry-After", WithHeaders(PlainAnswer(429, ""), {{"Retry-After", "120"}}), DOV_RETRY_AFTER,
       "{\n\t\"Retry-After\" : 120\n}", true},
      {"429 date", WithHeaders(PlainAnswer(429, ""), {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}),
       DOV_RETRY_AFTER, "", true},
      {"429 bare", PlainAnswer(429, ""), DOV_RETRY_AFTER, "", true},
      {"503 retry-after", WithHeaders(PlainAnswer(503, ""), {{"retry-after", "5"}}), DOV_RETRY_AFTER,
       "{\n\t\"Retry-After\" : 5\n}", true},
      {"500", PlainAnswer(500, "{}"), DOV_FAILURE, kUntouched, true},
      {"404", PlainAnswer(404, ""), DOV_FAILURE, kUntouched, true},
      {"401", PlainAnswer(401, ""), DOV_UNAUTHORIZED, kUntouched, true},
      {"407", PlainAnswer(407, ""), DOV_PROXY_ERROR, kUntouched, true},
      {"error and jump (200)", zztestbed::JsonAnswer(200, jump), DOV_JUMP_URL_REQUIRED,
       R"({"error":"dov_acct_terms","jump":"https://jump.zaruz.example/terms"})", false},
      {"error and jump (400)", zztestbed::JsonAnswer(400, jump), DOV_JUMP_URL_REQUIRED,
       R"({"error":"dov_acct_terms","jump":"https://jump.zaruz.example/terms"})", true},
      // Success is never reported without an access token in hand.
      {"204", PlainAnswer(204, ""), DOV_FAILURE, kUntouched, false},
      {"201 with a token", PlainAnswer(201, zztestbed::TokenAnswer("eyJx.eyJy.z", "r")["body"].asString()), DOV_FAILURE,
       kUntouched, true},
      {"200 empty", PlainAnswer(200, ""), DOV_FAILURE, "", false},
      {"200 not JSON", PlainAnswer(200, "<html>"), DOV_FAILURE, "<html>", false},
      {"200 without access_token", PlainAnswer(200, R"({"refresh_token":"r9"})"), DOV_FAILURE,
       R"({"refresh_token":"r9"})", false},
  };
  for (const auto& c : cases) {
    // Some of these answers hold a refresh token. Starting from empty caches makes every case
    // begin with a device grant, the only grant whose answer is scripted here.
    DOVConnector::ClearAllTables();
    IdentityServiceAnswers answers;
    answers.deviceGrant = {c.answer};
    setAnswers(answers);
    std::string out = kUntouched;
    EXPECT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", out, false), c.status) << c.name;
    EXPECT_EQ(out, c.text) << c.name;
    // Whatever the answer was, no access token may remain cached, or the next call would report a
    // success that the service never gave.
    EXPECT_EQ(cachedToken(deviceToken_), "") << c.name;
    const auto events = sink_->take();
    // An ASSERT and not an EXPECT, because the checks below read events[0].
    ASSERT_EQ(events.size(), c.event ? 1u : 0u) << c.name;
    if (c.event) {
      EXPECT_EQ(events[0].subtype, 8) << c.name;
      EXPECT_EQ(events[0].path, zztestbed::kDovTokenPath) << c.name;
      // The expected code is read from the scripted answer itself, so the table needs no column
      // for it.
      EXPECT_EQ(events[0].httpCode, c.answer["status"].asInt()) << c.name;
    }
  }
  EXPECT_TRUE(
      logged("FetchAccessTokenFromDeviceTokenInternal : Got http error 400 with Error response dov_acct_terms"));
  // The answer had no debug id, so the field is empty and two spaces stand before the bar.
  EXPECT_TRUE(
      logged("FetchAccessTokenFromDeviceTokenInternal -> LogHttpResponse : ERROR - clientId: client-1 | "
             "Scope: openid,profile | UserAgent: " +
             userAgent() +
             " | HttpRequestStatus: 12 | HttpResponseCode: 400 | X-Debug-Id:  | HttpResponseError: "
             "dov_acct_terms"));
  EXPECT_TRUE(logged("ExtractRetryAfterValueFromDovResponseHeader : Got http error 429/503 with Retry-After"));
  // Every case above was one request: none of these answers is retried.
  EXPECT_EQ(grants().size(), std::size(cases));
}

TEST_F(DOVConnectorServiceTest, TheDebugIdOfAnAnswerGoesIntoTheEventAndTheLine) {
  IdentityServiceAnswers answers;
  // The header name is scripted in lower case, while the log line below writes it as X-Debug-Id,
  // so the lookup must not depend on case.
  answers.deviceGrant = {
      zztestbed::WithHeaders(zztestbed::ErrorAnswer("dov_acct_disabled"), {{"x-debug-id", "dbg-42"}})};
  start(answers);
  std::string out;
  EXPECT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", out, false), DOV_ACCT_DISABLED);
  const auto events = sink_->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].debugId, "dbg-42");
  EXPECT_EQ(events[0].status, RuvodiStatusCode(314));
  // The same 12 stands as HttpRequestStatus in the log line that the previous test expects for a
  // 400.
  EXPECT_EQ(events[0].requestStatus, 12);
  EXPECT_TRUE(logged("X-Debug-Id: dbg-42 | HttpResponseError: dov_acct_disabled"));
}

TEST_F(DOVConnectorServiceTest, AServerErrorTextHoldingATokenNeverReachesTheLog) {
  const std::string echoed = zztestbed::StandInAccessToken("echoed");
  IdentityServiceAnswers answers;
  // The service sends back a token where an error code belongs. It matches no known code, hence
  // the unknown service error, and the log gets a fixed sentence in place of the text.
  answers.deviceGrant = {zztestbed::ErrorAnswer(echoed)};
  start(answers);
  std::string out;
  EXPECT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", out, false),
            DOV_UNKNOWN_SERVICE_ERROR);
  EXPECT_EQ(logText().find(echoed), std::string::npos);
  EXPECT_TRUE(logged("Found access/device token. Log skipped."));
}

// The application learns only a library status; the answer's HTTP status and
// the service's code stay recorded for its log, and only a code of the
// service's plain shape: a token or secret echoed back is never kept.
TEST_F(DOVConnectorServiceTest, AFailedTokenRequestLeavesItsStatusAndCodeForTheApplication) {
  using zztestbed::PlainAnswer;
  // A code that is not kept comes back as "", while the HTTP status is recorded all the same. The
  // 65 letters of the long code are plain lower case, so it is their number that rules them out;
  // the mixed-case value is short and fails by its characters.
  const struct {
    const char* name;
    Json::Value answer;
    int httpStatus;
    std::string code;
  } cases[] = {
      {"401 invalid_grant", zztestbed::ErrorAnswer("invalid_grant", 401), 401, "invalid_grant"},
      {"400 dov_acct_terms", zztestbed::ErrorAnswer("dov_acct_terms"), 400, "dov_acct_terms"},
      {"signed token echoed", zztestbed::ErrorAnswer(zztestbed::StandInAccessToken("echoed")), 400, ""},
      {"mixed-case secret echoed", zztestbed::ErrorAnswer("Zq8xSecretValue"), 400, ""},
      {"long code", zztestbed::ErrorAnswer(std::string(65, 'a')), 400, ""},
      {"500 without a body", PlainAnswer(500, ""), 500, ""},
  };
  start();
  for (const auto& c : cases) {
    // Without this, tokens cached by an earlier answer could change which grant the next case
    // sends.
    DOVConnector::ClearAllTables();
    IdentityServiceAnswers answers;
    answers.deviceGrant = {c.answer};
    setAnswers(answers);
    std::string out;
    EXPECT_NE(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", out, false), DOV_SUCCESS)
        << c.name;
    // Both values start as something no case expects, so the checks below also prove that Latest()
    // wrote them.
    int httpStatus = -1;
    std::string code = "untouched";
    ASSERT_TRUE(TokenRequestFailure::Latest(httpStatus, code)) << c.name;
    EXPECT_EQ(httpStatus, c.httpStatus) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
  }
  // A token request that succeeds leaves no failure behind.
  DOVConnector::ClearAllTables();
  // The default answers include a working device grant.
  setAnswers(IdentityServiceAnswers());
  std::string out;
  EXPECT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", out, false), DOV_SUCCESS);
  int httpStatus = -1;
  std::string code;
  // The success removed the record left by the last failing case. Latest() then returns false and
  // does not write the status, which stays at -1.
  EXPECT_FALSE(TokenRequestFailure::Latest(httpStatus, code));
  EXPECT_EQ(httpStatus, -1);
}

TEST_F(DOVConnectorServiceTest, AnUntrustedServiceIsNeverSentATokenGrant) {
  const std::string ca = zztestbed::ScriptedHttpServer::caDir();
  zztestbed::ScriptedHttpServer::Options options;
  options.tls = true;
  // A self-signed certificate is vouched for by no root that the client knows, so the TLS
  // handshake fails before any HTTP bytes are sent. That keeps the device token and the client
  // secret on this side.
  options.tlsCert = ca + "/server-self-signed.pem";
  options.tlsKey = ca + "/server-self-signed.key";
  start(IdentityServiceAnswers(), options);
  std::string out = "untouched";
  // The call runs on the test's own thread, where nobody moves the clock, so it has to return
  // without a retry wait. A certificate failure is thus not handled like the lost connection
  // further down, which is retried.
  EXPECT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", out, false), DOV_FAILURE);
  EXPECT_EQ(out, "untouched");
  // The request log would show a request of any kind, so this covers the grant and everything else
  // the connector might send.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(cachedToken(deviceToken_), "");
}

TEST_F(DOVConnectorServiceTest, AServiceWhoseCertificateTheProcessTrustsIsUsedOverHttps) {
  const std::string ca = zztestbed::ScriptedHttpServer::caDir();
  // Set before the first request. The server below gets no certificate of its own choice, and the
  // one it uses by default is accepted through this root.
  zevozo::CurlTransportPolicy::setProcessCAFile(ca + "/root-ca.pem");
  zztestbed::ScriptedHttpServer::Options options;
  options.tls = true;
  start(IdentityServiceAnswers(), options);
  std::string out;
  EXPECT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", out, false), DOV_SUCCESS);
  EXPECT_EQ(grants(), std::vector<std::string>{"device"});
}

TEST_F(DOVConnectorServiceTest, ALostConnectionIsRetriedTwiceThenReported) {
  Json::Value dropped;
  // The server reads and logs the request but sends no answer, so the attempts can be counted
  // although none succeeds.
  dropped["no_reply"] = true;
  IdentityServiceAnswers answers;
  answers.deviceGrant = {dropped};
  start(answers);
  std::string out = "untouched";
  // The call blocks in its retry waits until the clock moves, so it needs a thread of its own
  // while this one moves the clock. It writes to out by reference; out may be read here only after
  // call.get() has returned.
  auto call = std::async(std::launch::async, [&] {
    return connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", out, false);
  });
  passRetryWaits(2);
  EXPECT_EQ(call.get(), DOV_NETWORK_ERROR);
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(grants(), (std::vector<std::string>{"device", "device", "device"}));
  const auto events = sink_->take();
  // One event stands for the whole call, not one for each of the three attempts.
  ASSERT_EQ(events.size(), 1u);
  // No HTTP answer arrived, and the event carries 65535 where a status code would be.
  EXPECT_EQ(events[0].httpCode, 65535);
}

TEST_F(DOVConnectorServiceTest, GrantsWithoutACompleteClientSendNothing) {
  start();
  // Each entry leaves out one value, in turn the scope, the secret and the client id. One missing
  // value is enough for a refusal.
  for (const auto& [id, secret, scope] :
       {std::tuple{"c", "s", ""}, std::tuple{"c", "", "o"}, std::tuple{"", "s", "o"}}) {
    auto settings = std::make_unique<DOVConnectorConfig>();
    settings->client_id = id;
    settings->client_secret = secret;
    settings->scope = scope;
    // The host is the running server, so a request sent by mistake would reach its log. With a
    // dead address the empty log below would prove nothing.
    settings->host = server_.url("");
    DOVConnector incomplete(std::move(settings));
    std::string out = "untouched", refresh;
    uint64_t expiry = 0;
    EXPECT_EQ(incomplete.FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", out, false), DOV_INVALID_ARGUMENTS);
    EXPECT_EQ(incomplete.FetchAccessTokenForAuthCode("code", "", out, refresh, expiry), DOV_INVALID_ARGUMENTS);
    EXPECT_EQ(out, "untouched");
  }
  std::string out;
  EXPECT_EQ(connector_->FetchAccessTokenFromDeviceToken("", "device-1", out, false), DOV_INVALID_ARGUMENTS);
  // An empty device id is noticed at a later point than an empty device token: it gives another
  // status, and a log line names it.
  EXPECT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "", out, false), DOV_REQUEST_NOT_CREATED);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(logged("Device ID not found in FetchAccessTokenFromDeviceTokenInternal"));
}

TEST_F(DOVConnectorServiceTest, AnAuthorizationCodeIsExchangedAndItsRefreshTokenHandedOut) {
  start();
  std::string answer, refresh;
  uint64_t expiry = 0;
  ASSERT_EQ(connector_->FetchAccessTokenForAuthCode("code 1/2", "", answer, refresh, expiry), DOV_SUCCESS);
  EXPECT_EQ(refresh, "refresh-code");
  // The caller gets a lifetime in milliseconds, here 24 hours. The cache entry checked further
  // down holds a point in time instead, the current time plus this lifetime.
  EXPECT_EQ(expiry, 86400000u);
  const auto sent = requestsTo(zztestbed::kDovTokenPath);
  ASSERT_EQ(sent.size(), 1u);
  // Unlike the other two grants, this one carries no locale.
  EXPECT_EQ(zztestbed::SentBytes(sent[0]),
            "grant_type=authorization_code&code=code+1%2f2&client_id=client-1"
            "&client_secret=se+cret%261&scope=openid%2cprofile");
  // Never cached by device token; the access token is cached by its refresh token.
  EXPECT_EQ(DOVConnector::GetRefreshToken(connector_->GetConfig(), ""), "");
  std::string token, text;
  uint64_t cachedExpiry = 0;
  DOVConnector::GetAccessTokenFromMap("refresh-code", token, cachedExpiry, text);
  EXPECT_EQ(token, zztestbed::StandInAccessToken("code-grant"));
  // An exact comparison works because the test clock stands still between storing the entry and
  // reading it.
  EXPECT_EQ(cachedExpiry, DOVConnector::NowMillis() + 86400000);

  // With the refresh token and a fresh cached token: the cached answer, no
  // request, and the entry's expiry renewed.
  root_.clock.Advance(1000);
  std::string again, refreshAgain;
  uint64_t expiryAgain = 0;
  // This time the code is empty and the refresh token from the first exchange is given, which is
  // the key under which the access token was cached.
  ASSERT_EQ(connector_->FetchAccessTokenForAuthCode("", refresh, again, refreshAgain, expiryAgain), DOV_SUCCESS);
  EXPECT_EQ(again, answer);
  // The full lifetime is reported again, not what is left of it, although 1000 ms have passed.
  EXPECT_EQ(expiryAgain, 86400000u);
  EXPECT_EQ(requestsTo(zztestbed::kDovTokenPath).size(), 1u);
  DOVConnector::GetAccessTokenFromMap("refresh-code", token, cachedExpiry, text);
  // The clock has moved on by 1000 ms. An entry that kept its first expiry would be 1000 ms short
  // of this value.
  EXPECT_EQ(cachedExpiry, DOVConnector::NowMillis() + 86400000);
}

TEST_F(DOVConnectorServiceTest, AJumpAnswerGivesItsWorkflow) {
  Json::Value body;
  body["error"] = "dov_acct_terms";
  body["jump"] = "https://jump.zaruz.example/terms";
  body["redirect_uri"] = "https://back.zaruz.example/done";
  body["refresh_token"] = "refresh-j";
  IdentityServiceAnswers answers;
  answers.deviceGrant = {zztestbed::JsonAnswer(200, body)};
  start(answers);
  // Both texts start filled, to show that the call empties the token and replaces the workflow.
  std::string token = "untouched", workflow = "old";
  ASSERT_EQ(connector_->FetchAccessToken(deviceToken_, "device-1", token, workflow), DOV_JUMP_URL_REQUIRED);
  EXPECT_EQ(token, "");
  Json::Value parsed;
  ASSERT_TRUE(Json::Reader().parse(workflow, parsed)) << workflow;
  // The workflow is built from the answer: jump becomes entryUrl, redirect_uri becomes
  // interceptUrl, and the id names the kind of step the application has to handle.
  EXPECT_EQ(parsed["entryUrl"].asString(), "https://jump.zaruz.example/terms");
  EXPECT_EQ(parsed["interceptUrl"].asString(), "https://back.zaruz.example/done");
  EXPECT_EQ(parsed["id"].asString(), "jump_url_handling_required");
  // The refresh token of such an answer is kept; no access token is.
  EXPECT_EQ(DOVConnector::GetRefreshToken(connector_->GetConfig(), deviceToken_), "refresh-j");

  // The next forced call refreshes with that token and meets the page again.
  DOVTokenResponse record;
  // Emptied so that the search below can only find text written by the second call.
  workflow.clear();
  // The same answer is now scripted for the refresh grant, because the refresh token kept from the
  // first call makes the next request a refresh.
  answers.refreshGrant = answers.deviceGrant;
  setAnswers(answers);
  ASSERT_EQ(connector_->FetchAccessTokenResponse(deviceToken_, "device-1", record, workflow), DOV_JUMP_URL_REQUIRED);
  EXPECT_EQ(record.jump, "https://jump.zaruz.example/terms");
  EXPECT_EQ(record.redirect_uri, "https://back.zaruz.example/done");
  EXPECT_NE(workflow.find("https://back.zaruz.example/done"), std::string::npos);
  EXPECT_EQ(grants(), (std::vector<std::string>{"device", "refresh_token"}));
}

TEST_F(DOVConnectorServiceTest, AnAnswerWithoutLifetimeCachesOnlyTheRefreshToken) {
  IdentityServiceAnswers answers;
  // The last argument is a lifetime of 0. The caller still receives the access token, but it would
  // be stale at once and is not cached, while the refresh token has no such limit and is.
  answers.deviceGrant = {zztestbed::TokenAnswer(zztestbed::StandInAccessToken("short"), "refresh-0", 0)};
  start(answers);
  std::string out;
  ASSERT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", out, false), DOV_SUCCESS);
  EXPECT_EQ(DOVConnector::GetRefreshToken(connector_->GetConfig(), deviceToken_), "refresh-0");
  EXPECT_EQ(cachedToken(deviceToken_), "");
  // The next call therefore refreshes.
  ASSERT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", out, false), DOV_SUCCESS);
  EXPECT_EQ(grants(), (std::vector<std::string>{"device", "refresh_token"}));
}

TEST_F(DOVConnectorServiceTest, TheEleventhExchangeOfATokenWithinAWindowIsRefused) {
  start();
  connector_->SetThrottling(true);
  std::string out;
  ASSERT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", out, false), DOV_SUCCESS);
  // The clock does not move during the loop, so these calls fall into one window. The true forces
  // a refresh each time; without it the cache would answer and nothing would be counted.
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", out, true), DOV_SUCCESS) << i;
  out = "untouched";
  EXPECT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", out, true), DOV_THROTTLED);
  EXPECT_EQ(out, "untouched");
  // One device grant and ten refreshes make 11. The refused call added no request and left the
  // caller's text alone.
  EXPECT_EQ(requestsTo(zztestbed::kDovTokenPath).size(), 11u);
}

TEST_F(DOVConnectorServiceTest, ARevocationEmptiesEveryCacheOfTheProcess) {
  start();
  const std::string other = zztestbed::StandInDeviceToken("dt-2", "user-2", "device-2", kServiceClientId);
  std::string out;
  ASSERT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", out, false), DOV_SUCCESS);
  ASSERT_EQ(connector_->FetchAccessTokenFromDeviceToken(other, "device-2", out, false), DOV_SUCCESS);
  ASSERT_NE(cachedToken(other), "");

  // A second connector does the revoking, yet the checks below look through connector_. The caches
  // are shared by all connectors of the process.
  EXPECT_EQ(RuvodiLibFactory::MakeDOVConnector("", "", "")->RevokeDeviceToken(deviceToken_), DOV_SUCCESS);
  const auto sent = requestsTo(zztestbed::kDovInvalidateTokenPath);
  ASSERT_EQ(sent.size(), 1u);
  // The client secret is not part of this request.
  EXPECT_EQ(zztestbed::SentBytes(sent[0]),
            "token_type=device_token&token=" + deviceToken_ + "&client_id=client-1&cascading=all");
  // Connection is among the names asked for but not in the expected list, so this request must not
  // send it. The order also differs from that of a token request, where Content-Type comes first.
  EXPECT_EQ(headerLines(sent[0], {"Content-Type", "X-DOV-ClientId", "Connection", "User-Agent"}),
            (std::vector<std::string>{"X-DOV-ClientId: client-1", "Content-Type: application/x-www-form-urlencoded",
                                      "User-Agent: " + userAgent()}));
  EXPECT_EQ(cachedToken(deviceToken_), "");
  // The token of the other user was not revoked by the service, but its cached tokens go too. The
  // next call for it has to start again with a device grant.
  EXPECT_EQ(cachedToken(other), "");
  EXPECT_EQ(DOVConnector::GetRefreshToken(connector_->GetConfig(), other), "");
  EXPECT_TRUE(sink_->take().empty());
}

TEST_F(DOVConnectorServiceTest, AFailedRevocationKeepsTheCaches) {
  start();
  std::string out;
  ASSERT_EQ(connector_->FetchAccessTokenFromDeviceToken(deviceToken_, "device-1", out, false), DOV_SUCCESS);
  const struct {
    int status;
    DOVConnectorStatus expected;
  } cases[] = {
      {500, DOV_FAILURE}, {429, DOV_RETRY_AFTER}, {401, DOV_UNAUTHORIZED}, {407, DOV_PROXY_ERROR}, {404, DOV_FAILURE}};
  // The caches are deliberately not cleared between the cases: the token cached before the loop
  // has to survive every failure in turn.
  for (const auto& c : cases) {
    IdentityServiceAnswers answers;
    // Retry-After goes along with every status, but only the 429 turns into DOV_RETRY_AFTER. The
    // header alone does not change how 500, 401, 407 and 404 are mapped.
    answers.invalidateToken = {zztestbed::WithHeaders(zztestbed::PlainAnswer(c.status, ""), {{"Retry-After", "30"}})};
    setAnswers(answers);
    EXPECT_EQ(connector_->RevokeDeviceToken(deviceToken_), c.expected) << c.status;
    EXPECT_NE(cachedToken(deviceToken_), "") << c.status;
  }
  // A failure of the exchange itself makes no event.
  EXPECT_TRUE(sink_->take().empty());
  EXPECT_TRUE(logged("Http error occurred in RevokeDeviceToken"));
  auto nobody = RuvodiLibFactory::MakeDOVConnector("", "", "");
  // Copies a complete configuration and then blanks only the client id, so the missing id alone
  // must cause the refusal.
  auto settings = std::make_unique<DOVConnectorConfig>(nobody->GetConfig());
  settings->client_id.clear();
  EXPECT_EQ(DOVConnector(std::move(settings)).RevokeDeviceToken(deviceToken_), DOV_INVALID_ARGUMENTS);
  // The call without a client id added nothing to the count.
  EXPECT_EQ(requestsTo(zztestbed::kDovInvalidateTokenPath).size(), std::size(cases));
}

TEST_F(DOVConnectorServiceTest, AContinueTokenRequestLeavesOutEmptyTargets) {
  start();
  const std::string accessToken = zztestbed::StandInAccessToken("a1");
  std::string answer;
  ASSERT_EQ(connector_->FetchContinueToken(accessToken, "target-client", "", "", "", answer), DOV_SUCCESS);
  std::string jump;
  ASSERT_EQ(connector_->ParseDOVFetchContinueTokenResponse(answer, jump), DOV_SUCCESS);
  EXPECT_EQ(jump, "https://jump.zaruz.example/continue");
  ASSERT_EQ(
      connector_->FetchContinueToken(accessToken, "target-client", "openid ab", "https://t.example/cb", "code", answer),
      DOV_SUCCESS);
  const auto sent = requestsTo(zztestbed::kDovJumpTokenPath);
  ASSERT_EQ(sent.size(), 2u);
  // The three empty targets are missing altogether; they are not sent as fields with empty values.
  EXPECT_EQ(zztestbed::SentBytes(sent[0]),
            "bearer_token=" + accessToken + "&target_client_id=target-client&client_id=client-1&locale=en_US");
  EXPECT_EQ(zztestbed::SentBytes(sent[1]), "bearer_token=" + accessToken +
                                               "&target_client_id=target-client&client_id=client-1&target_redirect_uri="
                                               "https%3a%2f%2ft.example%2fcb&target_scope=openid+ab"
                                               "&target_response_type=code&locale=en_US");
  // X-DOV-ClientId names the target client here, while the client_id field in the body names the
  // caller. No Connection header is sent, as with a revocation.
  EXPECT_EQ(headerLines(sent[0], {"Content-Type", "X-DOV-ClientId", "Connection", "User-Agent"}),
            (std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded",
                                      "X-DOV-ClientId: target-client", "User-Agent: " + userAgent()}));

  IdentityServiceAnswers refused;
  refused.jumpToken = {zztestbed::ErrorAnswer("invalid_client")};
  setAnswers(refused);
  EXPECT_EQ(connector_->FetchContinueToken(accessToken, "other", "", "", "", answer), DOV_INVALID_CLIENT);
  EXPECT_EQ(answer, R"({"error":"invalid_client"})");
  const auto events = sink_->take();
  ASSERT_EQ(events.size(), 1u);
  // Requests for a continue token are reported under subtype 10, where device grants use 8.
  EXPECT_EQ(events[0].subtype, 10);
  EXPECT_EQ(events[0].path, zztestbed::kDovJumpTokenPath);
}

TEST_F(DOVConnectorServiceTest, AProfileIsCachedForTheLifetimeTheServiceAnnounces) {
  start();
  const std::string token = zztestbed::StandInAccessToken("p1");
  // Without a usable max-age the lifetime is 300 seconds. When max-age is given twice the later
  // one counts, and a 0 is taken as it is and not replaced by the default.
  const struct {
    const char* cacheControl;
    uint64_t seconds;
  } cases[] = {
      {"no-cache, max-age=600", 600}, {"", 300},       {"max-age=10,  max-age=20", 20},
      {"max-age=abc", 300},           {"public", 300}, {"max-age=0", 0},
  };
  for (const auto& c : cases) {
    // The token is the same in all cases. A profile still fresh from the case before would be
    // answered from the cache, and the new Cache-Control would never be seen.
    DOVConnector::ClearAllTables();
    IdentityServiceAnswers answers;
    answers.profile = {zztestbed::ProfileAnswer("user-1", c.cacheControl)};
    setAnswers(answers);
    std::string profile;
    ASSERT_EQ(connector_->FetchProfile(token, profile, false), DOV_SUCCESS) << c.cacheControl;
    Json::Value parsed;
    ASSERT_TRUE(Json::Reader().parse(profile, parsed)) << profile;
    EXPECT_EQ(parsed["userId"].asString(), "user-1");
    std::string cached;
    uint64_t expiry = 0;
    ASSERT_TRUE(DOVConnector::GetDOVProfileFromMap(token, cached, expiry)) << c.cacheControl;
    EXPECT_EQ(cached, profile);
    // The cache counts in milliseconds: max-age=600 gives an expiry 600000 ms from now.
    EXPECT_EQ(expiry, DOVConnector::NowMillis() + c.seconds * 1000) << c.cacheControl;
  }
  const auto sent = requestsTo(zztestbed::kDovProfilePath);
  ASSERT_EQ(sent.size(), std::size(cases));
  // The access token is the whole body. No client id is sent, neither here nor as a header, as the
  // next check shows.
  EXPECT_EQ(zztestbed::SentBytes(sent[0]), "bearer_token=" + token);
  EXPECT_EQ(
      headerLines(sent[0], {"Content-Type", "X-DOV-ClientId", "Connection", "User-Agent"}),
      (std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded", "User-Agent: " + userAgent()}));

  // max-age=0 stored the profile already stale: the next call asks again. A
  // fresh one is answered from the cache, unless forced.
  std::string profile;
  // The entry left by the last case expires exactly now, which already counts as stale, and the
  // server still gives the answer scripted for that case.
  ASSERT_EQ(connector_->FetchProfile(token, profile, false), DOV_SUCCESS);
  EXPECT_EQ(requestsTo(zztestbed::kDovProfilePath).size(), std::size(cases) + 1);
  // One millisecond ahead is enough to be fresh, as the clock does not move before the fetch
  // below.
  DOVConnector::SaveProfile(token, "{\"userId\":\"cached\"}", DOVConnector::NowMillis() + 1);
  ASSERT_EQ(connector_->FetchProfile(token, profile, false), DOV_SUCCESS);
  EXPECT_EQ(profile, "{\"userId\":\"cached\"}");
  EXPECT_EQ(requestsTo(zztestbed::kDovProfilePath).size(), std::size(cases) + 1);
  ASSERT_EQ(connector_->FetchProfile(token, profile, true), DOV_SUCCESS);
  EXPECT_NE(profile, "{\"userId\":\"cached\"}");
  EXPECT_EQ(requestsTo(zztestbed::kDovProfilePath).size(), std::size(cases) + 2);
}

TEST_F(DOVConnectorServiceTest, AFailedProfileFetchFallsBackToTheCachedProfile) {
  start();
  const std::string token = zztestbed::StandInAccessToken("p2");
  const std::string kCached = "{\"userId\":\"cached\"}";
  Json::Value dropped;
  dropped["no_reply"] = true;
  // The cached profile stands in when the service gives no usable answer: a 500, a 204 or an empty
  // 200. A 401 drops the entry and is reported. A 400 or 429 is reported too but leaves the entry
  // in place. Without an entry, a 204 counts as success with an empty profile.
  const struct {
    const char* name;
    Json::Value answer;
    bool entry;  // a stale cached profile exists
    DOVConnectorStatus status;
    std::string text;
    bool kept;  // the cached entry is still there
  } cases[] = {
      {"500 with entry", zztestbed::PlainAnswer(500, ""), true, DOV_SUCCESS, kCached, true},
      {"500 without", zztestbed::PlainAnswer(500, ""), false, DOV_FAILURE, "", false},
      {"204 with entry", zztestbed::PlainAnswer(204, ""), true, DOV_SUCCESS, kCached, true},
      {"204 without", zztestbed::PlainAnswer(204, ""), false, DOV_SUCCESS, "", false},
      {"200 empty with entry", zztestbed::PlainAnswer(200, ""), true, DOV_SUCCESS, kCached, true},
      {"401 with entry", zztestbed::PlainAnswer(401, ""), true, DOV_UNAUTHORIZED, "", false},
      {"400 with entry", zztestbed::ErrorAnswer("invalid_grant"), true, DOV_INVALID_GRANT,
       R"({"error":"invalid_grant"})", true},
      {"429 with entry", zztestbed::WithHeaders(zztestbed::PlainAnswer(429, ""), {{"Retry-After", "9"}}), true,
       DOV_RETRY_AFTER, "{\n\t\"Retry-After\" : 9\n}", true},
  };
  for (const auto& c : cases) {
    DOVConnector::ClearAllTables();
    // An expiry equal to the current time makes the entry stale, so the connector asks the service
    // first and turns to the entry only after that.
    if (c.entry) DOVConnector::SaveProfile(token, kCached, DOVConnector::NowMillis());
    IdentityServiceAnswers answers;
    answers.profile = {c.answer};
    setAnswers(answers);
    // No row expects this text to remain, so a profile text left unwritten would show up in every
    // case.
    std::string profile = "untouched";
    EXPECT_EQ(connector_->FetchProfile(token, profile, false), c.status) << c.name;
    EXPECT_EQ(profile, c.text) << c.name;
    std::string cached;
    uint64_t expiry = 0;
    EXPECT_EQ(DOVConnector::GetDOVProfileFromMap(token, cached, expiry), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(cached, kCached) << c.name;
    }
  }
  EXPECT_TRUE(logged("FetchProfile : Got error, using cache entry"));

  // A lost connection is retried twice; the fresh cached profile then answers
  // a forced fetch.
  DOVConnector::ClearAllTables();
  // The entry is fresh for another 60000 ms, so only the forced fetch makes the connector turn to
  // the service at all.
  DOVConnector::SaveProfile(token, kCached, DOVConnector::NowMillis() + 60000);
  IdentityServiceAnswers answers;
  answers.profile = {dropped};
  setAnswers(answers);
  // The log still holds the requests of the cases above, so the retries are counted from here.
  const size_t before = requestsTo(zztestbed::kDovProfilePath).size();
  std::string profile;
  auto call = std::async(std::launch::async, [&] { return connector_->FetchProfile(token, profile, true); });
  passRetryWaits(2);
  EXPECT_EQ(call.get(), DOV_SUCCESS);
  EXPECT_EQ(profile, kCached);
  // One attempt and two retries, each of which reached the server and was dropped.
  EXPECT_EQ(requestsTo(zztestbed::kDovProfilePath).size(), before + 3);
}

TEST_F(DOVConnectorServiceTest, TheEleventhProfileFetchOfATokenWithinAWindowIsRefused) {
  IdentityServiceAnswers answers;
  // With max-age=0 every profile is stale as soon as it is stored, so each unforced call in the
  // loop goes to the service and counts towards the limit.
  answers.profile = {zztestbed::ProfileAnswer("user-1", "max-age=0")};
  start(answers);
  connector_->SetThrottling(true);
  const std::string token = zztestbed::StandInAccessToken("p3");
  std::string profile;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(connector_->FetchProfile(token, profile, false), DOV_SUCCESS) << i;
  EXPECT_EQ(connector_->FetchProfile(token, profile, false), DOV_THROTTLED);
  // Unlike a throttled token exchange, which leaves the caller's text alone, a throttled profile
  // fetch empties it. The stale cached profile is not used as a substitute.
  EXPECT_EQ(profile, "");
  EXPECT_EQ(requestsTo(zztestbed::kDovProfilePath).size(), 10u);
}

}  // namespace
