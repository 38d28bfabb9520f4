// One process per test: the library object, its factory, logger and session are process-wide.
#include "client/controller/RuvodiAppLib.h"

#include <gtest/gtest.h>

#include "client/controller/RuvodiLibConfig.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/LogCall.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"
#include "testbed/ScopedEnv.h"

namespace {

using namespace zaruz::ruvodi;
using zaruz::ruvodi::internal::EndpointBaseUrls;
using zaruz::ruvodi::internal::EndpointKind;

// Leaves the client fields and the base URL table unset, so a test that passes this unchanged gets
// the library's own client and its built-in addresses.
RuvodiAppLibConfig InstallerAppLibConfig(int environment) {
  RuvodiAppLibConfig config;
  config.appId = "ZadarizizoInstaller1";
  config.appVersion = "2.7.0.15";
  config.environment = environment;
  return config;
}

// TearDown runs before the fixture's members are destroyed, so the library object is reset while
// the private log root and the environment override are still in place.
class RuvodiAppLibTest : public ::testing::Test {
 protected:
  void TearDown() override { RuvodiAppLib::ResetInstance(); }
  std::string log() const { return root_.logs + "/RuvodiClient_ZadarizizoInstaller12.7.0.15.log"; }

  zztest::LogRoot root_;
  // Keeps a RUVODI_ENVIRONMENT of the machine that runs the tests from deciding the environment.
  // Tests that need a value put their own ScopedEnv on top of this one.
  zztestbed::ScopedEnv override_{"RUVODI_ENVIRONMENT", nullptr};
};

TEST_F(RuvodiAppLibTest, ConfiguresOnceAndLogsTheSessionIntoTheApplicationsFile) {
  // DEBUG for this application, so that the refusal's line is written.
  root_.put("RuvodiClient_ZadarizizoInstaller1.ruvodilogcontrolconfig", R"({"level":"DEBUG"})");
  auto app = RuvodiAppLib::GetInstance();
  RuvodiAppLibConfig config = InstallerAppLibConfig(2);
  config.clientId = "installer-client";
  config.clientSecret = "s3cr3t-of-the-app";
  config.clientScope = "openid";
  auto first = app->SetConfig(config);
  EXPECT_EQ(first.status, make_error_code(kSuccess));
  ASSERT_TRUE(first.result);
  // An accepted configuration answers with operating mode 1; the refused one below still returns a
  // record, but with mode 0.
  EXPECT_EQ(first.result->operatingMode, 1);
  EXPECT_TRUE(app->IsConfigured());
  EXPECT_EQ(RuvodiLibFactory::GetLibraryState(), "INIT_STATE");

  // Differs from the first configuration in both environment and application id, so the checks on
  // the kept configuration show whether anything of a refused one got through.
  RuvodiAppLibConfig other = InstallerAppLibConfig(5);
  other.appId = "Other";
  auto second = app->SetConfig(other);
  EXPECT_EQ(second.status, make_error_code(kAlreadyConfigured));
  ASSERT_TRUE(second.result);
  EXPECT_EQ(second.result->operatingMode, 0);

  auto kept = RuvodiLibFactory::GetLibConfig();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->GetAppId(), "ZadarizizoInstaller1");
  EXPECT_EQ(kept->GetEnvironment(), 2);
  EXPECT_EQ(kept->GetClientSecret(), "s3cr3t-of-the-app");
  EXPECT_EQ(kept->GetRuntimeMode(), "NAMED_USER_ONLINE");
  EXPECT_EQ(kept->GetLibVersion(), "1.27.0.11");
  EXPECT_EQ(kept->GetOSName(), "MAC");

