// One process per test: the library object, its factory, logger and session are process-wide.
// The library object configured against the stand-in identity service, in a
// private root with the stand-in helper application: a finished sign-in
// stored, tokens for it, a refused device token, and the library shut down,
// reset and configured again.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/controller/RuvodiAppLib.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/controller/tests/support/IdentityStandInLog.h"
#include "client/identity/EndpointBaseUrls.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"
#include "client/platform/tests/support/StandInHelper.h"
#include "testbed/Eventually.h"
#include "testbed/IdentityServiceStandIn.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"

namespace {

using namespace zaruz::ruvodi;
using zaruz::ruvodi::internal::EndpointKind;
using zaruz::ruvodi::internal::InMemoryStorage;
using zaruz::ruvodi::internal::WorkflowResult;

// The access token of a token answer ("" when there is none).
std::string AppLibIdentityAccessToken(const std::string& answer) {
  Json::Value value;
  std::istringstream in(answer);
  if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr) || !value.isObject()) return "";
  return value["access_token"].asString();
}

class RuvodiAppLibIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, nullptr));
    internal::RuvodiUCommands::ReleaseInstance();
  }
  void TearDown() override { RuvodiAppLib::ResetInstance(); }

  // Use with ASSERT_NO_FATAL_FAILURE.
  void startService() { ASSERT_TRUE(identity_.start(zztestbed::IdentityServiceScript(answers_))) << identity_.error(); }
  std::error_code configure() {
    RuvodiAppLibConfig config;
    config.appId = "App";
    config.appVersion = "1.0";
    config.clientId = "client-1";
    config.clientSecret = "secret";
    config.clientScope = "openid";
    config.environment = 5;
    config.endpointBaseUrls.emplace();
    EXPECT_TRUE(config.endpointBaseUrls->Set(EndpointKind::kIdentityService, 5, identity_.url("")));
    return RuvodiAppLib::GetInstance()->SetConfig(config).status;
  }
  // The sign-in web page's last address: the library's redirect URI with the
  // device token the identity service handed out.
  WorkflowResult authorized(const std::string& deviceToken) const {
    return WorkflowResult("voriro_auth_workflow", "instance-1", "1", "EMBEDDED_BROWSER_AUTH_WORKFLOW",
                          RuvodiLibFactory::GetLibConfig()->GetRedirectUri() + "?device_token=" + deviceToken);
  }
  bool journalHas(size_t lines) {
    return zztestbed::eventually([&] { return helper_.Journal().size() >= lines; });
  }
  std::vector<std::string> grants() const { return zztest::IdentityStandInGrants(identity_); }
  std::string log() const { return root_.logs + "/RuvodiClient_App1.0.log"; }

  zztest::LogRoot root_;
  zztest::StandInHelper helper_{root_.root};
  zztestbed::IdentityServiceAnswers answers_;
  zztestbed::ScriptedHttpServer identity_;
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env_;
  zztestbed::ScopedEnv override_{"RUVODI_ENVIRONMENT", nullptr};
  const std::string token_ = zztestbed::StandInDeviceToken("dt-3", "user-3", "device-3", "client-1");
};

