/*
 * Pins down what a configuration record answers and how the factory hands it on. One helper builds
 * the records from fixed application facts and varies the client, the environment and the address
 * table. Most tests read a record by itself or ask for the environment decision; the last gives
 * records to the process-wide factory and follows them into the endpoint configuration. Because
 * the factory outlives a test body, the fixture resets it after each test, and it holds
 * RUVODI_ENVIRONMENT unset so that the shell running the tests cannot sway the discovered
 * environment.
 */
#include "client/controller/RuvodiLibConfig.h"

#include <gtest/gtest.h>

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"
#include "testbed/ScopedEnv.h"

namespace {

using zaruz::ruvodi::AppRuntimeConfig;
using zaruz::ruvodi::RuvodiLibConfig;
using zaruz::ruvodi::RuvodiLibFactory;
using zaruz::ruvodi::internal::EndpointBaseUrls;
using zaruz::ruvodi::internal::EndpointKind;

// The application, library and system facts are fixed because the user agent and factory tests
// compare against these very texts. Without a table, the record answers with the built-in
// addresses.
std::unique_ptr<RuvodiLibConfig> MakeLibConfig(const std::string& id, const std::string& secret,
                                               const std::string& scope, int environment,
                                               const EndpointBaseUrls& urls = EndpointBaseUrls()) {
  return std::make_unique<RuvodiLibConfig>(id, secret, scope, "ZadarizizoInstaller1", "2.7.0.15", "profile",
                                           "NAMED_USER_ONLINE", "1.27.0.11", "MAC", "14.2.0", environment, urls);
}

class RuvodiLibConfigTest : public ::testing::Test {
 protected:
  // The result is dropped on purpose: Reset() answers false where no factory was made, which is no
  // error here.
  void TearDown() override { RuvodiLibFactory::Reset(); }
  zztest::LogRoot root_;
  zztestbed::ScopedEnv override_{"RUVODI_ENVIRONMENT", nullptr};
};

TEST_F(RuvodiLibConfigTest, AnIncompleteClientIsReplacedWholeByTheDefaults) {
  struct Case {
    const char* id;
    const char* secret;
    const char* scope;
    bool own;
  };
  // One empty field is enough to lose the other two. With id "app-client" and an empty secret the
  // record answers "ruvodi_refapp1", so an application's own id is not paired with the default
  // secret.
  const Case cases[] = {{"app-client", "s3", "openid", true},
                        {"app-client", "", "openid", false},
                        {"", "s3", "openid", false},
                        {"app-client", "s3", "", false}};
  for (int environment : {1, 2, 5}) {
    for (const auto& c : cases) {
      auto config = MakeLibConfig(c.id, c.secret, c.scope, environment);
      EXPECT_EQ(config->GetClientId(), c.own ? c.id : "ruvodi_refapp1");
      EXPECT_EQ(config->GetClientSecret(), c.own ? c.secret : ZZ_CLIENT_DEFAULT_CLIENT_SECRET);
      EXPECT_EQ(config->GetClientScope(), c.own ? c.scope : "openid,ZaruzID");
      // The replacement covers the client's three texts; the environment stays as given, with own
      // and default clients alike.
      EXPECT_EQ(config->GetEnvironment(), environment);
    }
  }
}

TEST_F(RuvodiLibConfigTest, TheRecordKeepsTheApplicationsFactsAndItsUserAgent) {
  auto config = MakeLibConfig("c", "s", "o", 5);
  EXPECT_EQ(config->GetAppId(), "ZadarizizoInstaller1");
  EXPECT_EQ(config->GetAppVersion(), "2.7.0.15");
  EXPECT_EQ(config->GetAppProfileScope(), "profile");
  EXPECT_EQ(config->GetRuntimeMode(), "NAMED_USER_ONLINE");
  EXPECT_EQ(config->GetLibVersion(), "1.27.0.11");
  EXPECT_EQ(config->GetOSName(), "MAC");
  EXPECT_EQ(config->GetOSVersion(), "14.2.0");
  // rfind with position 0 can match at the start alone, so this checks the scheme without fixing
  // the rest of the address.
  EXPECT_EQ(config->GetRedirectUri().rfind("https://", 0), 0u);
  EXPECT_EQ(config->GetUserAgent(), "Ruvodi Client/1.27.0.11 (MAC/14.2.0) [2026-12-13T11:05:48.123+0100]");
  // The clock belongs to the log root, so the stamp is predictable: 1000 milliseconds turn
  // 11:05:48.123 into 11:05:49.123 for the record built afterwards.
  root_.clock.Advance(1000);
  EXPECT_EQ(MakeLibConfig("c", "s", "o", 5)->GetUserAgent(),
            "Ruvodi Client/1.27.0.11 (MAC/14.2.0) [2026-12-13T11:05:49.123+0100]");
}

TEST_F(RuvodiLibConfigTest, ServiceAddressesComeFromTheHandedInTable) {
  EndpointBaseUrls urls;
  // Each address is entered for environment 2, the one the record is built with; a different
  // number in either place would miss the entries.
  ASSERT_TRUE(urls.Set(EndpointKind::kIdentityService, 2, "http://127.0.0.1:4001"));
  ASSERT_TRUE(urls.Set(EndpointKind::kWorkflowService, 2, "http://127.0.0.1:4002"));
  ASSERT_TRUE(urls.Set(EndpointKind::kIngest, 2, "http://127.0.0.1:4003/ingest"));
  ASSERT_TRUE(urls.Set(EndpointKind::kLogCollectionService, 2, "http://127.0.0.1:4004"));
  auto config = MakeLibConfig("", "", "", 2, urls);
  // The base URL and the host come from the same identity entry, so both getters give the same
  // text, scheme and port included.
  EXPECT_EQ(config->GetDovBaseUrl(), "http://127.0.0.1:4001");
  EXPECT_EQ(config->GetDovHost(), "http://127.0.0.1:4001");
  EXPECT_EQ(config->GetWorkflowServiceUrl(), "http://127.0.0.1:4002");
  EXPECT_EQ(config->GetIngestUrl(), "http://127.0.0.1:4003/ingest");
  EXPECT_EQ(config->GetEndpointConfig().GetLogCollectionServiceBaseUrl(), "http://127.0.0.1:4004");
  // The counterpart: an empty table and environment 5 lead to the built-in address.
  auto builtIn = MakeLibConfig("", "", "", 5);
  EXPECT_EQ(builtIn->GetDovBaseUrl(), "https://dov.zaruz.example");
}

TEST_F(RuvodiLibConfigTest, TheEnvironmentIsNormalisedOrDiscovered) {
  // Pairs of given and decided values: 3 folds into 1, 4 into 2, and the out-of-range 0 and 9 fall
  // back to 5. The 6 ends at 5 here because the fixture keeps the variable unset.
  const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {3, 1}, {4, 2}, {5, 5}, {0, 5}, {9, 5}, {6, 5}};
  for (const auto& [given, decided] : cases) EXPECT_EQ(RuvodiLibConfig::DecideEnvironment(given), decided) << given;
  {
    // The blanks around the value are part of the test: " stg " must still be recognised and give
    // 2.
    zztestbed::ScopedEnv stage("RUVODI_ENVIRONMENT", " stg ");
    EXPECT_EQ(RuvodiLibConfig::DecideEnvironment(6), 2);
    EXPECT_EQ(RuvodiLibConfig::DecideEnvironment(1), 1);  // only 6 asks for discovery
  }
  EXPECT_TRUE(zztest::FileHasLineWith(root_.logs + "/RuvodiClient_default.log",
                                      "Component=ruvodi-lib_RuvodiAppLib Description=\"SetConfig: Discovering "
                                      "environment\""));
}

