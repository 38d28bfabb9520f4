// One process per test: the controller state, the library and its factory are process-wide, and a controller's end cancels HTTP for the process.
#include "client/controller/RuvodiController.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "client/controller/tests/support/ControllerHarness.h"
#include "client/identity/WorkflowEntity.h"
#include "testbed/ChildTempFolders.h"
#include "testbed/Eventually.h"
#include "testbed/TestFiles.h"

namespace {

using zaruz::ruvodi::APIStatusResult;
using zaruz::ruvodi::GetDovAccessTokenApiResult;
using zaruz::ruvodi::internal::InMemoryStorage;
using zaruz::ruvodi::internal::WorkflowEntity;
using zaruz::ruvodi::internal::WorkflowResult;
using zaruz::ruvodicontroller::AccessTokenApiResult;
using zaruz::ruvodicontroller::ProfileApiResult;
using zaruz::ruvodicontroller::Request;
using zaruz::ruvodicontroller::RuvodiController;

// Drives RuvodiController through a test harness and checks what it announces, stores and counts.
// The fixture starts and initialises a controller. The tests then issue requests, hand in workflow
// texts, workflow results or token outcomes, and compare the recorded announcements with the
// registry and the open workflow count. Request tasks run on the controller's own threads and
// write into a mutex-guarded log, so tests poll for runs before judging them. A request must exist
// and its workflow must have been notified before a result with the same instanceId can continue
// it.
std::string controllerWorkflowText(const std::string& type, const std::string& instanceId,
                                   const std::string& extra = "") {
  // The extra text goes in verbatim before the closing brace, so a non-empty value has to bring
  // its own leading comma, as the initialAuth member in the jump URL test does.
  return R"({"id":"wf","type":")" + type + R"(","instanceId":")" + instanceId +
         R"(","version":"1","entryUrl":"https://web.zaruz.example/page?session=secret-query")" + extra + "}";
}

// Runs recorded by the test requests' tasks: "<id>:<run count>:<stored result id>".
class ControllerRunLog {
 public:
  // The returned task keeps references to this log and to the caller's pointer, not to the
  // controller itself. It therefore uses whatever the pointer holds when it runs, and both must
  // outlive the last run.
  RuvodiController::Task Task(RuvodiController*& controller) {
    return [this, &controller](uint64_t id) {
      auto request = controller->GetRegistry().GetRequest(id);
      auto stored = request->GetStoredWorkflowResult();
      std::lock_guard<std::mutex> lock(mutex_);
      // A second run of request 6 that carries a stored result reads "6:2:finished". Without a
      // stored result the part after the last colon is empty, as in "2:1:".
      runs_.push_back(std::to_string(id) + ":" + std::to_string(request->runCount.load()) + ":" +
                      (stored ? stored->GetId() : ""));
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_.size();
  }
  // Hands out a copy made under the lock, so a test can index it while tasks are still appending.
  std::vector<std::string> Runs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> runs_;
};

// Shared start-up for the tests. Member order matters because members are destroyed in reverse,
// and the running tasks use the log.
class RuvodiControllerTest : public ::testing::Test {
 protected:
  // Ends the previous controller before starting the next, so a test can call this once per loop
  // pass. Ids begin again with every controller: the start-up request takes 1 and the test's first
  // request gets 2. Waiting for the start-up announcement before the second Clear keeps it from
  // turning up later among a test's own lines.
  RuvodiController& startInitialized(bool headed = true, int mode = 0) {
    harness_.controller.reset();
    harness_.announcements.Clear();
    auto& controller = harness_.Start(headed, mode);
    raw_ = &controller;
    harness_.Initialize();
    // The start-up request (id 1) announces that nothing is stored.
    EXPECT_TRUE(harness_.announcements.WaitFor(1));
    harness_.announcements.Clear();
    return controller;
  }
  // Issues a request whose announcements can be told apart from the default ones: its own
  // callbacks record "own-data <id>" and "own-workflow <id>", while the defaults record "data
  // <id>" and "workflow <id>". Its task just logs the run and notifies nobody, so an announcement
  // has to come from a later call by the test.
  template <typename R>
  uint64_t issue(int32_t api, bool ownCallbacks = true) {
    return raw_->ExecuteRequest<R>(api, ownCallbacks ? harness_.announcements.Recorder("own-data") : nullptr,
                                   ownCallbacks ? harness_.announcements.Recorder("own-workflow") : nullptr,
                                   runs_.Task(raw_));
  }
  // Holds as soon as at least n runs are logged and turns false if the polling gives up. It
  // doesn't notice surplus runs, so tests that care compare the count afterwards.
  bool runsReach(size_t n) {
    return zztestbed::eventually([&] { return runs_.Count() >= n; });
  }

