// One process per test: the ingest manager, its worker and the library's factory are process-wide.
#include "client/controller/RuvodiIngestManager.h"

#include <gtest/gtest.h>

#include <future>

#include "client/controller/RuvodiIngestCalls.h"
#include "client/controller/RuvodiIngestConfig.h"
#include "client/controller/RuvodiIngestFactories.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/controller/tests/support/ControllerIdentityFakes.h"
#include "client/controller/tests/support/IngestTestLibrary.h"
#include "client/platform/OSUtils.h"
#include "client/platform/tests/support/FileFacts.h"
#include "testbed/Eventually.h"
#include "testbed/LibraryIngestStandIn.h"
#include "testbed/ScriptedHttpServer.h"

namespace {

using namespace zaruz::ruvodi::internal;
using zaruz::ruvodi::RuvodiLibConfig;
using zaruz::ruvodi::RuvodiLibFactory;
using namespace std::chrono_literals;

// A configured library whose ingest URL is the stand-in's, no principal
// stored, and waits of the worker that never end by themselves unless a test
// shortens them.
class IngestWorkerTest : public ::testing::Test {
 protected:
  // With a day-long batch wait only a full batch of ten makes the worker post. Tests therefore add
  // exactly ten events, or shorten the first wait before they start the worker.
  void SetUp() override { RuvodiIngestManager::SetWaits(24h, 24h); }
  // The makers are process-wide and hold on to a test's script, so they are put back to the
  // library's own.
  void TearDown() override {
    RuvodiLibFactory::SetPrincipalManagerMaker(nullptr);
    RuvodiLibFactory::SetIdentityConnectorMaker(nullptr);
  }
  // Has to run before StartRunning, since the ingest URL is part of the configuration set here.
  // The answers are given to the posts in order. A failed ASSERT in here returns from this helper
  // only, not from the test that called it.
  void Serve(const std::vector<Json::Value>& answers = {zztestbed::Responder("library_ingest")}) {
    ASSERT_TRUE(server_.start(zztestbed::LibraryIngestScript(answers))) << server_.error();
    EndpointBaseUrls urls;
    // The URL is registered for environment 5, the same number the configuration below ends with.
    // If the two differed, the library would not look up the server's address.
    ASSERT_TRUE(urls.Set(EndpointKind::kIngest, 5, server_.url(zztestbed::kLibraryIngestPath)));
    RuvodiLibFactory::SetLibConfig(std::make_unique<RuvodiLibConfig>(
        "client-1", "secret", "openid", "App", "1.0", "", "", "1.27.0.11", "MAC", "14.2.0", 5, urls));
  }
  // The worker reaches its running state on its own thread some time after StartIngest returns, so
  // the state is polled.
  void StartRunning() {
    RuvodiLibFactory::StartIngest(1);
    ASSERT_TRUE(zztestbed::eventually([] { return RuvodiIngestManager::IsRunning(); }));
  }
  // Network events through the library's ingest calls, told apart by their
  // context guid "debug-<n>".
  void AddEvents(int first, int count) {
    // Numbering starts at the given value, so a test can add a second group without reusing a
    // name: AddEvents(10, 9) makes debug-10 to debug-18.
    for (int i = first; i < first + count; ++i)
      zaruz::ruvodi::AddNetworkIngestEventForClient(8, "client-1", "openid", zaruz::ruvodi::kDovUnknownError, 500,
                                                    15, "/dov/token/v1", "debug-" + std::to_string(i));
  }
  std::vector<Json::Value> Posts() const { return zztestbed::RequestsTo(server_, zztestbed::kLibraryIngestPath); }
  // A request counts as soon as the server has it, even while its answer is still held back. That
  // lets a test act in the middle of a post.
  bool PostsReach(size_t count) const {
    return zztestbed::eventually([&] { return Posts().size() >= count; });
  }
  // The context guids of a post's events (its subcategory for the others).
  static std::vector<std::string> Contexts(const Json::Value& post) {
    Json::Value body;
    std::string errors;
    const std::string sent = zztestbed::SentBytes(post);
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(sent.data(), sent.data() + sent.size(), &body, &errors)) << sent;
    std::vector<std::string> found;
    for (const auto& event : body["events"]) {
      const Json::Value& data = event["data"];
      // Storage and workflow events have no event.context_guid member, so they are named by their
      // subcategory, for example "GetPrincipal".
      found.push_back(data.isMember("event.context_guid") ? data["event.context_guid"].asString()
                                                          : data["event.subcategory"].asString());
    }
    return found;
  }
  // Gives the names that AddEvents with the same arguments produces, for comparison with Contexts.
  static std::vector<std::string> Range(int first, int count) {
    std::vector<std::string> names;
    for (int i = first; i < first + count; ++i) names.push_back("debug-" + std::to_string(i));
    return names;
  }
  std::string LogPath() const { return root_.logs + "/RuvodiClient_default.log"; }
  bool Logged(const std::string& text) const { return zztest::FileHasLineWith(LogPath(), text); }
  // For lines the worker writes after the server has seen the request. Logged looks just once and
  // fits lines that must already be there.
  bool EventuallyLogged(const std::string& text) const {
    return zztestbed::eventually([&] { return Logged(text); });
  }

