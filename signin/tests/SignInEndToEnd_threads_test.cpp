// One process per test: the library's controller state, storage and factory are process-wide.
// The sign-in front end over the real library controller, against the
// stand-in identity, workflow and CDN services, with a recording installer
// ingest facade.
#include <gtest/gtest.h>
#include <json/json.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/support/FakeAnalytics.h"
#include "client/controller/RuvodiAppLib.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/tests/support/LogRoot.h"
#include "client/platform/tests/support/RetryWaits.h"
#include "client/platform/tests/support/StandInHelper.h"
#include "core/HTTPConnector.h"
#include "core/tests/support/LogCapture.h"
#include "signin/ControllerSignInLibrary.h"
#include "signin/UserProfile.h"
#include "signin/tests/support/SignInStandInRoutes.h"
#include "testbed/IdentityServiceStandIn.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/WorkflowServiceStandIn.h"

namespace {

using zzsignin::UserProfile;
using zzsignin::testing::StandInResponder;
using zzsignin::testing::StandInRoute;
using zzsignin::testing::StandInScriptText;

class SignInEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, nullptr));
    // The identity service with its organisations route beside its own.
    Json::Value identity;
    ASSERT_TRUE(Json::Reader().parse(zztestbed::IdentityServiceScript(answers_), identity));
    identity["routes"].append(
        StandInRoute("GET", "/dov/organizations/v2", StandInResponder("dov_organizations")));
    ASSERT_TRUE(identity_.start(StandInScriptText(identity))) << identity_.error();
    // The sign-in page: the identity service's authorize address, which sends
    // the browser on to the redirect address with the device token.
    Json::Value signIn;
    signIn["id"] = "voriro_auth_workflow";
    signIn["type"] = "EMBEDDED_BROWSER_AUTH_WORKFLOW";
    signIn["instanceId"] = "signin-instance";
    signIn["version"] = "1";
    signIn["entryUrl"] = identity_.url(zztestbed::kDovAuthorizePath) + "?client_id=ZqcosfpxibCzbukejaq_z7_9";
    signIn["interceptUrl"] = answers_.redirectUri;
    zztestbed::WorkflowServiceAnswers workflows;
    workflows.alternateUser = {zztestbed::JsonAnswer(200, signIn)};
    ASSERT_TRUE(workflow_.start(zztestbed::WorkflowServiceScript(workflows))) << workflow_.error();
    ASSERT_TRUE(cdn_.start(cdnScript(StandInResponder("cdn_healthcheck")))) << cdn_.error();
    identityUrl_ = std::make_unique<zztestbed::ScopedEnv>("ZADARIZIZO_IDENTITY_URL_PROD", identity_.url("").c_str());
    workflowUrl_ =
        std::make_unique<zztestbed::ScopedEnv>("ZADARIZIZO_RUVODI_WORKFLOW_URL_PROD", workflow_.url("").c_str());
    zaruz::ruvodi::internal::RuvodiUCommands::ReleaseInstance();
  }
  void TearDown() override {
    profile_.reset();
    zaruz::ruvodi::internal::InMemoryStorage::GetInstance().Reset();
    zaruz::ruvodi::RuvodiAppLib::ResetInstance();
  }
  static std::string cdnScript(const Json::Value& answer) {
    Json::Value script;
    script["routes"].append(StandInRoute("HEAD", "/ZaruzESD/ZOR/healthcheck", answer));
    return StandInScriptText(script);
  }
  UserProfile& start() {
    zzsignin::UserProfileSettings settings;
    std::string cdn = cdn_.url("");
    settings.cdnBaseUrl = [cdn] { return cdn; };
    settings.locale = [] { return "en_US"; };
    settings.wrapper.ingest = [this] { return &ingest_; };
    settings.wrapper.deviceTokenTimeoutMs = deviceTokenTimeoutMs_;
    settings.makeLibrary = zzsignin::ControllerSignInLibraryMaker();
    profile_ = std::make_unique<UserProfile>(std::move(settings));
    profile_->initialize("PROD");
    return *profile_;
  }
  // What the embedded page does: open the sign-in URL and take the device
  // token from the address it is sent on to.
  std::string followSignInPage(const std::string& url) {
    zevozo::HTTPConnector connector;
    zevozo::HTTPConnectorRequest request;
    request.baseUrl = url;
    request.method = "GET";
    zevozo::HTTPHeaderMap headers;
    std::string body;
    connector.SendHTTPRequest(request, &headers, &body);
    const std::string location = headers["Location"];
    const std::string key = "device_token=";
    size_t at = location.find(key);
    return at == std::string::npos ? "" : location.substr(at + key.size());
  }

  zztest::LogRoot root_;
  zztest::StandInHelper helper_{root_.root};
  zztestbed::IdentityServiceAnswers answers_;
  zztestbed::ScriptedHttpServer identity_;
  zztestbed::ScriptedHttpServer workflow_;
  zztestbed::ScriptedHttpServer cdn_;
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env_;
  zztestbed::ScopedEnv override_{"RUVODI_ENVIRONMENT", nullptr};
  std::unique_ptr<zztestbed::ScopedEnv> identityUrl_;
  std::unique_ptr<zztestbed::ScopedEnv> workflowUrl_;
  zzapp::testing::FakeIngestWrapper ingest_;
  int deviceTokenTimeoutMs_ = 200000;
  std::unique_ptr<UserProfile> profile_;
};

