// One process per test: the factory's configuration, state and device identifiers are process-wide.
#include <gtest/gtest.h>

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi;

TEST(RuvodiLibFactoryWorkflowTest, WithoutAConfigurationThereIsNoManagerAndNoServiceUrl) {
  zztest::LogRoot root;
  // The two makers treat a missing configuration differently: the connector is still made, with an
  // empty base URL, while the manager comes back null.
  EXPECT_EQ(RuvodiLibFactory::MakeGUXWebAPIConnector()->GetBaseUrl(), "");
  EXPECT_EQ(RuvodiLibFactory::MakeNUWorkflowMgr(internal::IdentityCollaborators()), nullptr);
  RuvodiLibFactory::Reset();
}

TEST(RuvodiLibFactoryWorkflowTest, TheManagersTextsAreASnapshotOfConfigurationSettingsAndState) {
  zztest::LogRoot root;
  internal::EndpointBaseUrls urls;
  // Both entries are for environment 2, matching the number in the configuration below.
  ASSERT_TRUE(urls.Set(internal::EndpointKind::kWorkflowService, 2, "http://127.0.0.1:8001"));
  ASSERT_TRUE(urls.Set(internal::EndpointKind::kIdentityService, 2, "http://127.0.0.1:8002"));
  RuvodiLibFactory::SetLibConfig(std::make_unique<RuvodiLibConfig>(
      "client", "secret", "openid", "ZadarizizoInstaller1", "2.7.0.15", "profile", "NAMED_USER_ONLINE",
      "1.27.0.11", "MAC", "14.2.0", 2, urls));
  RuvodiLibFactory::SetAppLocale(AppRuntimeConfig{"fr_FR", "Installateur", "2.7"});
  RuvodiLibFactory::SetLibraryState("WORKFLOW_STATE", false);
  EXPECT_EQ(RuvodiLibFactory::MakeGUXWebAPIConnector()->GetBaseUrl(), "http://127.0.0.1:8001");

  auto manager = RuvodiLibFactory::MakeNUWorkflowMgr(internal::IdentityCollaborators());
  ASSERT_TRUE(manager);
  // The state is changed after the manager was made, so the check of launchState can tell a copied
  // value from one looked up later.
  RuvodiLibFactory::EnterShutdownState();
  const internal::NUWorkflowMgrTexts& t = manager->GetImpl()->GetTexts();
  EXPECT_EQ(t.appId, "ZadarizizoInstaller1");
  EXPECT_EQ(t.runtimeMode, "NAMED_USER_ONLINE");
  EXPECT_EQ(t.locale, "fr_FR");
  EXPECT_EQ(t.appNameForLocale, "Installateur");
  EXPECT_EQ(t.appVersionForLocale, "2.7");
  EXPECT_EQ(t.osVersion, "14.2.0");
  EXPECT_FALSE(t.deviceId.empty());
  EXPECT_FALSE(t.deviceName.empty());
  EXPECT_EQ(t.clientId, "client");
  EXPECT_EQ(t.scope, "openid");
  // The identity service's base address for environment 2 followed by the path of the authorize
  // call.
  EXPECT_EQ(t.authorizeUrl, "http://127.0.0.1:8002/dov/authorize/v1");
  EXPECT_EQ(t.launchState, "WORKFLOW_STATE");  // as it was when the manager was made
  EXPECT_EQ(t.appProfileScope, "profile");
  EXPECT_EQ(manager->GetImpl()->GetWorkflowConnector()->GetBaseUrl(), "http://127.0.0.1:8001");
  RuvodiLibFactory::Reset();
}

TEST(RuvodiLibFactoryWorkflowTest, TheLibrarysWorkflowManagerIsMadeThroughTheFactorysMakers) {
  zztest::LogRoot root;
  EXPECT_EQ(RuvodiLibFactory::GetInstance()->MakeWorkflowManager(), nullptr);  // not configured
  RuvodiLibFactory::SetLibConfig(std::make_unique<RuvodiLibConfig>(
      "client", "secret", "openid", "ZadarizizoInstaller1", "2.7.0.15", "profile", "NAMED_USER_ONLINE",
      "1.27.0.11", "MAC", "14.2.0", 5, internal::EndpointBaseUrls()));
  int made = 0;
  RuvodiLibFactory::SetIdentityConnectorMaker(
      [&made](const internal::DOVConnectorConfig&) -> std::unique_ptr<internal::IdentityMgtSystemConnector> {
        ++made;
        return nullptr;
      });
  auto manager = RuvodiLibFactory::GetInstance()->MakeWorkflowManager();
  // The manager is expected even though the maker handed back no connector, so a null connector
  // does not stop the making.
  ASSERT_TRUE(manager);
  ASSERT_NE(manager->GetImpl(), nullptr);
  EXPECT_EQ(manager->GetImpl()->GetTexts().clientId, "client");
  EXPECT_EQ(made, 1);  // a test's identity connector stands in for the real one
  // The installed maker refers to the local counter, so it is taken out before this function
  // returns; otherwise a later call would reach a dead variable.
  RuvodiLibFactory::SetIdentityConnectorMaker(nullptr);
  RuvodiLibFactory::Reset();
}

}  // namespace
