// The Zozov manager over a recording transport: endpoints, client apps, the
// posted event list, the acknowledgement and its one repeat.

#include "analytics/ZozovManager.h"

#include <gtest/gtest.h>

#include "analytics/ZozovFunctions.h"
#include "core/XMLParser.h"
#include "testbed/ScopedEnv.h"

namespace AnalyticsFramework {
namespace {

// The smallest receipt the tests need. The guid goes in unescaped, so pass only text without XML
// special characters.
std::string Ack(const std::string& guid) {
  return "<EventListReceipt><EventAck eventGuid=\"" + guid + "\"/></EventListReceipt>";
}

class ZozovManagerTest : public ::testing::Test {
 protected:
  // Every way out of the manager is replaced here: the workflow id, the sleep and the HTTP post
  // all end in members of this fixture. No test waits for real or reaches the network, and the
  // endpoint only has to show up in the recorded request.
  void SetUp() override {
    manager_.setEndpoint("http://127.0.0.1:9", "/zozov/events/v1");
    manager_.setWorkflowIdSource([this] { return workflowId_; });
    manager_.setSleeper([this](std::chrono::milliseconds d) { waits_.push_back(d.count()); });
    manager_.setHttpPoster([this](const zevozo::HTTPConnectorRequest& r, const ProxyCredentials&,
                                  zevozo::Logger*, std::string* body) {
      // The request is recorded first, so its index picks the answer and the result. Past the end
      // of the lists the last answer repeats and the result is 0, so answers_ must hold at least
      // one entry. Clearing requests_ starts both lists again from the beginning.
      requests_.push_back(r);
      size_t n = requests_.size() - 1;
      *body = n < answers_.size() ? answers_[n] : answers_.back();
      int result = n < results_.size() ? results_[n] : 0;
      return result;
    });
    ASSERT_EQ(manager_.registerClientApp(&app_, "vivo_client", "2.7.0.15", "vivo"), 0);
  }
  // The handle's text is the event's GUID, which is why tests can pass it to Ack. Copy it before
  // submitting if it is needed afterwards, since the manager drops the event then.
  const char* event(const char* code = "VIVO_SERVICE") {
    const char* handle = nullptr;
    EXPECT_EQ(manager_.createEvent(&handle, code, "NULL_SUB_CODE", nullptr, nullptr, nullptr,
                                   nullptr),
              0);
    return handle;
  }
  // The value of a parameter in the posted event list.
  static std::string Param(const std::string& body, const std::string& name) {
    // The marker value stays when the body does not parse or the parameter is missing, so a test
    // can tell a missing parameter from an empty one.
    zevozo::XMLParser xml;
    std::string value = "<none>";
    if (xml.initWithXMLString(body)) {
      xml.stringValueForXQuery("/eventList/ZozovEventRecord/eventParamData/eventParam[@name=" +
                                   zevozo::XMLParser::quoteXPathLiteral(name) + "]",
                               value);
    }
    return value;
  }

