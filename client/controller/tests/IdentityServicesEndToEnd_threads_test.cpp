// The launch-time sign-in routing and the web-workflow manager over the real
// identity connector, principal manager and workflow-service connector, in a
// private root with the stand-in helper application and the stand-in identity
// and workflow services: what each service was asked, in its request log.
#include <gtest/gtest.h>
#include <json/json.h>

#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/controller/LibraryIdentityCollaborators.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/controller/tests/support/IdentityStandInLog.h"
#include "client/identity/EndpointBaseUrls.h"
#include "client/identity/LaunchSignInRouter.h"
#include "client/identity/UserPrincipalManager.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/tests/support/LogRoot.h"
#include "client/platform/tests/support/StandInHelper.h"
#include "testbed/AnalyticsStandIns.h"
#include "testbed/Eventually.h"
#include "testbed/IdentityServiceStandIn.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/WorkflowServiceStandIn.h"

namespace {

using namespace zaruz::ruvodi::internal;
using zaruz::ruvodi::RuvodiLibConfig;
using zaruz::ruvodi::RuvodiLibFactory;

// The value of a request's header field, or "<none>" when it was not sent.
std::string IdentityE2EHeader(const Json::Value& request, const std::string& name) {
  for (const Json::Value& field : request["headers"]) {
    if (field[0].asString() == name) return field[1].asString();
  }
  return "<none>";
}

// Parsing first lets the tests compare JSON by content, whatever its key order or spacing. EXPECT
// is used because a fatal assertion needs a void function; after bad text the caller goes on with
// whatever the parser left in the value.
Json::Value IdentityE2EParsed(const std::string& text) {
  Json::Value value;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr)) << text;
  return value;
}

// A library configured for client "client-1" in a private root with the
// stand-in helper; the identity and workflow services on scripted servers.
class IdentityServicesEndToEndTest : public ::testing::Test {
 protected:
  // The in-memory storage and the factory are reached through static calls and outlive the
  // fixture. Without these resets the next test in the same process would start with this one's
  // principal and configuration.
  void TearDown() override {
    InMemoryStorage::GetInstance().Reset();
    RuvodiLibFactory::Reset();
  }
  // Use with ASSERT_NO_FATAL_FAILURE.
  void start(const zztestbed::WorkflowServiceAnswers& workflows = zztestbed::WorkflowServiceAnswers()) {
    // A proxy named in the surrounding environment could otherwise receive the requests meant for
    // the scripted servers. The guards are kept in env_ so that they last as long as the fixture
    // and not just for this loop.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, nullptr));
    // The script is built from answers_ here, so a test fills in its refusals before it calls
    // start().
    ASSERT_TRUE(identity_.start(zztestbed::IdentityServiceScript(answers_))) << identity_.error();
    ASSERT_TRUE(workflow_.start(zztestbed::WorkflowServiceScript(workflows))) << workflow_.error();
    // Lets go of an instance that an earlier test may have left in this process, before the
    // library is configured anew.
    RuvodiUCommands::ReleaseInstance();
    // The order matters: a server's URL is asked for after it has started, and the configuration
    // made below carries both URLs into the library.
    EndpointBaseUrls urls;
    ASSERT_TRUE(urls.Set(EndpointKind::kIdentityService, 5, identity_.url("")));
    ASSERT_TRUE(urls.Set(EndpointKind::kWorkflowService, 5, workflow_.url("")));
    RuvodiLibFactory::SetLibConfig(std::make_unique<RuvodiLibConfig>("client-1", "secret", "openid", "App", "1.0", "",
                                                                     "NAMED_USER_ONLINE", "1.27.0.11", "MAC",
                                                                     "14.2.0", 5, urls));
  }
  // Stores the device token as the principal (its identity update takes the
  // first device grant) and waits until the helper has heard of it.
  void signIn() {
    // The empty second argument passes no device identifier, so the library has to supply its own.
    // The journal and the notice are written by the helper, apart from this call, so both are
    // waited for rather than read once.
    ASSERT_EQ(RuvodiLibFactory::GetInstance()->MakeUserPrincipalManager()->SavePrincipal(token_, ""), 0);
    ASSERT_TRUE(journalHas(1));
    // The wait above makes index 0 valid. Calling rfind with position 0 tests for a prefix; the
    // hashes in the rest of the line are left to the principal round-trip tests.
    ASSERT_EQ(helper_.Journal()[0].rfind("updateidentity caller=App1.0 ", 0), 0u) << helper_.Journal()[0];
    ASSERT_TRUE(zztestbed::eventually([&] { return helper_.Notice() == "SIGNIN"; }));
  }
  // Waits for at least this many lines, so a surplus line passes here. Tests that need an exact
  // count compare the journal's size or content afterwards.
  bool journalHas(size_t lines) {
    return zztestbed::eventually([&] { return helper_.Journal().size() >= lines; });
  }
  std::vector<std::string> grants() const { return zztest::IdentityStandInGrants(identity_); }
  std::string tokenField(size_t i, const std::string& name) const {
    return zztest::IdentityStandInTokenField(identity_, i, name);
  }
  // Signed in, then asks for the manage-account workflow while the workflow
  // service refuses the first token it is shown (401) and takes the next.
  zaruz::ruvodi::RuvodiStatusCode manageAccountAfterA401(std::string& workflow) {
    // Filled in before start(), which builds the workflow server's script from it.
    zztestbed::WorkflowServiceAnswers workflows;
    workflows.manageAccount = {zztestbed::Responder("workflow_unauthorized"), zztestbed::Responder("workflow")};
    start(workflows);
    // An ASSERT in start() or signIn() leaves just that function, so HasFatalFailure() carries the
    // stop on to here. ASSERT_NO_FATAL_FAILURE can't be used because this method returns a value.
    if (!HasFatalFailure()) signIn();
    auto manager = RuvodiLibFactory::MakeNUWorkflowMgr();
    if (HasFatalFailure() || !manager) {
      ADD_FAILURE() << "not signed in, or no workflow manager";
      return zaruz::ruvodi::kGenericFailure;
    }
    return manager->GetManageAccountWorkflow(workflow);
  }
  // Starts from -1 so that a status which was never written can't pass for a real answer. In these
  // tests 0 goes with a stored principal and 6 with one that has been removed.
  int principalStatus() {
    int status = -1;
    RuvodiLibFactory::GetInstance()->MakeUserPrincipalManager()->GetPrincipal(status);
    return status;
  }