  // Before the harness: the controller's runs record into it until it goes.
  ControllerRunLog runs_;
  zztest::ControllerHarness harness_;
  // Not owned: harness_.controller holds the object. It dangles after that is reset until the next
  // start assigns it again.
  RuvodiController* raw_ = nullptr;
};

// Requests made in state 1 get ids at once but don't run. Initialize moves the state to 2 and
// starts them, on three different threads, none of them the caller's.
TEST_F(RuvodiControllerTest, RequestsIssuedEarlyStartWithInitializeWorkflowsEachOnItsOwnThread) {
  raw_ = &harness_.Start();
  std::mutex mutex;
  std::vector<std::pair<uint64_t, std::thread::id>> started;
  // The three tasks may run at the same time, so they share the vector under a mutex. They record
  // without notifying, which leaves the start-up request as the one announcement expected below.
  auto task = [&](uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    started.emplace_back(id, std::this_thread::get_id());
  };
  for (uint64_t expected = 1; expected <= 3; ++expected) {
    EXPECT_EQ(raw_->ExecuteRequest<ProfileApiResult>(0, nullptr, nullptr, task), expected);
  }
  // A run count of 0 shows that the requests are held back, not started early and merely slow to
  // record.
  for (uint64_t id = 1; id <= 3; ++id) EXPECT_EQ(raw_->GetRegistry().GetRequest(id)->runCount.load(), 0);
  EXPECT_EQ(RuvodiController::GetControllerState(), 1);

  harness_.Initialize();
  EXPECT_EQ(RuvodiController::GetControllerState(), 2);
  ASSERT_TRUE(zztestbed::eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return started.size() == 3;
  }));
  std::set<uint64_t> ids;
  std::set<std::thread::id> threads;
  for (const auto& [id, thread] : started) {
    ids.insert(id);
    threads.insert(thread);
  }
  EXPECT_EQ(ids, (std::set<uint64_t>{1, 2, 3}));
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  // The start-up request came after them.
  ASSERT_TRUE(harness_.announcements.WaitFor(1));
  // Ids 1 to 3 went to the early requests, so the start-up request is number 4 here and the next
  // one is 5.
  EXPECT_EQ(harness_.announcements.Seen(), std::vector<std::string>{"data 4"});
  EXPECT_EQ(raw_->ExecuteRequest<ProfileApiResult>(0, nullptr, nullptr, task), 5u);
  harness_.controller.reset();  // its runs use this test's locals
}

TEST_F(RuvodiControllerTest, ApplicableLocale) {
  // fr_FR matters here, because en_US would also come back if it had been refused.
  for (const char* kept : {"en_US", "fr_FR"}) EXPECT_EQ(RuvodiController::GetApplicableLocale(kept), kept);
  // Separator, letter case and length each get a refused example. "e_n_U" has the right length of
  // five, so a check of length alone would let it through. A refused or empty text yields en_US.
  for (const char* refused : {"en-US", "EN_US", "en_us", "eng_US", "e_n_U", ""}) {
    EXPECT_EQ(RuvodiController::GetApplicableLocale(refused), "en_US") << refused;
  }
}

