// The stand-in workflow service refuses what the service would refuse per
// operation, answers a workflow with the request id echoed in "x-request-id",
// and logs what it read.

#include "testbed/WorkflowServiceStandIn.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>

#include "core/HTTPConnector.h"

namespace zztestbed {
namespace {

const std::string kWorkflowTestRequestId = "Req-Id-0123456789abcdef0123456789abcdef0123";

// Holds neither Authorization nor x-user-token; the tests add these where an operation needs them.
zevozo::HTTPHeaderMap WorkflowTestHeaders() {
  return {{"Content-Type", "application/json"}, {"Accept", "application/json"},
          {"X-Api-Key", "client"},              {"X-Request-Id", kWorkflowTestRequestId},
          {"X-Session-Id", "s.1"},              {"User-Agent", "Ruvodi Client/1"}};
}

// GoogleTest builds a new fixture for each test, so each one has its own server, and the request
// log holds that test's requests only.
class WorkflowServiceStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy named in the environment could otherwise come between the connector and the server.
    // The change is process-wide and is not undone afterwards.
    for (const char* name : {"http_proxy", "HTTP_PROXY"}) unsetenv(name);
    ASSERT_TRUE(server.start(WorkflowServiceScript())) << server.error();
  }
  // Returns the connector's result, which the tests expect to be 0 for an accepted request and the
  // HTTP status, such as 400 or 401, for a refused one.
  int post(const std::string& path, const zevozo::HTTPHeaderMap& headers, const std::string& body,
           zevozo::HTTPHeaderMap* answerHeaders = nullptr, std::string* answer = nullptr) {
    zevozo::HTTPConnectorRequest request;
    request.baseUrl = server.url(path);
    request.method = "POST";
    request.headers = headers;
    request.body = body;
    request.timeoutSeconds = 20;
    zevozo::HTTPConnector connector;
    zevozo::HTTPHeaderMap ignoredHeaders;
    std::string ignoredBody;
    // The connector gets a real object for both outputs even when the caller passes none.
    return connector.SendHTTPRequest(request, answerHeaders ? answerHeaders : &ignoredHeaders,
                                     answer ? answer : &ignoredBody);
  }
  ScriptedHttpServer server;
};

TEST_F(WorkflowServiceStandInTest, ChecksEachOperationsCredentialsAndBody) {
  // Left without its closing brace on purpose: a case adds "}" to finish it, or more members
  // first, as in `, "errorDetails": {}}`.
  const std::string base = R"({"appDetails": {}, "deviceDetails": {})";
  // Takes the map by value, so `plain` and `bearer` stay unchanged for the other cases. A header
  // already present is overwritten.
  auto with = [](zevozo::HTTPHeaderMap headers, const std::string& name, const std::string& value) {
    headers[name] = value;
    return headers;
  };
  auto without = [](zevozo::HTTPHeaderMap headers, const std::string& name) {
    headers.erase(name);
    return headers;
  };
  const auto plain = WorkflowTestHeaders();
  const auto bearer = with(plain, "Authorization", "Bearer tok");
  // `result` is what post() returns and `error` the text expected in the server's log, empty when
  // the request is accepted. The last row also lacks x-user-token and two body objects, yet
  // expects "wrong Accept", so that header must be reported ahead of them.
  struct Case {
    const char* path;
    zevozo::HTTPHeaderMap headers;
    std::string body;
    int result;
    const char* error;
  } cases[] = {
      {kWorkflowManageAccountPath, bearer, base + "}", 0, ""},
      {kWorkflowManageAccountPath, plain, base + "}", 400, "no Authorization"},
      {kWorkflowManageAccountPath, with(plain, "Authorization", "Basic x"), base + "}", 400,
       "Authorization is not a bearer token"},
      {kWorkflowManageAccountPath, with(bearer, "X-Request-Id", "Req-Id-short"), base + "}", 400,
       "wrong X-Request-Id"},
      {kWorkflowManageAccountPath, without(bearer, "X-Session-Id"), base + "}", 400, "no X-Session-Id"},
      {kWorkflowManageAccountPath, bearer, R"({"appDetails": {}})", 400, "no deviceDetails object"},
      {kWorkflowErrorNotificationPath, plain, base + R"(, "errorDetails": {}})", 0, ""},
      {kWorkflowErrorNotificationPath, bearer, base + "}", 400, "no errorDetails object"},
      {kWorkflowAlternateUserPath, plain, base + R"(, "authDetails": {}})", 0, ""},
      {kWorkflowAlternateUserPath, bearer, base + R"(, "authDetails": {}})", 400, "Authorization not expected"},
      {kWorkflowAdhocPath, with(plain, "x-user-token", "u"),
       base + R"(, "authDetails": {}, "workflowResult": {}})", 0, ""},
      {kWorkflowAdhocPath, plain, base + R"(, "authDetails": {}, "workflowResult": {}})", 400,
       "no x-user-token"},
      {kWorkflowAdhocPath, with(plain, "Accept", "text/html"), base + "}", 400, "wrong Accept"},
  };
  // A mismatch does not stop the loop, so every row still sends its request and the log stays in
  // step with the table.
  for (const Case& c : cases) {
    EXPECT_EQ(post(c.path, c.headers, c.body), c.result) << c.path << " " << c.error;
  }
  const auto log = server.requests();
  // Fatal, because the loop below uses a log index on `cases`; a lost or repeated request would
  // pair entries with the wrong rows.
  ASSERT_EQ(log.size(), std::size(cases));
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i]["workflow_error"].asString(), cases[i].error) << i;
  }
  // Entry 6 is the first error notification row, counting from 0; a row inserted before it shifts
  // this index.
  EXPECT_EQ(log[6]["workflow"]["operation"], "error_notification");
  EXPECT_TRUE(log[6]["workflow"]["body"]["errorDetails"].isObject());
}

TEST_F(WorkflowServiceStandInTest, AnswersAWorkflowOrAScripted401WithTheRequestId) {
  auto headers = WorkflowTestHeaders();
  headers["Authorization"] = "Bearer tok";
  zevozo::HTTPHeaderMap answerHeaders;
  std::string answer;
  ASSERT_EQ(post(kWorkflowManageAccountPath, headers, R"({"appDetails": {}, "deviceDetails": {}})",
                 &answerHeaders, &answer),
            0);
  Json::Value workflow;
  std::istringstream in(answer);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &workflow, nullptr)) << answer;
  EXPECT_EQ(workflow["id"], "manage_account");
  EXPECT_FALSE(workflow["entryUrl"].asString().empty());
  EXPECT_EQ(answerHeaders["x-request-id"], kWorkflowTestRequestId);

  WorkflowServiceAnswers refused;
  // Answers are used in order, one per request: the first post gets the 401, the second a
  // workflow.
  refused.manageAccount = {Responder("workflow_unauthorized"), Responder("workflow")};
  ASSERT_TRUE(server.setScript(WorkflowServiceScript(refused)));
  // Emptied so that the id left by the first request cannot satisfy the check after the 401.
  answerHeaders.clear();
  // The body "{}" lacks the required objects, yet 401 is expected and not 400: the scripted
  // refusal wins over the body check.
  EXPECT_EQ(post(kWorkflowManageAccountPath, headers, "{}", &answerHeaders), 401);
  EXPECT_EQ(answerHeaders["x-request-id"], kWorkflowTestRequestId);
  EXPECT_EQ(post(kWorkflowManageAccountPath, headers, R"({"appDetails": {}, "deviceDetails": {}})"), 0);
}

}  // namespace
}  // namespace zztestbed
