// The web-workflow manager over the real workflow-service connector and the
// stand-in workflow service, with fakes of the identity connector and the
// principal manager: what is sent (bodies, credentials), how often, and the
// statuses.

#include "client/identity/NUWorkflowMgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>

#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/GUXWebAPIConnector.h"
#include "client/identity/tests/support/ScriptedIdentityServices.h"
#include "client/identity/tests/support/WorkflowServiceLibrary.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using zaruz::ruvodi::RuvodiLibFactory;
using namespace zaruz::ruvodi::internal;
using namespace zztestbed;

// A parse error is a non-fatal failure that prints the text, so the caller carries on with
// whatever value was read and its own checks may fail as well.
Json::Value NUWorkflowParsed(const std::string& text) {
  Json::Value value;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr)) << text;
  return value;
}

// Returned as a set so that comparisons ignore order but still catch both missing and extra
// members. The value must be an object or null, since getMemberNames accepts nothing else.
std::set<std::string> NUWorkflowKeys(const Json::Value& object) {
  const auto names = object.getMemberNames();
  return std::set<std::string>(names.begin(), names.end());
}

// The value of a request's header field, or "<none>".
std::string NUWorkflowHeader(const Json::Value& request, const std::string& name) {
  for (const Json::Value& field : request["headers"]) {
    if (field[0].asString() == name) return field[1].asString();
  }
  // Differs from "" on purpose: the adhoc test has to tell a header sent with an empty value from
  // one not sent at all.
  return "<none>";
}

class NUWorkflowMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
  }
  // Called by each test once its answers are scripted. The service URL is read from the library
  // configuration, so the library has to be running before the manager is built.
  void start(const WorkflowServiceAnswers& answers = WorkflowServiceAnswers()) {
    ASSERT_NO_FATAL_FAILURE(library_.start(answers));
    // Filled by position, so the order must follow the struct's declaration. Nearly all are
    // made-up texts that can be recognised in the request bodies: "device-id" and "dov-client",
    // for instance, are checked in the adhoc test.
    NUWorkflowMgrTexts texts{"app-id",     "app-version", "NAMED_USER_ONLINE", "1.27.0.11",  "de_DE",
                             "App Name",   "9.9",         "MAC",               "14.2.0",     "device-id",
                             "os-user-id", "machine",     "dov-client",        "https://authorize",
                             "dov-scope",  "https://redirect", "WORKFLOW_STATE", "profile-scope"};
    IdentityCollaborators with;
    // Both makers hand out new fakes over the same script, so later changes to the script take
    // effect without building the manager again.
    with.makeIdentityConnector = [this] { return std::make_unique<zztest::ScriptedIdentityConnector>(identity_); };
    with.makePrincipalManager = [this] { return std::make_unique<zztest::ScriptedPrincipalManager>(principal_); };
    with.identifierForDOVInteraction = [] { return std::string("dov-identifier"); };
    with.handleTokenInvalidation = [this] { ++invalidations_; };
    manager_ = std::make_unique<NUWorkflowMgr>(std::make_unique<NUWorkflowMgrImpl>(
        texts, std::make_unique<GUXWebAPIConnector>(RuvodiLibFactory::GetLibConfig()->GetWorkflowServiceUrl()),
        with));
  }

  zztest::LogRoot root_;
  zztest::WorkflowServiceLibrary library_;
  ScriptedHttpServer& server_ = library_.server;
  std::shared_ptr<zztest::ScriptedIdentityScript> identity_ = std::make_shared<zztest::ScriptedIdentityScript>();
  std::shared_ptr<zztest::ScriptedPrincipalScript> principal_ = std::make_shared<zztest::ScriptedPrincipalScript>();
  int invalidations_ = 0;
  std::unique_ptr<NUWorkflowMgr> manager_;
};