  // Declared first because helper_ is built from its root. Members are destroyed in reverse order,
  // so the root also outlives the helper, the servers and the environment guards.
  zztest::LogRoot root_;
  zztest::StandInHelper helper_{root_.root};
  zztestbed::IdentityServiceAnswers answers_;
  zztestbed::ScriptedHttpServer identity_;
  zztestbed::ScriptedHttpServer workflow_;
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env_;
  // The device token is for user-5 while the service's profile is for user-1. The difference shows
  // where an id came from: the sign-out line carries the token's user, the current guid the
  // profile's.
  const std::string token_ = zztestbed::StandInDeviceToken("dt-5", "user-5", "device-5", "client-1");
  // One distinct token for each grant type, so that the Authorization header of a workflow request
  // tells which grant its token came from.
  const std::string deviceGrantToken_ = zztestbed::StandInAccessToken("device-grant");
  const std::string refreshGrantToken_ = zztestbed::StandInAccessToken("refresh-grant");
};

// The cached guid and the service's user id differ just in case and still count as one user, so
// the outcome is a sign-in and not a route. The guid kept afterwards is in the service's spelling.
TEST_F(IdentityServicesEndToEndTest, AStoredPrincipalSignsInWithTheProfileOfTheTokenAnswer) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(signIn());
  InMemoryStorage::GetInstance().SetCachedGuid("USER-1");  // the same user, written otherwise

  std::unique_ptr<WorkflowResult> pending;
  LaunchSignInOutcome outcome =
      LaunchSignInRouter(zaruz::ruvodi::LibraryIdentityCollaborators()).GetDeviceTokenAndProfile(pending, 0);
  ASSERT_EQ(outcome.kind, LaunchSignInOutcome::Kind::kSignedIn) << outcome.status;
  EXPECT_EQ(IdentityE2EParsed(outcome.text), IdentityE2EParsed(R"({"accountType": "type1", "authId": "user-1",
      "countryCode": "DE", "displayName": "Ada Example", "email": "ada@example.com", "firstName": "Ada",
      "lastName": "Example", "userId": "user-1"})"));
  // The routing asks the service itself: the refresh token of the sign-in.
  EXPECT_EQ(grants(), (std::vector<std::string>{"device", "refresh_token"}));
  EXPECT_EQ(InMemoryStorage::GetInstance().GetPrincipal(), token_);
  EXPECT_EQ(InMemoryStorage::GetInstance().GetCurrentGuid(), "user-1");
  EXPECT_EQ(principalStatus(), 0);
  // Still just the line of the sign-in: a routing that ends signed in gives the helper no new
  // command.
  EXPECT_EQ(helper_.Journal().size(), 1u);
}

