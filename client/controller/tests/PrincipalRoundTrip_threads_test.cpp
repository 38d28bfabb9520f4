#include <gtest/gtest.h>

#include <filesystem>

#include "client/controller/RuvodiCommonLib.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/LibraryIdentityConnector.h"
#include "client/identity/UserPrincipalManager.h"
#include "client/identity/tests/support/DeviceTokenText.h"
#include "client/identity/tests/support/FakeIdentityConnector.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/OSUtils.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/StorageManager.h"
#include "client/platform/tests/support/LogRoot.h"
#include "client/platform/tests/support/StandInHelper.h"
#include "testbed/Eventually.h"

namespace {

using namespace zaruz::ruvodi::internal;
using zaruz::ruvodi::RuvodiLibConfig;
using zaruz::ruvodi::RuvodiLibFactory;

// A configured library in a private root with the stand-in helper; the
// identity service's token answer comes from a fake connector.
class PrincipalRoundTripTest : public ::testing::Test {
 protected:
  // The old command instance is released before the new configuration is set. No endpoint URLs are
  // given, since the fake connector answers in place of the service.
  void SetUp() override {
    RuvodiUCommands::ReleaseInstance();
    RuvodiLibFactory::SetLibConfig(std::make_unique<RuvodiLibConfig>(
        "client-1", "secret", "openid", "App", "1.0", "", "", "1.27.0.11", "MAC", "14.2.0", 5));
    // The lambda holds this fixture and the fake writes to calls_, so TearDown must remove the
    // maker before the fixture is destroyed.
    InstallLibraryIdentityConnectorMaker([this] {
      return std::make_unique<zztest::FakeIdentityConnector>(&calls_, DOV_SUCCESS, kAnswer);
    });
  }
  void TearDown() override {
    InstallLibraryIdentityConnectorMaker(nullptr);
    InMemoryStorage::GetInstance().Reset();
    RuvodiLibFactory::Reset();
  }
  // Accepts more lines than asked for; the last check of the test fixes the exact number.
  bool journalHas(size_t lines) {
    return zztestbed::eventually([&] { return helper_.Journal().size() >= lines; });
  }
  // Regular files under the private root that hold the text.
  std::vector<std::string> filesHolding(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.root.path())) {
      if (!entry.is_regular_file()) continue;
      std::string content;
      OSUtils::ReadFile(entry.path().string(), content);
      // Looks for the plain bytes, so a hashed or sealed copy doesn't count as a hit.
      if (content.find(text) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }

  // Used twice: the fake returns it as the token answer, and the test hashes it to check the
  // profile given to the helper. Its "at-77" is distinctive enough to search the files for.
  static constexpr char kAnswer[] = R"({"access_token":"at-77","refresh_token":"rt-77","expires_in":86400000})";
  zztest::LogRoot root_;
  zztest::StandInHelper helper_{root_.root};
  zztest::FakeIdentityCalls calls_;
  const std::string token_ = zztest::DeviceTokenForUser("user-7");
};

TEST_F(PrincipalRoundTripTest, SaveReadRemoveAndInvalidate) {
  auto factory = RuvodiLibFactory::GetInstance();
  ASSERT_EQ(factory->MakeUserPrincipalManager()->SavePrincipal(token_, ""), 0);
  // The save was given an empty identifier, so this reads the one the library supplied itself.
  const std::string identifier = factory->GetIdentifierForDOVInteraction(true);
  ASSERT_TRUE(journalHas(1));
  EXPECT_TRUE(zztestbed::eventually([&] { return helper_.Notice() == "SIGNIN"; }));
  EXPECT_EQ(helper_.Journal()[0], "updateidentity caller=App1.0 deviceid=" + zztest::StandInHelper::Hash(identifier) +
                                      " devicetoken=" + zztest::StandInHelper::Hash(token_) +
                                      " userprofile=" + zztest::StandInHelper::Hash(kAnswer));
  // Neither the device token nor the token answer lies anywhere in clear:
  // the command file is gone and the item store seals its items.
  EXPECT_EQ(filesHolding(token_), std::vector<std::string>{});
  EXPECT_EQ(filesHolding("at-77"), std::vector<std::string>{});
  // The device identifier has to be unreadable in the files too, not just the tokens.
  EXPECT_EQ(filesHolding(identifier), std::vector<std::string>{});

  int status = -1;
  auto principal = factory->MakeUserPrincipalManager()->GetPrincipal(status);
  ASSERT_TRUE(principal);
  EXPECT_EQ(principal->GetIdentifierForDOVInteraction(), identifier);
  // The token comes back unchanged, so the store that hides it from the file search can still
  // return it.
  EXPECT_EQ(principal->GetDeviceToken(), token_);

  ASSERT_EQ(factory->MakeUserPrincipalManager()->RemovePrincipal(), 0);
  ASSERT_TRUE(journalHas(2));
  // The sign-out names the user that the device token was made for, user-7.
  EXPECT_EQ(helper_.Journal()[1], "signout caller=App1.0 userguid=" + zztest::StandInHelper::Hash("user-7"));
  EXPECT_TRUE(zztestbed::eventually([&] { return helper_.Notice() == "SIGNOUT"; }));

  // Signed in again, then the service rejects the token.
  ASSERT_EQ(factory->MakeUserPrincipalManager()->SavePrincipal(token_, identifier), 0);
  ASSERT_TRUE(journalHas(3));
  // Until this wait succeeds the notice may still be the SIGNOUT of the removal, and the last wait
  // of the test could then pass on that old notice.
  ASSERT_TRUE(zztestbed::eventually([&] { return helper_.Notice() == "SIGNIN"; }));
  // Gives the invalidation an OS user guid to remove; the status 8 further down shows that it is
  // gone.
  ASSERT_EQ(factory->MakeStorageManager(1)->SaveOSUserGuid("os-user"), 0);
  EXPECT_TRUE(RuvodiLibFactory::GetCommonLib().HandleTokenInvalidation());
  ASSERT_TRUE(journalHas(4));
  // Only the start of the line is compared here; the user's hash was checked at the first
  // sign-out.
  EXPECT_EQ(helper_.Journal()[3].rfind("signout caller=App1.0 ", 0), 0u);
  EXPECT_FALSE(factory->MakeUserPrincipalManager()->GetPrincipal(status));
  EXPECT_EQ(status, 6);
  EXPECT_EQ(factory->MakeStorageManager(1)->RemoveOSUserGuid(), 8);
  // The count covers the whole test, so the ordinary removal earlier did not clear the connector's
  // cache; the invalidation did.
  EXPECT_EQ(calls_.cacheClears, 1);
  EXPECT_EQ(InMemoryStorage::GetInstance().GetPrincipal(), "");
  EXPECT_TRUE(zztestbed::eventually([&] { return helper_.Notice() == "SIGNOUT"; }));
  EXPECT_EQ(helper_.Journal().size(), 4u);  // exactly one signout per removal
}

}  // namespace