// A cached token may have gone stale without the manager knowing, so one refusal leads to one
// exchange and one repeat of the request.
TEST_F(NUWorkflowMgrTest, ManageAccountRepairsAStaleCachedTokenOnce) {
  WorkflowServiceAnswers answers;
  answers.manageAccount = {Responder("workflow_unauthorized"), Responder("workflow")};
  start(answers);
  // Makes the first request go out without an exchange. The single fetch counted below is
  // therefore the one caused by the refusal.
  identity_->cachedToken = "cached-token";
  std::string workflow;
  EXPECT_EQ(manager_->GetManageAccountWorkflow(workflow), zaruz::ruvodi::kSuccess);
  EXPECT_EQ(NUWorkflowParsed(workflow)["id"], "manage_account");
  ASSERT_EQ(identity_->fetchCalls.size(), 1u);
  EXPECT_EQ(identity_->fetchCalls[0], std::make_pair(principal_->deviceToken, std::string("dov-identifier")));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(NUWorkflowHeader(requests[0], "Authorization"), "Bearer cached-token");
  // The repeat must use the token from the exchange; sending the cached one again would only be
  // refused again.
  EXPECT_EQ(NUWorkflowHeader(requests[1], "Authorization"), "Bearer fresh-token");
  EXPECT_EQ(requests[1]["workflow_error"], "");
  // The repeat carries the same body as the refused request, including its timestamp.
  EXPECT_EQ(requests[0]["body"], requests[1]["body"]);
}

// No token is cached here, so a usable principal with a device token leads straight to an
// exchange, and each case shows where the call ends.
TEST_F(NUWorkflowMgrTest, ManageAccountOutcomesWithoutARepeat) {
  WorkflowServiceAnswers answers;
  answers.manageAccount = {Responder("workflow_unauthorized")};
  start(answers);
  using Fetch = zztest::ScriptedIdentityScript::Fetch;
  // `requests` counts what this case alone sends to the workflow service, and `workflow` is what
  // the caller's string holds afterwards.
  struct Case {
    const char* what;
    int principalStatus;
    std::string deviceToken;
    Fetch fetch;
    zaruz::ruvodi::RuvodiStatusCode expected;
    size_t requests;
    int invalidations;
    const char* workflow;
  } cases[] = {
      {"no principal", 6, "t", {}, zaruz::ruvodi::kPrincipalNotFound, 0, 0, ""},
      {"unusable principal", 3, "t", {}, zaruz::ruvodi::kStorageParseError, 0, 0, ""},
      {"no device token", 0, "", {}, zaruz::ruvodi::kSuccess, 0, 0, ""},
      {"fresh token refused", 0, "t", {DOV_SUCCESS, "fresh", "", {}}, zaruz::ruvodi::kUnauthorisedServerCall, 1, 0,
       ""},
      {"device token refused", 0, "t", {DOV_ACCESS_DENIED, "", "", {}}, zaruz::ruvodi::kInvalidDeviceToken, 0, 1, ""},
      {"password changed", 0, "t", {DOV_ACCT_PASSWORD_UPDATE, "", "", {}}, zaruz::ruvodi::kInvalidDeviceToken, 0, 1,
       ""},
      {"identity workflow", 0, "t", {DOV_JUMP_URL_REQUIRED, "", "{\"jump\":1}", {}},
       zaruz::ruvodi::kErrorFetchingJumpToken, 0, 0, "{\"jump\":1}"},
      {"proxy", 0, "t", {DOV_PROXY_ERROR, "", "", {}}, zaruz::ruvodi::kProxyAuthenticationRequired, 0, 0, ""},
      {"no token in the answer", 0, "t", {DOV_SUCCESS, "", "", {}}, zaruz::ruvodi::kParsingError, 0, 0, ""},
  };
  // The server keeps the requests of all earlier cases, so the expected total is summed up. It
  // becomes 1 at "fresh token refused", where a token that has just been fetched is not exchanged
  // again, and stays 1 to the end.
  size_t sent = 0;
  for (const Case& c : cases) {
    principal_->status = c.principalStatus;
    principal_->deviceToken = c.deviceToken;
    // Replaces the whole list, so an entry left over from a case that ran no exchange can't reach
    // the next one.
    identity_->fetches = {c.fetch};
    invalidations_ = 0;
    // Manage account clears the caller's string even when it fails. With no device token it
    // reports success with an empty workflow and sends nothing, so callers can't take success to
    // mean that a workflow is present. An identity workflow comes back in the same string, with
    // its own status.
    std::string workflow = "stale";
    EXPECT_EQ(manager_->GetManageAccountWorkflow(workflow), c.expected) << c.what;
    EXPECT_EQ(workflow, c.workflow) << c.what;
    sent += c.requests;
    EXPECT_EQ(server_.requests().size(), sent) << c.what;
    // Only a refused device token or a changed password calls the handler here. An unusable
    // principal (status 3) does not, unlike in the launch-time routing.
    EXPECT_EQ(invalidations_, c.invalidations) << c.what;
  }
}

