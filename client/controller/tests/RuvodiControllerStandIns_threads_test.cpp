// One process per test: the controller state, the library and its factory are process-wide, and a controller's end cancels HTTP for the process.
// The controller against the stand-in identity and workflow services and the
// stand-in helper application.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "client/controller/RuvodiAppLib.h"
#include "client/controller/RuvodiController.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/controller/tests/support/ControllerHarness.h"
#include "client/identity/EndpointBaseUrls.h"
#include "client/identity/UserPrincipalManager.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/tests/support/LogRoot.h"
#include "client/platform/tests/support/RetryWaits.h"
#include "client/platform/tests/support/StandInHelper.h"
#include "client/controller/RuvodiSSOHandler.h"
#include "client/platform/tests/support/FileFacts.h"
#include "testbed/Eventually.h"
#include "testbed/IdentityServiceStandIn.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/WorkflowServiceStandIn.h"

namespace {

using zaruz::ruvodi::internal::EndpointBaseUrls;
using zaruz::ruvodi::internal::EndpointKind;
using zaruz::ruvodi::internal::InMemoryStorage;
using zaruz::ruvodi::internal::WorkflowResult;
using zaruz::ruvodicontroller::RuvodiController;

// Runs the real client code over HTTP against two local servers. SetUp starts the servers,
// construct() builds a controller that points at them, and initialize() begins the start-up run; a
// test may act between the last two.
class ControllerStandInsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the developer's environment could otherwise draw the requests for the local
    // servers away from them.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, nullptr));
    ASSERT_TRUE(identity_.start(zztestbed::IdentityServiceScript(answers_))) << identity_.error();
    Json::Value signIn;
    signIn["id"] = "voriro_auth_workflow";
    signIn["type"] = "EMBEDDED_BROWSER_AUTH_WORKFLOW";
    signIn["instanceId"] = "signin-instance";
    signIn["version"] = "1";
    signIn["entryUrl"] = "https://auth.zaruz.example/signin";
    // The same address that the tests use to build the workflow results, so a result looks like a
    // redirect the workflow was waiting for.
    signIn["interceptUrl"] = answers_.redirectUri;
    zztestbed::WorkflowServiceAnswers workflows;
    workflows.alternateUser = {zztestbed::JsonAnswer(200, signIn)};
    ASSERT_TRUE(workflow_.start(zztestbed::WorkflowServiceScript(workflows))) << workflow_.error();
    // Drops the process-wide command object, so a test that asks for one under its own application
    // name does not get an earlier one.
    zaruz::ruvodi::internal::RuvodiUCommands::ReleaseInstance();
  }
  void TearDown() override {
    // Goes first: the controller's end waits for its runs, which still use the session store and
    // the library released below.
    controller_.reset();
    InMemoryStorage::GetInstance().Reset();
    zaruz::ruvodi::RuvodiAppLib::ResetInstance();
  }
  // Needs both servers running, since their addresses are copied into the configuration here.
  RuvodiController& construct() {
    zaruz::ruvodi::RuvodiAppLibConfig config;
    config.appId = "App";
    config.appVersion = "1.0";
    config.clientId = "client-1";
    config.clientSecret = "secret";
    config.clientScope = "openid";
    config.runMode = 1;
    EndpointBaseUrls urls;
    EXPECT_TRUE(urls.Set(EndpointKind::kIdentityService, 5, identity_.url("")));
    EXPECT_TRUE(urls.Set(EndpointKind::kWorkflowService, 5, workflow_.url("")));
    config.endpointBaseUrls = urls;
    controller_ = std::make_unique<RuvodiController>(config);
    // The recorders are attached before any workflow is initialized, so the first announcement
    // cannot be missed.
    controller_->InitializeProfileUpdates(announcements_.Recorder("data"), announcements_.Recorder("workflow"));
    return *controller_;
  }
  // Kept apart from construct() so that a test can store a sign-in or stop a server before the
  // start-up run looks at them.
  void initialize() { controller_->InitializeWorkflows({"en_US", "Duzozuzadi Razivuved", "2.1"}, true); }
  // The refused grants are retried after waits on the library clock, which
  // stands still here: moves it past each wait until the announcement comes.
  bool announcedAfterRetryWaits(size_t n) {
    // Each poll moves the clock past one wait and then counts, so a run with several retries gets
    // through after several polls, without real waiting.
    return zztestbed::eventually([&] {
      zztest::PassNextRetryWait(root_.clock);
      return announcements_.Seen().size() >= n;
    });
  }

  // Comes before helper_, which is built from its path.
  zztest::LogRoot root_;
  zztest::StandInHelper helper_{root_.root};
  zztestbed::IdentityServiceAnswers answers_;
  zztestbed::ScriptedHttpServer identity_;
  zztestbed::ScriptedHttpServer workflow_;
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env_;
  zztestbed::ScopedEnv override_{"RUVODI_ENVIRONMENT", nullptr};
  zztest::ControllerAnnouncements announcements_;
  // Declared last, so it is destroyed first even if TearDown did not release it, while the
  // servers, recorders and log root it uses still exist.
  std::unique_ptr<RuvodiController> controller_;
};