  // The session header has to be the first line of the file, ahead of everything SetConfig reports
  // about itself.
  auto lines = zztest::LinesOf(log());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("Description=\"-------- Initializing session logs --------\""), std::string::npos);
  for (const char* text :
       {"Description=\"SetConfig: OS Name=MAC, OS Version=",
        "Description=\"SetConfig: LibVersion=1.27.0.11, Environment=2, RuntimeMode=NAMED_USER_ONLINE\"",
        "Description=\"SetConfig succeeded - SetConfig: ClientID=installer-client, AppID=ZadarizizoInstaller1, "
        "AppVersion=2.7.0.15, RuvodiRunMode=0\"",
        "Description=\"SetConfig: Config completed\"", "Description=\"Already Configured\""})
    EXPECT_TRUE(zztest::FileHasLineWith(log(), text)) << text;
  // The configuration does hold the secret, as checked above, so this shows that SetConfig leaves
  // it out of its lines. The next check does the same for the refused application id.
  EXPECT_FALSE(zztest::FileHasLineWith(log(), "s3cr3t-of-the-app"));
  EXPECT_FALSE(zztest::FileHasLineWith(log(), "Other"));
}

TEST_F(RuvodiAppLibTest, TheEnvironmentIsFoldedOrDiscovered) {
  // Pairs of the environment given and the one expected in the configuration: 3 becomes 1, 4
  // becomes 2, 9 becomes 5, and 1 stays. 6 asks for discovery, which ends at 5 while
  // RUVODI_ENVIRONMENT gives nothing.
  const std::pair<int, int> cases[] = {{6, 5}, {3, 1}, {4, 2}, {9, 5}, {1, 1}};
  for (const auto& [given, configured] : cases) {
    ASSERT_EQ(RuvodiAppLib::GetInstance()->SetConfig(InstallerAppLibConfig(given)).status,
              make_error_code(kSuccess));
    EXPECT_EQ(RuvodiLibFactory::GetLibConfig()->GetEnvironment(), configured) << given;
    // Without the reset the next round's SetConfig would be refused as already configured, and the
    // assertion on its status would stop the test at the second pair.
    RuvodiAppLib::ResetInstance();
  }
  // The same 6 that gave 5 in the table now gives 2, because discovery finds STAGE.
  zztestbed::ScopedEnv stage("RUVODI_ENVIRONMENT", "STAGE");
  RuvodiAppLib::GetInstance()->SetConfig(InstallerAppLibConfig(6));
  EXPECT_EQ(RuvodiLibFactory::GetLibConfig()->GetEnvironment(), 2);
}

TEST_F(RuvodiAppLibTest, TheHandedInBaseUrlsReplaceTheBuiltInOnes) {
  RuvodiAppLibConfig config = InstallerAppLibConfig(1);
  config.endpointBaseUrls.emplace();
  // Addresses are stored per kind and environment, so they go in under 1, the environment this
  // configuration asks for.
  ASSERT_TRUE(config.endpointBaseUrls->Set(EndpointKind::kIdentityService, 1, "http://127.0.0.1:4711"));
  ASSERT_TRUE(config.endpointBaseUrls->Set(EndpointKind::kWorkflowService, 1, "http://127.0.0.1:4712"));
  RuvodiAppLib::GetInstance()->SetConfig(config);
  EXPECT_EQ(RuvodiLibFactory::GetLibConfig()->GetDovBaseUrl(), "http://127.0.0.1:4711");
  EXPECT_EQ(RuvodiLibFactory::GetLibConfig()->GetWorkflowServiceUrl(), "http://127.0.0.1:4712");
  // The endpoint configuration made by the factory has to carry the handed-in address as well, not
  // just the library configuration.
  EXPECT_EQ(RuvodiLibFactory::MakeEndpointConfig()->GetDovBaseUrl(), "http://127.0.0.1:4711");

  // A second SetConfig on the same instance would be refused and the handed-in addresses would
  // stay, so the fallback can only be seen after a reset.
  RuvodiAppLib::ResetInstance();
  RuvodiAppLib::GetInstance()->SetConfig(InstallerAppLibConfig(1));  // no table: the built-in addresses
  EXPECT_EQ(RuvodiLibFactory::GetLibConfig()->GetDovBaseUrl(), EndpointBaseUrls().Get(EndpointKind::kIdentityService, 1));
}

