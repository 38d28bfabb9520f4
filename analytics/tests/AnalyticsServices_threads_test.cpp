// Both managers through their free functions against the stand-in services of
// the scripted server: what arrives, in which order, how often, over HTTPS and
// through a proxy that wants credentials.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "analytics/AnalyticsResult.h"
#include "analytics/IngestFunctions.h"
#include "analytics/IngestManager.h"
#include "analytics/ZovWorkflowId.h"
#include "analytics/ZozovFunctions.h"
#include "analytics/ZozovManager.h"
#include "core/HTTPConnector.h"
#include "platform/ConsoleUser.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/AnalyticsStandIns.h"
#include "testbed/Eventually.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/TempFolder.h"

namespace AnalyticsFramework {
namespace {

using zztestbed::AnalyticsServicesScript;
using zztestbed::kIngestPath;
using zztestbed::kZozovEventsPath;
using zztestbed::Responder;
using zztestbed::RequestsTo;
using zztestbed::ScriptedHttpServer;

// Both spellings are listed because either may be set on the machine running the tests and would
// divert or exempt the requests to the local server.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                       "HTTPS_PROXY", "no_proxy",   "NO_PROXY",
                                       "all_proxy",  "ALL_PROXY"};

// A private root with this user at the console (the workflow ids live in its
// home), no proxy, and both services' production hosts pointing at the server.
class AnalyticsServicesTest : public ::testing::Test {
 protected:
  // Each value is copied into saved_ before unsetenv, since the pointer from getenv need not stay
  // valid once the environment changes.
  void SetUp() override {
    for (const char* name : kProxyVariables) {
      if (const char* value = getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
    ASSERT_TRUE(zzplatform::LookupUserByUid(geteuid(), &self_));
    setenv("ZADARIZIZO_CONSOLE_USER", self_.name.c_str(), 1);
  }
  // The managers shut down first, while server_ still runs, because stopping a sender posts what
  // is queued. The proxy variables are then cleared before the saved ones return, which also
  // removes an http_proxy that a test set itself.
  void TearDown() override {
    ZozovShutdown();
    IngestShutdown();
    zevozo::HTTPConnector::setProcessCAFile("");
    unsetenv("ZADARIZIZO_ZOZOV_URL_PROD");
    unsetenv("ZADARIZIZO_INGEST_URL_PROD");
    unsetenv("ZADARIZIZO_CONSOLE_USER");
    for (const char* name : kProxyVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

  // The host variables have to be set before the two initialize calls, which fix the endpoints.
  // Environment 7 is none of Zozov's listed numbers and so selects production; the ingest service
  // has its own numbering, where 2 is production. A failed ASSERT leaves this helper only, and the
  // test body carries on.
  void start(const std::string& script, const ScriptedHttpServer::Options& options = {}) {
    ASSERT_TRUE(server_.start(script, options)) << server_.error();
    std::string base = server_.url("");
    setenv("ZADARIZIZO_ZOZOV_URL_PROD", base.c_str(), 1);
    setenv("ZADARIZIZO_INGEST_URL_PROD", base.c_str(), 1);
    ASSERT_EQ(ZozovInitialize(nullptr, 7, nullptr, nullptr), 0);
    ASSERT_EQ(IngestInitialize(nullptr, 2, nullptr, nullptr), 0);
    // The repeat waits are the managers' business; the test does not sit them out.
    ZozovManager::getInstance()->setRepeatWait(std::chrono::milliseconds(0));
    IngestManager::getInstance()->setRepeatWait(std::chrono::milliseconds(0));
    ASSERT_EQ(ZozovRegisterClientApp(&app_, "vivo_client", "2.7.0.15", "vivo"), 0);
  }

  // A Zozov event with the parameter "n"; its GUID.
  std::string zozov(int n, int mode) {
    const char* handle = nullptr;
    EXPECT_EQ(ZozovCreateEvent(&handle, "VIVO_SERVICE", "NULL_SUB_CODE", nullptr, nullptr,
                               nullptr, nullptr),
              0);
    // Copied before the send, which unregisters the event; the tests compare this text with what
    // the server received.
    std::string guid = handle;
    EXPECT_EQ(ZozovAddEventProperty(handle, "n", std::to_string(n).c_str()), 0);
    // The send's result goes to lastResult_ because the return value is already taken by the GUID.
    lastResult_ = ZozovSendEvent(app_, handle, mode);
    return guid;
  }
  std::string ingest(int n, int mode) {
    const char* handle = nullptr;
    EXPECT_EQ(IngestCreateEvent(&handle, "ravorezuvav-service", "pulsewell"), 0);
    std::string guid = handle;
    EXPECT_EQ(IngestAddEventProperty(handle, "n", std::to_string(n).c_str()), 0);
    lastResult_ = IngestSendEvent("ravorezuvav-service", handle, mode);
    return guid;
  }
  // Waits until the server has logged `n` requests for the path.
  void waitForRequests(const std::string& path, size_t n) {
    // Tests for at least n, since further requests may arrive between two looks at the log.
    ASSERT_TRUE(zztestbed::eventually([&] { return RequestsTo(server_, path).size() >= n; }))
        << path;
  }
  // The server holds this answer back until the gate file exists. A test can so keep a sender
  // inside its first post, queue more events, and then let it go on by creating the file.
  static Json::Value Gated(const std::string& responder, const std::string& gate) {
    Json::Value answer = Responder(responder);
    answer["gate_file"] = gate;
    return answer;
  }
  // A visible marker for a missing parameter keeps it distinct from one sent with an empty value,
  // and shows up plainly in a failed comparison.
  static std::string Param(const Json::Value& request, const std::string& name) {
    for (const Json::Value& p : request["zozov"]["params"])
      if (p[0].asString() == name) return p[1].asString();
    return "<none>";
  }

  zzplatform::UserInfo self_;
  zztest::TempRoot root_;
  ScriptedHttpServer server_;
  const char* app_ = nullptr;
  int lastResult_ = 0;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// The first event occupies the sender, so events 1 to 3 are certainly queued when the shutdown
// begins. Four requests in creation order show that stopping neither drops nor merges Zozov
// events.
TEST_F(AnalyticsServicesTest, QueuedZozovEventsArriveInOrderOnePerRequestAlsoAtShutdown) {
  zztestbed::TempFolder gates("/tmp");
  const std::string gate = gates.at("open");
  start(AnalyticsServicesScript({Gated("zozov_ack", gate), Responder("zozov_ack")}));
  std::vector<std::string> guids = {zozov(0, kSubmitQueued)};
  waitForRequests(kZozovEventsPath, 1);  // the sender is held in its first post
  for (int n = 1; n < 4; ++n) guids.push_back(zozov(n, kSubmitQueued));
  // Runs on its own thread because it waits for the sender, which is itself waiting for the gate;
  // calling it here would keep the next line from ever opening it. Whichever of the two threads
  // gets ahead, all four events are posted.
  std::thread shutdown([] { ZozovShutdown(); });  // no flush: the queue is posted
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // join.
  std::ofstream(gate).put('x');
  shutdown.join();

  auto posts = RequestsTo(server_, kZozovEventsPath);
  ASSERT_EQ(posts.size(), 4u);
  std::string workflowId = getZovWorkflowID(0);
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(posts[n]["status"], 200);
    EXPECT_EQ(posts[n]["zozov"]["fields"]["eventGuid"], guids[n]);
    EXPECT_EQ(posts[n]["zozov"]["fields"]["eventSource"], "vivo.vivo_client.2.7.0.15");
    EXPECT_EQ(Param(posts[n], "n"), std::to_string(n));
    EXPECT_EQ(Param(posts[n], "zovWorkflowID"), workflowId);
  }
}

// With the first batch held at the gate, three more events collect in the queue and leave
// together: two requests, holding one and three events.
TEST_F(AnalyticsServicesTest, QueuedIngestEventsLeaveAsOneBatch) {
  zztestbed::TempFolder gates("/tmp");
  const std::string gate = gates.at("open");
  start(AnalyticsServicesScript({Responder("zozov_ack")},
                                {Gated("ingest", gate), Responder("ingest")}));
  std::vector<std::string> guids = {ingest(0, kSubmitQueued)};
  waitForRequests(kIngestPath, 1);
  for (int n = 1; n < 4; ++n) guids.push_back(ingest(n, kSubmitQueued));
  std::ofstream(gate).put('x');
  // An empty queue does not yet mean that the last batch has been answered. The shutdown after it
  // ends the sender, so the log is complete when the requests are counted.
  IngestFlush(20);
  IngestShutdown();

  auto posts = RequestsTo(server_, kIngestPath);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["target"], "/ingest/?api_key=ravorezuvav-service");
  std::string id = getZovWorkflowID(0);
  // Drops the first and last character: the ingest event carries the id without the enclosing pair
  // that the Zozov parameter keeps.
  id = id.substr(1, id.size() - 2);
  // Counts on across both requests, so the order is checked over the batch boundary too: 0 comes
  // from the first post, 1 to 3 from the second. The ASSERT_LT below keeps a surplus event from
  // reading past the end of guids.
  size_t n = 0;
  for (const Json::Value& post : posts) {
    EXPECT_EQ(post["status"], 200) << post["ingest_error"];
    for (const Json::Value& event : post["ingest"]["events"]) {
      ASSERT_LT(n, guids.size());
      EXPECT_EQ(event["data"]["event.guid"], guids[n]);
      EXPECT_EQ(event["data"]["n"], std::to_string(n));
      EXPECT_EQ(event["data"]["event.session_guid"], id);
      EXPECT_EQ(event["environment"], "PROD");
      ++n;
    }
  }
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(posts[1]["ingest"]["events"].size(), 3u);
}

// The result is 0 although neither answer acknowledged the event, as the repeat's answer is not
// judged. Equal bodies show that the repeat reuses the built text, timestamp included.
TEST_F(AnalyticsServicesTest, AWrongAcknowledgementGetsExactlyOneRepeat) {
  start(AnalyticsServicesScript({Responder("zozov_wrong_ack")}));
  zozov(1, kSubmitNow);
  EXPECT_EQ(lastResult_, 0);
  auto posts = RequestsTo(server_, kZozovEventsPath);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1]["body"], posts[0]["body"]);

  // With a 500 the post itself fails, and Zozov does not repeat it: the two requests from before
  // plus this one make three.
  Json::Value failing;
  failing["status"] = 500;
  ASSERT_TRUE(server_.setScript(AnalyticsServicesScript({failing})));
  zozov(2, kSubmitNow);
  EXPECT_EQ(lastResult_, kAnalyticsFailed);
  EXPECT_EQ(RequestsTo(server_, kZozovEventsPath).size(), 3u);  // no repeat after a failure
}

// The ingest manager, unlike the Zozov one, repeats after a failed post. The script answers 500
// and then accepts, so the caller sees only the final success.
TEST_F(AnalyticsServicesTest, AnIngestServerErrorIsTriedOnceMore) {
  Json::Value failing;
  failing["status"] = 500;
  start(AnalyticsServicesScript({Responder("zozov_ack")}, {failing, Responder("ingest")}));
  ingest(1, kSubmitNow);
  EXPECT_EQ(lastResult_, 0);
  auto posts = RequestsTo(server_, kIngestPath);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1]["body"], posts[0]["body"]);
  EXPECT_EQ(posts[1]["status"], 200);
}

