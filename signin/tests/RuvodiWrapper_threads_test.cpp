#include "signin/RuvodiWrapper.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/support/FakeAnalytics.h"
#include "signin/tests/support/FakeSignInLibrary.h"

namespace {

using zzsignin::RuvodiWrapper;
using zzsignin::RuvodiWrapperSettings;
using zzsignin::testing::FakeSignInLibrary;
using zzsignin::testing::FakeSignInLibraryMaker;
using zzsignin::testing::SignInWorkflowText;

// Only the wait a test wants to see end is short: on a busy machine a short
// wait elsewhere would end before the fake library's answer arrives.
struct RuvodiWrapperWaits {
  int ready = 60000;
  int signInUrl = 60000;
  int deviceToken = 60000;
  int profile = 60000;
};

class RuvodiWrapperTest : public ::testing::Test {
 protected:
  std::unique_ptr<RuvodiWrapper> start(RuvodiWrapperWaits waits = {}) {
    RuvodiWrapperSettings settings;
    settings.locale = "de_DE";
    settings.readyTimeoutMs = waits.ready;
    settings.signInUrlTimeoutMs = waits.signInUrl;
    settings.deviceTokenTimeoutMs = waits.deviceToken;
    settings.profileTimeoutMs = waits.profile;
    settings.ingest = [this] { return &ingest_; };
    auto wrapper = std::make_unique<RuvodiWrapper>(settings, maker_.maker());
    EXPECT_TRUE(wrapper->initializeRuvodiWrapper("client-x", "secret-x", "scope-x"));
    return wrapper;
  }
  std::vector<std::string> events() { return ingest_.calls->list(); }
  static std::string errorEvent(const std::string& description, const std::string& extra = "") {
    return "sendErrorEvent(,Boot Strap,error,705,roz," + description + ",0,{event.value=" + extra + "})";
  }