  ZozovManager manager_;
  const char* app_ = nullptr;
  std::string workflowId_ = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
  std::vector<zevozo::HTTPConnectorRequest> requests_;
  // One empty answer acknowledges nothing, so a test that sets no answers sees two posts for each
  // event whose post succeeds.
  std::vector<std::string> answers_ = {""};
  std::vector<int> results_;
  std::vector<long> waits_;
};

// The base and the path are separate results because some environments share a host and differ
// only in the query: 2 and 3 both use the qa host, and 3 adds env=qa2.
TEST(ZozovEndpointTest, EnvironmentTable) {
  struct Case {
    int environment;
    const char* base;
    const char* path;
  } cases[] = {
      {0, "https://zozov.zaruz.example", "/zozov/events/v1"},
      {1, "https://zozov-dev.zaruz.example", "/zozov/events/v1"},
      {2, "https://zozov-qa.zaruz.example", "/zozov/events/v1"},
      {3, "https://zozov-qa.zaruz.example", "/zozov/events/v1?env=qa2"},
      {4, "https://zozov-stage.zaruz.example", "/zozov/events/v1"},
      {5, "https://zozov-stage.zaruz.example", "/zozov/events/v1?env=PR-Prod"},
      {6, "https://zozov-stage.zaruz.example", "/zozov/events/v1"},
      {7, "https://zozov.zaruz.example", "/zozov/events/v1"},
  };
  for (const Case& c : cases) {
    std::string base;
    std::string path;
    ZozovManager::EndpointFor(c.environment, &base, &path);
    EXPECT_EQ(base, c.base) << c.environment;
    EXPECT_EQ(path, c.path) << c.environment;
  }
  // The override replaces the host only. Environment 3 keeps its own path and query, and the
  // trailing slashes of the override are dropped so that the joined address has a single one.
  zztestbed::ScopedEnv qa("ZADARIZIZO_ZOZOV_URL_QA", "http://127.0.0.1:8123//");
  std::string base;
  std::string path;
  ZozovManager::EndpointFor(3, &base, &path);
  EXPECT_EQ(base + path, "http://127.0.0.1:8123/zozov/events/v1?env=qa2");
}

TEST_F(ZozovManagerTest, PostsOneEventListAndChecksTheAcknowledgement) {
  const char* handle = event();
  std::string guid = handle;
  answers_ = {Ack(guid)};
  ASSERT_EQ(manager_.addEventProperty(handle, "OS", "mac"), 0);
  EXPECT_EQ(manager_.submitEvent(app_, handle, kSubmitNow), 0);
  ASSERT_EQ(requests_.size(), 1u);
  const zevozo::HTTPConnectorRequest& r = requests_[0];
  EXPECT_EQ(r.fullUrl(), "http://127.0.0.1:9/zozov/events/v1");
  EXPECT_EQ(r.headers, (zevozo::HTTPHeaderMap{{"Content-Type", "text/xml"}}));
  // The time is made by the manager, so the test takes it from the post, checks its length and
  // then expects the same text in eventDts, TimeStamp and event.dts_end.
  std::string stamp = Param(r.body, "TimeStamp");
  ASSERT_EQ(stamp.size(), 29u) << stamp;
  EXPECT_EQ(r.body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<eventList>\n"
            "  <ZozovEventRecord>\n"
            "    <eventGuid>" + guid + "</eventGuid>\n"
            "    <eventDts>" + stamp + "</eventDts>\n"
            "    <eventCode>VIVO_SERVICE</eventCode>\n"
            "    <eventSubCode>NULL_SUB_CODE</eventSubCode>\n"
            "    <eventSource>vivo.vivo_client.2.7.0.15</eventSource>\n"
            "    <eventParamData>\n"
            "      <eventParam name=\"OS\">mac</eventParam>\n"
            "      <eventParam name=\"TimeStamp\">" + stamp + "</eventParam>\n"
            "      <eventParam name=\"zovWorkflowID\">" + workflowId_ + "</eventParam>\n"
            "      <eventParam name=\"event.guid\">" + guid + "</eventParam>\n"
            "      <eventParam name=\"event.dts_end\">" + stamp + "</eventParam>\n"
            "    </eventParamData>\n"
            "  </ZozovEventRecord>\n"
            "</eventList>\n");
  // An acknowledged post causes no wait, and the event has left the manager once the submit
  // returns.
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(manager_.registeredEventCount(), 0u);
}

TEST_F(ZozovManagerTest, AGivenWorkflowIdIsKeptAnEmptyOneReplaced) {
  const char* kept = event();
  manager_.addEventProperty(kept, "zovWorkflowID", "{mine}");
  manager_.submitEvent(app_, kept, kSubmitNow);
  const char* empty = event();
  manager_.addEventProperty(empty, "zovWorkflowID", "");
  manager_.submitEvent(app_, empty, kSubmitNow);
  // The source reads workflowId_ when it is called, so the change reaches the next event. With no
  // id to give, the parameter is left out rather than sent empty.
  workflowId_.clear();
  const char* none = event();
  manager_.submitEvent(app_, none, kSubmitNow);
  ASSERT_EQ(requests_.size(), 6u);  // every answer is unacknowledged: two posts each
  // Two posts for each event put the first posts at indexes 0, 2 and 4.
  EXPECT_EQ(Param(requests_[0].body, "zovWorkflowID"), "{mine}");
  EXPECT_EQ(Param(requests_[2].body, "zovWorkflowID"), "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
  EXPECT_EQ(Param(requests_[4].body, "zovWorkflowID"), "<none>");
}

// A receipt for another GUID counts as none. The same body is sent again after one wait of 1000
// ms, and a second miss is not an error: the submit still returns 0.
TEST_F(ZozovManagerTest, AnotherGuidAcknowledgedGetsExactlyOneRepeat) {
  answers_ = {Ack("other")};
  const char* handle = event();
  EXPECT_EQ(manager_.submitEvent(app_, handle, kSubmitNow), 0);
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1].body, requests_[0].body);
  EXPECT_EQ(waits_, std::vector<long>{1000});
}

TEST_F(ZozovManagerTest, ARepeatThatIsAcknowledgedEndsThere) {
  const char* handle = event();
  // An answer that is not XML is treated like a missing acknowledgement, so it leads to the repeat
  // and not to a failure.
  answers_ = {"not xml", Ack(handle)};
  EXPECT_EQ(manager_.submitEvent(app_, handle, kSubmitNow), 0);
  EXPECT_EQ(requests_.size(), 2u);
}

TEST_F(ZozovManagerTest, AFailedPostIsNotRepeated) {
  results_ = {500};
  EXPECT_EQ(manager_.submitEvent(app_, event(), kSubmitNow), kAnalyticsFailed);
  EXPECT_EQ(requests_.size(), 1u);
  // The first post succeeds but its empty answer acknowledges nothing, so the repeat goes out. The
  // repeat's result 2 then becomes the result of the whole submit.
  results_ = {0, 2};
  requests_.clear();
  EXPECT_EQ(manager_.submitEvent(app_, event(), kSubmitNow), kAnalyticsTimedOut);
  EXPECT_EQ(requests_.size(), 2u);
}

TEST_F(ZozovManagerTest, AnUnknownClientAppIsNotPosted) {
  std::string copy = app_;  // the text, not the registration's own key
  EXPECT_EQ(manager_.submitEvent(copy.c_str(), event(), kSubmitNow), 0 /* found by text */);
  EXPECT_EQ(manager_.submitEvent("no-such-app", event(), kSubmitNow), kAnalyticsUnknownClientApp);
  // Refusing an event also drops it, so events sent under an unknown app do not pile up.
  EXPECT_EQ(manager_.registeredEventCount(), 0u);
}

TEST_F(ZozovManagerTest, ClientAppNeedsEveryText) {
  const char* handle = nullptr;
  EXPECT_EQ(manager_.registerClientApp(&handle, "a", nullptr, "p"), kAnalyticsMissingArgument);
  EXPECT_EQ(manager_.registerClientApp(nullptr, "a", "1", "p"), kAnalyticsMissingArgument);
  EXPECT_EQ(manager_.registerClientApp(&handle, "a\x01", "1", "p"), kAnalyticsXmlFailed);
  EXPECT_EQ(manager_.registerClientApp(&handle, "a", "1", "p"), 0);
  EXPECT_NE(std::string(handle), std::string(app_));
}

TEST(ZozovFunctionsTest, ArgumentsAreCheckedFirst) {
  const char* handle = nullptr;
  EXPECT_EQ(ZozovCreateEvent(&handle, "VIVO_SERVICE", "", nullptr, nullptr, nullptr, nullptr),
            kAnalyticsMissingArgument);
  EXPECT_EQ(ZozovCreateEvent(&handle, "", "S", nullptr, nullptr, nullptr, nullptr),
            kAnalyticsMissingArgument);
  EXPECT_EQ(ZozovCreateEvent(nullptr, "C", "S", nullptr, nullptr, nullptr, nullptr),
            kAnalyticsMissingArgument);
  // A refused creation must leave nothing registered. These functions work on the process-wide
  // manager and not on the fixture's, so any leftover would be seen by later tests.
  EXPECT_EQ(ZozovManager::getInstance()->registeredEventCount(), 0u);
  EXPECT_EQ(ZozovSetProxyCredentials("u", nullptr), kAnalyticsMissingArgument);
  EXPECT_EQ(ZozovRegisterClientApp(&handle, "a", "1", nullptr), kAnalyticsMissingArgument);
  EXPECT_EQ(ZozovAddEventProperty("h", nullptr, "v"), kAnalyticsMissingArgument);
  EXPECT_EQ(ZozovSendEvent(nullptr, "h", 2), kAnalyticsMissingArgument);
  // Queued on a manager that was never initialised: refused and dropped.
  ASSERT_EQ(ZozovCreateEvent(&handle, "C", "S", nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ZozovSendEvent("app", handle, 2), kAnalyticsFailed);
  EXPECT_EQ(ZozovManager::getInstance()->registeredEventCount(), 0u);
  EXPECT_EQ(ZozovShutdown(), 0);
}

}  // namespace
}  // namespace AnalyticsFramework
