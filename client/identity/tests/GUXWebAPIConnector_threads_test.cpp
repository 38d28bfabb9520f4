// The workflow-service connector against the stand-in workflow service on the
// scripted server: headers and bodies as they arrived, statuses, the logged
// request id and the ingest events of failed calls.

#include "client/identity/GUXWebAPIConnector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "client/controller/RuvodiIngestCalls.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/tests/support/WorkflowServiceLibrary.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using zaruz::ruvodi::RuvodiLibFactory;
using zaruz::ruvodi::RuvodiStatusCode;
using namespace zaruz::ruvodi::internal;
using namespace zztestbed;

// Holds the arguments of one AddNetworkIngestEvent call. The status is kept as a plain int so that
// it compares directly with the numbers in the tests.
struct GUXIngestEvent {
  int subtype;
  int status;
  int httpCode;
  int requestStatus;
  std::string apiUrl;
  std::string errorText;
};

// Stores network events recorded without a client, in order of arrival, and ignores the other
// kinds, so a test that expects an event fails if the connector reports it through another method.
class GUXRecordingIngestSink : public zaruz::ruvodi::RuvodiIngestSink {
 public:
  void AddNetworkIngestEventForClient(int, const std::string&, const std::string&, RuvodiStatusCode, int, int,
                                      const std::string&, const std::string&) override {}
  void AddNetworkIngestEvent(int subtype, RuvodiStatusCode status, int httpCode, int requestStatus,
                             const std::string& apiUrl, const std::string& errorText) override {
    // Guards appends only. The tests read `events` without the lock, so they must do it after the
    // fetch that records the event has returned.
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back({subtype, status, httpCode, requestStatus, apiUrl, errorText});
  }
  void AddStorageItemIngestEvent(const std::string&, int, const std::string&) override {}
  void AddStorageIngestEventForSubtype(int, const std::string&, int) override {}
  void AddStorageErrorIngestEvent(int, const std::string&) override {}

  std::mutex mutex;
  std::vector<GUXIngestEvent> events;
};

// Builds one scripted answer for the server. GUXScripted(500, "srv-500") gives status 500, an
// empty body and the headers [["x-request-id", "srv-500"]]. With an empty request id the "headers"
// member is left out, so the answer carries no such header instead of an empty one.
Json::Value GUXScripted(int status, const std::string& requestId, const std::string& body = "") {
  Json::Value answer;
  answer["status"] = status;
  answer["body"] = body;
  if (!requestId.empty()) {
    answer["headers"] = Json::Value(Json::arrayValue);
    Json::Value field(Json::arrayValue);
    field.append("x-request-id");
    field.append(requestId);
    answer["headers"].append(field);
  }
  return answer;
}

// The header fields the library sets, in the order they arrived.
std::vector<std::pair<std::string, std::string>> GUXLibraryHeaders(const Json::Value& request) {
  // The comparison is case-sensitive, so a header sent in another case is missing from the result
  // and fails the name check. Fields outside this list, such as those an HTTP client adds by
  // itself, are dropped and can't disturb the expected order.
  static const std::vector<std::string> kNames = {"Authorization", "X-Api-Key", "X-Request-Id", "Content-Type",
                                                  "Accept", "X-Session-Id", "User-Agent", "x-user-token"};
  std::vector<std::pair<std::string, std::string>> out;
  for (const Json::Value& field : request["headers"]) {
    const std::string name = field[0].asString();
    if (std::find(kNames.begin(), kNames.end(), name) != kNames.end()) out.emplace_back(name, field[1].asString());
  }
  return out;
}

// Keeps order and duplicates, so comparing the result with a list also checks the sequence and
// that no header was sent twice.
std::vector<std::string> GUXNames(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<std::string> names;
  for (const auto& field : fields) names.push_back(field.first);
  return names;
}

