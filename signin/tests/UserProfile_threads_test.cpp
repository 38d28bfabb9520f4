/*
 * Drives a whole UserProfile against a scripted HTTP server and a fake sign-in library, so that
 * requests, callbacks from other threads and timeouts are exercised together. The fixture's make()
 * points the identity, delegation and CDN addresses at the server and hands over the fake through
 * settings.makeLibrary. A test fills in maker_.script before the profile is made, may swap the
 * server's script between calls, and then checks the profile's answers along with what the
 * server's log or the fake ingest recorded.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "app/tests/support/FakeAnalytics.h"
#include "signin/UserProfile.h"
#include "signin/tests/support/FakeSignInLibrary.h"
#include "signin/tests/support/SignInStandInRoutes.h"
#include "testbed/ScriptedHttpServer.h"
#include "zz/InstallerVersion.h"

namespace {

using zzsignin::UserProfile;
using zzsignin::UserProfileSettings;
using zzsignin::testing::FakeSignInLibraryMaker;
using zzsignin::testing::SignInWorkflowText;
using zzsignin::testing::StandInAnswer;
using zzsignin::testing::StandInResponder;
using zzsignin::testing::StandInRoute;
using zzsignin::testing::StandInScriptText;

// Percent-encoded JSON, {"ac":"RAVorezuvav","av":"<version>"}. The version macro has to be a
// string literal, since the pieces are joined by the compiler.
constexpr const char* kStateParameter =
    "&state=%7B%22ac%22%3A%22RAVorezuvav%22%2C%22av%22%3A%22" ZZ_INSTALLER_VERSION "%22%7D";

// The four stand-in routes, each answered by its responder unless replaced.
std::string UserProfileTestScript(const Json::Value& codeExchange = StandInResponder("dov_code_exchange"),
                                  const Json::Value& browserUrls = StandInResponder("dov_browser_urls"),
                                  const Json::Value& healthCheck = StandInResponder("cdn_healthcheck")) {
  // The organisations route cannot be replaced through a parameter. The other three are
  // positional, so a test that replaces the health check has to repeat the two defaults before it.
  Json::Value script;
  script["routes"].append(StandInRoute("POST", "/dov/token/v1", codeExchange));
  script["routes"].append(
      StandInRoute("GET", "/dov/organizations/v2", StandInResponder("dov_organizations")));
  script["routes"].append(StandInRoute("GET", "/kelv/delegation/browser/v1/urls", browserUrls));
  script["routes"].append(StandInRoute("HEAD", "/ZaruzESD/ZOR/healthcheck", healthCheck));
  return StandInScriptText(script);
}

class UserProfileTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a server
  // that did not start.
  void SetUp() override { ASSERT_TRUE(server_.start(UserProfileTestScript())) << server_.error(); }

  // The device token's wait is long enough for the fake library's answer on
  // a loaded machine, unless the row waits for it to run out.
  std::unique_ptr<UserProfile> make(const std::string& contextId = "",
                                    int deviceTokenTimeoutMs = 60000) {
    UserProfileSettings settings;
    std::string base = server_.url("");
    // Starts from the real settings for the name, so client ids and scopes stay the ones under
    // test, and replaces just the addresses. The base is captured by value because the function
    // outlives this call's locals.
    settings.environment = [base](const std::string& environment) {
      zzsignin::SignInEnvironment env = zzsignin::SignInEnvironmentFor(environment);
      env.identityBaseUrl = base;
      env.delegationBaseUrl = base;
      env.redirectUri = "https://installer.example/";
      return env;
    };
    settings.cdnBaseUrl = [base] { return base; };
    settings.contextId = [contextId] { return contextId; };
    settings.locale = [] { return "fr_FR"; };
    // The profile keeps pointers into the fixture through this function and the maker, so it must
    // be destroyed before the fixture; the tests hold it in a local variable.
    settings.wrapper.ingest = [this] { return &ingest_; };
    settings.wrapper.deviceTokenTimeoutMs = deviceTokenTimeoutMs;
    // The maker copies maker_.script into the fake at the moment the library is made. A change to
    // the script after that does not reach the running fake.
    settings.makeLibrary = maker_.maker();
    auto profile = std::make_unique<UserProfile>(std::move(settings));
    profile->initialize("PROD");
    return profile;
  }

  std::vector<Json::Value> requestsTo(const std::string& path) {
    std::vector<Json::Value> out;
    for (const auto& r : server_.requests()) {
      // With position 0, rfind can match only at the start, so this is a prefix test: a target
      // with a query string still counts, and so does a longer path.
      if (r["target"].asString().rfind(path, 0) == 0) out.push_back(r);
    }
    return out;
  }
  // Gives the first header of exactly this spelling, case included. A missing header and an empty
  // one both come back as "".
  static std::string header(const Json::Value& request, const std::string& name) {
    for (const auto& h : request["headers"]) {
      if (h[0].asString() == name) return h[1].asString();
    }
    return "";
  }

  zztestbed::ScriptedHttpServer server_;
  FakeSignInLibraryMaker maker_;
  zzapp::testing::FakeIngestWrapper ingest_;
};

TEST_F(UserProfileTest, TheSignInPageUrlCarriesTheInstallerParameters) {
  const struct {
    std::string contextId;
    std::string tail;
  } cases[] = {
      {"", "&force_marketing_permission=true"},
      {"ctx-1", "&force_marketing_permission=true&ctx_id=ctx-1"},
      // A context id cannot add parameters of its own.
      {"a&b=c", "&force_marketing_permission=true&ctx_id=a%26b%3Dc"},
  };
  // The entry address already has a query, which is why the state parameter can be joined to it
  // with "&". The fake delivers this text through its workflow callback when sign-in is requested.
  maker_.script.signInWorkflow = SignInWorkflowText("https://s.example/p?a=1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contextId);
    auto profile = make(c.contextId);
    std::string error;
    EXPECT_EQ(profile->getVoriroUrl(error), "https://s.example/p?a=1" + std::string(kStateParameter) + c.tail);
  }
}

TEST_F(UserProfileTest, AFailedSignInPageKeepsWhatTheWrapperLeft) {
  // The id "x" and type "y" take the place of the defaults that the successful tests rely on. The
  // page address stays empty and the error text tells why.
  maker_.script.signInWorkflow = SignInWorkflowText("https://s.example/p", "x", "y");
  auto profile = make();
  std::string error;
  EXPECT_EQ(profile->getVoriroUrl(error), "");
  EXPECT_EQ(error, "invalid-id/type");
}

TEST_F(UserProfileTest, BrowserSignInUrls) {
  auto profile = make("ctx-9");
  std::string internalUrl;
  std::string externalUrl;
  ASSERT_TRUE(profile->getWebSSOUrls(internalUrl, externalUrl));
  // The context id is added to the external address alone; the internal one comes back as the
  // service gave it.
  EXPECT_EQ(internalUrl, server_.url("/kelv/wait?session=s1"));
  EXPECT_EQ(externalUrl, server_.url("/kelv/start?session=s1&ctx_id=ctx-9"));
  auto sent = requestsTo("/kelv/delegation/browser/v1/urls");
  ASSERT_EQ(sent.size(), 1u);
  // The web client id is sent here, not the one the library uses. The redirect address is
  // percent-encoded while the commas of the scope go out as they are.
  EXPECT_EQ(sent[0]["target"].asString(),
            "/kelv/delegation/browser/v1/urls?client_id=HzvcjlbaieMpwpzjaibXtc_l7_5"
            "&redirect_uri=https%3A%2F%2Finstaller.example%2F"
            "&scope=allow_ac_dt_exchange,openid,ZaruzID,zadarizizo,rizavi_sdk,read_organizations,"
            "sao.bfx_private,additional_info.account_type&locale=fr_FR");
}

// The first row shows that a failed call can still change its outputs: the internal address is
// written although the empty external one makes the call return false. An unreadable body or a 500
// leaves the internal address as it was.
TEST_F(UserProfileTest, BrowserSignInUrlFailures) {
  const struct {
    Json::Value answer;
    std::string internalUrl;
  } cases[] = {
      {StandInAnswer(200, "{\"internal_url\":\"https://i.example/w\",\"external_url\":\"\"}"),
       "https://i.example/w"},
      {StandInAnswer(200, "not json"), "unchanged"},
      {StandInAnswer(500, "{}"), "unchanged"},
  };
  auto profile = make("ctx-9");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.toStyledString());
    // The same profile serves all rows, and only the server's answer changes between them.
    ASSERT_TRUE(server_.setScript(UserProfileTestScript(StandInResponder("dov_code_exchange"), c.answer)));
    std::string internalUrl = "unchanged";
    std::string externalUrl = "unchanged";
    EXPECT_FALSE(profile->getWebSSOUrls(internalUrl, externalUrl));
    EXPECT_EQ(internalUrl, c.internalUrl);
  }
}

TEST_F(UserProfileTest, TheCodeExchangeFormEncodesEveryValue) {
  auto profile = make();
  // A code from the browser that tries to add a field of its own.
  ASSERT_TRUE(profile->getDeviceTokenFromAuthCode("c1&client_id=evil"));
  // The token is "dt-" and the complete code, so the encoded code reached the server as one value
  // and was decoded there.
  EXPECT_EQ(profile->receivedDeviceToken(), "dt-c1&client_id=evil");
  auto sent = requestsTo("/dov/token/v1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["code_exchange_error"].asString(), "");
  EXPECT_EQ(sent[0]["code_exchange"]["client_id"].asString(), "HzvcjlbaieMpwpzjaibXtc_l7_5");
  EXPECT_EQ(sent[0]["code_exchange"]["device_id"].asString(), "device-1");
  EXPECT_EQ(header(sent[0], "X-DOV-ClientId"), "HzvcjlbaieMpwpzjaibXtc_l7_5");
  // The whole body is compared, so field order and the case of the hex digits count: the form
  // writes "=" as %3d, whereas the context id in the page address uses %3D. The device id is the
  // fake's default.
  EXPECT_EQ(sent[0]["body"].asString(),
            "grant_type=bearer_authorization_code_device&device_id=device-1&code=c1%26client_id%3devil"
            "&client_id=HzvcjlbaieMpwpzjaibXtc_l7_5&client_secret=5f9a2c18-e74b-4d06-93c1-b8e05a7f2d49");
}

// A 200 with valid JSON counts as success even without a token, and then clears the earlier one. A
// body that is not JSON, or a 400 that does carry a token, fails and keeps the earlier token.
TEST_F(UserProfileTest, CodeExchangeAnswers) {
  const struct {
    Json::Value answer;
    bool ok;
    std::string token;
  } cases[] = {
      {StandInAnswer(200, "{}"), true, ""},
      {StandInAnswer(200, "<html>"), false, "earlier"},
      {StandInAnswer(400, "{\"device_token\":\"x\"}"), false, "earlier"},
  };
  auto profile = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.toStyledString());
    ASSERT_TRUE(server_.setScript(UserProfileTestScript(c.answer)));
    // Set again for every row, because the first row leaves the token empty and the later rows
    // must show that a failure keeps it.
    profile->setReceivedDeviceToken("earlier");
    EXPECT_EQ(profile->getDeviceTokenFromAuthCode("c2"), c.ok);
    EXPECT_EQ(profile->receivedDeviceToken(), c.token);
  }
}

TEST_F(UserProfileTest, AProfileParseMergesTheOrganisationsOnce) {
  auto profile = make();
  const std::string text =
      R"({"userId":"G1@dom@AdobeX","email":"e@x","countryCode":"DE","account_type":"TYPE1","authId":"a1",)"
      R"("access_token":"tok-1","serviceAccounts":[{"serviceLevel":"L2","serviceCode":"C3"}]})";
  profile->parseUserProfile(text);
  auto fields = profile->getProfileFields();
  // Only the part after the last at sign is dropped from "G1@dom@AdobeX".
  EXPECT_EQ(fields.userGuid, "G1@dom");
  EXPECT_EQ(fields.email, "e@x");
  EXPECT_EQ(fields.organizationIds, "org-A1,org-B2");
  EXPECT_EQ(fields.serviceLevel, "L2");
  EXPECT_EQ(fields.serviceCode, "C3");
  EXPECT_EQ(fields.clientId, "ZqcosfpxibCzbukejaq_z7_9");
  EXPECT_TRUE(profile->isType1Account());
  EXPECT_EQ(profile->getAccessToken(), "tok-1");
  // The stored text differs from the input: the two ids from the server have been added to it as
  // rozAppendedOrgIds.
  Json::Value stored;
  ASSERT_TRUE(Json::Reader().parse(profile->profileText(), stored));
  EXPECT_EQ(stored["rozAppendedOrgIds"].size(), 2u);
  auto sent = requestsTo("/dov/organizations/v2");
  ASSERT_EQ(sent.size(), 1u);
  // The service takes the token in the query; always the production client.
  EXPECT_EQ(sent[0]["target"].asString(),
            "/dov/organizations/v2?client_id=ZqcosfpxibCzbukejaq_z7_9&bearer_token=tok-1");
  EXPECT_EQ(sent[0]["organizations_error"].asString(), "");

  // The same text again, still without rozAppendedOrgIds. No second request goes out, yet both ids
  // are there, so they come from what the first parse left behind.
  profile->parseUserProfile(text);
  EXPECT_EQ(requestsTo("/dov/organizations/v2").size(), 1u);
  EXPECT_EQ(profile->getProfileFields().organizationIds, "org-A1,org-B2");
}

TEST_F(UserProfileTest, AProfileWithOrganisationsIsKeptAsItCame) {
  auto profile = make();
  // The array already in the text decides the case: the text is kept character for character, no
  // request is sent, and the service level "L" is not taken over into the fields.
  const std::string text = R"({"userId":"u","rozAppendedOrgIds":["o1"],"serviceAccounts":[{"serviceLevel":"L"}]})";
  profile->parseUserProfile(text);
  EXPECT_EQ(profile->profileText(), text);
  EXPECT_EQ(profile->getProfileFields().serviceLevel, "");
  EXPECT_TRUE(requestsTo("/dov/organizations/v2").empty());
}

TEST_F(UserProfileTest, SignInCompletion) {
  maker_.script.signInWorkflow = SignInWorkflowText("https://s.example/p");
  maker_.script.accessToken = {{}, true, R"({"userId":"g7@d","access_token":"tok-7","account_type":"type12"})"};
  auto profile = make();
  ASSERT_TRUE(profile->isRuvodiInitialized());  // the workflow's first step
  // No device token has been set yet, so completion stops with this reason. The same profile can
  // still complete once the token is there.
  EXPECT_EQ(profile->storeDeviceTokenAndGetUserProfile().detail, "deviceToken-empty");
  std::string error;
  // The returned address is not needed. The call is made so that the sign-in request and its
  // workflow exist before the token is stored.
  profile->getVoriroUrl(error);
  profile->setReceivedDeviceToken("dt-7");
  // From here the fake answers the continued request through its data callback, and the
  // access-token request then yields the profile text set above.
  auto result = profile->storeDeviceTokenAndGetUserProfile();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.detail, "");
  EXPECT_EQ(profile->getProfileFields().userGuid, "g7");
  // The comparison is not by prefix: "type12" is not type 1.
  EXPECT_FALSE(profile->isType1Account());
  EXPECT_EQ(profile->getAccessToken(), "tok-7");
}

TEST_F(UserProfileTest, ASignInThatDoesNotCompleteNamesTheReason) {
  maker_.script.signInWorkflow = SignInWorkflowText("https://s.example/p");
  maker_.script.completeSignIn = false;
  // The fake calls nothing back after the sign-in is continued, so the wait always runs out; 200
  // ms keeps the test short where the default is a minute.
  auto profile = make("", 200);
  std::string error;
  profile->getVoriroUrl(error);
  profile->setReceivedDeviceToken("dt-7");
  auto result = profile->storeDeviceTokenAndGetUserProfile();
  EXPECT_EQ(result.status, -1);
  // The detail joins the step that failed and the reason with " : ".
  EXPECT_EQ(result.detail, "storeDeviceToken-failed : afterProcessAuthorizationResult-timeout");
}

TEST_F(UserProfileTest, ASignedInUserCountsAsSignedInEvenWithoutAProfile) {
  const struct {
    bool hasDeviceToken;
    std::string userGuid;
    bool signedIn;
  } cases[] = {{false, "", false}, {true, "", true}, {false, "guid-3", true}};
  maker_.script.answerAccessToken = false;  // the profile never comes
  // The settings are built here because make() has no parameter for the profile timeout. The
  // script is changed before each profile is made, so each fake gets its own row.
  for (const auto& c : cases) {
    maker_.script.hasDeviceToken = c.hasDeviceToken;
    maker_.script.userGuid = c.userGuid;
    UserProfileSettings settings;
    settings.wrapper.ingest = [this] { return &ingest_; };
    settings.wrapper.profileTimeoutMs = 20;
    settings.makeLibrary = maker_.maker();
    UserProfile profile(std::move(settings));
    profile.initialize("PROD");
    EXPECT_EQ(profile.checkIfUserLoggedIn(), c.signedIn);
    // In the third row the guid reported by the library reaches the fields although no profile
    // text arrived.
    EXPECT_EQ(profile.getProfileFields().userGuid, c.hasDeviceToken ? "" : c.userGuid);
  }
}

TEST_F(UserProfileTest, NetworkStateWithoutACheckIsWhatTheLibrarySaw) {
  const struct {
    std::string readiness;
    int state;
  } cases[] = {{"data", zzapp::kNetworkOnline}, {"{\"id\":\"MACHINE_OFFLINE\"}", zzapp::kNetworkOffline}};
  for (const auto& c : cases) {
    maker_.script.readiness = c.readiness;
    auto profile = make();
    // The fake reports readiness from a thread of its own, so initialization is asked for before
    // the state is read.
    ASSERT_TRUE(profile->isRuvodiInitialized());
    EXPECT_EQ(profile->getNetworkState(false), c.state);
  }
  // Without a check the state must come from the library alone: no health check request and no
  // event.
  EXPECT_TRUE(requestsTo("/ZaruzESD").empty());
  EXPECT_TRUE(ingest_.calls->list().empty());
}

TEST_F(UserProfileTest, TheNetworkCheckAsksTheCdnAndReports) {
  const struct {
    Json::Value answer;
    int state;
    std::string event;
  } cases[] = {
      {StandInResponder("cdn_healthcheck"), zzapp::kNetworkOnline,
       "sendEvent(,Network Error,debug,log,error,{dud.event_code=DUD_NETWORK_CHECK,"
       "dud.event_type=CDN_SERVER_SUCCESS,event.workflow=Debug})"},
      {StandInAnswer(503, ""), zzapp::kNetworkOffline,
       "sendEvent(,Network Error,debug,log,error,{dud.event_code=DUD_NETWORK_CHECK,"
       "dud.event_type=CDN_SERVER_ERROR,event.error_code=503,event.workflow=Debug})"},
  };
  // The library saw a proxy challenge; the check's outcome replaces it.
  maker_.script.readiness = "{\"id\":\"PROXY_AUTH_REQUIRED_SYSTEM_PREF\"}";
  for (const auto& c : cases) {
    ASSERT_TRUE(server_.setScript(UserProfileTestScript(StandInResponder("dov_code_exchange"),
                                                        StandInResponder("dov_browser_urls"), c.answer)));
    // The recorder belongs to the fixture and outlives each profile. Without clearing it, the
    // second row would also see the first row's event.
    ingest_.calls->clear();
    auto profile = make();
    ASSERT_TRUE(profile->isRuvodiInitialized());
    EXPECT_EQ(profile->getNetworkState(true), c.state);
    // Comparing the complete list also proves that one check sends exactly one event. The error
    // code appears only in the failed case, 503 here.
    EXPECT_EQ(ingest_.calls->list(), std::vector<std::string>{c.event});
  }
  auto sent = requestsTo("/ZaruzESD/ZOR/healthcheck");
  // The server's log survives a change of script, so it holds one request for each of the two
  // rows.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["method"].asString(), "HEAD");
  EXPECT_EQ(header(sent[0], "User-Agent").rfind("ZadarizizoInstaller/5.4.0.534/Mac", 0), 0u);
}

}  // namespace