TEST_F(NUWorkflowMgrTest, ErrorNotificationDuringShutdownIsNotRepeated) {
  WorkflowServiceAnswers answers;
  // The second answer would make a repeat succeed, so a wrong repeat would show in the status as
  // well as in the request count.
  answers.errorNotification = {Responder("workflow_unauthorized"), Responder("workflow")};
  start(answers);
  identity_->cachedToken = "cached-token";
  // Set after the start and before the call: the first request is still sent during shutdown, and
  // only the exchange and the repeat are left out.
  RuvodiLibFactory::EnterShutdownState();
  std::string workflow = "kept";
  EXPECT_EQ(manager_->GetErrorNotificationWorkflow("E1", "failed", workflow), WorkflowMgrStatus::UNAUTHORIZED);
  // Unlike manage account, a failed error notification leaves the caller's string as it was.
  EXPECT_EQ(workflow, "kept");
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(identity_->fetchCalls.empty());
}

// Same script and cached token as in the shutdown test, so the shutdown state alone accounts for
// the different result.
TEST_F(NUWorkflowMgrTest, ErrorNotificationRepeatsOnceWithAFreshTokenOutsideShutdown) {
  WorkflowServiceAnswers answers;
  answers.errorNotification = {Responder("workflow_unauthorized"), Responder("workflow")};
  start(answers);
  identity_->cachedToken = "cached-token";
  std::string workflow;
  EXPECT_EQ(manager_->GetErrorNotificationWorkflow("E1", "failed", workflow), WorkflowMgrStatus::SUCCESS);
  EXPECT_EQ(NUWorkflowParsed(workflow)["id"], "error_notification");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(NUWorkflowHeader(requests[1], "Authorization"), "Bearer fresh-token");
  ASSERT_EQ(identity_->fetchCalls.size(), 1u);
  EXPECT_EQ(identity_->fetchCalls[0].second, "dov-identifier");
}