  // Has to stay ahead of the two references below: members are initialised in the order of
  // declaration, and both bind to parts of this object.
  zztest::IngestTestLibrary library_;
  zztest::LogRoot& root_ = library_.root;
  std::shared_ptr<zztest::FakeKeychain>& keychain_ = library_.keychain;
  zztestbed::ScriptedHttpServer server_;
};

TEST_F(IngestWorkerTest, TenEventsGoAsOneBodyWithTheHeadersInOrder) {
  Serve();
  StartRunning();
  // Ten events fill a batch, so it goes at once despite the day-long wait.
  AddEvents(0, 10);
  ASSERT_TRUE(PostsReach(1));
  const Json::Value post = Posts()[0];
  EXPECT_EQ(post["library_ingest_error"].asString(), "");
  EXPECT_EQ(Contexts(post), Range(0, 10));
  // No principal stored: no token, no Authorization header.
  EXPECT_TRUE(post["library_ingest"]["bearer"].isNull());
  // The worker looks for a token before it posts. These lines are therefore in the log once the
  // post has arrived, and the missing token did not stop the post.
  EXPECT_TRUE(Logged("ErrorID=322"));
  EXPECT_TRUE(Logged("GetAccessToken : Failed to fetch access token"));
  std::vector<std::string> names;
  for (const auto& header : post["headers"]) names.push_back(header[0].asString());
  // Gives the position of a header, or the number of headers if it is missing.
  auto at = [&names](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(at("Content-Type"), at("Connection"));
  EXPECT_LT(at("Connection"), at("User-Agent"));
  EXPECT_LT(at("User-Agent"), at("X-Api-Key"));
  // Closes the chain: X-Api-Key lies before the end, so it was found, and the three names with
  // smaller positions were found too.
  EXPECT_LT(at("X-Api-Key"), static_cast<long>(names.size()));
  EXPECT_TRUE(EventuallyLogged("ProcessRuvodiIngestEvents :  Ingest manager State: Running "));
}

// The batch wait starts again with each event: two seconds between the
// test's three back-to-back events keep them one batch on a loaded machine.
TEST_F(IngestWorkerTest, APartBatchGoesAfterTheBatchWait) {
  Serve();
  // Set before the worker starts, so that its first wait is already the short one.
  RuvodiIngestManager::SetWaits(2s, 24h);
  StartRunning();
  AddEvents(0, 3);
  ASSERT_TRUE(PostsReach(1));
  EXPECT_EQ(Contexts(Posts()[0]), Range(0, 3));
  // A single event is enough for a second post, which shows that the worker goes back to waiting
  // after a part batch and that the first three are not sent again.
  AddEvents(3, 1);
  ASSERT_TRUE(PostsReach(2));
  EXPECT_EQ(Contexts(Posts()[1]), Range(3, 1));
}

// A rejected and a failed post each drop their batch after their lines; the
// next batch goes alone.
TEST_F(IngestWorkerTest, FailedPostsDropTheirBatch) {
  Json::Value serverError;
  serverError["status"] = 500;
  serverError["body"] = "oops";
  // One answer for each of the three posts below: a rejection with a message, a plain status 500,
  // and a normal answer.
  Serve({zztestbed::LibraryIngestRejection("quota exceeded"), serverError, zztestbed::Responder("library_ingest")});
  // With no batch wait a single event makes a batch of its own.
  RuvodiIngestManager::SetWaits(0ms, 24h);
  StartRunning();
  AddEvents(0, 1);
  ASSERT_TRUE(PostsReach(1));
  // Waiting for this line before adding the next event makes sure that the worker has finished
  // with the first failure, so the two failures cannot mix in the log.
  EXPECT_TRUE(EventuallyLogged("ProcessRuvodiIngestEvents : Error - Ingest manager  ecounter server error."));
  // For a rejection the id logged is the message from the server's body; for the status 500 below
  // it is the number 15.
  EXPECT_TRUE(Logged("ErrorID=quota exceeded"));
  EXPECT_TRUE(Logged("PostRuvodiIngestEventToPulsewell : Submit ingest event Failed. Response Error code: 403"));
  AddEvents(1, 1);
  ASSERT_TRUE(PostsReach(2));
  EXPECT_TRUE(EventuallyLogged("ProcessRuvodiIngestEvents :  Ingest manager encountered HTTP request error. Retrying..."));
  EXPECT_TRUE(Logged("ErrorID=15"));
  EXPECT_TRUE(Logged("PostRuvodiIngestEventToPulsewell : Error - Submit ingest event Failed with Error code:"));
  AddEvents(2, 1);
  ASSERT_TRUE(PostsReach(3));
  const auto posts = Posts();
  // A batch kept after its failure would show up here as debug-0 in the second post or debug-1 in
  // the third.
  EXPECT_EQ(Contexts(posts[0]), Range(0, 1));
  EXPECT_EQ(Contexts(posts[1]), Range(1, 1));
  EXPECT_EQ(Contexts(posts[2]), Range(2, 1));
  EXPECT_EQ(posts[2]["library_ingest_error"].asString(), "");
}

TEST_F(IngestWorkerTest, ACachedAccessTokenGoesAsBearerAndNeverIntoTheLog) {
  // Shared between both makers and this test, so the script lives as long as the last of them
  // needs it.
  auto script = std::make_shared<zztest::ControllerIdentityScript>();
  script->StorePrincipal("device-token-1", "user-1", "id-1");
  script->connectorAnswer = "access-token-1";
  // Both makers are in place before the worker starts, because the worker fetches its token
  // through them while it prepares the post.
  RuvodiLibFactory::SetPrincipalManagerMaker(
      [script] { return std::make_unique<zztest::ControllerFakePrincipalManager>(script); });
  RuvodiLibFactory::SetIdentityConnectorMaker([script](const DOVConnectorConfig& settings) {
    return std::make_unique<zztest::ControllerFakeConnector>(script, settings);
  });
  Serve();
  StartRunning();
  AddEvents(0, 10);
  ASSERT_TRUE(PostsReach(1));
  EXPECT_EQ(Posts()[0]["library_ingest"]["bearer"].asString(), "access-token-1");
  EXPECT_EQ(Posts()[0]["library_ingest_error"].asString(), "");
  // The token is fetched before the request leaves, so by now the log covers the whole fetch.
  EXPECT_FALSE(Logged("access-token-1"));
  EXPECT_FALSE(Logged("Failed to fetch access token"));
}

// What the library's code reports reaches the body: a workflow handed to the
// application (its URLs without query), storage failures by item and by
// kind, a workflow-service failure; an empty or broken workflow text and a
// suppressed keychain result make nothing.
TEST_F(IngestWorkerTest, ReportsOfEachKindReachTheBody) {
  Serve();
  StartRunning();
  AddWorkflowIngestEvent(12, R"({"id": "manage_account", "type": "EMBEDDED_BROWSER_WORKFLOW",
      "entryUrl": "https://jump.zaruz.example/go?jump_token=secret", "interceptUrl": "ruvodi_lib://done",
      "maxDimensions": {"width": 800, "height": 600}})", 232);
  AddWorkflowIngestEvent(12, "", 0);
  AddWorkflowIngestEvent(12, "not a workflow", 0);
  // Item "Password" with kind 4 maps to subtype 55 and code 241, the event found at index 1 below.
  zaruz::ruvodi::AddStorageItemIngestEvent("Password", 4, "-25293");
  // Kind 6 stands for subtype 33, and -25300 is held back for it, so this call adds nothing to the
  // batch.
  zaruz::ruvodi::AddStorageErrorIngestEvent(6, "-25300");
  // The caller names the subtype, 64, itself; the kind 5 only supplies the error code 239.
  zaruz::ruvodi::AddStorageIngestEventForSubtype(5, "-1", 64);
  zaruz::ruvodi::AddNetworkIngestEvent(22, zaruz::ruvodi::kErrorFetchingWorkflow, 500, 15,
                                       "/v1/workflow/manage_account?user=me", "request-1");
  // The seven calls above make four events: the workflow, two storage events and the network
  // failure. Six more fill the batch of ten. If a call that should make nothing did make an event,
  // the batch would close early and the indexes below would shift.
  AddEvents(0, 6);
  ASSERT_TRUE(PostsReach(1));
  const Json::Value post = Posts()[0];
  ASSERT_EQ(post["library_ingest_error"].asString(), "");
  const Json::Value& events = post["library_ingest"]["events"];
  // An ASSERT, because the table below indexes into this array.
  ASSERT_EQ(events.size(), 10u);
  // The index is the position in the posted body, which follows the order of the calls. Index 3
  // shows that the network call without a client argument falls back to the configured client and
  // scopes.
  const struct {
    int index;
    const char* member;
    const char* value;
  } expected[] = {
      {0, "event.subcategory", "GetProfile"},
      {0, "content.id", "manage_account"},
      {0, "content.category", "EMBEDDED_BROWSER_WORKFLOW"},
      {0, "content.action", "https://jump.zaruz.example/go"},
      {0, "ruvodi.destination_url", "ruvodi_lib://done"},
      {0, "content.size", " Max:[800x600]"},
      {0, "event.error_code", "232"},
      {0, "source.client_id", "client-1"},
      {0, "ruvodi.operating_mode", "Named User"},
      {1, "event.subcategory", "DeleteProxyPassword"},
      {1, "event.error_code", "241"},
      {1, "event.value", "Proxy"},
      {2, "event.subcategory", "CopyACLList"},
      {2, "event.error_code", "239"},
      {2, "ruvodi.os_error_code", "-1"},
      {3, "event.subcategory", "GetManageAccountWF"},
      {3, "env.api.name", "/v1/workflow/manage_account"},
      {3, "event.context_guid", "request-1"},
      {3, "source.client_id", "client-1"},
      {3, "user.service_code", "openid"},
      {4, "event.context_guid", "debug-0"},
  };
  for (const auto& e : expected)
    EXPECT_EQ(events[e.index]["data"][e.member].asString(), e.value) << e.index << " " << e.member;
  // The word is both the jump token in the entry URL and the client secret passed to the
  // configuration in Serve, so neither may appear in the raw body.
  EXPECT_EQ(post["body"].asString().find("secret"), std::string::npos);
}