// Runs the real connector against the scripted server, with the recording sink installed around
// each test. Members are destroyed in reverse order, so the connector goes first, then the sink
// and the library, and the log root last.
class GUXWebAPIConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zaruz::ruvodi::InstallIngestSink(sink_);
  }
  void TearDown() override { zaruz::ruvodi::InstallIngestSink(nullptr); }
  // Kept out of SetUp because each test scripts its own answers first. The connector takes its
  // base URL from the library configuration, so the library must be started before the connector
  // is built.
  void start(const WorkflowServiceAnswers& answers = WorkflowServiceAnswers()) {
    ASSERT_NO_FATAL_FAILURE(library_.start(answers));
    connector_ = std::make_unique<GUXWebAPIConnector>(RuvodiLibFactory::GetLibConfig()->GetWorkflowServiceUrl());
  }
  // Looks for a single line containing the text in the default client log under this test's own
  // log root, so lines from other tests can't match.
  bool logged(const std::string& text) const {
    return zztest::FileHasLineWith(root_.logs + "/RuvodiClient_default.log", text);
  }

  zztest::LogRoot root_;
  zztest::WorkflowServiceLibrary library_;
  // Bound to a member of library_, so it must stay declared after it.
  ScriptedHttpServer& server_ = library_.server;
  std::shared_ptr<GUXRecordingIngestSink> sink_ = std::make_shared<GUXRecordingIngestSink>();
  std::unique_ptr<GUXWebAPIConnector> connector_;
};

TEST_F(GUXWebAPIConnectorTest, AWorkflowAnswerIsHandedBackWithTheRequestIdLogged) {
  start();
  std::string answer;
  ASSERT_EQ(connector_->FetchManageAccountWorkflow("access-tok", R"({"appDetails": {}, "deviceDetails": {}})",
                                                   answer),
            GUXConnectorStatus::SUCCESS);
  EXPECT_NE(answer.find("\"manage_account\""), std::string::npos) << answer;
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["workflow_error"], "") << requests[0];
  // The body must arrive byte for byte. The spaces after the colons would not survive if the
  // connector parsed the JSON and wrote it again.
  EXPECT_EQ(requests[0]["body"], R"({"appDetails": {}, "deviceDetails": {}})");
  const auto fields = GUXLibraryHeaders(requests[0]);
  // Order is checked as well as presence. The indexes used below depend on it: 0 is Authorization,
  // 1 is X-Api-Key, 2 is X-Request-Id and 6 is User-Agent.
  EXPECT_EQ(GUXNames(fields), (std::vector<std::string>{"Authorization", "X-Api-Key", "X-Request-Id",
                                                         "Content-Type", "Accept", "X-Session-Id", "User-Agent"}));
  EXPECT_EQ(fields[0].second, "Bearer access-tok");
  EXPECT_EQ(fields[1].second, "library-client");
  EXPECT_EQ(fields[6].second, RuvodiLibFactory::GetLibConfig()->GetUserAgent());
  // The id differs per request, so the expected log line is built from the header that actually
  // arrived at the server.
  EXPECT_TRUE(logged("Description=\"X-Request-Id: " + fields[2].second + "\""));
  // Only failed calls are reported to the sink, so a success leaves it empty.
  EXPECT_TRUE(sink_->events.empty());
}