  FakeSignInLibraryMaker maker_;
  zzapp::testing::FakeIngestWrapper ingest_;
};

TEST_F(RuvodiWrapperTest, TheLibraryIsConfiguredAndStartedAsTheInstaller) {
  auto wrapper = start();
  EXPECT_EQ(maker_.config.appId, "ZadarizizoInstaller1");
  EXPECT_EQ(maker_.config.appVersion, "2.1");
  EXPECT_EQ(maker_.config.clientId, "client-x");
  EXPECT_EQ(maker_.config.environment, 5);
  EXPECT_EQ(maker_.config.controllerMode, 0);
  auto runtime = maker_.made->runtime();
  EXPECT_EQ(runtime.appLocale, "de_DE");
  EXPECT_EQ(runtime.appName, "Duzozuzadi Razivuved");
  EXPECT_TRUE(wrapper->waitForRuvodiReadyCB());
  // Consumed: the second wait returns at once.
  EXPECT_TRUE(wrapper->waitForRuvodiReadyCB());
  EXPECT_EQ(wrapper->getNetworkState(), zzapp::kNetworkOnline);
}

TEST_F(RuvodiWrapperTest, ANetworkWorkflowAtStartAnswersReadinessAndSetsTheState) {
  const struct {
    const char* id;
    zzapp::NetworkState state;
  } cases[] = {{"MACHINE_OFFLINE", zzapp::kNetworkOffline},
               {"PROXY_AUTH_REQUIRED_SYSTEM_PREF", zzapp::kNetworkProxyAuthenticationNeeded},
               {"PROXY_AUTH_REQUIRED_SYSTEM_PREF_RESIDUAL", zzapp::kNetworkProxyAuthenticationNeeded},
               {"SOMETHING_ELSE", zzapp::kNetworkOnline}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    maker_.script.readiness = std::string("{\"id\":\"") + c.id + "\"}";
    auto wrapper = start();
    EXPECT_TRUE(wrapper->waitForRuvodiReadyCB());
    EXPECT_EQ(wrapper->getNetworkState(), c.state);
  }
}

// The start-up's check again (after the user typed proxy credentials): the
// sign-in request's answer decides, and getNetworkState reports it from then
// on; no answer in time counts as offline. Nothing is reported as an error.
TEST_F(RuvodiWrapperTest, CheckingTheNetworkAgainTakesTheSignInRequestsAnswer) {
  const struct {
    std::string answer;
    zzapp::NetworkState state;
  } cases[] = {{SignInWorkflowText("https://signin.example/page"), zzapp::kNetworkOnline},
               {"data", zzapp::kNetworkOnline},
               {"{\"id\":\"PROXY_AUTH_REQUIRED_SYSTEM_PREF\"}", zzapp::kNetworkProxyAuthenticationNeeded},
               {"{\"id\":\"PROXY_AUTH_REQUIRED_SYSTEM_PREF_RESIDUAL\"}",
                zzapp::kNetworkProxyAuthenticationNeeded},
               {"{\"id\":\"MACHINE_OFFLINE\"}", zzapp::kNetworkOffline},
               {"", zzapp::kNetworkOffline}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    maker_.script.readiness = "{\"id\":\"PROXY_AUTH_REQUIRED_SYSTEM_PREF\"}";
    maker_.script.signInWorkflow = c.answer;
    auto wrapper = start({.signInUrl = c.answer.empty() ? 20 : 60000});
    ASSERT_TRUE(wrapper->waitForRuvodiReadyCB());
    ASSERT_EQ(wrapper->getNetworkState(), zzapp::kNetworkProxyAuthenticationNeeded);
    EXPECT_EQ(wrapper->checkNetworkAgain(), c.state);
    EXPECT_EQ(wrapper->getNetworkState(), c.state);
    EXPECT_EQ(maker_.made->signInRequests(), 1);
    // The sign-in's own request afterwards is not taken for the check's.
    if (c.answer.rfind("{\"id\":\"voriro", 0) == 0) {
      std::string url, error;
      EXPECT_TRUE(wrapper->getVoriroURL(url, error)) << error;
    }
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(RuvodiWrapperTest, NoReadinessInTimeIsReportedOnce) {
  maker_.script.readiness = "";
  auto wrapper = start({.ready = 20});
  EXPECT_FALSE(wrapper->waitForRuvodiReadyCB());
  EXPECT_EQ(events(), std::vector<std::string>{errorEvent("InitializeProfile:-1:Timeout")});
}

TEST_F(RuvodiWrapperTest, TheSignInUrlComesFromTheSignInWorkflow) {
  maker_.script.signInWorkflow = SignInWorkflowText("https://signin.example/page?x=1");
  auto wrapper = start();
  ASSERT_TRUE(wrapper->waitForRuvodiReadyCB());
  std::string url;
  std::string error;
  ASSERT_TRUE(wrapper->getVoriroURL(url, error)) << error;
  EXPECT_EQ(url, "https://signin.example/page?x=1");
  EXPECT_TRUE(events().empty());
}

TEST_F(RuvodiWrapperTest, NoSignInWorkflowInTimeIsATimeout) {
  auto wrapper = start({.signInUrl = 20});
  ASSERT_TRUE(wrapper->waitForRuvodiReadyCB());
  std::string url = "earlier";
  std::string error;
  EXPECT_FALSE(wrapper->getVoriroURL(url, error));
  EXPECT_EQ(error, "Timeout");
  EXPECT_EQ(url, "earlier");
  EXPECT_EQ(events(), std::vector<std::string>{errorEvent("GetVoriroURL:-1:Timeout")});
}

TEST_F(RuvodiWrapperTest, SignInWorkflowParsing) {
  const struct {
    std::string workflow;
    bool ok;
    std::string url;
    std::string error;
    std::string event;  // a part of the one error event, "" for none
  } cases[] = {
      {SignInWorkflowText("https://s.example/p?a=1"), true, "https://s.example/p?a=1", "", ""},
      {SignInWorkflowText(""), false, "", "url-empty", "GetVoriroURL:-1:url-empty,0,{event.value={"},
      {SignInWorkflowText("https://s.example/p", "voriro_auth_workflow", "OTHER"), false, "", "invalid-id/type",
       "GetVoriroURL:-1:invalid-id/type,0,{event.value=id : voriro_auth_workflow, type : OTHER})"},
      {SignInWorkflowText("https://s.example/p", "x", "y"), false, "", "invalid-id/type",
       "GetVoriroURL:-1:invalid-id/type,0,{event.value=id : x, type : y})"},
  };
  auto wrapper = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workflow);
    ingest_.calls->clear();
    std::string url = "before";
    std::string error;
    EXPECT_EQ(wrapper->parseWorkflowResultForVoriro(c.workflow, url, error), c.ok);
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(error, c.error);
    if (c.event.empty()) {
      EXPECT_TRUE(events().empty());
    } else {
      ASSERT_EQ(events().size(), 1u);
      EXPECT_NE(events()[0].find(c.event), std::string::npos) << events()[0];
    }
  }
}

TEST_F(RuvodiWrapperTest, AnUnparsableWorkflowIsReportedWithoutItsQueriesAndCapped) {
  auto wrapper = start();
  const std::string workflow = "not json https://s.example/jump?session=SECRET " + std::string(2000, 'x');
  std::string url = "before";
  std::string error;
  EXPECT_FALSE(wrapper->parseWorkflowResultForVoriro(workflow, url, error));
  EXPECT_EQ(error, "parsing-failed");
  EXPECT_EQ(url, "before");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].find("SECRET"), std::string::npos);
  EXPECT_LT(events()[0].size(), 700u);
}

