// One process per test: the library's factory, logger and maker hooks are process-wide.
#include <gtest/gtest.h>

#include "client/controller/RuvodiAppLib.h"
#include "client/controller/RuvodiCommonLib.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/controller/tests/support/ControllerIdentityFakes.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"
#include "testbed/ScopedEnv.h"

namespace {

using namespace zaruz::ruvodi;
using zaruz::ruvodi::internal::WorkflowResult;

// A configured library (the library's own client) over fake identity services.
class RuvodiCommonLibIdentityTest : public ::testing::Test {
 protected:
  // Sets no client fields, so the library's own client is used and the tests can expect its id and
  // scope. If the configuration fails, the fatal assertion keeps the test body from running.
  void SetUp() override {
    RuvodiAppLibConfig config;
    config.appId = "App";
    config.appVersion = "1.0";
    ASSERT_EQ(RuvodiAppLib::GetInstance()->SetConfig(config).status, make_error_code(kSuccess));
  }
  void TearDown() override { RuvodiAppLib::ResetInstance(); }
  std::string log() const { return root_.logs + "/RuvodiClient_App1.0.log"; }
  // Returns a copy of the calls recorded so far, so it has to be called again after further
  // library calls.
  std::vector<std::string> connectorCalls() { return fakes_.script().connectorCalls; }

