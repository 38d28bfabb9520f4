/*
 * Checks the registry that files requests by id and keeps their results, workflow texts and
 * workflow instance ids. The requests are added without a launcher, so nothing runs and each test
 * sets the state by hand, then reads it back through the registry and the request's counters.
 * Results are typed: the type given to AddRequest decides which results can be stored and fetched
 * for that id. A separate table at the end checks the ready-made workflow results that one
 * registry test also uses as input.
 */
#include "client/controller/RuvodiControllerMapHander.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "client/controller/MockedWorkflowResults.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodicontroller;
using zaruz::ruvodi::kInvalidNotificationId;
using zaruz::ruvodi::kNetworkError;
using zaruz::ruvodi::kProfileResultPending;
using zaruz::ruvodi::kSuccess;
using zaruz::ruvodi::make_error_code;

// Builds a result whose answer text identifies it, so a test can tell which of several stored
// results came back. The outer status is left as constructed; a caller that needs another one sets
// it.
std::shared_ptr<AccessTokenApiResult> TokenResult(const std::string& answer) {
  auto result = std::make_shared<AccessTokenApiResult>();
  result->result = std::make_shared<zaruz::ruvodi::GetDovAccessTokenApiResult>();
  result->result->answer = answer;
  return result;
}

// The registry's log lines go to a private root.
class RuvodiControllerMapHanderTest : public ::testing::Test {
 protected:
  // Runs before root_ is destroyed, so the factory is reset while the log folder still exists.
  void TearDown() override { zaruz::ruvodi::RuvodiLibFactory::Reset(); }
  zztest::LogRoot root_;
};

TEST_F(RuvodiControllerMapHanderTest, IdsCountFromOnePerRegistry) {
  RuvodiControllerMapHander registry;
  EXPECT_EQ(registry.NextRequestId(), 1u);
  EXPECT_EQ(registry.NextRequestId(), 2u);
  EXPECT_EQ(registry.NextRequestId(), 3u);
  // A fresh registry starts again at 1, which shows that the counter belongs to the object and not
  // to the process.
  EXPECT_EQ(RuvodiControllerMapHander().NextRequestId(), 1u);
  // Taking an id registers nothing; the entry appears only with AddRequest.
  EXPECT_EQ(registry.GetRequest(1), nullptr);
  // The 7 is the API number that GetApi returns, and the last argument is the launcher, absent
  // here.
  auto request = registry.AddRequest<ProfileApiResult>(1, nullptr, nullptr, 7, nullptr);
  EXPECT_EQ(registry.GetRequest(1), request);
  EXPECT_EQ(request->GetResultType(), kResultTypeProfile);
  EXPECT_EQ(request->GetApi(), 7);
  EXPECT_TRUE(request->dataNotificationEnabled);
  EXPECT_EQ(request->runCount, 0);
  // No launcher: running it does nothing, not even count.
  registry.ExecuteRequest(request);
  registry.ExecuteRequest(nullptr);
  EXPECT_EQ(request->runCount, 0);
}

TEST_F(RuvodiControllerMapHanderTest, ResultsByStateAndForm) {
  RuvodiControllerMapHander registry;
  registry.AddRequest<AccessTokenApiResult>(1, nullptr, nullptr, 2, nullptr);
  registry.AddRequest<ProfileApiResult>(2, nullptr, nullptr, 1, nullptr);

  // An id that was never added gives a result with an error status instead of throwing or
  // returning null. Ids 9 and 10 yield the same object, so a caller must not change it.
  auto unknown = registry.GetResult<ProfileApiResult>(9);
  EXPECT_EQ(unknown->status, make_error_code(kInvalidNotificationId));
  EXPECT_FALSE(unknown->result);
  EXPECT_EQ(registry.GetResult<ProfileApiResult>(10), unknown);  // one shared object
  // An entry without a result reads as pending. This read is not counted: resultFetchCount is
  // still 1 after the first real fetch below.
  auto pending = registry.GetResult<AccessTokenApiResult>(1);
  EXPECT_EQ(pending->status, make_error_code(kProfileResultPending));
  EXPECT_FALSE(pending->result);

  registry.AddResult(1, TokenResult("first"));
  auto second = TokenResult("second");
  second->status = make_error_code(kNetworkError);
  // A second result replaces the first, and AddResult hands back the request it was filed under.
  auto request = registry.AddResult(1, second);
  EXPECT_EQ(registry.GetResult<AccessTokenApiResult>(1), second);
  EXPECT_EQ(request->resultFetchCount, 1);

  // The wrong form throws, and a wrong form's result is not stored.
  EXPECT_THROW(registry.GetResult<ProfileApiResult>(1), std::runtime_error);
  // Two causes lead to the same exception: request 2 was added for a profile, and id 9 has no
  // entry at all.
  EXPECT_THROW(registry.AddResult(2, TokenResult("wrong")), std::runtime_error);
  EXPECT_THROW(registry.AddResult(9, TokenResult("nobody")), std::runtime_error);
  EXPECT_EQ(registry.GetResult<ProfileApiResult>(2)->status, make_error_code(kProfileResultPending));
  EXPECT_EQ(registry.GetResult<AccessTokenApiResult>(1)->result->answer, "second");
  // Two fetches counted: the one that returned the second result and the one on the line above.
  // The throwing fetch of the wrong type added nothing.
  EXPECT_EQ(request->resultFetchCount, 2);
  const std::string log = root_.logs + "/RuvodiClient_default.log";
  EXPECT_TRUE(zztest::FileHasLineWith(log, "Description=\"AddResult: Fatal Error - No map entry or bad result "
                                           "type for request 2\""));
  EXPECT_TRUE(zztest::FileHasLineWith(log, "Description=\"GetResult: Fatal Error - Trying to retrieve Request of "
                                           "invalid ResultType 2\""));
}