TEST_F(GUXWebAPIConnectorTest, EachOperationSendsItsOwnHeaderSetToItsPath) {
  WorkflowServiceAnswers plain;
  // One entry per operation is enough for repeated calls: error notification and adhoc are each
  // called twice below, and both calls must return "{}".
  plain.manageAccount = plain.errorNotification = plain.alternateUser = plain.adhoc = {GUXScripted(200, "r", "{}")};
  start(plain);
  using Fetch = std::function<GUXConnectorStatus(const std::string&, std::string&)>;
  GUXWebAPIConnector& c = *connector_;
  // One call and the request it must produce. `credential` is the first argument of the fetch: a
  // token for three of the operations, but the API key for the alternate user call. `names` lists
  // the expected library headers in order of arrival.
  struct Case {
    const char* what;
    Fetch fetch;
    const char* credential;
    const char* path;
    std::vector<std::string> names;
    const char* authorization;  // raw line, "" when none
    const char* apiKey;
  } cases[] = {
      {"error notification with a token",
       [&c](const std::string& t, std::string& a) { return c.FetchErrorNotificationWorkflow(t, "{}", a); }, "tok",
       kWorkflowErrorNotificationPath,
       {"Authorization", "X-Api-Key", "X-Request-Id", "Content-Type", "Accept", "X-Session-Id", "User-Agent"},
       "Authorization: Bearer tok", "library-client"},
      {"error notification without a token",
       [&c](const std::string& t, std::string& a) { return c.FetchErrorNotificationWorkflow(t, "{}", a); }, "",
       kWorkflowErrorNotificationPath,
       {"X-Api-Key", "X-Request-Id", "Content-Type", "Accept", "X-Session-Id", "User-Agent"}, "", "library-client"},
      {"manage account without a token",
       [&c](const std::string& t, std::string& a) { return c.FetchManageAccountWorkflow(t, "{}", a); }, "",
       kWorkflowManageAccountPath,
       {"Authorization", "X-Api-Key", "X-Request-Id", "Content-Type", "Accept", "X-Session-Id", "User-Agent"},
       "Authorization: Bearer ", "library-client"},
      {"alternate user",
       [&c](const std::string& t, std::string& a) { return c.FetchAlternateUserWorkflow(t, "{}", a); },
       "other-client", kWorkflowAlternateUserPath,
       {"X-Api-Key", "X-Request-Id", "Content-Type", "Accept", "X-Session-Id", "User-Agent"}, "", "other-client"},
      {"adhoc with a token", [&c](const std::string& t, std::string& a) { return c.FetchAdhocWorkflow(t, "{}", a); },
       "user-tok", kWorkflowAdhocPath,
       {"Authorization", "X-Api-Key", "X-Request-Id", "Content-Type", "Accept", "X-Session-Id", "User-Agent",
        "x-user-token"},
       "Authorization: Bearer user-tok", "library-client"},
      {"adhoc without a token",
       [&c](const std::string& t, std::string& a) { return c.FetchAdhocWorkflow(t, "{}", a); }, "",
       kWorkflowAdhocPath,
       {"X-Api-Key", "X-Request-Id", "Content-Type", "Accept", "X-Session-Id", "User-Agent", "x-user-token"}, "",
       "library-client"},
  };
  // The calls are made one after another in table order, which is what lets requests[i] be checked
  // against cases[i] later.
  for (const Case& k : cases) {
    std::string answer;
    EXPECT_EQ(k.fetch(k.credential, answer), GUXConnectorStatus::SUCCESS) << k.what;
    EXPECT_EQ(answer, "{}") << k.what;
  }
  const auto requests = server_.requests();
  // Must stop the test on a mismatch, because the loop below uses the request index to read from
  // `cases`.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i) {
    const Case& k = cases[i];
    const Json::Value& request = requests[i];
    EXPECT_EQ(request["method"], "POST") << k.what;
    EXPECT_EQ(request["target"], k.path) << k.what;
    const auto fields = GUXLibraryHeaders(request);
    EXPECT_EQ(GUXNames(fields), k.names) << k.what;
    // Taken from the raw header lines because manage account without a token still sends
    // "Authorization: Bearer " with its trailing space, which a parsed value could lose. It stays
    // empty if no such line arrived, matching the "" of the cases without the header.
    std::string authorizationLine;
    for (const Json::Value& line : request["raw_headers"]) {
      if (line.asString().rfind("Authorization:", 0) == 0) authorizationLine = line.asString();
    }
    EXPECT_EQ(authorizationLine, k.authorization) << k.what;
    for (const auto& [name, value] : fields) {
      // Normally the library's own client id, but the alternate user call puts its credential
      // here: "other-client" replaces "library-client" and no Authorization header is sent.
      if (name == "X-Api-Key") {
        EXPECT_EQ(value, k.apiKey) << k.what;
      } else if (name == "x-user-token") {
        // The adhoc call sends this header even when the credential is empty, whereas it leaves
        // Authorization out in that case.
        EXPECT_EQ(value, k.credential) << k.what;
      } else if (name == "Content-Type" || name == "Accept") {
        EXPECT_EQ(value, "application/json") << k.what;
      } else if (name == "X-Request-Id") {
        EXPECT_EQ(value.rfind("Req-Id-", 0), 0u) << k.what;
        // "Req-Id-" takes 7 characters and leaves 36, the length of a UUID in text form.
        EXPECT_EQ(value.size(), 43u) << k.what;
      }
    }
  }
}