// No SetConfig is called here. With no application id known, the log lines go to
// RuvodiClient_default.log instead of a file named after the application.
TEST_F(RuvodiAppLibTest, RuntimeSettingsAndProxyCredentialsNeedNoConfiguration) {
  auto app = RuvodiAppLib::GetInstance();
  EXPECT_EQ(app->SetAppRuntimeConfig({"de_DE", "Installationsprogramm", "2.7"}), make_error_code(kSuccess));
  EXPECT_EQ(RuvodiLibFactory::GetAppLocale(), "de_DE");
  EXPECT_EQ(RuvodiLibFactory::GetLibraryState(), "WORKFLOW_STATE");
  EXPECT_EQ(app->SetProxyCredentials("proxyuser", "pw", false), make_error_code(kSuccess));
  auto read = app->GetProxyCredentials();
  ASSERT_TRUE(read.result);
  EXPECT_EQ(read.result->userName, "proxyuser");
  // Compares addresses: the library object hands out the process-wide storage itself, not a copy
  // of it.
  EXPECT_EQ(&app->GetInMemoryStorage(), &internal::InMemoryStorage::GetInstance());
  EXPECT_FALSE(app->IsConfigured());
  EXPECT_TRUE(zztest::FileHasLineWith(root_.logs + "/RuvodiClient_default.log",
                                      "Description=\"SetAppRuntimeConfig: AppLocale=de_DE\""));
}

TEST_F(RuvodiAppLibTest, ResetInstanceStartsAnewUnconfiguredWithANewSession) {
  auto before = RuvodiAppLib::GetInstance();
  before->SetConfig(InstallerAppLibConfig(5));
  std::string session = RuvodiLibFactory::GetSessionId()->GetSessionId();
  // The shutdown state is entered first so that the reset has something to lift; the new instance
  // must report WORKFLOW_STATE again.
  RuvodiLibFactory::EnterShutdownState();
  EXPECT_EQ(RuvodiLibFactory::GetLibraryState(), "SHUTDOWN_STATE");

  EXPECT_TRUE(RuvodiAppLib::ResetInstance());
  auto after = RuvodiAppLib::GetInstance();
  EXPECT_NE(after, before);
  EXPECT_FALSE(after->IsConfigured());
  // There is no library configuration until SetConfig succeeds, so code that dereferences
  // GetLibConfig must run after it.
  EXPECT_EQ(RuvodiLibFactory::GetLibConfig(), nullptr);
  EXPECT_EQ(RuvodiLibFactory::GetLibraryState(), "WORKFLOW_STATE");

  EXPECT_EQ(after->SetConfig(InstallerAppLibConfig(5)).status, make_error_code(kSuccess));
  std::string newSession = RuvodiLibFactory::GetSessionId()->GetSessionId();
  EXPECT_NE(newSession, session);
  // The application id and version are the same as before the reset, so the new session is written
  // to the same file name.
  EXPECT_TRUE(zztest::FileHasLineWith(log(), "SessionID=" + newSession + " "));
}