  zztest::LogRoot root_;
  zztestbed::ScopedEnv override_{"RUVODI_ENVIRONMENT", nullptr};
  // The script both sets what the fake services answer and records what they were asked. Being a
  // member, it is in place before SetUp configures the library.
  zztest::ControllerIdentityFakes fakes_;
  // Declared last, so the log root, the environment override and the fakes all exist when the
  // instance is first fetched.
  RuvodiCommonLib& lib_ = RuvodiCommonLib::GetInstance();
};

TEST_F(RuvodiCommonLibIdentityTest, AccessTokenOutcomesAndWhatTheAnswerKeeps) {
  // One connector status, the library status it must turn into, and whether the connector's answer
  // may reach the caller.
  struct Case {
    int connector;
    RuvodiStatusCode code;
    bool keepsAnswer;
  };
  // The answer is kept for success, for a required jump (18) and for a retry-after (40). Too many
  // requests (41) loses it although it looks close to 40, and both 3 and 34 mean an invalid device
  // token.
  const Case cases[] = {{0, kSuccess, true},           {18, kDovJumpUrlRequired, true},
                        {40, kDovRetryAfter, true},    {7, kNetworkError, false},
                        {42, kGenericFailure, false},  {41, kDovTooManyRequests, false},
                        {3, kInvalidDeviceToken, false}, {34, kInvalidDeviceToken, false}};
  fakes_.script().StorePrincipal("device-token-1", "user-1", "identifier-1");
  fakes_.script().connectorAnswer = R"({"access_token":"answer"})";
  for (const auto& c : cases) {
    // Only the status changes between rounds. The scripted answer stays, so an empty answer in the
    // result means that the library removed it.
    fakes_.script().connectorStatus = c.connector;
    auto result = lib_.DovAccessTokenInternal(true, true);
    EXPECT_EQ(result.status, make_error_code(c.code)) << c.connector;
    // A record comes back even for failures, with an empty answer. DovContinueToken differs: its
    // failures carry no record.
    ASSERT_TRUE(result.result) << c.connector;
    EXPECT_EQ(result.result->answer, c.keepsAnswer ? R"({"access_token":"answer"})" : "") << c.connector;
    EXPECT_EQ(result.result->workflow, "");
  }
  // The stored device token goes to the configured client, with both flags.
  const auto& settings = fakes_.script().connectorSettings.at(0);
  EXPECT_EQ(settings.client_id, "ruvodi_refapp1");
  EXPECT_EQ(settings.scope, "openid,ZaruzID");
  EXPECT_EQ(settings.host, RuvodiLibFactory::GetLibConfig()->GetDovHost());
  // Entry 0 is the "made" of the first connector, so entry 1 is the first token request.
  EXPECT_EQ(connectorCalls().at(1).rfind("token device-token-1 ", 0), 0u);
  EXPECT_NE(connectorCalls().at(1).find(" force throttled"), std::string::npos);
  EXPECT_TRUE(zztest::FileHasLineWith(log(), "ErrorID=318 Description=\"DovAccessTokenInternal Error in fetching "
                                             "Access Token\""));
  EXPECT_TRUE(zztest::FileHasLineWith(log(), "Description=\"DovAccessTokenInternal - returned with "
                                             "RuvodiStatusCode:220\""));
  // Neither the device token nor the body of the answer may appear in the log, whichever case was
  // run.
  EXPECT_FALSE(zztest::FileHasLineWith(log(), "device-token-1"));
  EXPECT_FALSE(zztest::FileHasLineWith(log(), "access_token"));
}

// Three ways to have no usable device token: no principal, a principal with an empty token, and a
// principal that can't be read. Each gives its own status, and none leads to a token request.
TEST_F(RuvodiCommonLibIdentityTest, WithoutADeviceTokenNoTokenIsAskedFor) {
  auto none = lib_.DovAccessTokenInternal(false, false);  // no principal stored
  EXPECT_EQ(none.status, make_error_code(kPrincipalNotFound));
  ASSERT_TRUE(none.result);
  EXPECT_EQ(none.result->answer, "");
  fakes_.script().StorePrincipal("", "user-1", "identifier-1");
  // A stored principal with an empty device token is not an error: the call succeeds without
  // having asked for anything.
  EXPECT_EQ(lib_.DovAccessTokenInternal(false, false).status, make_error_code(kSuccess));
  fakes_.script().principalStatus = 4;  // the principal item may not be read
  EXPECT_EQ(lib_.DovAccessTokenInternal(false, false).status, make_error_code(RuvodiStatusCode::kStorageAccessDenied));
  // A connector may be made in these cases, but a request would add an entry starting with
  // "token", which must not be there.
  for (const auto& call : connectorCalls()) EXPECT_EQ(call, "made");

  // The principal is still unreadable here. The cached variant reports this as a general failure,
  // not as the storage status that DovAccessTokenInternal returned just above.
  auto cached = lib_.DovCachedAccessToken();
  EXPECT_EQ(cached.status, make_error_code(kGenericFailure));
  EXPECT_EQ(cached.answer, "");
  EXPECT_TRUE(zztest::FileHasLineWith(log(), "Description=\"DovCachedAccessToken - Cached access token fetch "
                                             "status: DOVConnectorStatus:42\""));
}

TEST_F(RuvodiCommonLibIdentityTest, CachedTokensComeOnlyFromTheConnectorsCache) {
  fakes_.script().StorePrincipal("device-token-1", "user-1", "identifier-1");
  fakes_.script().connectorAnswer = "cached-access-token";
  auto hit = lib_.DovCachedAccessToken();
  EXPECT_EQ(hit.status, make_error_code(kSuccess));
  EXPECT_EQ(hit.answer, "cached-access-token");
  // The scripted answer is left in place, so the empty answer of the miss comes from the library
  // and not from the fake.
  fakes_.script().connectorStatus = 42;
  auto miss = lib_.DovCachedAccessToken();
  EXPECT_EQ(miss.status, make_error_code(kGenericFailure));
  EXPECT_EQ(miss.answer, "");
  // Each call makes a connector of its own, and a miss is not followed by a "token" entry: the
  // cached variant never falls back to asking the service.
  EXPECT_EQ(connectorCalls(), (std::vector<std::string>{"made", "cached device-token-1", "made",
                                                        "cached device-token-1"}));
}

TEST_F(RuvodiCommonLibIdentityTest, ContinueTokensNeedATokenAndATargetAndKeepTheAnswerForSuccessOrRetry) {
  // The access token is passed in by the caller, so no principal needs to be stored for this test.
  // An empty token or an empty target is refused before a connector is even made.
  EXPECT_EQ(lib_.DovContinueToken("", "target", "", "", "", false).status, make_error_code(kInvalidParam));
  auto noTarget = lib_.DovContinueToken("access", "", "", "", "", false);
  EXPECT_EQ(noTarget.status, make_error_code(kInvalidParam));
  EXPECT_FALSE(noTarget.result);
  EXPECT_TRUE(connectorCalls().empty());

  fakes_.script().connectorAnswer = R"({"jump":"https://jump"})";
  const std::tuple<int, RuvodiStatusCode, bool> cases[] = {
      {0, kSuccess, true}, {40, kDovRetryAfter, true}, {7, kNetworkError, false}};
  for (const auto& [connector, code, record] : cases) {
    fakes_.script().connectorStatus = connector;
    auto result = lib_.DovContinueToken("access", "target", "https://back", "openid", "code", true);
    EXPECT_EQ(result.status, make_error_code(code)) << connector;
    // A network error yields no record at all, so callers must check the result before they read
    // the answer.
    EXPECT_EQ(static_cast<bool>(result.result), record) << connector;
    if (result.result) {
      EXPECT_EQ(result.result->answer, R"({"jump":"https://jump"})");
    }
  }
  // The scope goes before the redirect address.
  EXPECT_EQ(connectorCalls().at(1), "continue access target openid https://back code throttled");
}

// Whether a record comes back does not tell success from failure: a missing principal gives none,
// while an unreadable one gives an empty record. Callers have to go by the status.
TEST_F(RuvodiCommonLibIdentityTest, ThePrincipalAsStored) {
  auto none = lib_.GetPrincipal();
  EXPECT_EQ(none.status, make_error_code(kPrincipalNotFound));
  EXPECT_FALSE(none.result);

  fakes_.script().StorePrincipal("device-token-1", "user-1", "identifier-1");
  auto stored = lib_.GetPrincipal();
  EXPECT_EQ(stored.status, make_error_code(kSuccess));
  ASSERT_TRUE(stored.result);
  EXPECT_EQ(stored.result->deviceIdentifier, "identifier-1");
  EXPECT_EQ(stored.result->deviceToken, "device-token-1");
  EXPECT_EQ(stored.result->userId, "user-1");
  EXPECT_EQ(stored.result->fourth, "");

  fakes_.script().StorePrincipal("", "user-1", "identifier-1");
  auto noToken = lib_.GetPrincipal();
  EXPECT_EQ(noToken.status, make_error_code(kSuccess));
  ASSERT_TRUE(noToken.result);
  // Without a device token the rest is withheld as well: "user-1" is stored, but the record comes
  // back empty while the status is still success.
  EXPECT_EQ(noToken.result->userId, "");

  fakes_.script().principalStatus = 2;
  auto unreadable = lib_.GetPrincipal();
  EXPECT_EQ(unreadable.status, make_error_code(kStorageReadError));
  ASSERT_TRUE(unreadable.result);
  EXPECT_EQ(unreadable.result->deviceToken, "");
}

TEST_F(RuvodiCommonLibIdentityTest, ASignInResultElsewhereOrWithoutADeviceTokenStoresNothing) {
  const std::string redirect = RuvodiLibFactory::GetLibConfig()->GetRedirectUri();
  // The first response carries a device token but lies outside the redirect address; the second is
  // at the right address but reports an error instead of a token. Both conditions must hold before
  // anything is stored.
  for (const std::string& response :
       {std::string("https://elsewhere.example/done?device_token=abc"), redirect + "?error=access_denied"}) {
    auto result = lib_.ProcessAuthorizationResult(WorkflowResult("voriro", "i1", "1", "AUTH", response));
    EXPECT_EQ(result.status, make_error_code(kParsingError)) << response;
    EXPECT_TRUE(result.result);
  }
  // The principal store must not have been touched at all, neither to read nor to save.
  EXPECT_TRUE(fakes_.script().principalCalls.empty());
}

TEST_F(RuvodiCommonLibIdentityTest, ASignInResultStoresItsDeviceToken) {
  const std::string redirect = RuvodiLibFactory::GetLibConfig()->GetRedirectUri();
  WorkflowResult signIn("voriro", "i1", "1", "AUTH", redirect + "?device_token=new-device-token");
  EXPECT_EQ(lib_.ProcessAuthorizationResult(signIn).status, make_error_code(kSuccess));
  ASSERT_EQ(fakes_.script().principalCalls.size(), 1u);
  // Finding the text at position 0 checks the start of the recorded call only; what follows the
  // token is left open.
  EXPECT_EQ(fakes_.script().principalCalls[0].rfind("save new-device-token ", 0), 0u);
  // A save that fails must reach the caller as a storage status instead of being reported as a
  // finished sign-in.
  fakes_.script().saveStatus = 6;
  EXPECT_EQ(lib_.ProcessAuthorizationResult(signIn).status, make_error_code(RuvodiStatusCode::kStorageDataNotFound));
  EXPECT_FALSE(zztest::FileHasLineWith(log(), "new-device-token"));
}

// A plain TEST, because the fixture's SetUp would configure the library. The principal is stored
// beforehand so that the refusals can only come from the missing configuration.
TEST(RuvodiAppLibGuardTest, IdentityOperationsWaitForTheConfiguration) {
  zztest::LogRoot root;
  zztest::ControllerIdentityFakes fakes;
  fakes.script().StorePrincipal("device-token-1", "user-1", "identifier-1");
  auto app = RuvodiAppLib::GetInstance();
  auto token = app->DovAccessToken(false, false);
  EXPECT_EQ(token.status, make_error_code(kNotConfigured));
  EXPECT_FALSE(token.result);
  EXPECT_FALSE(app->GetPrincipal().result);
  EXPECT_FALSE(app->DovContinueToken("a", "t", "", "", "", false).result);
  EXPECT_FALSE(app->ProcessAuthorizationResult(WorkflowResult("", "", "", "", "")).result);
  auto cached = app->DovCachedAccessToken();
  EXPECT_EQ(cached.status, make_error_code(kNotConfigured));
  EXPECT_EQ(cached.answer, "");
  // The guard stands before the identity services: no refused operation may have read the
  // principal or made a connector.
  EXPECT_TRUE(fakes.script().principalCalls.empty());
  EXPECT_TRUE(fakes.script().connectorCalls.empty());
  const std::string log = root.logs + "/RuvodiClient_default.log";
  EXPECT_TRUE(zztest::FileHasLineWith(
      log, "Component=ruvodi-lib_RuvodiAppLib ErrorID=2 Description=\"DovAccessToken Status: Not Configured\""));
  EXPECT_TRUE(zztest::FileHasLineWith(log, "ErrorID=2 Description=\"GetPrincipal Status: Not Configured\""));
  // The cached variant is refused without a log line, unlike the DovAccessToken and GetPrincipal
  // calls checked above.
  EXPECT_FALSE(zztest::FileHasLineWith(log, "DovCachedAccessToken"));

  RuvodiAppLibConfig config;
  config.appId = "App";
  app->SetConfig(config);
  EXPECT_EQ(app->GetPrincipal().status, make_error_code(kSuccess));
  // Still the default file although the application is now "App": the refusals logged first, and
  // the session stays with the file it began in.
  EXPECT_TRUE(zztest::FileHasLineWith(log, "Description=\"GetPrincipal Status: Success\""));
  EXPECT_TRUE(RuvodiAppLib::ResetInstance());
  // The guard belongs to the instance, so a reset brings it back even though the principal is
  // still stored.
  EXPECT_EQ(RuvodiAppLib::GetInstance()->GetPrincipal().status, make_error_code(kNotConfigured));
}

// Empty texts are replaced one by one, unlike in SetConfig, where an incomplete client is replaced
// as a whole.
TEST(RuvodiLibFactoryMakersTest, TheIdentityConnectorGetsTheConfiguredClientForEmptyTexts) {
  zztest::LogRoot root;
  zztest::ControllerIdentityFakes fakes;
  RuvodiLibFactory::MakeIdentityConnector("", "own-client", "");  // no configuration: as given
  RuvodiAppLibConfig config;
  config.appId = "App";
  config.clientId = "app-client";
  config.clientSecret = "app-secret";
  config.clientScope = "app-scope";
  RuvodiAppLib::GetInstance()->SetConfig(config);
  auto made = RuvodiLibFactory::MakeIdentityConnector("", "", "");
  ASSERT_TRUE(made);
  // The arguments are scope, client id and secret. Only the empty secret is filled in, so the
  // connector gets "other-client" together with the configured "app-secret".
  RuvodiLibFactory::MakeIdentityConnector("other-scope", "other-client", "");
  const auto& settings = fakes.script().connectorSettings;
  // One entry per connector, in the order they were made; the count also protects the indexing
  // below.
  ASSERT_EQ(settings.size(), 3u);
  EXPECT_EQ(settings[0].client_id, "own-client");
  // The host comes from the library configuration, so a connector made before SetConfig has none.
  EXPECT_EQ(settings[0].host, "");
  EXPECT_EQ(made->GetConfig().client_id, "app-client");
  EXPECT_EQ(made->GetConfig().client_secret, "app-secret");
  EXPECT_EQ(made->GetConfig().scope, "app-scope");
  EXPECT_EQ(made->GetConfig().host, RuvodiLibFactory::GetLibConfig()->GetDovHost());
  EXPECT_EQ(settings[2].client_id, "other-client");
  EXPECT_EQ(settings[2].scope, "other-scope");
  EXPECT_EQ(settings[2].client_secret, "app-secret");
  // There is no fixture to do this, and it has to happen while the fakes and the log root still
  // exist.
  RuvodiAppLib::ResetInstance();
}

}  // namespace
