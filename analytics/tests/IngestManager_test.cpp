// The ingest manager over a recording transport: the batch body, the filled-in
// ids, the one repeat and the endpoint.

#include "analytics/IngestManager.h"

#include <gtest/gtest.h>

#include "analytics/IngestEvent.h"
#include "analytics/IngestFunctions.h"
#include "testbed/ScopedEnv.h"

namespace AnalyticsFramework {
namespace {

// Runs an IngestManager whose workflow id, sleep and HTTP post are replaced by lambdas over this
// fixture's fields. A test creates events, sends them with postEvents or submitEvent, then reads
// the recorded requests back by position. The answers to the posts come from results_ in posting
// order, so clearing requests_ also starts results_ again from its first entry. The last three
// tests need none of this and call the JSON writer, the event and the plain functions directly.
class IngestManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_.setWorkflowIdSource([this] { return workflowId_; });
    // Waits are noted instead of slept, so the pause before a repeat can be counted without
    // slowing the test.
    manager_.setSleeper([this](std::chrono::milliseconds d) { waits_.push_back(d.count()); });
    manager_.setHttpPoster([this](const zevozo::HTTPConnectorRequest& r, const ProxyCredentials&,
                                  zevozo::Logger*, std::string*) {
      requests_.push_back(r);
      // The request just stored picks its own answer: with results_ {2, 0} the first post returns
      // 2 and the second 0. Posts past the end of results_ return 0, so a test that sets no
      // results sees success.
      size_t n = requests_.size() - 1;
      return n < results_.size() ? results_[n] : 0;
    });
  }
  // EXPECT is used because gtest's ASSERT macros only work in functions returning void.
  const char* event() {
    const char* handle = nullptr;
    EXPECT_EQ(manager_.createEvent(&handle, "ravorezuvav-service", "pulsewell"), 0);
    return handle;
  }
  // Looks up the item behind each handle and gives it a target, which later shows up as the
  // request's API key. The handles must still be registered, because each item is written to at
  // once.
  std::vector<AnalyticsData*> items(const std::vector<const char*>& handles,
                                    const std::string& target = "key") {
    std::vector<AnalyticsData*> out;
    for (const char* h : handles) {
      AnalyticsData* item = manager_.findItemForTest(h);
      item->sendTarget = target;
      out.push_back(item);
    }
    return out;
  }
  // at() throws when request n was not recorded, so a missing post fails the test rather than
  // reading past the vector.
  Json::Value body(size_t n) const {
    Json::Value v;
    Json::Reader().parse(requests_.at(n).body, v);
    return v;
  }

  struct TestableIngestManager : IngestManager {
    AnalyticsData* findItemForTest(const char* h) { return findItem(h); }
  } manager_;
  // Held with braces so that the tests can see them removed in the posted ids.
  std::string workflowId_ = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
  std::vector<zevozo::HTTPConnectorRequest> requests_;
  std::vector<int> results_;
  std::vector<long> waits_;
};

TEST_F(IngestManagerTest, ABatchIsOnePostInSubmissionOrder) {
  manager_.initialize(nullptr, 2, nullptr, nullptr);
  // Stopped before any event exists, so the single request checked below is the one postEvents
  // makes.
  manager_.stopSender();
  manager_.setEndpoint("http://127.0.0.1:9", "/ingest/");
  const char* a = event();
  const char* b = event();
  const char* c = event();
  // Copies the text before posting, so the later comparisons do not depend on the handles staying
  // valid.
  std::vector<std::string> guids = {a, b, c};
  manager_.addEventProperty(b, "event.type", "x");
  ASSERT_EQ(manager_.postEvents(items({a, b, c})), 0);
  ASSERT_EQ(requests_.size(), 1u);
  const zevozo::HTTPConnectorRequest& r = requests_[0];
  EXPECT_EQ(r.fullUrl(), "http://127.0.0.1:9/ingest/?api_key=key");
  // The item's target is sent twice, as the api_key query value above and as the x-api-key header
  // here.
  EXPECT_EQ(r.headers, (zevozo::HTTPHeaderMap{{"Content-Type", "application/json"},
                                              {"x-api-key", "key"}}));
  Json::Value v = body(0);
  ASSERT_EQ(v["events"].size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v["events"][i]["data"]["event.guid"], guids[i]);
  const std::string id = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
  // Builds the exact text of one event. Json::Value keeps object members sorted by name, which is
  // why the extra "event.type" comes after "event.session_guid". The time depends on the run, so
  // it is taken from the body itself; the check is that start, end and event time are the same
  // string.
  auto expected = [&](int i, const std::string& extra) {
    std::string t = v["events"][i]["time"].asString();
    return "{\"data\":{\"event.device_guid\":\"" + id + "\",\"event.dts_end\":\"" + t +
           "\",\"event.dts_start\":\"" + t + "\",\"event.guid\":\"" + guids[i] +
           "\",\"event.session_guid\":\"" + id + "\"" + extra +
           "},\"environment\":\"PROD\",\"ingesttype\":\"pulsewell\","
           "\"project\":\"ravorezuvav-service\",\"time\":\"" + t + "\"}";
  };
  // Compares the raw bytes, so member order, missing spaces and the final newline all count.
  EXPECT_EQ(r.body, "{\"events\":[" + expected(0, "") + "," +
                        expected(1, ",\"event.type\":\"x\"") + "," + expected(2, "") + "]}\n");
  // The value changes from run to run, so only its length is fixed.
  EXPECT_EQ(v["events"][0]["time"].asString().size(), 29u);
}