TEST_F(NUWorkflowMgrTest, BodiesCarryTheirOperationsMembers) {
  start();
  identity_->cachedToken = "cached-token";
  std::string workflow;
  ASSERT_EQ(manager_->GetManageAccountWorkflow(workflow), zaruz::ruvodi::kSuccess);
  ASSERT_EQ(manager_->GetErrorNotificationWorkflow("E7", "it broke", workflow), WorkflowMgrStatus::SUCCESS);
  ASSERT_EQ(manager_->GetAlternateUserWorkflow("alt-client", "alt-scope", workflow), WorkflowMgrStatus::SUCCESS);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The sets are compared for equality, so adding a member to a body or dropping one fails here
  // until the set is changed too.
  const std::set<std::string> app = {"ruvodiAppId",      "ruvodiAppVersion", "ruvodiLibRuntimeMode", "ruvodiLibVersion",
                                     "locale",           "appNameForLocale", "appVersionForLocale"};
  std::set<std::string> appWithLaunch = app;
  // Only the alternate user body is expected to carry these two extra members.
  appWithLaunch.insert({"ruvodiAppLaunchState", "ruvodiAppProfileScope"});
  const std::set<std::string> device = {"deviceId", "osUserId", "deviceName", "osName", "osVersion",
                                        "currentTimestamp", "embeddedBrowserVersion", "currentDate"};
  // Error notifications describe the device with six members instead of eight: currentTimestamp
  // and embeddedBrowserVersion are left out.
  const std::set<std::string> shortDevice = {"deviceId", "osUserId", "deviceName", "osName", "osVersion",
                                             "currentDate"};

  const Json::Value manage = NUWorkflowParsed(requests[0]["body"].asString());
  EXPECT_EQ(NUWorkflowKeys(manage), (std::set<std::string>{"appDetails", "deviceDetails"}));
  EXPECT_EQ(NUWorkflowKeys(manage["appDetails"]), app);
  EXPECT_EQ(NUWorkflowKeys(manage["deviceDetails"]), device);
  // Must be a JSON number; a timestamp written as a string would fail.
  EXPECT_TRUE(manage["deviceDetails"]["currentTimestamp"].isUInt64());
  EXPECT_EQ(manage["appDetails"]["locale"], "de_DE");
  EXPECT_EQ(manage["deviceDetails"]["deviceName"], "machine");
  // Written with the stream writer's defaults: sorted members, tab indentation.
  EXPECT_EQ(requests[0]["body"].asString().rfind("{\n\t\"appDetails\" : \n\t{\n\t\t\"appNameForLocale\" : ", 0), 0u);

  const Json::Value error = NUWorkflowParsed(requests[1]["body"].asString());
  EXPECT_EQ(NUWorkflowKeys(error), (std::set<std::string>{"appDetails", "deviceDetails", "errorDetails"}));
  EXPECT_EQ(NUWorkflowKeys(error["deviceDetails"]), shortDevice);
  EXPECT_EQ(error["errorDetails"]["errorCode"], "E7");
  EXPECT_EQ(error["errorDetails"]["errorMessage"], "it broke");

  const Json::Value alternate = NUWorkflowParsed(requests[2]["body"].asString());
  EXPECT_EQ(NUWorkflowKeys(alternate["appDetails"]), appWithLaunch);
  EXPECT_EQ(alternate["appDetails"]["ruvodiAppLaunchState"], "WORKFLOW_STATE");
  EXPECT_EQ(NUWorkflowKeys(alternate["deviceDetails"]), device);
  EXPECT_EQ(NUWorkflowKeys(alternate["authDetails"]), (std::set<std::string>{"dovClientId", "dovScope"}));
  // These come from the call's arguments, not from the "dov-client" and "dov-scope" the manager
  // was built with.
  EXPECT_EQ(alternate["authDetails"]["dovClientId"], "alt-client");
  EXPECT_EQ(alternate["authDetails"]["dovScope"], "alt-scope");
  // The alternate client id also serves as the API key of the request. No Authorization header is
  // sent, although a token is cached.
  EXPECT_EQ(NUWorkflowHeader(requests[2], "X-Api-Key"), "alt-client");
  EXPECT_EQ(NUWorkflowHeader(requests[2], "Authorization"), "<none>");
}