TEST_F(GUXWebAPIConnectorTest, FailedAnswersMapToStatusesAndRecordOneEventEach) {
  WorkflowServiceAnswers answers;
  // Answers are used up in call order within each operation, so the 500, 407 and 400 here belong
  // to the first three table rows in that order. Moving a row means moving its answer too.
  answers.manageAccount = {GUXScripted(500, "srv-500"), GUXScripted(407, ""), GUXScripted(400, "")};
  answers.errorNotification = {GUXScripted(204, "srv-204"), GUXScripted(429, "")};
  answers.alternateUser = {GUXScripted(404, "srv-404")};
  Json::Value dropped;
  // The server closes the connection without any answer, which gives a failure with no HTTP code.
  dropped["no_reply"] = true;
  answers.adhoc = {Responder("workflow_unauthorized"), dropped};
  start(answers);
  GUXWebAPIConnector& c = *connector_;
  // When `event` is false the numbers and the path after it are placeholders and are not compared.
  struct Case {
    const char* what;
    std::function<GUXConnectorStatus(std::string&)> fetch;
    GUXConnectorStatus status;
    bool event;
    int subtype, httpCode, requestStatus;
    const char* path;
  } cases[] = {
      {"manage account 500", [&c](std::string& a) { return c.FetchManageAccountWorkflow("t", "{}", a); },
       GUXConnectorStatus::MANAGE_ACCOUNT_FAILED, true, 22, 500, 15, kWorkflowManageAccountPath},
      {"manage account 407", [&c](std::string& a) { return c.FetchManageAccountWorkflow("t", "{}", a); },
       GUXConnectorStatus::PROXY_AUTH_REQUIRED, true, 22, 407, 8, kWorkflowManageAccountPath},
      {"manage account 400", [&c](std::string& a) { return c.FetchManageAccountWorkflow("t", "{}", a); },
       GUXConnectorStatus::INVALID_REQUEST, true, 22, 400, 12, kWorkflowManageAccountPath},
      {"error notification 204", [&c](std::string& a) { return c.FetchErrorNotificationWorkflow("t", "{}", a); },
       GUXConnectorStatus::ERROR_NOTIFICATION_FAILED, false, 0, 0, 0, ""},
      {"error notification 429", [&c](std::string& a) { return c.FetchErrorNotificationWorkflow("t", "{}", a); },
       GUXConnectorStatus::ERROR_NOTIFICATION_FAILED, true, 21, 429, 14, kWorkflowErrorNotificationPath},
      {"alternate user 404", [&c](std::string& a) { return c.FetchAlternateUserWorkflow("k", "{}", a); },
       GUXConnectorStatus::NETWORK_ERROR, true, 23, 404, 13, kWorkflowAlternateUserPath},
      {"adhoc 401", [&c](std::string& a) { return c.FetchAdhocWorkflow("u", "{}", a); },
       GUXConnectorStatus::UNAUTHORIZED, true, 24, 401, 9, kWorkflowAdhocPath},
      {"adhoc connection dropped", [&c](std::string& a) { return c.FetchAdhocWorkflow("u", "{}", a); },
       GUXConnectorStatus::NETWORK_ERROR, true, 24, -1, 3, kWorkflowAdhocPath},
  };
  for (const Case& k : cases) {
    // Counting from here shows that each case adds exactly one event or none, whatever earlier
    // cases recorded.
    const size_t before = sink_->events.size();
    std::string answer = "untouched";
    EXPECT_EQ(k.fetch(answer), k.status) << k.what;
    // A failed call must leave the caller's string alone, even when the server did send an answer.
    EXPECT_EQ(answer, "untouched") << k.what;
    ASSERT_EQ(sink_->events.size(), before + (k.event ? 1 : 0)) << k.what;
    // This is the 204 case: the caller gets ERROR_NOTIFICATION_FAILED, but no ingest event is
    // recorded. The 429 that follows returns the same status and does record one.
    if (!k.event) continue;
    const GUXIngestEvent& e = sink_->events.back();
    EXPECT_EQ(e.subtype, k.subtype) << k.what;
    // The recorded status is the same for each failed call, whatever the connector returned. What
    // went wrong shows in the other two numbers: 407 comes with request status 8, while the
    // dropped connection has HTTP code -1 and request status 3.
    EXPECT_EQ(e.status, 232) << k.what;
    EXPECT_EQ(e.httpCode, k.httpCode) << k.what;
    EXPECT_EQ(e.requestStatus, k.requestStatus) << k.what;
    // The event names only the path of the operation, without the base URL.
    EXPECT_EQ(e.apiUrl, k.path) << k.what;
  }
  // The error text is the request id taken from the answer. The second event belongs to the 407,
  // whose answer had no such header, so its text is empty.
  EXPECT_EQ(sink_->events[0].errorText, "srv-500");
  EXPECT_EQ(sink_->events[1].errorText, "");
  EXPECT_TRUE(logged("Description=\"X-Request-Id: srv-500\""));
  // The 204 recorded no event, yet its request id is still logged.
  EXPECT_TRUE(logged("Description=\"X-Request-Id: srv-204\""));
  // An answer without the header is logged too, with nothing after the colon.
  EXPECT_TRUE(logged("Description=\"X-Request-Id: \""));
}