// A parsed workflow ties its instanceId to the request, is stored as the latest text and reaches
// the request's workflow callback. An unparsable one leaves no trace in any of these.
TEST_F(RuvodiControllerTest, NotifyWorkflowCountsRecordsAndRefusesUnparsableTexts) {
  auto& controller = startInitialized();
  struct Case {
    const char* what;
    std::string text;
    const char* instanceId;
    bool delivered;
    // The type is compared with regard to case: SYSTEM_BROWSER_WORKFLOW doesn't raise the open
    // count, but the same word in lower case is treated like other types and adds 1.
    int openCountRise;
  } cases[] = {
      {"system browser", controllerWorkflowText("SYSTEM_BROWSER_WORKFLOW", "s1"), "s1", true, 0},
      {"embedded browser", controllerWorkflowText("EMBEDDED_BROWSER_WORKFLOW", "s2"), "s2", true, 1},
      {"system browser in lower case", controllerWorkflowText("system_browser_workflow", "s3"), "s3", true, 1},
      {"not a workflow", "{\"id\": [", "s4", false, 0},
  };
  for (const Case& c : cases) {
    harness_.announcements.Clear();
    const uint64_t id = issue<ProfileApiResult>(0);
    ASSERT_TRUE(runsReach(runs_.Count() + 0));
    auto request = controller.GetRegistry().GetRequest(id);
    // The cases share one controller and nothing closes their workflows, so the count carries over
    // and the rise is measured from here.
    const int open = controller.GetOpenWorkflowCount();
    controller.NotifyWorkflow(request, request->GetWorkflowCallback(), c.text);
    EXPECT_EQ(controller.GetOpenWorkflowCount(), open + c.openCountRise) << c.what;
    // The lookup gives 0 for an unknown instanceId, which can't be mistaken for a request because
    // ids start at 1.
    EXPECT_EQ(controller.GetRegistry().GetWorkflowRequestId(c.instanceId), c.delivered ? id : 0u) << c.what;
    EXPECT_EQ(controller.GetRegistry().GetLatestWorkflow(id), c.delivered ? c.text : "") << c.what;
    EXPECT_EQ(request->workflowNotificationCount.load(), c.delivered ? 1 : 0) << c.what;
    EXPECT_EQ(harness_.announcements.Seen(),
              c.delivered ? std::vector<std::string>{"own-workflow " + std::to_string(id)} : std::vector<std::string>{})
        << c.what;
  }
}

// In mode 0 the delivered workflow carries the jump URL from the identity answer and has lost its
// initialAuth. In mode 1 the text goes through byte for byte, initialAuth included.
TEST_F(RuvodiControllerTest, WorkflowEntryUrlBecomesAJumpUrlUnlessTheModeIsOne) {
  const std::string auth = R"(,"initialAuth":{"clientId":"web-client","scope":"openid"})";
  for (int mode : {0, 1}) {
    // The principal is needed for a jump URL; without one the original entry URL would stay and
    // the mode 0 pass would fail.
    harness_.identity().StorePrincipal("dt-1", "user-1", "id-1");
    harness_.identity().connectorAnswer = R"({"access_token":"at-1","jump":"https://dov.zaruz.example/dov/jump/j1"})";
    auto& controller = startInitialized(true, mode);
    const uint64_t id = issue<ProfileApiResult>(0);
    auto request = controller.GetRegistry().GetRequest(id);
    const std::string text = controllerWorkflowText("EMBEDDED_BROWSER_WORKFLOW", "j" + std::to_string(mode), auth);
    controller.NotifyWorkflow(request, request->GetWorkflowCallback(), text);
    const std::string delivered = controller.GetWorkflow(id);
    if (mode == 1) {
      EXPECT_EQ(delivered, text);
      continue;
    }
    bool ok = false;
    // The text has been changed on its way, so it is read back and compared by member, not as a
    // string.
    auto entity = WorkflowEntity::Deserialize(delivered, ok);
    ASSERT_TRUE(ok && entity);
    EXPECT_EQ(entity->GetEntryUrl(), "https://dov.zaruz.example/dov/jump/j1");
    EXPECT_EQ(entity->GetInitialAuth(), nullptr);
  }
}