// The settings file in the library's data folder.
TEST_F(IngestWorkerTest, SettingsFile) {
  Serve();
  std::string folder;
  ASSERT_EQ(OSUtils::GetRuvodiDataFolder(folder), 0);
  struct Case {
    const char* text;
    bool runs;
    const char* line;
  };
  // Only a real boolean true turns ingest off. The text "yes" is logged as invalid and ingest
  // runs, and a file that is not JSON does not stop it either. A null line means that no log line
  // is checked for that case.
  const Case cases[] = {
      {R"({"disableIngestService": true})", false, "StartIngest :  Ingest service is disabled"},
      {R"({"disableIngestService": "yes"})", true, "LoadIngestSettings : Error - Ingest service config is invalid."},
      {R"({"disableIngestService": false})", true, nullptr},
      {"not json", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Written before StartIngest, which is when the settings are read.
    ASSERT_TRUE(OSUtils::WriteFile(folder + "/RuvodiClient_Ingest.ruvodiconfig", c.text));
    RuvodiLibFactory::StartIngest(5);
    if (c.runs) {
      EXPECT_TRUE(zztestbed::eventually([] { return RuvodiIngestManager::IsRunning(); }));
    } else {
      EXPECT_EQ(RuvodiIngestManager::GetState(), RuvodiIngestManager::kDisabled);
      EXPECT_TRUE(RuvodiIngestManager::IsDisabled());
      // Nothing is queued or posted, not even at once.
      AddEvents(0, 10);
      // The last argument asks for a post on the calling thread, which does not pass through the
      // queue; the disabled state has to stop this path too.
      AddWorkflowIngestEventForClient(12, IngestWorkflowFacts{}, true);
      EXPECT_TRUE(RuvodiIngestManager::QueuedEvents().empty());
    }
    if (c.line) {
      EXPECT_TRUE(Logged(c.line));
    }
    // Shutdown alone leaves the manager in its shutdown state, in which later reports are dropped.
    // The reset lets the next case start afresh.
    RuvodiLibFactory::ShutdownIngest();
    RuvodiIngestManager::ResetForTesting();
  }
  EXPECT_FALSE(Logged("ProcessRuvodiIngestEvents : Error"));
  // The running cases add no events and the disabled one drops its own, so the server must have
  // seen nothing in the whole loop.
  EXPECT_TRUE(Posts().empty());
}

TEST_F(IngestWorkerTest, APostNowGoesOnTheCallersThreadWithoutAWorker) {
  Serve();
  IngestWorkflowFacts facts;
  facts.workflowId = "voriro_auth_workflow";
  AddWorkflowIngestEventForClient(12, facts, true);
  // Read without polling: the post is made on this thread, so it is complete when the call
  // returns.
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["library_ingest"]["events"][0]["data"]["content.id"].asString(), "voriro_auth_workflow");
  // StartIngest was never called, and posting directly does not move the manager out of its
  // initial state.
  EXPECT_EQ(RuvodiIngestManager::GetState(), RuvodiIngestManager::kInitialization);
}

