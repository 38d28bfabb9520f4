/*
 * Tests the objects that the library factory hands out for principals and stored items, with a
 * fake identity connector in place of the real one. The fake fails its token fetch but records
 * each call, so the tests can check what was asked of it. Managers, storage and the common
 * library's invalidation all work on the items of one private root, and the factory keeps a device
 * identifier of its own beside them. Installed makers and hash sources are global, so each test's
 * changes have to be undone.
 */
#include <gtest/gtest.h>

#include "client/controller/RuvodiCommonLib.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/DeviceIdentifier.h"
#include "client/identity/LibraryIdentityConnector.h"
#include "client/identity/UserPrincipalManager.h"
#include "client/identity/tests/support/DeviceTokenText.h"
#include "client/identity/tests/support/FakeIdentityConnector.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/StorageManager.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi::internal;
using zaruz::ruvodi::RuvodiLibFactory;

// The factory's stores over the item store of a private root. No helper is
// installed: the notices of saves and removals go nowhere, and the token
// fetch of the identity update fails, so no helper is looked for.
class PrincipalMakersTest : public ::testing::Test {
 protected:
  // The maker captures this fixture and hands out a pointer to calls_, so it must not outlive the
  // test; TearDown takes it out first.
  void SetUp() override {
    InstallLibraryIdentityConnectorMaker([this] {
      return std::make_unique<zztest::FakeIdentityConnector>(&calls_, DOV_NETWORK_ERROR, "");
    });
  }
  void TearDown() override {
    InstallLibraryIdentityConnectorMaker(nullptr);
    InMemoryStorage::GetInstance().Reset();
    RuvodiLibFactory::Reset();
  }

  zztest::LogRoot root_;
  zztest::FakeIdentityCalls calls_;
  const std::string token_ = zztest::DeviceTokenForUser("user-7");
};

// The flag picks the source: true gives the identifier the factory keeps, false looks for a stored
// one first and falls back to the kept one.
TEST_F(PrincipalMakersTest, TheIdentifierIsKeptAndAStoredOneIsTakenFirst) {
  auto factory = RuvodiLibFactory::GetInstance();
  std::string made = factory->GetIdentifierForDOVInteraction(false);
  // Nothing is stored yet, so even with false an identifier is made: 36 characters, the length of
  // a UUID in text form.
  EXPECT_EQ(made.size(), 36u);
  EXPECT_EQ(factory->GetIdentifierForDOVInteraction(true), made);
  EXPECT_EQ(factory->GetIdentifierForDOVInteraction(false), made);

  ASSERT_EQ(factory->MakeUserPrincipalManager()->SavePrincipal(token_, "stored-ident"), 0);
  // Saving a principal with another identifier doesn't change the one already kept.
  EXPECT_EQ(factory->GetIdentifierForDOVInteraction(true), made);
  EXPECT_EQ(factory->GetIdentifierForDOVInteraction(false), "stored-ident");

  // A new factory (after the reset) knows none until asked.
  RuvodiLibFactory::Reset();
  factory = RuvodiLibFactory::GetInstance();
  std::string fresh = factory->GetIdentifierForDOVInteraction(true);
  // Asked with true, the new factory makes an identifier without looking at the store, so it is
  // neither the earlier one nor the stored one.
  EXPECT_NE(fresh, made);
  EXPECT_NE(fresh, "stored-ident");
  // This call also makes the stored identifier the kept one in place of the fresh one, which the
  // fallback below depends on.
  EXPECT_EQ(factory->GetIdentifierForDOVInteraction(false), "stored-ident");

  // Once the stored identifier no longer decrypts (the machine's identity
  // changed), the kept one stays: the device keeps one id.
  InstallDeviceHashSources(
      [](std::string& hash) {
        hash = "another-machine";
        return 0;
      },
      nullptr);
  // Drops identifiers worked out from the former hash, so that the next read uses the source just
  // installed.
  ResetDeviceIdentifiers();
  // The answer is the identifier taken over before the hash changed, not the fresh one made after
  // the reset. The repeat shows that a failed read doesn't replace it.
  EXPECT_EQ(factory->GetIdentifierForDOVInteraction(false), "stored-ident");
  EXPECT_EQ(factory->GetIdentifierForDOVInteraction(false), "stored-ident");
  // The hash sources are global and TearDown doesn't restore them, so later tests would otherwise
  // run as another machine.
  InstallDeviceHashSources(nullptr, nullptr);
  ResetDeviceIdentifiers();
}

TEST_F(PrincipalMakersTest, ManagersShareTheItemsButNothingElse) {
  auto factory = RuvodiLibFactory::GetInstance();
  auto first = factory->MakeUserPrincipalManager();
  auto second = factory->MakeUserPrincipalManager();
  // Each call makes a new manager, so what the second one reads below must have come through the
  // shared items.
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->GetImpl()->CreatorId(), "RUVODI_CREATOR_ID");
  EXPECT_EQ(first->GetImpl()->GroupId(), "RUVODI_GROUP_ID");
  ASSERT_EQ(first->SavePrincipalAndProfile(token_, "profile", "ident-1"), 0);
  std::string profile;
  ASSERT_EQ(second->GetProfileInfo(profile), 0);
  EXPECT_EQ(profile, "profile");
  int status = -1;
  auto principal = factory->MakeUserPrincipalDao()->GetUserPrincipal("", status);
  ASSERT_TRUE(principal);
  EXPECT_EQ(principal->GetCreatorId(), "RUVODI_CREATOR_ID");
  // The identity update's fetch failed: the helper was not started.
  EXPECT_EQ(calls_.fetches, (std::vector<std::string>{token_ + " ident-1 force=1"}));
}

// Fills the item store and the in-memory copies separately, so that each place can be seen to be
// emptied.
TEST_F(PrincipalMakersTest, TokenInvalidationLeavesNothingOfTheToken) {
  auto factory = RuvodiLibFactory::GetInstance();
  ASSERT_EQ(factory->MakeUserPrincipalManager()->SavePrincipal(token_, "ident-1"), 0);
  auto storage = factory->MakeStorageManager(1);
  ASSERT_EQ(storage->SaveOSUserGuid("os-user"), 0);
  // Set by hand, so that the empty strings checked below are the work of the invalidation and not
  // just the starting state.
  InMemoryStorage::GetInstance().SetPrincipal(token_);
  InMemoryStorage::GetInstance().SetDeviceIdentifier("ident-1");

  EXPECT_TRUE(RuvodiLibFactory::GetCommonLib().HandleTokenInvalidation());
  int status = -1;
  EXPECT_FALSE(factory->MakeUserPrincipalManager()->GetPrincipal(status));
  EXPECT_EQ(status, 6);
  // The status 8 says that there was no OS user guid left to remove.
  EXPECT_EQ(storage->RemoveOSUserGuid(), 8);
  EXPECT_EQ(calls_.cacheClears, 1);
  EXPECT_EQ(InMemoryStorage::GetInstance().GetPrincipal(), "");
  EXPECT_EQ(InMemoryStorage::GetInstance().GetDeviceIdentifier(), "");
  EXPECT_TRUE(zztest::FileHasLineWith(root_.logs + "/RuvodiClient_default.log", "HandleTokenInvalidation: invoked"));

  // With nothing stored it still clears and flushes.
  EXPECT_TRUE(RuvodiLibFactory::GetCommonLib().HandleTokenInvalidation());
  // The count goes from 1 to 2, so the connector's cache is cleared on each invalidation, whether
  // a principal is stored or not.
  EXPECT_EQ(calls_.cacheClears, 2);
}

}  // namespace