// A workflow nests its post-authentication workflow, and a token can ride in
// a URL's path: neither reaches the error event.
TEST_F(RuvodiWrapperTest, NestedWorkflowsAndTokenPathsAreRedactedInTheEvent) {
  auto wrapper = start();
  const std::string jwt = "eyJhbGciOiJSUzI1NiJ9.eyJpZCI6ImR0LTEifQ.c2lnbmF0dXJl";
  const std::string workflow =
      R"({"id":"voriro_auth_workflow","type":"EMBEDDED_BROWSER_AUTH_WORKFLOW","entryUrl":"",)"
      R"("interceptUrl":"https://intercept.example/done/)" + jwt + R"(",)"
      R"("postAuthWorkflow":{"id":"next","entryUrl":"https://s.example/jump?session=NESTED-SECRET",)"
      R"("steps":[{"url":"https://s.example/continue/Z9y8X7w6V5u4T3s2R1q0P9o8N7m6L5k4J3i2/go"}]}})";
  std::string url = "before";
  std::string error;
  EXPECT_FALSE(wrapper->parseWorkflowResultForVoriro(workflow, url, error));
  EXPECT_EQ(error, "url-empty");
  ASSERT_EQ(events().size(), 1u);
  for (const char* secret : {"NESTED-SECRET", "eyJ", "Z9y8X7w6V5u4T3s2R1q0P9o8N7m6L5k4J3i2"})
    EXPECT_EQ(events()[0].find(secret), std::string::npos) << secret << " in " << events()[0];
  EXPECT_NE(events()[0].find("https://s.example/continue/****/go"), std::string::npos) << events()[0];
}

TEST_F(RuvodiWrapperTest, StoringTheDeviceTokenHandsBothResultsToTheLibrary) {
  maker_.script.signInWorkflow = SignInWorkflowText("https://s.example/p");
  auto wrapper = start();
  ASSERT_TRUE(wrapper->waitForRuvodiReadyCB());
  std::string url;
  std::string error;
  ASSERT_TRUE(wrapper->getVoriroURL(url, error));
  // A token from the page cannot add parameters of its own.
  ASSERT_TRUE(wrapper->storeDeviceToken("eyJ.tok_en-1&x=y", error)) << error;
  EXPECT_EQ(maker_.made->processed(),
            std::vector<std::string>{"https://intercept.example/done?device_token=eyJ.tok_en-1%26x%3dy"});
  EXPECT_EQ(maker_.made->continued(),
            std::vector<std::string>{
                "voriro_auth_workflow|inst-9|3|EMBEDDED_BROWSER_AUTH_WORKFLOW|"
                "https://intercept.example/done?workflow_completed=true"});
}

TEST_F(RuvodiWrapperTest, StoringTheDeviceTokenFailures) {
  maker_.script.signInWorkflow = SignInWorkflowText("https://s.example/p");
  maker_.script.processStatus = zaruz::ruvodi::make_error_code(zaruz::ruvodi::kInvalidDeviceToken);
  auto wrapper = start();
  ASSERT_TRUE(wrapper->waitForRuvodiReadyCB());
  std::string error;
  EXPECT_FALSE(wrapper->storeDeviceToken("", error));
  EXPECT_EQ(error, "workflowResult-empty");

  std::string url;
  ASSERT_TRUE(wrapper->getVoriroURL(url, error));
  EXPECT_FALSE(wrapper->storeDeviceToken("", error));
  EXPECT_EQ(error, "devicetoken-empty");
  ingest_.calls->clear();
  EXPECT_FALSE(wrapper->storeDeviceToken("dt", error));
  EXPECT_EQ(error, "220 : Error Fetching Access Token : Invalid Device Token");
  EXPECT_EQ(events(), std::vector<std::string>{errorEvent(
                          "StoreDeviceToken:220:Error Fetching Access Token : Invalid Device Token")});
}