TEST_F(IdentityServicesEndToEndTest, ADeviceTokenTheServiceRefusesRoutesToSignInAfterOneSignout) {
  // The answers are used up in order: the first serves signIn(), the second refuses the router's
  // fallback, and the third serves the sign-in at the end of the test.
  answers_.deviceGrant = {zztestbed::TokenAnswer(deviceGrantToken_, "refresh-1"),
                          zztestbed::ErrorAnswer("access_denied"),
                          zztestbed::TokenAnswer(deviceGrantToken_, "refresh-2")};
  answers_.refreshGrant = {zztestbed::ErrorAnswer("invalid_grant")};
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(signIn());
  InMemoryStorage::GetInstance().SetCachedGuid("user-1");

  std::unique_ptr<WorkflowResult> pending;
  LaunchSignInOutcome outcome =
      LaunchSignInRouter(zaruz::ruvodi::LibraryIdentityCollaborators()).GetDeviceTokenAndProfile(pending, 0);
  // ASSERT on the kind and on the pointer, since the lines below dereference the route.
  ASSERT_EQ(outcome.kind, LaunchSignInOutcome::Kind::kRoute) << outcome.status;
  ASSERT_TRUE(outcome.route);
  EXPECT_EQ(outcome.route->GetId(), "cached_user_token_invalidated");
  // The guid in the response is the cached user-1 set above, not the user-5 of the device token.
  EXPECT_EQ(outcome.route->GetResponse(), "ruvodi_lib://workflow_result?trigger_code=app_launch&cached_guid=user-1");
  // The dead refresh token falls back to the device grant, which is refused.
  EXPECT_EQ(grants(), (std::vector<std::string>{"device", "refresh_token", "device"}));
  // The refused grant named the device the principal was stored for.
  EXPECT_EQ(tokenField(2, "device_token"), token_);
  EXPECT_NE(tokenField(0, "device_id"), "<none>");
  EXPECT_EQ(tokenField(2, "device_id"), tokenField(0, "device_id"));

  EXPECT_EQ(principalStatus(), 6);
  EXPECT_EQ(InMemoryStorage::GetInstance().GetPrincipal(), "");
  // Waits for the sign-out line before the new sign-in below, so that the journal's order is
  // settled: update, signout, update.
  ASSERT_TRUE(journalHas(2));
  EXPECT_TRUE(zztestbed::eventually([&] { return helper_.Notice() == "SIGNOUT"; }));
  // The sign-out runs twice, but only the first finds a principal to report.
  // A later sign-in's notice comes after every notice launched before it.
  ASSERT_EQ(RuvodiLibFactory::GetInstance()->MakeUserPrincipalManager()->SavePrincipal(token_, ""), 0);
  ASSERT_TRUE(journalHas(3));
  // A copy taken once three lines are there, which makes the indexes 0 to 2 valid. Entries 0 and 2
  // are compared with themselves, so this comparison tests the middle line and the total of three;
  // a second signout would make it four.
  const auto journal = helper_.Journal();
  EXPECT_EQ(journal, (std::vector<std::string>{
                         journal[0], "signout caller=App1.0 userguid=" + zztest::StandInHelper::Hash("user-5"),
                         journal[2]}));
  // The last line has to be the new sign-in's update, which the comparison above leaves open.
  EXPECT_EQ(journal[2].rfind("updateidentity caller=App1.0 ", 0), 0u) << journal[2];
}