// Goes the whole way from signed out to an access token: start-up, sign-in workflow, authorization
// result, continuation, token request. Each step adds one announcement, so the expected counts run
// from 1 to 4.
TEST_F(ControllerStandInsTest, SignsInThroughTheSignInWorkflowAndGetsAnAccessToken) {
  auto& controller = construct();
  initialize();
  ASSERT_TRUE(announcements_.WaitFor(1));
  EXPECT_EQ(announcements_.Seen()[0], "data 1");
  EXPECT_EQ(controller.GetSignInState(), 2);

  const uint64_t signIn = controller.SignInWithoutSpinner();
  ASSERT_TRUE(announcements_.WaitFor(2));
  EXPECT_EQ(announcements_.Seen()[1], "workflow " + std::to_string(signIn));
  const std::string workflow = controller.GetWorkflow(signIn);
  EXPECT_EQ(zztest::ControllerWorkflowMember(workflow, "id"), "voriro_auth_workflow");
  EXPECT_EQ(zztest::ControllerWorkflowMember(workflow, "type"), "EMBEDDED_BROWSER_AUTH_WORKFLOW");

  // Read from the announced workflow rather than written out, because the results below have to
  // name the instance that is actually open.
  const std::string instance = zztest::ControllerWorkflowMember(workflow, "instanceId");
  WorkflowResult authorized("voriro_auth_workflow", instance, "1", "EMBEDDED_BROWSER_AUTH_WORKFLOW",
                            answers_.redirectUri + "?device_token=" + answers_.authorizedDeviceToken);
  // This first result carries the device token, and the call returns only when it has been dealt
  // with. It does not resume the waiting request; no new announcement is expected until the
  // continuation.
  EXPECT_EQ(controller.ProcessAuthorizationResultSync(authorized).status,
            make_error_code(zaruz::ruvodi::kSuccess));
  EXPECT_TRUE(controller.HasDeviceToken());
  // The second result carries no token. The request can finish only because the call above has
  // already left one with the controller.
  controller.ContinueRequestAfterWorkflow(WorkflowResult("voriro_auth_workflow", instance, "1",
                                                         "EMBEDDED_BROWSER_AUTH_WORKFLOW",
                                                         answers_.redirectUri + "?workflow_completed=true"));
  ASSERT_TRUE(announcements_.WaitFor(3));
  EXPECT_EQ(announcements_.Seen()[2], "data " + std::to_string(signIn));
  EXPECT_EQ(controller.GetSignInState(), 3);
  EXPECT_EQ(controller.GetCurrentUserGuid(), "user-1");
  EXPECT_EQ(controller.GetCurrentSignInResult().result->GetProfile().displayName, "Ada Example");

  // This request gets its own recorder, so its announcement starts with token instead of data.
  const uint64_t token = controller.GetDovAccessToken(announcements_.Recorder("token"), nullptr, false);
  ASSERT_TRUE(announcements_.WaitFor(4));
  EXPECT_EQ(announcements_.Seen()[3], "token " + std::to_string(token));
  // The overload that takes an id fetches the stored answer; the one above starts the request.
  const auto answer = controller.GetDovAccessToken(token);
  EXPECT_EQ(answer.status, make_error_code(zaruz::ruvodi::kSuccess));
  ASSERT_TRUE(answer.result);
  EXPECT_NE(RuvodiController::ReadAccessTokenFromJson(answer.result->answer), "");
}