// The worker's own principal read fails while it posts: the storage event is
// queued (the worker holds no lock a producer needs) and goes in the next
// batch, which the test fills while the first post is held by the server.
TEST_F(IngestWorkerTest, AStorageEventOfTheWorkersOwnPostIsQueuedWhilePosting) {
  // The server holds back its answer until this file exists, which keeps the first post open for
  // as long as the test needs.
  const std::string gate = root_.root.path() + "/release";
  Json::Value held = zztestbed::Responder("library_ingest");
  held["gate_file"] = gate;
  Serve({held, zztestbed::Responder("library_ingest")});
  // Makes the keychain lookup fail with -25293, a code that is reported for subtype 35. The worker
  // runs into it while fetching the token for its first post.
  keychain_->Script("Find", {-25293});
  StartRunning();
  AddEvents(0, 10);
  ASSERT_TRUE(PostsReach(1));
  ASSERT_TRUE(zztestbed::eventually([] { return RuvodiIngestManager::QueuedEvents().size() == 1; }));
  EXPECT_EQ(RuvodiIngestManager::QueuedEvents()[0]->GetSubtype(), 35);
  // Nine events and the queued storage event make ten, so the second batch is full and does not
  // depend on the wait.
  AddEvents(10, 9);
  ASSERT_TRUE(OSUtils::WriteFile(gate, ""));
  ASSERT_TRUE(PostsReach(2));
  const Json::Value second = Posts()[1];
  std::vector<std::string> expected{"GetPrincipal"};
  for (const auto& name : Range(10, 9)) expected.push_back(name);
  // The storage event was queued first and so leads the batch, ahead of debug-10 to debug-18.
  EXPECT_EQ(Contexts(second), expected);
  const Json::Value& read = second["library_ingest"]["events"][0]["data"];
  // The keychain's own code goes into the os error member, while 239 is the library's code for a
  // failed read of this item.
  EXPECT_EQ(read["ruvodi.os_error_code"].asString(), "-25293");
  EXPECT_EQ(read["event.error_code"].asString(), "239");
  EXPECT_EQ(read["event.value"].asString(), "Principal");
}