TEST_F(IngestManagerTest, MissingIdsComeFromTheWorkflowIdWithoutBraces) {
  const char* a = event();
  manager_.addEventProperty(a, "event.device_guid", "mine");
  const char* b = event();
  // An id that is present but empty is filled in just like an absent one.
  manager_.addEventProperty(b, "event.session_guid", "");
  manager_.postEvents(items({a, b}));
  // The id source reads this field at each call, so the next event is built without a workflow id.
  workflowId_.clear();
  const char* c = event();
  manager_.postEvents(items({c}));
  Json::Value first = body(0);
  EXPECT_EQ(first["events"][0]["data"]["event.device_guid"], "mine");
  EXPECT_EQ(first["events"][0]["data"]["event.session_guid"],
            "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
  EXPECT_EQ(first["events"][1]["data"]["event.session_guid"],
            "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
  Json::Value second = body(1);
  // With no workflow id the member is still written, as an empty string. An absent member would
  // read as null, which does not equal "".
  EXPECT_EQ(second["events"][0]["data"]["event.device_guid"], "");
  EXPECT_EQ(second["events"][0]["data"]["event.session_guid"], "");
}

// The handle still finds the item after its event.guid is replaced; only the posted value changes.
TEST_F(IngestManagerTest, APropertyReplacesAGeneratedMember) {
  const char* a = event();
  manager_.addEventProperty(a, "event.guid", "given");
  manager_.postEvents(items({a}));
  EXPECT_EQ(body(0)["events"][0]["data"]["event.guid"], "given");
}

TEST_F(IngestManagerTest, UnusableItemsAreSkipped) {
  const char* a = event();
  const char* b = event();
  std::vector<AnalyticsData*> batch = items({a, b});
  // Must come before the insert, which moves every index up by one. The batch ends up as null, an
  // item without a target, and a good item; only the last is sent, and the call still returns 0.
  batch[0]->sendTarget.clear();
  batch.insert(batch.begin(), nullptr);
  EXPECT_EQ(manager_.postEvents(batch), 0);
  Json::Value v = body(0);
  ASSERT_EQ(v["events"].size(), 1u);
  EXPECT_EQ(v["events"][0]["data"]["event.guid"], b);
}

// Each row gives the connector's answers, the expected result and the number of posts. The last
// answer decides: {500, 2} ends as a timeout, not a general failure. 191 is repeated like other
// failures, while 190 ends the submission after one post.
TEST_F(IngestManagerTest, OneRepeatAfterAFailureNoneAfterAProxyRefusal) {
  struct Case {
    std::vector<int> connector;
    int result;
    size_t posts;
  } cases[] = {
      {{2, 0}, 0, 2},
      {{500, 500}, kAnalyticsFailed, 2},
      {{500, 2}, kAnalyticsTimedOut, 2},
      {{191, 191}, kAnalyticsFailed, 2},
      {{190}, kAnalyticsProxyAuth, 1},
      {{0}, 0, 1},
  };
  for (const Case& c : cases) {
    requests_.clear();
    waits_.clear();
    results_ = c.connector;
    EXPECT_EQ(manager_.submitEvent("key", event(), kSubmitNow), c.result) << c.connector[0];
    EXPECT_EQ(requests_.size(), c.posts) << c.connector[0];
    // One wait between two posts and none after the last, so a single post has no wait.
    EXPECT_EQ(waits_.size(), c.posts - 1) << c.connector[0];
    if (c.posts == 2) {
      EXPECT_EQ(requests_[1].body, requests_[0].body);
    }
  }
  // Events leave the registry after failed submissions too, not just after successful ones.
  EXPECT_EQ(manager_.registeredEventCount(), 0u);
}

// Only environment 1 reads the variable, and the trailing slash of its value is dropped. The loop
// then checks that initializing again switches both the address and the environment name in the
// body.
TEST_F(IngestManagerTest, StageEnvironmentOnlyForOne) {
  zztestbed::ScopedEnv stage("ZADARIZIZO_INGEST_URL_STAGE", "http://127.0.0.1:7/");
  EXPECT_EQ(IngestManager::BaseUrlFor(1), "http://127.0.0.1:7");
  EXPECT_EQ(IngestManager::BaseUrlFor(2), "https://ingest.zaruz.example");
  EXPECT_EQ(IngestManager::BaseUrlFor(0), "https://ingest.zaruz.example");
  for (int environment : {1, 2}) {
    manager_.initialize(nullptr, environment, nullptr, nullptr);
    manager_.stopSender();
    // Without this, body(0) in the second round would still be the first round's request.
    requests_.clear();
    manager_.submitEvent("key", event(), kSubmitNow);
    EXPECT_EQ(body(0)["events"][0]["environment"], environment == 1 ? "STAGE" : "PROD");
    EXPECT_EQ(requests_[0].baseUrl, environment == 1 ? "http://127.0.0.1:7"
                                                     : "https://ingest.zaruz.example");
  }
}

TEST(IngestEventTest, CompactJsonIsTheFastWritersBytes) {
  Json::Value v;
  // Mixes characters that JSON must escape with a slash and UTF-8 text, where writers may differ.
  // The keys are added out of order, and empty containers are included below.
  v["b"] = "z\"\\/\n\t\x01 é \xe2\x82\xac";
  v["a"]["y"] = "1";
  v["a"]["x"] = Json::Value(Json::arrayValue);
  v["a"]["x"].append("p");
  v["a"]["x"].append(Json::Value(Json::objectValue));
  v["c"] = Json::Value(Json::arrayValue);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // jsoncpp marks FastWriter as deprecated, so the warning is turned off just around its use as
  // the reference.
  Json::FastWriter fast;
  EXPECT_EQ(WriteCompactJson(v), fast.write(v));
#pragma GCC diagnostic pop
}

// An event used on its own fills both dts members from its time but adds no device or session id;
// those appear only when the manager posts it.
TEST(IngestEventTest, ToJsonWrapsTheEventObject) {
  IngestEvent event("p", "t", 1);
  event.setGuid("g");
  event.time = "T";
  std::string json;
  ASSERT_TRUE(event.toJson(json));
  EXPECT_EQ(json,
            "{\"events\":[{\"data\":{\"event.dts_end\":\"T\",\"event.dts_start\":\"T\","
            "\"event.guid\":\"g\"},\"environment\":\"STAGE\",\"ingesttype\":\"t\","
            "\"project\":\"p\",\"time\":\"T\"}]}\n");
  std::string xml = "kept";
  EXPECT_FALSE(event.toXml(xml));
}

// The handle "h" was never created, yet the null value is what gets reported, so arguments are
// checked before any lookup.
TEST(IngestFunctionsTest, ArgumentsAreCheckedFirst) {
  const char* handle = nullptr;
  EXPECT_EQ(IngestCreateEvent(&handle, nullptr, "t"), kAnalyticsMissingArgument);
  EXPECT_EQ(IngestSetHost(nullptr), kAnalyticsMissingArgument);
  EXPECT_EQ(IngestSetProxyCredentials(nullptr, "p"), kAnalyticsMissingArgument);
  EXPECT_EQ(IngestAddEventProperty("h", "n", nullptr), kAnalyticsMissingArgument);
  EXPECT_EQ(IngestSendEvent(nullptr, "h", 2), kAnalyticsMissingArgument);
  EXPECT_EQ(IngestSetHost("ingest.example"), 0);
  EXPECT_EQ(IngestManager::getInstance()->endpointBase(), "https://ingest.example");
  EXPECT_EQ(IngestShutdown(), 0);
}

}  // namespace
}  // namespace AnalyticsFramework