// The continued sign-in ends without the device token: signed out through
// the data callback, or with the sign-in workflow shown again. Either way the
// wait ends at once with the library's reason, not with its time-out.
TEST_F(RuvodiWrapperTest, ASignInThatEndsSignedOutFailsWithTheLibrarysStatus) {
  const auto refused = zaruz::ruvodi::make_error_code(zaruz::ruvodi::kInvalidDeviceToken);
  const struct {
    const char* name;
    std::string continuedWorkflow;
    std::error_code status;
    std::string expected;
  } cases[] = {
      {"signed out", "", refused, "220 : Error Fetching Access Token : Invalid Device Token"},
      {"sign-in shown again", SignInWorkflowText("https://s.example/again"), refused,
       "220 : Error Fetching Access Token : Invalid Device Token"},
      {"shown again, no status", SignInWorkflowText("https://s.example/again"), {},
       "1 : " + zaruz::ruvodi::make_error_code(zaruz::ruvodi::kProfileResultPending).message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    maker_.script.signInWorkflow = SignInWorkflowText("https://s.example/p");
    maker_.script.continuedWorkflow = c.continuedWorkflow;
    maker_.script.signInStatus = c.status;
    auto wrapper = start();
    ASSERT_TRUE(wrapper->waitForRuvodiReadyCB());
    std::string url;
    std::string error;
    ASSERT_TRUE(wrapper->getVoriroURL(url, error));
    ingest_.calls->clear();
    EXPECT_FALSE(wrapper->storeDeviceToken("dt", error));
    EXPECT_EQ(error, c.expected);
    const std::string code = std::to_string(c.status ? c.status.value() : 1);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_NE(events()[0].find("StoreDeviceToken:" + code + ":"), std::string::npos) << events()[0];
  }
}

TEST_F(RuvodiWrapperTest, ASignInThatNeverCompletesTimesOutAndASecondCallIsRefused) {
  maker_.script.signInWorkflow = SignInWorkflowText("https://s.example/p");
  maker_.script.completeSignIn = false;
  auto wrapper = start({.deviceToken = 400});
  ASSERT_TRUE(wrapper->waitForRuvodiReadyCB());
  std::string url;
  std::string error;
  ASSERT_TRUE(wrapper->getVoriroURL(url, error));
  auto first = std::async(std::launch::async, [&] {
    std::string detail;
    bool ok = wrapper->storeDeviceToken("dt-1", detail);
    return std::make_pair(ok, detail);
  });
  // Once the first call has handed its token over it waits; a second call
  // meanwhile is refused.
  while (maker_.made->processed().empty()) std::this_thread::yield();
  std::string second;
  EXPECT_FALSE(wrapper->storeDeviceToken("dt-2", second));
  EXPECT_EQ(second, "addEntry-failed");
  auto [ok, detail] = first.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(detail, "afterProcessAuthorizationResult-timeout");
}

TEST_F(RuvodiWrapperTest, TheProfileCarriesWhatTheTokenRequestLeft) {
  const struct {
    bool hasResult;
    std::error_code status;
  } cases[] = {{true, {}}, {true, zaruz::ruvodi::make_error_code(zaruz::ruvodi::kInvalidDeviceToken)}, {false, {}}};
  for (const auto& c : cases) {
    maker_.script.accessToken = {c.status, c.hasResult, "{\"access_token\":\"eyJa\"}"};
    auto wrapper = start();
    std::string profile = "unchanged";
    std::string error;
    // The callback signalled, so the call succeeds whatever the status.
    EXPECT_TRUE(wrapper->getDOVProfile(profile, error));
    EXPECT_EQ(profile, c.hasResult ? "{\"access_token\":\"eyJa\"}" : "");
    EXPECT_TRUE(maker_.made->forceRefresh());
  }
}

TEST_F(RuvodiWrapperTest, AProfileThatNeverComesIsATimeout) {
  maker_.script.answerAccessToken = false;
  auto wrapper = start({.profile = 20});
  std::string profile;
  std::string error;
  EXPECT_FALSE(wrapper->getDOVProfile(profile, error));
  EXPECT_EQ(error, "timeout");
  EXPECT_EQ(events(), std::vector<std::string>{errorEvent("GetDOVProfile:-1:Timeout")});
}

TEST_F(RuvodiWrapperTest, DeviceIdAndUserQueries) {
  maker_.script.deviceId = {std::error_code(), ""};
  maker_.script.userGuid = "guid-7";
  auto wrapper = start();
  std::string id;
  EXPECT_FALSE(wrapper->getDOVDeviceID(id));
  EXPECT_EQ(events(), std::vector<std::string>{errorEvent("getDOVDeviceID:-1:Can't get DeviceID (empty)")});
  std::string guid;
  EXPECT_TRUE(wrapper->getUserGuid(guid));
  EXPECT_EQ(guid, "guid-7");
  EXPECT_FALSE(wrapper->isDeviceTokenPresent());
  std::string user;
  std::string password;
  EXPECT_FALSE(wrapper->getProxyCredentials(user, password));
  EXPECT_TRUE(wrapper->setProxyCredentials("u", "p", true));
  EXPECT_EQ(maker_.made->proxy(), "u:p:saved");
}

TEST_F(RuvodiWrapperTest, DestroyingTheWrapperWakesABlockedCall) {
  auto wrapper = start();
  ASSERT_TRUE(wrapper->waitForRuvodiReadyCB());
  RuvodiWrapper* raw = wrapper.get();
  auto call = std::async(std::launch::async, [raw] {
    std::string url;
    std::string error;
    raw->getVoriroURL(url, error);  // the library never answers
    return error;
  });
  while (maker_.made->signInRequests() == 0) std::this_thread::yield();
  wrapper.reset();
  // Woken with nothing delivered, not left waiting its minute.
  EXPECT_EQ(call.get(), "parsing-failed");
}

}  // namespace