TEST_F(RuvodiAppLibTest, EndToEndTheLibraryIsConfiguredLogsShutsDownAndIsConfiguredAgain) {
  zztestbed::ScopedEnv qa("RUVODI_ENVIRONMENT", "qa");  // discovered, then folded into DEV
  // A version with two parts is filled up to three: "14.2" is reported as "14.2.0", also in the
  // user agent.
  zztestbed::ScopedEnv os("ZADARIZIZO_OS_VERSION", "14.2");
  RuvodiAppLibConfig config = InstallerAppLibConfig(6);
  config.clientId = "installer-client";  // incomplete: the library's own client
  config.endpointBaseUrls.emplace();
  // The table is filled for environment 1 although the configuration says 6: addresses are looked
  // up by the environment that discovery and folding arrive at, here 6, then qa, then 1.
  ASSERT_TRUE(config.endpointBaseUrls->Set(EndpointKind::kIdentityService, 1, "http://127.0.0.1:4801"));
  ASSERT_TRUE(config.endpointBaseUrls->Set(EndpointKind::kIngest, 1, "http://127.0.0.1:4802/ingest"));

  ASSERT_EQ(RuvodiAppLib::GetInstance()->SetConfig(config).status, make_error_code(kSuccess));
  RuvodiAppLib::GetInstance()->SetAppRuntimeConfig({"en_US", "Installer", "2.7.0.15"});
  auto lib = RuvodiLibFactory::GetLibConfig();
  EXPECT_EQ(lib->GetEnvironment(), 1);
  EXPECT_EQ(lib->GetOSVersion(), "14.2.0");
  EXPECT_EQ(lib->GetUserAgent(), "Ruvodi Client/1.27.0.11 (MAC/14.2.0) [2026-12-13T11:05:48.123+0100]");
  // The client falls back as a whole. An id without secret and scope is not combined with the
  // library's own values; the given id is dropped too.
  EXPECT_EQ(lib->GetClientId(), "ruvodi_refapp1");
  EXPECT_EQ(lib->GetClientScope(), "openid,ZaruzID");
  EXPECT_EQ(lib->GetDovHost(), "http://127.0.0.1:4801");
  EXPECT_EQ(lib->GetIngestUrl(), "http://127.0.0.1:4802/ingest");
  // SetConfig alone leaves the library in INIT_STATE; the SetAppRuntimeConfig call after it moved
  // it on to WORKFLOW_STATE.
  EXPECT_EQ(RuvodiLibFactory::GetLibraryState(), "WORKFLOW_STATE");
  // The log call fills in the format and puts "ruvodi-lib_" before the component name, which is
  // how the line is looked for below.
  internal::RuvodiLog("RuvodiController", 30, "", "%s: line of the first session", "Test");
  const std::string firstSession = RuvodiLibFactory::GetSessionId()->GetSessionId();

  // Shut down: nothing more is written, and the state stays until the reset.
  RuvodiLibFactory::EnterShutdownState();
  RuvodiLibFactory::SetLibraryState("INIT_STATE", false);
  EXPECT_EQ(RuvodiLibFactory::GetLibraryState(), "SHUTDOWN_STATE");
  internal::RuvodiLog("RuvodiController", 30, "", "%s: after the shutdown", "Test");

  auto lines = zztest::LinesOf(log());
  // Six is the session header plus the five lines searched for below. The assertion also protects
  // the access to lines[0].
  ASSERT_GE(lines.size(), 6u);
  EXPECT_NE(lines[0].find("SessionID=" + firstSession + " "), std::string::npos);
  EXPECT_NE(lines[0].find("Component=ruvodi-lib_RuvodiAppLib Description=\"-------- Initializing session logs"),
            std::string::npos);
  for (const char* text : {"Description=\"SetConfig: Discovering environment\"",
                           "Description=\"SetConfig: OS Name=MAC, OS Version=14.2.0\"",
                           "Description=\"SetConfig: LibVersion=1.27.0.11, Environment=1, RuntimeMode=NAMED_USER_ONLINE\"",
                           "Description=\"SetAppRuntimeConfig: AppLocale=en_US\"",
                           "Component=ruvodi-lib_RuvodiController Description=\"Test: line of the first session\""})
    EXPECT_TRUE(zztest::FileHasLineWith(log(), text)) << text;
  EXPECT_FALSE(zztest::FileHasLineWith(log(), "after the shutdown"));
  // The incomplete client above made the library use its default secret, so this is the secret
  // that could have leaked into the log here.
  EXPECT_FALSE(zztest::FileHasLineWith(log(), ZZ_CLIENT_DEFAULT_CLIENT_SECRET));

  // Reset and configure again: a new session in the same application's file.
  ASSERT_TRUE(RuvodiAppLib::ResetInstance());
  // RUVODI_ENVIRONMENT still says qa at this point, yet an explicit 5 stays 5: the variable does
  // not override a given environment.
  ASSERT_EQ(RuvodiAppLib::GetInstance()->SetConfig(InstallerAppLibConfig(5)).status, make_error_code(kSuccess));
  const std::string secondSession = RuvodiLibFactory::GetSessionId()->GetSessionId();
  EXPECT_NE(secondSession, firstSession);
  EXPECT_EQ(RuvodiLibFactory::GetLibConfig()->GetEnvironment(), 5);
  EXPECT_EQ(RuvodiLibFactory::GetLibraryState(), "INIT_STATE");
  EXPECT_TRUE(zztest::FileHasLineWith(log(), "SessionID=" + secondSession + " "));
}

}  // namespace