TEST_F(IdentityServicesEndToEndTest, AJumpAnswerHandsOnTheServicesPageAndKeepsThePrincipal) {
  // The refusal is sent with HTTP status 200, so the need for a jump has to be recognised from the
  // body's fields and not from the status.
  Json::Value jump;
  jump["error"] = "consent_required";
  jump["jump"] = "https://jump.zaruz.example/consent";
  answers_.refreshGrant = {zztestbed::JsonAnswer(200, jump)};
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(signIn());

  std::unique_ptr<WorkflowResult> pending;
  LaunchSignInOutcome outcome =
      LaunchSignInRouter(zaruz::ruvodi::LibraryIdentityCollaborators()).GetDeviceTokenAndProfile(pending, 0);
  ASSERT_EQ(outcome.kind, LaunchSignInOutcome::Kind::kStatus);
  EXPECT_EQ(outcome.status, zaruz::ruvodi::kDovJumpUrlRequired);
  // Although the outcome is a status and not a route, its text holds a complete workflow whose
  // entry page is the address the service gave in "jump".
  const Json::Value workflow = IdentityE2EParsed(outcome.text);
  EXPECT_EQ(workflow["entryUrl"], "https://jump.zaruz.example/consent");
  EXPECT_EQ(workflow["type"], "EMBEDDED_BROWSER_WORKFLOW");
  // No device grant follows the refresh, unlike after "invalid_grant": the service wants the
  // user's consent, and the stored token has not been refused.
  EXPECT_EQ(grants(), (std::vector<std::string>{"device", "refresh_token"}));
  EXPECT_EQ(principalStatus(), 0);
  // The sign-in isn't finished, so no user becomes current, while the principal stays stored with
  // status 0.
  EXPECT_EQ(InMemoryStorage::GetInstance().GetCurrentGuid(), "");
  EXPECT_EQ(helper_.Journal().size(), 1u);
}

TEST_F(IdentityServicesEndToEndTest, ManageAccountRepairsARefusedCachedTokenWithOneRefreshAndOneRepeat) {
  std::string workflow;
  // The first request carries the token cached at sign-in and gets the 401. One refresh then
  // supplies a new token, and the second request succeeds with it.
  EXPECT_EQ(manageAccountAfterA401(workflow), zaruz::ruvodi::kSuccess);
  EXPECT_EQ(IdentityE2EParsed(workflow)["id"], "manage_account");

  EXPECT_EQ(grants(), (std::vector<std::string>{"device", "refresh_token"}));
  const auto requests = workflow_.requests();
  // ASSERT, because the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(IdentityE2EHeader(requests[0], "Authorization"), "Bearer " + deviceGrantToken_);
  EXPECT_EQ(IdentityE2EHeader(requests[1], "Authorization"), "Bearer " + refreshGrantToken_);
  EXPECT_EQ(requests[1]["workflow_error"], "");
  // The repeat sends the same body again under the new bearer token.
  EXPECT_EQ(requests[0]["body"], requests[1]["body"]);
}

TEST_F(IdentityServicesEndToEndTest, ManageAccountWhoseDeviceTokenIsRefusedSignsOutWithoutARepeat) {
  // Two answers are enough here: one for the sign-in and one for the refused fallback, as no later
  // sign-in follows.
  answers_.deviceGrant = {zztestbed::TokenAnswer(deviceGrantToken_, "refresh-1"),
                          zztestbed::ErrorAnswer("access_denied")};
  answers_.refreshGrant = {zztestbed::ErrorAnswer("invalid_grant")};
  std::string workflow;
  EXPECT_EQ(manageAccountAfterA401(workflow), zaruz::ruvodi::kInvalidDeviceToken);
  // On failure the caller's string is still empty: nothing of the 401 answer is handed out as a
  // workflow.
  EXPECT_EQ(workflow, "");
  // The refresh and then the device grant are both refused, so there is no new token to repeat the
  // request with.
  EXPECT_EQ(workflow_.requests().size(), 1u);
  EXPECT_EQ(grants(), (std::vector<std::string>{"device", "refresh_token", "device"}));
  EXPECT_EQ(principalStatus(), 6);
  // Index 1 may be read only after this wait, because the helper writes its journal at its own
  // pace.
  ASSERT_TRUE(journalHas(2));
  EXPECT_EQ(helper_.Journal()[1], "signout caller=App1.0 userguid=" + zztest::StandInHelper::Hash("user-5"));
}