TEST_F(GUXWebAPIConnectorTest, TheRequestIdHeaderIsLookedUpCaseSensitively) {
  WorkflowServiceAnswers answers;
  Json::Value upper = GUXScripted(500, "");
  // The helper only writes the name in lower case, and with an empty id it adds no headers, so
  // this answer gets its header list by hand.
  upper["headers"] = Json::Value(Json::arrayValue);
  Json::Value field(Json::arrayValue);
  field.append("X-Request-Id");
  field.append("upper-case");
  upper["headers"].append(field);
  answers.manageAccount = {upper};
  start(answers);
  std::string answer;
  EXPECT_EQ(connector_->FetchManageAccountWorkflow("t", "{}", answer), GUXConnectorStatus::MANAGE_ACCOUNT_FAILED);
  ASSERT_EQ(sink_->events.size(), 1u);
  // The connector looks for "x-request-id" exactly. The answer's "X-Request-Id" is therefore
  // treated as absent: the event text stays empty and the value never reaches the log.
  EXPECT_EQ(sink_->events[0].errorText, "");
  EXPECT_FALSE(logged("upper-case"));
}

TEST_F(GUXWebAPIConnectorTest, WithoutABaseUrlNothingIsSentAndTheFallbackReturned) {
  start();
  // A second connector, separate from the fixture's configured one. With no base URL it returns
  // the operation's own failure status, ALTERNATE_USER_FAILED, whereas a 404 for the same
  // operation gives NETWORK_ERROR.
  GUXWebAPIConnector unconfigured("");
  std::string answer = "untouched";
  EXPECT_EQ(unconfigured.FetchAlternateUserWorkflow("k", "{}", answer), GUXConnectorStatus::ALTERNATE_USER_FAILED);
  EXPECT_EQ(answer, "untouched");
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