TEST_F(IngestWorkerTest, ShutdownDiscardsTheQueueAndWaitsForThePostInProgress) {
  const std::string gate = root_.root.path() + "/release";
  Json::Value held = zztestbed::Responder("library_ingest");
  held["gate_file"] = gate;
  Serve({held});
  StartRunning();
  AddEvents(0, 10);
  ASSERT_TRUE(PostsReach(1));
  // Fewer than ten, so they stay queued behind the held post and are what shutdown has to discard.
  AddEvents(10, 5);
  // Shutdown waits for the worker, and the worker waits for the server. On this thread the call
  // would never get to the line that opens the gate.
  auto shutdown = std::async(std::launch::async, [] { RuvodiLibFactory::ShutdownIngest(); });
  // The gate opens only after shutdown has begun, so the post is certain to be still in progress
  // at that moment.
  ASSERT_TRUE(zztestbed::eventually([] { return RuvodiIngestManager::GetState() == RuvodiIngestManager::kShutdown; }));
  ASSERT_TRUE(OSUtils::WriteFile(gate, ""));
  // The limit turns a worker that does not stop into a failed check at this line.
  ASSERT_EQ(shutdown.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(RuvodiIngestManager::QueuedEvents().empty());
  EXPECT_FALSE(RuvodiIngestManager::IsRunning());
  // The held post was completed, and the five queued events never reached the server.
  EXPECT_EQ(Posts().size(), 1u);
  EXPECT_TRUE(Logged("CleanEventQ : Cleared Ingest Event"));
  EXPECT_TRUE(Logged("ProcessRuvodiIngestEvents : Ingest Process - Finished"));
  EXPECT_TRUE(Logged("~RuvodiIngestManager :  Ingest manager destroyed successfully."));
  EXPECT_TRUE(Logged("Shutdown :  Ingest manager shutdown."));
  // Later reports are dropped.
  AddEvents(15, 1);
  EXPECT_TRUE(RuvodiIngestManager::QueuedEvents().empty());
}

}  // namespace