TEST_F(IdentityServicesEndToEndTest, EachOperationSendsItsOwnHeaderSet) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(signIn());
  auto manager = RuvodiLibFactory::MakeNUWorkflowMgr();
  ASSERT_TRUE(manager);

  // Reused for the result of each call; this test looks at the statuses and at what was sent, not
  // at the workflows.
  std::string workflow;
  ASSERT_EQ(manager->GetManageAccountWorkflow(workflow), zaruz::ruvodi::kSuccess);
  ASSERT_EQ(manager->GetErrorNotificationWorkflow("E1", "failed", workflow), WorkflowMgrStatus::SUCCESS);
  ASSERT_EQ(manager->GetAlternateUserWorkflow("alt-client", "alt-scope", workflow), WorkflowMgrStatus::SUCCESS);
  AdhocWorkflowRequest adhoc;
  adhoc.id = "adhoc-id";
  adhoc.version = "1";
  // With kind 3 the credential goes out twice, as the bearer token and as x-user-token. With kind
  // 2 and an empty credential, further down, there is no Authorization header but x-user-token is
  // still sent, empty.
  adhoc.credentialKind = 3;
  adhoc.credential = "adhoc-access-token";
  ASSERT_EQ(manager->GetAdhocWorkflow(adhoc, workflow), WorkflowMgrStatus::SUCCESS);
  adhoc.credentialKind = 2;
  adhoc.credential = "";
  ASSERT_EQ(manager->GetAdhocWorkflow(adhoc, workflow), WorkflowMgrStatus::SUCCESS);

  const std::string bearer = "Bearer " + deviceGrantToken_;  // the sign-in's token, from the cache
  struct Expected {
    const char* path;
    std::string authorization, apiKey, userToken;
  } expected[] = {
      {zztestbed::kWorkflowManageAccountPath, bearer, "client-1", "<none>"},
      {zztestbed::kWorkflowErrorNotificationPath, bearer, "client-1", "<none>"},
      {zztestbed::kWorkflowAlternateUserPath, "<none>", "alt-client", "<none>"},
      {zztestbed::kWorkflowAdhocPath, "Bearer adhoc-access-token", "client-1", "adhoc-access-token"},
      {zztestbed::kWorkflowAdhocPath, "<none>", "client-1", ""},
  };
  const auto requests = workflow_.requests();
  // Has to hold before the loop, which uses the index of a request to read the table.
  ASSERT_EQ(requests.size(), std::size(expected));
  // Read once and compared with each request, so the calls must share one session id.
  const std::string session = RuvodiLibFactory::GetSessionId()->GetSessionId();
  for (size_t i = 0; i < requests.size(); ++i) {
    const Expected& e = expected[i];
    const std::string what = std::string(e.path) + " #" + std::to_string(i);
    EXPECT_EQ(requests[i]["target"], e.path) << what;
    EXPECT_EQ(requests[i]["workflow_error"], "") << what;
    EXPECT_EQ(IdentityE2EHeader(requests[i], "Authorization"), e.authorization) << what;
    EXPECT_EQ(IdentityE2EHeader(requests[i], "X-Api-Key"), e.apiKey) << what;
    EXPECT_EQ(IdentityE2EHeader(requests[i], "x-user-token"), e.userToken) << what;
    EXPECT_EQ(IdentityE2EHeader(requests[i], "X-Session-Id"), session) << what;
    EXPECT_EQ(IdentityE2EHeader(requests[i], "User-Agent"), RuvodiLibFactory::GetLibConfig()->GetUserAgent()) << what;
  }
  // Every token came from the cache or the caller: nothing more was granted.
  EXPECT_EQ(grants(), std::vector<std::string>{"device"});
}

}  // namespace