TEST_F(RuvodiAppLibIdentityTest, SignInTokensRefusalShutdownResetAndANewSession) {
  const std::string grantToken = zztestbed::StandInAccessToken("device-grant");
  answers_.deviceGrant = {zztestbed::TokenAnswer(grantToken, "refresh-1"), zztestbed::ErrorAnswer("access_denied"),
                          zztestbed::TokenAnswer(grantToken, "refresh-2")};
  answers_.refreshGrant = {zztestbed::ErrorAnswer("invalid_grant")};
  ASSERT_NO_FATAL_FAILURE(startService());
  ASSERT_EQ(configure(), make_error_code(kSuccess));
  auto app = RuvodiAppLib::GetInstance();
  const std::string firstSession = RuvodiLibFactory::GetSessionId()->GetSessionId();

  // The finished sign-in is stored, and the helper hears of it.
  auto processed = app->ProcessAuthorizationResult(authorized(token_));
  EXPECT_EQ(processed.status, make_error_code(kSuccess));
  ASSERT_TRUE(journalHas(1));
  EXPECT_EQ(helper_.Journal()[0].rfind("updateidentity caller=App1.0 ", 0), 0u) << helper_.Journal()[0];
  auto principal = app->GetPrincipal();
  ASSERT_EQ(principal.status, make_error_code(kSuccess));
  ASSERT_TRUE(principal.result);
  EXPECT_EQ(principal.result->deviceToken, token_);
  EXPECT_EQ(principal.result->userId, "user-3");

  // Its access token, from the connector's cache of the sign-in's grant.
  auto access = app->DovAccessToken(false, false);
  EXPECT_EQ(access.status, make_error_code(kSuccess));
  ASSERT_TRUE(access.result);
  EXPECT_EQ(AppLibIdentityAccessToken(access.result->answer), grantToken);
  EXPECT_EQ(grants(), std::vector<std::string>{"device"});

  // Asked afresh, the service refuses the refresh token and then the device
  // token itself: the sign-in ends on this device.
  auto refused = app->DovAccessToken(true, false);
  EXPECT_EQ(refused.status, make_error_code(kInvalidDeviceToken));
  ASSERT_TRUE(refused.result);
  EXPECT_EQ(refused.result->answer, "");
  EXPECT_EQ(grants(), (std::vector<std::string>{"device", "refresh_token", "device"}));
  EXPECT_EQ(app->GetPrincipal().status, make_error_code(kPrincipalNotFound));
  EXPECT_EQ(app->DovCachedAccessToken().answer, "");
  ASSERT_TRUE(journalHas(2));
  EXPECT_EQ(helper_.Journal()[1], "signout caller=App1.0 userguid=" + zztest::StandInHelper::Hash("user-3"));

  // Shut down: the state holds until the reset; the new instance refuses the
  // identity operations, without asking anyone, until it is configured.
  RuvodiLibFactory::EnterShutdownState();
  RuvodiLibFactory::SetLibraryState("INIT_STATE", false);
  EXPECT_EQ(RuvodiLibFactory::GetLibraryState(), "SHUTDOWN_STATE");
  ASSERT_TRUE(RuvodiAppLib::ResetInstance());
  app = RuvodiAppLib::GetInstance();
  EXPECT_EQ(app->DovAccessToken(false, false).status, make_error_code(kNotConfigured));
  EXPECT_EQ(app->ProcessAuthorizationResult(WorkflowResult("voriro_auth_workflow", "instance-1", "1", "EMBEDDED_BROWSER_AUTH_WORKFLOW", "?device_token=" + token_)).status, make_error_code(kNotConfigured));
  EXPECT_EQ(grants().size(), 3u);

  // Configured again: a new session in the same file, and a new sign-in that
  // gets its token from a grant of its own.
  ASSERT_EQ(configure(), make_error_code(kSuccess));
  const std::string secondSession = RuvodiLibFactory::GetSessionId()->GetSessionId();
  EXPECT_NE(secondSession, firstSession);
  EXPECT_EQ(app->ProcessAuthorizationResult(authorized(token_)).status, make_error_code(kSuccess));
  access = app->DovAccessToken(false, false);
  EXPECT_EQ(access.status, make_error_code(kSuccess));
  ASSERT_TRUE(access.result);
  EXPECT_EQ(AppLibIdentityAccessToken(access.result->answer), grantToken);
  EXPECT_EQ(grants(), (std::vector<std::string>{"device", "refresh_token", "device", "device"}));
  ASSERT_TRUE(journalHas(3));
  EXPECT_EQ(helper_.Journal()[2].rfind("updateidentity caller=App1.0 ", 0), 0u) << helper_.Journal()[2];

  // The refusals after the reset logged first and so named the new session's
  // file before the configuration could.
  const std::string unnamed = root_.logs + "/RuvodiClient_default.log";
  EXPECT_TRUE(zztest::FileHasLineWith(log(), "SessionID=" + firstSession + " "));
  EXPECT_FALSE(zztest::FileHasLineWith(log(), "SessionID=" + secondSession + " "));
  EXPECT_TRUE(zztest::FileHasLineWith(unnamed, "SessionID=" + secondSession + " "));
  EXPECT_TRUE(zztest::FileHasLineWith(unnamed, "Description=\"DovAccessToken Status: Not Configured\""));
  for (const std::string& file : {log(), unnamed}) {
    for (const char* text : {"Description=\"ProcessAuthorizationResult Status: Success\"",
                             "Description=\"DovAccessToken Status: Success\""})
      EXPECT_TRUE(zztest::FileHasLineWith(file, text)) << file << ": " << text;
    // Status lines carry messages only: no token reaches the log.
    EXPECT_FALSE(zztest::FileHasLineWith(file, token_)) << file;
    EXPECT_FALSE(zztest::FileHasLineWith(file, grantToken)) << file;
  }
}

TEST_F(RuvodiAppLibIdentityTest, ARefusalBetweenAResetAndTheNextConfigurationStillSignsOut) {
  ASSERT_NO_FATAL_FAILURE(startService());
  ASSERT_EQ(configure(), make_error_code(kSuccess));
  ASSERT_EQ(RuvodiAppLib::GetInstance()->ProcessAuthorizationResult(authorized(token_)).status,
            make_error_code(kSuccess));
  ASSERT_TRUE(journalHas(1));
  ASSERT_TRUE(RuvodiAppLib::ResetInstance());

  auto app = RuvodiAppLib::GetInstance();
  ASSERT_FALSE(app->IsConfigured());
  EXPECT_TRUE(app->HandleTokenInvalidation());
  ASSERT_TRUE(journalHas(2));
  EXPECT_EQ(helper_.Journal()[1].rfind("signout ", 0), 0u) << helper_.Journal()[1];
  EXPECT_EQ(helper_.Journal()[1].substr(helper_.Journal()[1].rfind(' ')),
            " userguid=" + zztest::StandInHelper::Hash("user-3"));
  ASSERT_EQ(configure(), make_error_code(kSuccess));
  EXPECT_EQ(app->GetPrincipal().status, make_error_code(kPrincipalNotFound));
}

}  // namespace