TEST_F(ControllerStandInsTest, AStoredSignInWithTheIdentityServiceGoneIsOffline) {
  construct();
  // Saved after construct() and before initialize(), so the start-up run finds a stored sign-in
  // and tries to use it.
  ASSERT_EQ(zaruz::ruvodi::RuvodiLibFactory::GetInstance()->MakeUserPrincipalManager()->SavePrincipal(
                answers_.authorizedDeviceToken, ""),
            0);
  // Stopped only now, because construct() needed the running server's address. The configuration
  // keeps that address, so requests to it fail to connect.
  identity_.stop();
  initialize();
  ASSERT_TRUE(announcedAfterRetryWaits(1));
  EXPECT_EQ(announcements_.Seen()[0], "workflow 1");
  EXPECT_EQ(zztest::ControllerWorkflowMember(controller_->GetWorkflow(1), "id"), "MACHINE_OFFLINE");
  controller_.reset();
  // The controller's end waits for its runs, so a late second announcement would be counted here.
  EXPECT_EQ(announcements_.Seen().size(), 1u);
}

// Another application signs out through the stand-in helper, which writes the
// single-sign-on notice; the running controller hears it once, after the
// watcher's debounce.
TEST_F(ControllerStandInsTest, AnotherApplicationsSignOutReachesTheRunningController) {
  // The test reads its evidence from the log, so the level is set before the controller that
  // writes to it is built.
  root_.put("RuvodiClient_App.ruvodilogcontrolconfig", R"({"level":"debug"})");
  // The watch counts a notice only when it is newer than the watch's start.
  root_.clock.SetWall((std::time(nullptr) - 5) * 1000);
  construct();
  initialize();
  ASSERT_TRUE(announcements_.WaitFor(1));
  // The watch starts in the background, and the handler may not exist at first, hence the null
  // check. A sign-out sent before the watch is running could go unheard.
  ASSERT_TRUE(zztestbed::eventually([] {
    auto handler = zaruz::ruvodicontroller::RuvodiSSOHandler::GetInstance();
    return handler && handler->IsWatching();
  }));
  // Signs out under another application's name, so the notice does not come from the controller
  // that is listening.
  ASSERT_EQ(zaruz::ruvodi::internal::RuvodiUCommands::GetInstance("Other2.0")->Signout("user-1"), 0);
  // The file name joins the configured appId and appVersion: App and 1.0.
  const std::string log = root_.logs + "/RuvodiClient_App1.0.log";
  EXPECT_TRUE(zztestbed::eventually([&] { return zztest::FileHasLineWith(log, "HandleSSOEvent: cause: 2"); },
                                    std::chrono::seconds(30)));
  EXPECT_EQ(helper_.Notice(), "SIGNOUT");
  // Ends the controller before the count, so no further line can be added while the log is read.
  controller_.reset();
  // Once: the debounce folds the helper's writes into one call.
  std::ifstream in(log);
  // Counts the message without its cause number, so a second event with a different cause would be
  // noticed too.
  size_t heard = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find("HandleSSOEvent: cause:") != std::string::npos) ++heard;
  EXPECT_EQ(heard, 1u);
  zaruz::ruvodi::internal::RuvodiUCommands::ReleaseInstance();
}

}  // namespace