TEST_F(SignInEndToEndTest, SignsInThroughTheLibraryAndReadsTheProfile) {
  UserProfile& profile = start();
  ASSERT_TRUE(profile.isRuvodiInitialized());
  EXPECT_FALSE(profile.checkIfUserLoggedIn());

  std::string error;
  const std::string url = profile.getVoriroUrl(error);
  ASSERT_FALSE(url.empty()) << error;
  EXPECT_NE(url.find("&state=%7B%22ac%22%3A%22RAVorezuvav%22"), std::string::npos) << url;
  EXPECT_NE(url.find("&force_marketing_permission=true"), std::string::npos) << url;

  const std::string token = followSignInPage(url);
  ASSERT_EQ(token, answers_.authorizedDeviceToken);
  profile.setReceivedDeviceToken(token);
  const auto result = profile.storeDeviceTokenAndGetUserProfile();
  ASSERT_EQ(result.status, 0) << result.detail;
  const auto fields = profile.getProfileFields();
  EXPECT_EQ(fields.email, "ada@example.com");
  EXPECT_EQ(fields.userGuid, "user-1");
  EXPECT_EQ(fields.countryCode, "DE");
  EXPECT_EQ(fields.organizationIds, "org-A1,org-B2");
  EXPECT_TRUE(profile.isType1Account());
  EXPECT_FALSE(profile.getAccessToken().empty());

  EXPECT_EQ(profile.getNetworkState(true), zzapp::kNetworkOnline);
  Json::Value unavailable;
  unavailable["status"] = 503;
  ASSERT_TRUE(cdn_.setScript(cdnScript(unavailable)));
  EXPECT_EQ(profile.getNetworkState(true), zzapp::kNetworkOffline);
}