// Calls the replacement step directly to check its order of choice: the jump URL, then the
// unauthenticated URL, then the entry URL already there. The initialAuth goes in all four cases,
// also when no jump URL was obtained.
TEST_F(RuvodiControllerTest, JumpUrlFallsBackAndAlwaysDropsInitialAuth) {
  struct Case {
    const char* what;
    int connectorStatus;
    const char* answer;
    const char* unauthenticated;  // "" for none
    const char* entryUrl;         // expected
  } cases[] = {
      {"token and jump", 0, R"({"access_token":"at","jump":"https://dov.zaruz.example/dov/jump/j2"})", "",
       "https://dov.zaruz.example/dov/jump/j2"},
      {"no jump member", 0, R"({"access_token":"at"})", "https://web.zaruz.example/public",
       "https://web.zaruz.example/public"},
      {"identity service fails, unauthenticated URL", 42, "", "https://web.zaruz.example/public",
       "https://web.zaruz.example/public"},
      {"identity service fails, nothing else", 42, "", "", "https://web.zaruz.example/private"},
  };
  auto& controller = startInitialized();
  for (const Case& c : cases) {
    harness_.identity().StorePrincipal("dt-1", "user-1", "id-1");
    {
      // The inner block gives the lock back before UpdateWorkflowWithJumpUrl is called, so the
      // controller doesn't ask the fake for an answer while this thread holds its mutex.
      std::lock_guard<std::mutex> lock(harness_.identity().mutex);
      harness_.identity().connectorStatus = c.connectorStatus;
      harness_.identity().connectorAnswer = c.answer;
    }
    std::string text = R"({"id":"wf","type":"T","entryUrl":"https://web.zaruz.example/private",)"
                       R"("initialAuth":{"clientId":"web-client","scope":"openid"})";
    // An empty string in the table means the member is left out altogether, not sent as an empty
    // URL.
    if (*c.unauthenticated) text += std::string(R"(,"unauthenticatedEntryUrl":")") + c.unauthenticated + "\"";
    text += "}";
    bool ok = false;
    auto entity = WorkflowEntity::Deserialize(text, ok);
    ASSERT_TRUE(ok && entity) << c.what;
    controller.UpdateWorkflowWithJumpUrl(*entity);
    EXPECT_EQ(entity->GetEntryUrl(), c.entryUrl) << c.what;
    EXPECT_EQ(entity->GetInitialAuth(), nullptr) << c.what;
  }
}

