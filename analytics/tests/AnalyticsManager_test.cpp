// The shared manager: handles, the registry, submission modes and the HTTP
// result mapping of one post.

#include "analytics/AnalyticsManager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "analytics/tests/support/RecordingManager.h"
#include "core/HTTPConnectorResponse.h"

namespace AnalyticsFramework {
namespace {

using testing::RecordingManager;

// The copy has the same characters at another address and is refused with kAnalyticsUnknownEvent
// by both calls. Callers therefore have to keep the pointer they were given; a handle rebuilt from
// its text does not work.
TEST(AnalyticsManagerTest, AHandleIsRecognisedByIdentityNotByText) {
  RecordingManager manager(false);
  const char* handle = manager.create();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(manager.addEventProperty(handle, "n", "v"), kAnalyticsOK);
  std::string copy = handle;
  EXPECT_EQ(manager.addEventProperty(copy.c_str(), "n", "v"), kAnalyticsUnknownEvent);
  EXPECT_EQ(manager.submitEvent("t", copy.c_str(), kSubmitNow), kAnalyticsUnknownEvent);
  EXPECT_TRUE(manager.posts().empty());
  EXPECT_EQ(manager.findItem(handle)->event->guid(), copy);
}

// A null name fails that one call only. The event stays in the registry and can still be
// submitted, so callers need not create it again.
TEST(AnalyticsManagerTest, RefusedPropertyKeepsTheEventRegistered) {
  RecordingManager manager(false);
  const char* handle = manager.create();
  EXPECT_EQ(manager.addEventProperty(handle, nullptr, "v"), kAnalyticsGuidOrProperty);
  EXPECT_EQ(manager.registeredEventCount(), 1u);
  EXPECT_EQ(manager.submitEvent("t", handle, kSubmitNow), kAnalyticsOK);
}

// The post's own result reaches the caller, here a timeout, yet the event leaves the registry all
// the same. A failed synchronous submit thus cannot be repeated with the same handle.
TEST(AnalyticsManagerTest, SynchronousSubmitPostsAndUnregistersEvenOnFailure) {
  RecordingManager manager(false);
  manager.result = kAnalyticsTimedOut;
  const char* handle = manager.create();
  // Copied before the submit, because the event is unregistered by it and the handle should not be
  // read afterwards.
  std::string guid = handle;
  EXPECT_EQ(manager.submitEvent("target", handle, kSubmitNow), kAnalyticsTimedOut);
  ASSERT_EQ(manager.posts().size(), 1u);
  EXPECT_EQ(manager.posts()[0].guids, std::vector<std::string>{guid});
  EXPECT_EQ(manager.posts()[0].targets, std::vector<std::string>{"target"});
  EXPECT_EQ(manager.registeredEventCount(), 0u);
}

// startSender was not called, so there is nothing to take the item. The refusal still unregisters
// the event, which keeps it from staying in the registry for good; a null handle is reported as a
// missing argument instead.
TEST(AnalyticsManagerTest, QueuedSubmitWithoutASenderIsRefusedAndUnregistered) {
  RecordingManager manager(true);
  const char* handle = manager.create();
  EXPECT_EQ(manager.submitEvent("t", handle, kSubmitQueued), kAnalyticsFailed);
  EXPECT_EQ(manager.registeredEventCount(), 0u);
  EXPECT_EQ(manager.submitEvent("t", nullptr, kSubmitQueued), kAnalyticsMissingArgument);
  EXPECT_TRUE(manager.posts().empty());
}

// Removal reports success for an unknown or null handle, so the registry count, not the result,
// shows whether anything was removed.
TEST(AnalyticsManagerTest, RemovingAnUnknownHandleIsHarmless) {
  RecordingManager manager(false);
  const char* handle = manager.create();
  char other[] = "not-a-handle";
  EXPECT_EQ(manager.removeEvent(other), kAnalyticsOK);
  EXPECT_EQ(manager.removeEvent(nullptr), kAnalyticsOK);
  EXPECT_EQ(manager.registeredEventCount(), 1u);
  EXPECT_EQ(manager.removeEvent(handle), kAnalyticsOK);
  EXPECT_EQ(manager.registeredEventCount(), 0u);
}

// Null means "leave as it is" for each text on its own: after ("alice", "secret") and (null,
// "other") the pair is alice/other, and ("bob", null) then changes the user alone.
TEST(AnalyticsManagerTest, ProxyCredentialsKeepTheTextNotGiven) {
  RecordingManager manager(false);
  manager.setProxyCredentials("alice", "secret");
  manager.setProxyCredentials(nullptr, "other");
  EXPECT_EQ(manager.proxyCredentials().user, "alice");
  EXPECT_EQ(manager.proxyCredentials().password, "other");
  manager.setProxyCredentials("bob", nullptr);
  EXPECT_EQ(manager.proxyCredentials().user, "bob");
  EXPECT_EQ(manager.proxyCredentials().password, "other");
}

// Timeout and a proxy's demand for credentials keep results of their own; the other failures in
// the table, HTTP statuses included, become kAnalyticsFailed.
TEST(AnalyticsManagerTest, SendEventMapsTheConnectorResult) {
  struct Case {
    int connector;
    int expected;
  } cases[] = {
      {zevozo::kHTTPConnectorOK, kAnalyticsOK},
      {zevozo::kHTTPConnectorTimeout, kAnalyticsTimedOut},
      {zevozo::kHTTPConnectorProxyAuthRequired, kAnalyticsProxyAuth},
      {zevozo::kHTTPConnectorProxyAuthFailed, kAnalyticsFailed},
      {404, kAnalyticsFailed},
      {500, kAnalyticsFailed},
      {zevozo::kHTTPConnectorTLSNoRoot, kAnalyticsFailed},
      {zevozo::kHTTPConnectorTransportError, kAnalyticsFailed},
  };
  for (const Case& c : cases) {
    RecordingManager manager(false);
    // The replaced poster returns the case's code without any network. It fills the body in every
    // case, so the last check shows that the answer text is handed over even when the post failed.
    manager.setHttpPoster([&](const zevozo::HTTPConnectorRequest&, const ProxyCredentials&,
                              zevozo::Logger*, std::string* body) {
      *body = "answer";
      return c.connector;
    });
    std::string response;
    EXPECT_EQ(manager.SendEvent(&response, "b", {}, {}), c.expected) << c.connector;
    EXPECT_EQ(response, "answer");
  }
}

// The poster copies the request and the credentials it is given, so the whole post can be examined
// after SendEvent returns.
TEST(AnalyticsManagerTest, SendEventBuildsOnePost) {
  RecordingManager manager(false);
  manager.setEndpoint("http://127.0.0.1:8080", "/p/");
  manager.setProxyCredentials("u", "pw");
  zevozo::HTTPConnectorRequest seen;
  ProxyCredentials proxy;
  manager.setHttpPoster([&](const zevozo::HTTPConnectorRequest& r, const ProxyCredentials& p,
                            zevozo::Logger*, std::string*) {
    seen = r;
    proxy = p;
    return 0;
  });
  std::string response;
  ASSERT_EQ(manager.SendEvent(&response, "body", {{"k", "v w"}}, {{"H", "x"}}), 0);
  EXPECT_EQ(seen.fullUrl(), "http://127.0.0.1:8080/p/?k=v w");  // values go as given
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, "body");
  EXPECT_EQ(seen.timeoutSeconds, 30);
  EXPECT_EQ(seen.headers, (zevozo::HTTPHeaderMap{{"H", "x"}}));
  EXPECT_EQ(proxy.user, "u");
  EXPECT_EQ(proxy.password, "pw");

  // setHost takes a bare host and replaces the http base, port included, with https, while the
  // path "/p/" stays. Without parameters no "?" is added.
  manager.setHost("analytics.example");
  manager.SendEvent(&response, "", {}, {});
  EXPECT_EQ(seen.fullUrl(), "https://analytics.example/p/");
}

}  // namespace
}  // namespace AnalyticsFramework