// Four requests at the proxy are two posts by the manager times two tries by the connector. The
// target server must see none, as nothing may go round the proxy.
TEST_F(AnalyticsServicesTest, AProxyThatRefusesTheCredentialsIsTriedOnceMore) {
  start(AnalyticsServicesScript());
  ScriptedHttpServer proxy;
  ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(proxy.start(R"({"answers": ["challenge"]})", options)) << proxy.error();
  std::string url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Set after start(), so it applies to managers that are already initialised. SetUp has removed
  // no_proxy, which might otherwise exempt the loopback address.
  setenv("http_proxy", url.c_str(), 1);
  ingest(1, kSubmitNow);
  // The connector answers the 407 itself (no credentials, one more try) and
  // then reports the refusal (191), an ordinary failure: the manager posts
  // once more, a second later.
  EXPECT_EQ(lastResult_, kAnalyticsFailed);
  EXPECT_EQ(proxy.requests().size(), 4u);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AnalyticsServicesTest, HttpsWithTheTestAuthority) {
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  start(AnalyticsServicesScript(), tls);
  // Initialising sends no event, so the authority can still be named here, before the first post.
  // One request per service then shows that both were accepted at the first try.
  zevozo::HTTPConnector::setProcessCAFile(ScriptedHttpServer::caDir() + "/root-ca.pem");
  zozov(1, kSubmitNow);
  EXPECT_EQ(lastResult_, 0);
  ingest(1, kSubmitNow);
  EXPECT_EQ(lastResult_, 0);
  EXPECT_EQ(RequestsTo(server_, kZozovEventsPath).size(), 1u);
  EXPECT_EQ(RequestsTo(server_, kIngestPath).size(), 1u);
}

// The server presents a certificate from an authority other than the root-ca.pem the client is
// told to accept. The handshake fails before any HTTP is sent, so both sends report an ordinary
// failure and the server's log stays empty.
TEST_F(AnalyticsServicesTest, AnUntrustedCertificateIsRefused) {
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  tls.tlsCert = ScriptedHttpServer::caDir() + "/server-unknown-ca.pem";
  tls.tlsKey = ScriptedHttpServer::caDir() + "/server-unknown-ca.key";
  start(AnalyticsServicesScript(), tls);
  zevozo::HTTPConnector::setProcessCAFile(ScriptedHttpServer::caDir() + "/root-ca.pem");
  zozov(1, kSubmitNow);
  EXPECT_EQ(lastResult_, kAnalyticsFailed);
  ingest(1, kSubmitNow);
  EXPECT_EQ(lastResult_, kAnalyticsFailed);
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace AnalyticsFramework
