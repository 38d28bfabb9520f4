// One process per test: the controller state, the library and its factory are process-wide, and a controller's end cancels HTTP for the process.
#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

#include "client/controller/RuvodiCommonLib.h"
#include "client/controller/RuvodiController.h"
#include "client/controller/RuvodiIngestConfig.h"
#include "client/controller/tests/support/ControllerHarness.h"

namespace {

using zaruz::ruvodi::internal::InMemoryStorage;
using zaruz::ruvodi::internal::WorkflowMgrStatus;
using zaruz::ruvodi::internal::WorkflowResult;
using zaruz::ruvodicontroller::ProfileApiResult;
namespace dov = zaruz::ruvodi::internal;

// The workflow that the scripted service hands out. Its instanceId, inst-7, must match the one in
// the results passed to ContinueRequestAfterWorkflow, as that ties a result to its waiting
// request.
constexpr char kSignInWorkflow[] =
    R"({"id":"voriro_auth_workflow","type":"EMBEDDED_BROWSER_AUTH_WORKFLOW","instanceId":"inst-7","version":"1",)"
    R"("entryUrl":"https://auth.zaruz.example/signin?client=1","interceptUrl":"ruvodi_lib://workflow_result"})";

class ControllerSignInTest : public ::testing::Test {
 protected:
  // Reduces a request's profile result to its plain number, so it can be compared with the table
  // columns.
  int resultStatus(uint64_t id) {
    return harness_.controller->GetRegistry().GetResult<ProfileApiResult>(id)->status.value();
  }
  zztest::ControllerHarness harness_;
};

// Each row starts a new controller on the same harness and expects one announcement for request 1.
// For example, a stored sign-in with DOV_NETWORK_ERROR gives workflow 1 with MACHINE_OFFLINE in a
// headed application, but data 1 in a headless one, which cannot show a workflow; the status is
// 102 in both.
TEST_F(ControllerSignInTest, ReadinessAnnouncesExactlyOnce) {
  struct Case {
    const char* what;
    bool principal;
    int connectorStatus;
    bool headed;
    // What the workflow service's unauthenticated request meets (asked only
    // when no sign-in holds).
    WorkflowMgrStatus workflowStatus;
    // Expected:
    const char* announcement;
    const char* workflowId;  // "" when the data callback announces
    int status;
    // In these rows 3 goes with an accepted sign-in and 2 with every other outcome.
    int32_t signInState;
  } cases[] = {
      {"nothing stored", false, dov::DOV_SUCCESS, true, WorkflowMgrStatus::SUCCESS, "data 1", "", 408, 2},
      {"nothing stored, the workflow service refused", false, dov::DOV_SUCCESS, true,
       WorkflowMgrStatus::SIGNIN_WORKFLOW_FAILED, "data 1", "", 408, 2},
      {"nothing stored, the proxy wants credentials", false, dov::DOV_SUCCESS, true,
       WorkflowMgrStatus::PROXY_AUTH_REQUIRED, "workflow 1", "PROXY_AUTH_REQUIRED_SYSTEM_PREF", 103, 2},
      {"nothing stored, workflow service unreachable", false, dov::DOV_SUCCESS, true,
       WorkflowMgrStatus::NETWORK_ERROR, "workflow 1", "MACHINE_OFFLINE", 102, 2},
      {"stored sign-in accepted", true, dov::DOV_SUCCESS, true, WorkflowMgrStatus::SUCCESS, "data 1", "", 0, 3},
      {"identity service unreachable", true, dov::DOV_NETWORK_ERROR, true, WorkflowMgrStatus::SUCCESS, "workflow 1",
       "MACHINE_OFFLINE", 102, 2},
      {"identity service timed out", true, dov::DOV_TIMED_OUT, true, WorkflowMgrStatus::SUCCESS, "workflow 1",
       "MACHINE_OFFLINE", 102, 2},
      {"proxy authentication", true, dov::DOV_PROXY_ERROR, true, WorkflowMgrStatus::SUCCESS, "workflow 1",
       "PROXY_AUTH_REQUIRED_SYSTEM_PREF", 103, 2},
      {"exchange failed otherwise", true, dov::DOV_PARSE_FAILED, true, WorkflowMgrStatus::SUCCESS, "data 1", "", 248,
       2},
      {"unreachable, headless application", true, dov::DOV_NETWORK_ERROR, false, WorkflowMgrStatus::SUCCESS,
       "data 1", "", 102, 2},
  };
  for (const Case& c : cases) {
    // WaitFor counts from the last Clear, so the previous row's announcement must not satisfy this
    // row's wait.
    harness_.announcements.Clear();
    // The session store is process-wide; without the reset the user of the accepted row would
    // still be known in the rows after it.
    InMemoryStorage::GetInstance().Reset();
    harness_.workflow().status = c.workflowStatus;
    harness_.workflow().workflow = kSignInWorkflow;
    harness_.workflow().calls.clear();
    {
      auto& script = harness_.identity();
      // The inner block ends the lock before the controller starts, so the script is not held
      // while request threads run.
      std::lock_guard<std::mutex> lock(script.mutex);
      // Status 6 stands for a missing principal, and 0 for one that was read.
      script.principalStatus = c.principal ? 0 : 6;
      script.hasPrincipal = c.principal;
      script.deviceToken = "dt-1";
      script.connectorStatus = c.connectorStatus;
      script.tokenResponse.userId = "user-1";
      script.tokenResponse.displayName = "Ann";
    }
    auto& controller = harness_.Start(c.headed);
    harness_.Initialize();
    ASSERT_TRUE(harness_.announcements.WaitFor(1)) << c.what;
    EXPECT_EQ(resultStatus(1), c.status) << c.what;
    EXPECT_EQ(controller.GetSignInState(), c.signInState) << c.what;
    // Rows answered through the data callback have no workflow to look into.
    if (*c.workflowId) {
      EXPECT_EQ(zztest::ControllerWorkflowMember(controller.GetWorkflow(1), "id"), c.workflowId) << c.what;
    }
    EXPECT_EQ(controller.GetCurrentUserGuid(), c.signInState == 3 ? "user-1" : "") << c.what;
    // Signed out, the start-up tried the way to the sign-in workflow once.
    EXPECT_EQ(harness_.workflow().calls.size(), c.principal ? 0u : 1u) << c.what;
    // The destructor waits for every run: nothing more may come.
    harness_.controller.reset();
    // Comparing the whole list, not just its first entry, catches a second announcement.
    EXPECT_EQ(harness_.announcements.Seen(), std::vector<std::string>{c.announcement}) << c.what;
  }
}

// Follows one request through its two halves: it opens a workflow and waits, then resumes under
// the same id once the workflow's result is handed in.
TEST_F(ControllerSignInTest, SignInShowsTheSignInWorkflowThenEndsSignedIn) {
  harness_.workflow().workflow = kSignInWorkflow;
  auto& controller = harness_.Start();
  harness_.Initialize();
  ASSERT_TRUE(harness_.announcements.WaitFor(1));

  const uint64_t id = controller.SignInWithoutSpinner();
  // The start-up took id 1, so the first request of the application gets 2.
  ASSERT_EQ(id, 2u);
  // The count includes the start-up's announcement, so 2 means the first answer to the sign-in.
  ASSERT_TRUE(harness_.announcements.WaitFor(2));
  EXPECT_EQ(harness_.announcements.Seen()[1], "workflow 2");
  const std::string workflow = controller.GetWorkflow(id);
  EXPECT_EQ(zztest::ControllerWorkflowMember(workflow, "id"), "voriro_auth_workflow");
  EXPECT_EQ(zztest::ControllerWorkflowMember(workflow, "type"), "EMBEDDED_BROWSER_AUTH_WORKFLOW");
  // Once at start-up, once for the sign-in: the start-up's workflow is not kept.
  EXPECT_EQ(harness_.workflow().calls,
            (std::vector<std::string>{"alternate client-1 openid", "alternate client-1 openid"}));
  EXPECT_EQ(controller.GetSignInState(), 2);
  EXPECT_EQ(controller.GetOpenWorkflowCount(), 1);
  // While its workflow is open the request reports 1; the same id reports 0 once the sign-in has
  // ended.
  EXPECT_EQ(resultStatus(id), 1);

  // The user signed in: the device token is stored and the session knows it.
  harness_.identity().StorePrincipal("dt-1", "user-1", "id-1");
  harness_.identity().tokenResponse.userId = "user-1";
  harness_.identity().tokenResponse.authId = "auth-1";
  InMemoryStorage::GetInstance().SetPrincipal("dt-1");
  // The resumed run answers under the old id, so the third announcement is data 2 and not a new
  // number.
  controller.ContinueRequestAfterWorkflow(
      WorkflowResult("voriro_auth_workflow", "inst-7", "1", "EMBEDDED_BROWSER_AUTH_WORKFLOW",
                     "https://installer.zaruz.example/ruvodi/signin-complete?device_token=dt-1"));
  ASSERT_TRUE(harness_.announcements.WaitFor(3));
  EXPECT_EQ(harness_.announcements.Seen()[2], "data 2");
  EXPECT_EQ(controller.GetSignInState(), 3);
  // Handing the result in closes the workflow that was counted as open above.
  EXPECT_EQ(controller.GetOpenWorkflowCount(), 0);
  EXPECT_EQ(controller.GetCurrentUserGuid(), "user-1");
  EXPECT_EQ(resultStatus(id), 0);
  // The library's own analytics events name the user who signed in.
  EXPECT_EQ(zaruz::ruvodi::internal::RuvodiIngestConfig::GetInstance().GetAuthId(), "auth-1");
}

// Takes the same path as the successful sign-in, but no principal is stored before the
// continuation.
TEST_F(ControllerSignInTest, ALaterRunWithoutPrincipalEndsWithTheRefusal) {
  harness_.workflow().workflow = kSignInWorkflow;
  auto& controller = harness_.Start();
  harness_.Initialize();
  ASSERT_TRUE(harness_.announcements.WaitFor(1));
  const uint64_t id = controller.SignInWithoutSpinner();
  ASSERT_TRUE(harness_.announcements.WaitFor(2));
  // The workflow returned no device token the session could use: the run
  // after it ends the request with the refusal, so the application is not
  // left waiting for an answer.
  controller.ContinueRequestAfterWorkflow(
      WorkflowResult("voriro_auth_workflow", "inst-7", "1", "EMBEDDED_BROWSER_AUTH_WORKFLOW", "https://x/?error=1"));
  ASSERT_TRUE(harness_.announcements.WaitFor(3));
  // The answer comes through the data callback; opening the sign-in workflow a second time would
  // show up here as a workflow announcement.
  EXPECT_EQ(harness_.announcements.Seen()[2], "data " + std::to_string(id));
  EXPECT_EQ(resultStatus(id), zaruz::ruvodi::kInvalidDeviceToken);
  EXPECT_EQ(controller.GetSignInState(), 2);
  // The controller's end joins its work: whatever it would still announce
  // has been announced once reset() returns.
  harness_.controller.reset();
  EXPECT_EQ(harness_.announcements.Seen(),
            (std::vector<std::string>{"data 1", "workflow " + std::to_string(id), "data " + std::to_string(id)}));
}

// An unreachable service and a proxy failure are shown to the user as a substitute workflow, while
// a refusal ends the request through the data callback. In the first two cases the request also
// carries the cause, 102 or 103.
TEST_F(ControllerSignInTest, SignInWorkflowFailuresTable) {
  struct Case {
    const char* what;
    WorkflowMgrStatus status;
    const char* announcement;
    const char* workflowId;
    int resultStatus;
  } cases[] = {
      {"workflow service unreachable", WorkflowMgrStatus::NETWORK_ERROR, "workflow 2", "MACHINE_OFFLINE", 102},
      {"proxy authentication", WorkflowMgrStatus::PROXY_AUTH_REQUIRED, "workflow 2",
       "PROXY_AUTH_REQUIRED_SYSTEM_PREF", 103},
      {"service refused", WorkflowMgrStatus::SIGNIN_WORKFLOW_FAILED, "data 2", "",
       static_cast<int>(zaruz::ruvodi::RuvodiCommonLib::GetInstance().MapWorkflowStatus(5))},
  };
  for (const Case& c : cases) {
    harness_.announcements.Clear();
    // Set before Start, because the start-up already asks the workflow service and meets the same
    // failure.
    harness_.workflow().status = c.status;
    auto& controller = harness_.Start();
    harness_.Initialize();
    // Only waited for, so that the start-up's announcement is at index 0 and the sign-in's at
    // index 1.
    ASSERT_TRUE(harness_.announcements.WaitFor(1)) << c.what;
    // Ids start over with each controller, so every row sees 2.
    ASSERT_EQ(controller.SignInWithoutSpinner(), 2u) << c.what;
    ASSERT_TRUE(harness_.announcements.WaitFor(2)) << c.what;
    EXPECT_EQ(harness_.announcements.Seen()[1], c.announcement) << c.what;
    EXPECT_EQ(resultStatus(2), c.resultStatus) << c.what;
    if (*c.workflowId) {
      EXPECT_EQ(zztest::ControllerWorkflowMember(controller.GetWorkflow(2), "id"), c.workflowId) << c.what;
    }
    EXPECT_EQ(controller.GetSignInState(), 2) << c.what;
  }
}

}  // namespace