// Both readers answer with an empty string when there is nothing usable: empty text, a missing
// member, text that isn't JSON, an object or array where a string belongs, or a top-level array.
TEST_F(RuvodiControllerTest, JumpAndTokenAnswers) {
  struct Case {
    const char* text;
    const char* jump;
    const char* token;
  } cases[] = {
      {"", "", ""},
      {"{}", "", ""},
      {R"({"jump":"https://j","access_token":"at"})", "https://j", "at"},
      {"not json", "", ""},
      {R"({"jump":{"nested":1},"access_token":["x"]})", "", ""},
      {"[1,2]", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuvodiController::ParseJumpUrl(c.text), c.jump) << c.text;
    EXPECT_EQ(RuvodiController::ReadAccessTokenFromJson(c.text), c.token) << c.text;
  }
}

// On success the data callback comes first and the workflow callback second. On failure a headed
// application hears of the workflow alone, through its own callback or else the default one, while
// a headless application gets data instead.
TEST_F(RuvodiControllerTest, AccessTokenResultsReachDataBeforeWorkflow) {
  struct Case {
    const char* what;
    bool headed;
    bool ownWorkflowCallback;
    zaruz::ruvodi::RuvodiStatusCode status;
    bool workflow;
    std::vector<std::string> expected;  // with "#" for the request id
  } cases[] = {
      {"success", true, true, zaruz::ruvodi::kSuccess, false, {"own-data #"}},
      {"success with a workflow", true, true, zaruz::ruvodi::kSuccess, true, {"own-data #", "own-workflow #"}},
      {"failure with a workflow", true, true, zaruz::ruvodi::kNetworkError, true, {"own-workflow #"}},
      {"failure with a workflow, default callback", true, false, zaruz::ruvodi::kNetworkError, true, {"workflow #"}},
      {"failure with a workflow, headless", false, false, zaruz::ruvodi::kNetworkError, true, {"own-data #"}},
      {"failure", true, true, zaruz::ruvodi::kNetworkError, false, {"own-data #"}},
  };
  int instance = 0;
  for (const Case& c : cases) {
    // Headed or headless is fixed when the controller starts, so each case needs a new one.
    auto& controller = startInitialized(c.headed);
    // The task is empty, so the outcome passed to ProcessDovResult below is the sole source of
    // announcements.
    const uint64_t id = controller.ExecuteRequest<AccessTokenApiResult>(
        2, harness_.announcements.Recorder("own-data"),
        c.ownWorkflowCallback ? harness_.announcements.Recorder("own-workflow") : nullptr, [](uint64_t) {});
    AccessTokenApiResult outcome;
    outcome.status = make_error_code(c.status);
    outcome.result = std::make_shared<GetDovAccessTokenApiResult>();
    if (c.workflow) {
      outcome.result->workflow = controllerWorkflowText("EMBEDDED_BROWSER_WORKFLOW", "t" + std::to_string(++instance));
    }
    controller.ProcessDovResult(id, outcome);
    std::vector<std::string> expected;
    // Works on a copy of the table line, so with id 2 "own-data #" becomes "own-data 2". A line
    // without "#" would make replace throw, since find returns npos.
    for (std::string line : c.expected) expected.push_back(line.replace(line.find('#'), 1, std::to_string(id)));
    EXPECT_EQ(harness_.announcements.Seen(), expected) << c.what;
    // The outcome's status can be fetched afterwards whichever callback was told, including
    // failures announced just as a workflow.
    EXPECT_EQ(controller.GetDovAccessToken(id).status, make_error_code(c.status)) << c.what;
  }
}

// A profile request announces to its own callback and then to the default one, an access-token
// request to its own alone. The workflow is neither stored nor counted as open.
TEST_F(RuvodiControllerTest, HeadlessApplicationsGetDataInsteadOfWorkflows) {
  auto& controller = startInitialized(false);
  const std::string text = controllerWorkflowText("EMBEDDED_BROWSER_WORKFLOW", "h1");
  const uint64_t profile = issue<ProfileApiResult>(0);
  controller.NotifyWorkflowBeforeData(controller.GetRegistry().GetRequest(profile), nullptr, text);
  const uint64_t token = controller.ExecuteRequest<AccessTokenApiResult>(
      2, harness_.announcements.Recorder("own-data"), nullptr, [](uint64_t) {});
  controller.NotifyWorkflowBeforeData(controller.GetRegistry().GetRequest(token), nullptr, text);
  auto silenced = controller.GetRegistry().GetRequest(issue<ProfileApiResult>(0));
  // Switching data notification off must silence this path completely, so the third request adds
  // no line to the expected list.
  silenced->dataNotificationEnabled = false;
  controller.NotifyWorkflowBeforeData(silenced, nullptr, text);
  const std::string p = std::to_string(profile), t = std::to_string(token);
  EXPECT_EQ(harness_.announcements.Seen(), (std::vector<std::string>{"own-data " + p, "data " + p, "own-data " + t}));
  EXPECT_EQ(controller.GetRegistry().GetLatestWorkflow(profile), "");
  EXPECT_EQ(controller.GetOpenWorkflowCount(), 0);
}

// Covers what a finished workflow does to its request: run it again, or finish it and announce
// data. When both retry texts are present, true wins over false; a sign-out trigger also leads to
// another run.
TEST_F(RuvodiControllerTest, ContinuationTable) {
  struct Case {
    const char* what;
    int32_t api;
    const char* response;
    // Expected:
    std::vector<std::string> announcements;  // "#" for the request id
    // A retry starts the count afresh and stores no result, hence "1:". A sign-out keeps counting,
    // hence "2:", and stores an id that depends on the request: the access-token request keeps the
    // result's own "finished", the other two get a sign-out id.
    const char* secondRun;                   // "<run count>:<stored id>", "" when no second run
  } cases[] = {
      {"both retry texts", 0, "r://x?retry_request=true&retry_request=false", {}, "1:"},
      {"finish after a sign-out", 0, "r://x?signout=1&retry_request=false", {"own-data #", "data #"}, ""},
      {"finish of an access-token request", 2, "r://x?retry_request=false", {"own-data #"}, ""},
      {"sign-out on sign-in", 0, "r://x?trigger=signout", {}, "2:signout_user_without_confirmation"},
      {"sign-out on local sign-out", 1, "r://x?trigger=signout", {}, "2:signout_user_without_confirmation"},
      {"sign-out on an access-token request", 2, "r://x?trigger=signout", {}, "2:finished"},
  };
  auto& controller = startInitialized();
  int instance = 0;
  for (const Case& c : cases) {
    harness_.announcements.Clear();
    // The run log grows over all cases, so the first run of this case is at index before and a
    // second one at before + 1.
    const size_t before = runs_.Count();
    const uint64_t id =
        c.api == 2 ? issue<AccessTokenApiResult>(c.api) : issue<ProfileApiResult>(c.api);
    // The first run has to be logged before the continuation, or it could be taken for the second
    // run checked below.
    ASSERT_TRUE(runsReach(before + 1)) << c.what;
    const std::string instanceId = "c" + std::to_string(++instance);
    auto request = controller.GetRegistry().GetRequest(id);
    // Registers the instanceId, by which the continuation finds the request, and opens one
    // workflow. The empty callback keeps this step out of the announcements under test.
    controller.NotifyWorkflow(request, [](uint64_t) {}, controllerWorkflowText("EMBEDDED_BROWSER_WORKFLOW", instanceId));
    const int open = controller.GetOpenWorkflowCount();
    controller.ContinueRequestAfterWorkflow(WorkflowResult("finished", instanceId, "1", "T", c.response));
    EXPECT_EQ(controller.GetOpenWorkflowCount(), open - 1) << c.what;
    if (*c.secondRun) {
      ASSERT_TRUE(runsReach(before + 2)) << c.what;
      // The rerun keeps the request's id: if the request is number 5, the first sign-out row
      // expects "5:2:signout_user_without_confirmation".
      EXPECT_EQ(runs_.Runs()[before + 1], std::to_string(id) + ":" + c.secondRun) << c.what;
    } else {
      EXPECT_EQ(runs_.Count(), before + 1) << c.what;
    }
    std::vector<std::string> expected;
    for (std::string line : c.announcements) expected.push_back(line.replace(line.find('#'), 1, std::to_string(id)));
    EXPECT_EQ(harness_.announcements.Seen(), expected) << c.what;
  }
  // An instanceId no request showed: nothing, and the open count stays at 0.
  while (controller.GetOpenWorkflowCount() > 0) {
    controller.ContinueRequestAfterWorkflow(WorkflowResult("x", "nobody", "1", "T", "r://x?retry_request=false"));
  }
  const size_t runs = runs_.Count();
  // This response would rerun a known request, so an unchanged run count shows that the unknown
  // instanceId stopped it.
  controller.ContinueRequestAfterWorkflow(WorkflowResult("x", "nobody", "1", "T", "r://x?retry_request=true"));
  EXPECT_EQ(controller.GetOpenWorkflowCount(), 0);
  EXPECT_EQ(runs_.Count(), runs);
}

// TriggerLocalSignout issues its own request, number 2 after the start-up one, and has no
// callbacks from the test, so the default data callback reports it. The override decides the
// stored status: 404 with it, 408 without.
TEST_F(RuvodiControllerTest, LocalSignoutReportsTheOverrideThroughTheDefaultDataCallback) {
  for (bool override : {true, false}) {
    auto& controller = startInitialized();
    InMemoryStorage::GetInstance().SetPrincipal("dt-1");
    InMemoryStorage::GetInstance().SetLocalSignoutOverride(override);
    controller.TriggerLocalSignout();
    // Checked without polling: the principal must be gone by the time TriggerLocalSignout returns,
    // not when its request runs.
    EXPECT_EQ(InMemoryStorage::GetInstance().GetPrincipal(), "");
    ASSERT_TRUE(harness_.announcements.WaitFor(1));
    EXPECT_EQ(harness_.announcements.Seen(), std::vector<std::string>{"data 2"});
    EXPECT_EQ(controller.GetRegistry().GetResult<ProfileApiResult>(2)->status.value(), override ? 404 : 408);
  }
}

// Holds a task open while another thread destroys the controller. The destructor must wait for the
// task, and calls the task makes meanwhile must be turned away.
TEST_F(RuvodiControllerTest, DestructionWaitsForRunningTasksAndAnnouncesNothingAfter) {
  auto& controller = startInitialized();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  // Starts at 99 so that the 0 expected at the end can come just from a refused ExecuteRequest and
  // not from a task that never got that far.
  std::atomic<uint64_t> laterId{99};
  const uint64_t id = controller.ExecuteRequest<ProfileApiResult>(
      0, harness_.announcements.Recorder("own-data"), nullptr, [&, released](uint64_t requestId) {
        entered.set_value();
        released.wait();
        laterId = raw_->ExecuteRequest<ProfileApiResult>(0, nullptr, nullptr, [](uint64_t) {});
        raw_->NotifyProfileData(raw_->GetRegistry().GetRequest(requestId));
      });
  ASSERT_NE(id, 0u);
  // The task must be inside before destruction starts, otherwise there would be nothing for the
  // destructor to wait for.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // Needs a thread of its own, because reset blocks until the task returns and this thread has to
  // release it.
  auto destroyed = std::async(std::launch::async, [&] { harness_.controller.reset(); });
  // State 3 marks destruction under way. Releasing the task before this could let its calls
  // through while the controller still accepts them.
  ASSERT_TRUE(zztestbed::eventually([] { return RuvodiController::GetControllerState() == 3; }));
  // A zero wait just asks whether reset has returned; timeout means it is still blocked by the
  // task.
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(laterId.load(), 0u);
  EXPECT_EQ(harness_.announcements.Seen(), std::vector<std::string>{});
}

// Queries are cut from logged URLs and workflow texts, while the workflow handed to the
// application keeps them.
TEST_F(RuvodiControllerTest, WorkflowTextsAndEntryUrlsAreLoggedWithoutTheirQueries) {
  harness_.root.put("RuvodiClient_ZadarizizoInstaller1.ruvodilogcontrolconfig", R"({"level":"DEBUG"})");
  auto& controller = startInitialized();
  const uint64_t id = issue<ProfileApiResult>(0);
  auto request = controller.GetRegistry().GetRequest(id);
  // Jump URL refused (the identity fakes hold no principal): the entry URL is logged.
  controller.NotifyWorkflow(request, request->GetWorkflowCallback(),
                            R"({"entryUrl":"https://web.zaruz.example/p?session=secret-query","id":"wf","type":"T",)"
                            R"("instanceId":"q1","initialAuth":{"clientId":"c","scope":"s"}})");
  // Text that can't be parsed is logged too, cut at the question mark just as a URL is.
  controller.NotifyWorkflow(request, request->GetWorkflowCallback(), "not JSON ?session=secret-query");
  const std::string workflow = controller.GetWorkflow(id);
  EXPECT_NE(workflow.find("secret-query"), std::string::npos);
  // Put into the registry directly, so that the logged form of exactly this text can be looked for
  // below.
  controller.GetRegistry().AddWorkflow(id, R"({"entryUrl":"https://web.zaruz.example/p?session=secret-query"})");
  EXPECT_EQ(controller.GetWorkflow(id), R"({"entryUrl":"https://web.zaruz.example/p?session=secret-query"})");
  // The log is read after the controller has gone, so nothing it logs while ending escapes the
  // search for the query.
  harness_.controller.reset();
  const std::string log = zztestbed::readFile(harness_.root.logs + "/RuvodiClient_ZadarizizoInstaller12.7.0.15.log");
  EXPECT_NE(log.find("Error creating jump url for entry URL: https://web.zaruz.example/p,"), std::string::npos);
  EXPECT_NE(log.find("Workflow could not be deserialised : not JSON "), std::string::npos);
  EXPECT_NE(log.find("returned workflow {\"entryUrl\":\"https://web.zaruz.example/p..."), std::string::npos);
  EXPECT_EQ(log.find("secret-query"), std::string::npos);
}

// With SyncAuth on, a result that carries an auth response is saved and the request finishes on
// another thread. Without one it finishes on the caller's thread.
TEST_F(RuvodiControllerTest, SyncAuthSavesAndContinuesOnAnotherThreadOnlyWithAnAuthResponse) {
  zzplatform::UserInfo self;
  ASSERT_TRUE(zzplatform::LookupUserByUid(geteuid(), &self));
  // The preference is read from the user's home below the test root; substr(1) drops the leading
  // slash to make the path relative. It is written before the controller starts.
  harness_.root.root.write(self.homeInDb.substr(1) + "/Library/Preferences/com.zaruz.RuvodiPrefs.plist",
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>SyncAuth</key><true/>"
                           "</dict></plist>");
  for (bool withAuthResponse : {true, false}) {
    auto& controller = startInitialized();
    ASSERT_TRUE(zaruz::ruvodi::RuvodiLibFactory::GetInstance()->IsSyncAuthEnabled());
    std::mutex mutex;
    std::vector<std::thread::id> callbackThreads;
    const uint64_t id = controller.ExecuteRequest<ProfileApiResult>(
        2,
        [&](uint64_t) {
          std::lock_guard<std::mutex> lock(mutex);
          callbackThreads.push_back(std::this_thread::get_id());
        },
        nullptr, [](uint64_t) {});
    const std::string instanceId = withAuthResponse ? "sync-1" : "sync-2";
    controller.NotifyWorkflow(controller.GetRegistry().GetRequest(id), [](uint64_t) {},
                              controllerWorkflowText("EMBEDDED_BROWSER_WORKFLOW", instanceId));
    WorkflowResult result("x", instanceId, "1", "T", "r://x?retry_request=false");
    if (withAuthResponse) {
      // The device token in this URL, dt-9, is what the identity fake must be asked to save.
      result.SetAuthResponse("https://installer.zaruz.example/ruvodi/signin-complete?device_token=dt-9");
    }
    controller.ContinueRequestAfterWorkflow(result);
    if (withAuthResponse) {
      ASSERT_TRUE(zztestbed::eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !callbackThreads.empty();
      }));
      EXPECT_NE(callbackThreads[0], std::this_thread::get_id());
      std::lock_guard<std::mutex> lock(harness_.identity().mutex);
      ASSERT_FALSE(harness_.identity().principalCalls.empty());
      // rfind with position 0 matches at the start alone, so this is a prefix test: the last
      // principal call must begin with "save dt-9 ".
      EXPECT_EQ(harness_.identity().principalCalls.back().rfind("save dt-9 ", 0), 0u);
    } else {
      // No polling here: the callback has to have run before ContinueRequestAfterWorkflow
      // returned.
      ASSERT_EQ(callbackThreads.size(), 1u);
      EXPECT_EQ(callbackThreads[0], std::this_thread::get_id());
    }
  }
}

#ifndef NDEBUG
// The two traps exist in builds without NDEBUG only, like this test. The second child sleeps so
// that its task has time to hit the trap; if it never does, the statement ends normally and
// EXPECT_DEATH fails.
TEST_F(RuvodiControllerTest, DeadlockTrapsStopADebugBuild) {
  // This style starts the test binary afresh for each child rather than carrying on from a fork,
  // which is unreliable once a process has several threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each child makes its own root and dies with it in place.
  zztestbed::ChildTempFolders childFolders;
  // A callback of a continuation applied at once issues a request.
  EXPECT_DEATH(
      {
        auto& controller = startInitialized();
        const uint64_t id = controller.ExecuteRequest<ProfileApiResult>(
            2, [&](uint64_t) { controller.ExecuteRequest<ProfileApiResult>(0, nullptr, nullptr, [](uint64_t) {}); },
            nullptr, [](uint64_t) {});
        controller.NotifyWorkflow(controller.GetRegistry().GetRequest(id), [](uint64_t) {},
                                  controllerWorkflowText("T", "d1"));
        controller.ContinueRequestAfterWorkflow(WorkflowResult("x", "d1", "1", "T", "r://x?retry_request=false"));
      },
      "issued under the request mutex");
  // The controller destroyed from one of its own tasks.
  EXPECT_DEATH(
      {
        auto& controller = startInitialized();
        controller.ExecuteRequest<ProfileApiResult>(2, nullptr, nullptr, [&](uint64_t) { harness_.controller.reset(); });
        std::this_thread::sleep_for(std::chrono::seconds(60));
      },
      "destroyed from one of its own callbacks or tasks");
}
#endif

}  // namespace