TEST_F(RuvodiControllerMapHanderTest, WorkflowTextsAndInstanceIds) {
  RuvodiControllerMapHander registry;
  auto request = registry.AddRequest<ProfileApiResult>(4, nullptr, nullptr, 1, nullptr);
  registry.AddRequest<ProfileApiResult>(6, nullptr, nullptr, 1, nullptr);
  // With no text yet the answer is an empty string, and such a read does not raise
  // workflowFetchCount.
  EXPECT_EQ(registry.GetLatestWorkflow(4), "");
  EXPECT_EQ(request->workflowFetchCount, 0);
  // Texts accumulate per request and the newest one is served. Two additions make
  // workflowNotificationCount 2, separately from the two fetches counted below.
  registry.AddWorkflow(4, R"({"id":"one"})");
  registry.AddWorkflow(4, R"({"id":"two"})");
  EXPECT_EQ(request->workflowNotificationCount, 2);
  EXPECT_EQ(registry.GetLatestWorkflow(4), R"({"id":"two"})");
  EXPECT_EQ(registry.GetLatestWorkflow(4), R"({"id":"two"})");  // fetched texts stay
  EXPECT_EQ(request->workflowFetchCount, 2);
  // Id 5 was never added, yet this lookup returns an empty string where AddResult would throw.
  EXPECT_EQ(registry.GetLatestWorkflow(5), "");

  registry.SetWorkflowRequest("instance-a", 4);
  // Filing the same instance again moves it to the newer request, so the lookup gives 6 and not 4.
  registry.SetWorkflowRequest("instance-a", 6);
  registry.SetWorkflowRequest("", 4);
  EXPECT_EQ(registry.GetWorkflowRequestId("instance-a"), 6u);
  // The empty instance id is not filed, although it was set to 4 above. The answer 0 means no
  // request and cannot clash with a real one, since ids count from 1.
  EXPECT_EQ(registry.GetWorkflowRequestId(""), 0u);
  EXPECT_EQ(registry.GetWorkflowRequestId("instance-b"), 0u);
}

TEST_F(RuvodiControllerMapHanderTest, JumpPathTest) {
  // The answer is inverted: false means the jump path is there. The query after the path does not
  // disturb the match.
  EXPECT_FALSE(Request::LacksJumpPath("https://dov.zaruz.example/dov/jump/v1?x=1"));
  EXPECT_TRUE(Request::LacksJumpPath("https://dov.zaruz.example/dov/authorize/v1"));
}

TEST_F(RuvodiControllerMapHanderTest, AContinuationKeepsACopyOfAWorkflowResult) {
  RuvodiControllerMapHander registry;
  auto request = registry.AddRequest<ProfileApiResult>(1, nullptr, nullptr, 1, nullptr);
  EXPECT_EQ(request->GetStoredWorkflowResult(), nullptr);
  // The request takes ownership of its own copy, so the shared mocked object stays untouched.
  request->SetStoredWorkflowResult(
      std::make_unique<zaruz::ruvodi::internal::WorkflowResult>(*MockedWorkflowResults::kSigninUser));
  auto copy = request->GetStoredWorkflowResult();
  ASSERT_TRUE(copy);
  // Changes only the copy handed out. The next call returns the original response, so a caller
  // cannot alter the stored result through what it was given.
  copy->SetResponse("changed");
  EXPECT_EQ(request->GetStoredWorkflowResult()->GetResponse(), "ruvodi_lib://workflow_result?trigger_code=signin_menu_click");
}

TEST(MockedWorkflowResultsTest, TriggerNamesAndResponses) {
  // The result is held by reference, so the checks look at the shared objects themselves.
  struct Case {
    const zaruz::ruvodi::internal::WorkflowResult& result;
    const char* trigger;
    const char* response;
  };
  // The two device token entries answer with an error_code, the three sign-in and sign-out ones
  // with a trigger_code. That code is not always the trigger name: signout_user answers with
  // signout_menu_click.
  const Case cases[] = {
      {*MockedWorkflowResults::kDeviceTokenAdded, "device_token_added",
       "ruvodi_lib://workflow_result?error_code=device_token_added"},
      {*MockedWorkflowResults::kDeviceTokenInvalidated, "device_token_invalidated",
       "ruvodi_lib://workflow_result?error_code=device_token_invalidated&invalidated_user="},
      {*MockedWorkflowResults::kSignoutUserWithoutConfirmation, "signout_user_without_confirmation",
       "ruvodi_lib://workflow_result?trigger_code=workflow_module_signout_action"},
      {*MockedWorkflowResults::kSignoutUser, "signout_user", "ruvodi_lib://workflow_result?trigger_code=signout_menu_click"},
      {*MockedWorkflowResults::kSigninUser, "signin_user", "ruvodi_lib://workflow_result?trigger_code=signin_menu_click"}};
  for (const auto& c : cases) {
    // The trigger name serves as both the id and the instance id.
    EXPECT_EQ(c.result.GetId(), c.trigger);
    EXPECT_EQ(c.result.GetInstanceId(), c.trigger);
    EXPECT_EQ(c.result.GetVersion(), "1");
    EXPECT_EQ(c.result.GetType(), "MOCKED_WORKFLOW");
    EXPECT_EQ(c.result.GetResponse(), c.response);
    EXPECT_EQ(c.result.GetAuthResponse(), "");
    EXPECT_FALSE(c.result.IsDeviceTokenCheckRequired());
  }
}

}  // namespace