TEST_F(NUWorkflowMgrTest, AdhocCredentialKindsDecideWhereTheCredentialGoes) {
  start();
  // Kind 3 uses the credential as access token and user token. Kind 2 puts it in dovDeviceId, or
  // keeps the manager's "device-id" when it is empty. Kind 1 does the same as kind 2 unless the
  // credential is marked as a user token, in which case it goes only into the x-user-token header.
  // An unknown kind such as 7 sends it nowhere.
  struct Case {
    int kind;
    bool isUserToken;
    const char* credential;
    const char* accessToken;
    const char* dovDeviceId;
    const char* userToken;  // "x-user-token"
  } cases[] = {
      {3, false, "cred", "cred", "device-id", "cred"},
      {2, false, "cred", "", "cred", ""},
      {2, false, "", "", "device-id", ""},
      {1, false, "cred", "", "cred", ""},
      {1, true, "cred", "", "device-id", "cred"},
      {7, false, "cred", "", "device-id", ""},
  };
  for (const Case& c : cases) {
    AdhocWorkflowRequest request;
    request.id = "adhoc-id";
    request.version = "2";
    request.credentialKind = c.kind;
    request.credential = c.credential;
    request.credentialIsUserToken = c.isUserToken;
    // The caller's own accessToken must not get through: it is overwritten by the one derived from
    // the credential, even when that one is empty. Other parameters, like the topic, pass
    // unchanged.
    request.params = {{"accessToken", "from-params"}, {"topic", "billing"}};
    std::string workflow;
    EXPECT_EQ(manager_->GetAdhocWorkflow(request, workflow), WorkflowMgrStatus::SUCCESS) << c.kind;
    EXPECT_EQ(NUWorkflowParsed(workflow)["id"], "adhoc");
  }
  const auto requests = server_.requests();
  // Has to hold before the loop, which pairs requests and cases by index.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i) {
    const Case& c = cases[i];
    const std::string what = "kind " + std::to_string(c.kind) + " case " + std::to_string(i);
    EXPECT_EQ(requests[i]["workflow_error"], "") << what;
    const Json::Value body = NUWorkflowParsed(requests[i]["body"].asString());
    EXPECT_EQ(body["deviceDetails"]["accessToken"], c.accessToken) << what;
    // The parameters travel as JSON text inside a string member, so they need a second parse after
    // the body's own.
    const Json::Value params = NUWorkflowParsed(body["deviceDetails"]["params"].asString());
    // For kind 2 with "cred" this is {"accessToken": "", "topic": "billing"}. Comparing parsed
    // values makes the layout of the inner text irrelevant.
    EXPECT_EQ(params, NUWorkflowParsed(std::string(R"({"accessToken": ")") + c.accessToken +
                                       R"(", "topic": "billing"})"))
        << what;
    EXPECT_EQ(NUWorkflowKeys(body["authDetails"]), (std::set<std::string>{"dovClientId", "dovScope", "dovDeviceId"}));
    EXPECT_EQ(body["authDetails"]["dovDeviceId"], c.dovDeviceId) << what;
    EXPECT_EQ(body["authDetails"]["dovClientId"], "dov-client") << what;
    EXPECT_EQ(body["authDetails"]["dovScope"], "dov-scope") << what;
    // Only the id and version come from the request. The other members are fixed texts that are
    // sent with each adhoc call.
    EXPECT_EQ(body["workflowResult"], NUWorkflowParsed(R"({"id": "adhoc-id", "version": "2", "instanceId": "unused",
        "response": "unused", "type": "EMBEDDED_BROWSER_AUTH_WORKFLOW"})"))
        << what;
    EXPECT_EQ(NUWorkflowHeader(requests[i], "x-user-token"), c.userToken) << what;
    const std::string authorization = NUWorkflowHeader(requests[i], "Authorization");
    EXPECT_EQ(authorization, *c.userToken ? "Bearer " + std::string(c.userToken) : "<none>") << what;
  }
}

TEST_F(NUWorkflowMgrTest, DeviceTokenAndIdComeFromTheStoredPrincipal) {
  start();
  // Known starting values show whether the call wrote to its outputs.
  std::string token = "before";
  std::string id = "before";
  EXPECT_EQ(manager_->GetDeviceTokenAndId(token, id), WorkflowMgrStatus::SUCCESS);
  EXPECT_EQ(token, principal_->deviceToken);
  EXPECT_EQ(id, "dov-identifier");
  // With status 6 there is no stored principal. The call must then leave both outputs alone, not
  // just the token, so a caller never ends up with an identifier that has no token.
  principal_->status = 6;
  token = id = "before";
  EXPECT_EQ(manager_->GetDeviceTokenAndId(token, id), WorkflowMgrStatus::PRINCIPAL_NOT_AVAILABLE);
  EXPECT_EQ(token, "before");
  EXPECT_EQ(id, "before");
}

}  // namespace