// The identity service refuses the device token the sign-in page handed
// back (401 invalid_grant): the refusal reaches the front end as the
// library's status, at once rather than at the end of the wait, and the
// error event and the log carry it.
TEST_F(SignInEndToEndTest, ARefusedDeviceTokenFailsWithTheLibrarysStatus) {
  answers_.deviceGrant = {zztestbed::ErrorAnswer("invalid_grant", 401)};
  zevozo::testing::LogCapture log;
  Json::Value identity;
  ASSERT_TRUE(Json::Reader().parse(zztestbed::IdentityServiceScript(answers_), identity));
  ASSERT_TRUE(identity_.setScript(StandInScriptText(identity)));
  // A lost answer would end the wait with the time-out's detail.
  deviceTokenTimeoutMs_ = 20000;
  UserProfile& profile = start();
  ASSERT_TRUE(profile.isRuvodiInitialized());
  std::string error;
  const std::string token = followSignInPage(profile.getVoriroUrl(error));
  ASSERT_FALSE(token.empty()) << error;
  profile.setReceivedDeviceToken(token);
  auto stored = std::async(std::launch::async, [&profile] { return profile.storeDeviceTokenAndGetUserProfile(); });
  // The library retries the refused grant after waits on its clock, which
  // stands still here: moves it past each wait.
  while (stored.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
    zztest::PassNextRetryWait(root_.clock);
  const auto result = stored.get();
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.detail.rfind("storeDeviceToken-failed : ", 0), 0u) << result.detail;
  EXPECT_EQ(result.detail.find("timeout"), std::string::npos) << result.detail;
  bool reported = false;
  for (const std::string& call : ingest_.calls->list()) {
    if (call.find("StoreDeviceToken:") != std::string::npos && call.find("StoreDeviceToken:-1:") == std::string::npos)
      reported = true;
  }
  EXPECT_TRUE(reported);
  // The installer's log: the library's status line, then where the library
  // logged the refusal and what the service answered; no token on either.
  const auto lines = log.lines();
  size_t status = lines.size();
  for (size_t i = 0; i < lines.size() && status == lines.size(); ++i) {
    if (lines[i].message.find("StoreDeviceToken API failed with 248 code and "
                              "Cannot fetch with RuvodiU nottified token temporarily description") != std::string::npos)
      status = i;
  }
  ASSERT_LT(status + 1, lines.size());
  const zevozo::testing::CapturedLine& cause = lines[status + 1];
  EXPECT_EQ(cause.level, 30);
  EXPECT_EQ(cause.component, "RuvodiWrapper");
  EXPECT_NE(cause.message.find("HTTP status 401 and error code invalid_grant"), std::string::npos) << cause.message;
  const size_t at = cause.message.find(root_.logs + "/");
  ASSERT_NE(at, std::string::npos) << cause.message;
  EXPECT_EQ(access(cause.message.substr(at).c_str(), R_OK), 0) << cause.message;
  for (const std::string& secret : {token, answers_.authorizedDeviceToken, std::string("device_token"),
                                    std::string("secret"), std::string("eyJ")})
    EXPECT_EQ(cause.message.find(secret), std::string::npos) << secret;
  // The library's own retries of the grant, no loop beyond them.
  int grants = 0;
  for (const Json::Value& request : identity_.requests()) {
    if (request["target"].asString().rfind(zztestbed::kDovTokenPath, 0) == 0) ++grants;
  }
  EXPECT_LE(grants, 4);
}

// A later start is a new process: the end of a library controller shuts the
// library's HTTP down for the rest of its process. The first start runs in a
// child; the stored sign-in reaches the later one through the keychain on disk.
TEST_F(SignInEndToEndTest, ALaterStartWithTheIdentityServiceGoneIsOffline) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UserProfile& profile = start();
    int code = 1;
    if (profile.isRuvodiInitialized()) {
      std::string error;
      profile.setReceivedDeviceToken(followSignInPage(profile.getVoriroUrl(error)));
      code = profile.storeDeviceTokenAndGetUserProfile().status == 0 ? 0 : 2;
    }
    profile_.reset();
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  identity_.stop();
  UserProfile& later = start();
  auto initialized = std::async(std::launch::async, [&later] { return later.isRuvodiInitialized(); });
  // The refused grants are retried after waits on the library clock, which
  // stands still here: moves it past each wait until the start is through.
  while (initialized.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
    zztest::PassNextRetryWait(root_.clock);
  ASSERT_TRUE(initialized.get());
  EXPECT_EQ(later.getNetworkState(false), zzapp::kNetworkOffline);
}

}  // namespace