TEST_F(RuvodiLibConfigTest, TheFactoryHoldsTheConfigurationAndRuntimeSettingsUntilTheReset) {
  // Before anything is set the getters answer with null or an empty text, so callers have to check
  // before they dereference.
  EXPECT_EQ(RuvodiLibFactory::GetLibConfig(), nullptr);
  EXPECT_EQ(RuvodiLibFactory::GetAppLocale(), "");
  EXPECT_EQ(RuvodiLibFactory::GetAppRuntimeConfig(), nullptr);
  auto endpoints = RuvodiLibFactory::MakeEndpointConfig();  // no configuration: production
  EXPECT_EQ(endpoints->GetEnvironment(), 5);
  EXPECT_EQ(endpoints->GetDovBaseUrl(), "https://dov.zaruz.example");

  EndpointBaseUrls urls;
  ASSERT_TRUE(urls.Set(EndpointKind::kLogCollectionService, 1, "http://127.0.0.1:4100"));
  RuvodiLibFactory::SetLibConfig(MakeLibConfig("", "", "", 1, urls));
  auto config = RuvodiLibFactory::GetLibConfig();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->GetAppId(), "ZadarizizoInstaller1");
  // Made again after the configuration was set: the new object takes both the environment and the
  // address table from it, while the one made before it described production.
  endpoints = RuvodiLibFactory::MakeEndpointConfig();
  EXPECT_EQ(endpoints->GetEnvironment(), 1);
  EXPECT_EQ(endpoints->GetLogCollectionServiceBaseUrl(), "http://127.0.0.1:4100");
  // The two parts are joined without a separator, so the path must bring its own leading slash and
  // the base must not end in one.
  EXPECT_EQ(endpoints->GetLogCollectionServiceBaseUrl() + endpoints->GetLogCollectionPath(),
            "http://127.0.0.1:4100/obrim/v1");

  RuvodiLibFactory::SetAppLocale(AppRuntimeConfig{"fr_FR", "Installateur", "2.7"});
  EXPECT_EQ(RuvodiLibFactory::GetAppLocale(), "fr_FR");
  EXPECT_EQ(RuvodiLibFactory::GetAppRuntimeConfig()->appName, "Installateur");

  // A new configuration replaces the old one; a reader keeps what it read.
  RuvodiLibFactory::SetLibConfig(MakeLibConfig("", "", "", 2));
  EXPECT_EQ(RuvodiLibFactory::GetLibConfig()->GetEnvironment(), 2);
  EXPECT_EQ(config->GetEnvironment(), 1);

  // True this time, because a factory exists; the configuration and the locale go with it.
  ASSERT_TRUE(RuvodiLibFactory::Reset());
  EXPECT_EQ(RuvodiLibFactory::GetLibConfig(), nullptr);
  EXPECT_EQ(RuvodiLibFactory::GetAppLocale(), "");
}

}  // namespace
