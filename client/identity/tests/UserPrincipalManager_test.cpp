/*
 * Checks the layer that seals the user's identifier, stores the principal and sends notices about
 * it. Saving encrypts the identifier under a random key kept in its own keychain item, writes the
 * record and sends an identity update; reading decrypts it, and also reseals records still under
 * the older device-derived key. The profile is encrypted with the identifier itself, so it can be
 * read only while the principal is there and readable. Each manager() call builds a new manager
 * over the same fake keychain, so what one call leaves for the next is in the stored items.
 */
#include "client/identity/UserPrincipalManager.h"

#include <gtest/gtest.h>

#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/DeviceIdentifier.h"
#include "client/identity/tests/support/DeviceTokenText.h"
#include "client/platform/DataStorage.h"
#include "client/platform/EncodingUtils.h"
#include "client/platform/OSUtils.h"
#include "client/platform/tests/support/FakeKeychain.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi::internal;
using zztest::FakeKeychain;

constexpr char kManagerPrincipalService[] = "Zaruz User Info";
constexpr char kManagerProfileService[] = "Zaruz Profile Info";
constexpr char kManagerKeyService[] = "Zaruz User Info Key";
constexpr char kManagerKeyAccount[] = "User DT Key";

// The notices the manager sends, as "updateidentity <token> <id>" and
// "signout <user id>".
class RecordingPrincipalNotices : public IPrincipalNotices {
 public:
  // The list is not owned and must outlive this object. Each manager owns its own notices object,
  // so a shared list is what collects the notices of several managers.
  explicit RecordingPrincipalNotices(std::vector<std::string>* sent) : sent_(sent) {}
  int UpdateIdentity(const std::string& deviceToken, const std::string& deviceId, std::string& userProfile) override {
    // The suffix appears only for a non-empty profile, so the exact comparisons in the tests also
    // show that none was passed.
    sent_->push_back("updateidentity " + deviceToken + " " + deviceId + (userProfile.empty() ? "" : " profile"));
    return 0;
  }
  int Signout(const std::string& userId) override {
    sent_->push_back("signout " + userId);
    return 0;
  }

 private:
  std::vector<std::string>* sent_;
};

class UserPrincipalManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { useHardwareHash("a1b2"); }
  void TearDown() override {
    // Drops the installed sources so that they do not carry over into later tests.
    InstallDeviceHashSources(nullptr, nullptr);
    zaruz::ruvodi::RuvodiLibFactory::Reset();
  }

  // The device identifier (the encryption key) derives from this hash; an
  // empty text makes the derivation fail.
  void useHardwareHash(const std::string& hash) {
    InstallDeviceHashSources(
        [hash](std::string& out) {
          if (hash.empty()) return 1;
          out = hash;
          return 0;
        },
        [](std::string& out) {
          out = "user-hash";
          return 0;
        });
    // Comes after the new sources are installed, so that the next identifier is derived from the
    // new hash.
    ResetDeviceIdentifiers();
  }
  std::unique_ptr<StorageManager> storage() {
    return std::make_unique<StorageManager>(5, false, 1, [this] { return std::make_unique<DataStorage>(fake_); });
  }
  UserPrincipalManager manager() {
    // The two DAOs get separate storage managers, but both reach the same fake keychain.
    return UserPrincipalManager(std::make_unique<UserPrincipalManagerImpl>(
        "RUVODI_CREATOR_ID", "RUVODI_GROUP_ID",
        std::make_unique<UserPrincipalDao>(std::make_unique<UserPrincipalStorage>(storage())),
        std::make_unique<UserProfileDao>(std::make_unique<UserProfileStorage>(storage())),
        std::make_unique<RecordingPrincipalNotices>(&sent_)));
  }
  bool hasProfileItem() const { return fake_->Has(FakeKeychain::Domain::kUser, kManagerProfileService, "User Profile"); }
  std::string storedKey() const { return fake_->Data(FakeKeychain::Domain::kUser, kManagerKeyService, kManagerKeyAccount); }
  // The stored principal's sealed identifier, opened with the key text; "<sealed>" when it does not open.
  std::string storedIdentifierUnder(const std::string& key) {
    int status = -1;
    // Reads through the DAO, because the manager's own GetPrincipal may seal the record again and
    // so change what is being checked.
    auto entity = UserPrincipalDao(std::make_unique<UserPrincipalStorage>(storage())).GetUserPrincipal("", status);
    if (!entity) return "<none>";
    std::string plain;
    // The stored text is Base64 around the cipher bytes, so it is decoded before it is decrypted.
    if (OSUtils::DecryptData(EncodingUtils().Base64Decode(entity->GetEncryptedIdentifier()), key, plain) != 0)
      return "<sealed>";
    return plain;
  }
  bool logged(const std::string& text) {
    return zztest::FileHasLineWith(root_.logs + "/RuvodiClient_default.log", text);
  }

  zztest::LogRoot root_;
  std::shared_ptr<FakeKeychain> fake_ = std::make_shared<FakeKeychain>();
  std::vector<std::string> sent_;
  const std::string token_ = zztest::DeviceTokenForUser("user-7");
};

TEST_F(UserPrincipalManagerTest, SavedPrincipalComesBackWithItsIdentifierDecrypted) {
  ASSERT_EQ(manager().SavePrincipal(token_, "ident-1"), 0);
  // The notice carries the plain identifier; only the stored copy is sealed.
  EXPECT_EQ(sent_, (std::vector<std::string>{"updateidentity " + token_ + " ident-1"}));
  EXPECT_TRUE(logged("Successfully saved principal"));
  std::string stored = fake_->Data(FakeKeychain::Domain::kUser, kManagerPrincipalService, "User DT");
  // The identifier must not appear in the stored text, while the device token is stored readable.
  EXPECT_EQ(stored.find("ident-1"), std::string::npos);
  EXPECT_NE(stored.find(token_), std::string::npos);

  int status = -1;
  auto principal = manager().GetPrincipal(status);
  ASSERT_TRUE(principal);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(principal->GetIdentifierForDOVInteraction(), "ident-1");
  EXPECT_EQ(principal->GetUserId(), "user-7");
  EXPECT_EQ(principal->GetDeviceToken(), token_);
  EXPECT_EQ(principal->GetCreatorId(), "RUVODI_CREATOR_ID");
  // The returned principal keeps the sealed text beside the decrypted one. The quotes make the
  // match cover the whole member value.
  EXPECT_NE(stored.find("\"" + principal->GetEncryptedIdentifier() + "\""), std::string::npos);
}

TEST_F(UserPrincipalManagerTest, TheIdentifierIsSealedUnderAStoredRandomKey) {
  ASSERT_EQ(manager().SavePrincipal(token_, "ident-1"), 0);
  const std::string key = storedKey();
  // 64 lower-case hex digits, enough to write 32 bytes. The key item was created by the save,
  // since none existed before.
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(storedIdentifierUnder(key), "ident-1");
  // Not under the device identifier, which anyone can derive from public files.
  EXPECT_EQ(storedIdentifierUnder(GetLegacyPrincipalEncryptionKey()), "<sealed>");
  ASSERT_EQ(manager().SavePrincipal(token_, "ident-2"), 0);
  // A second save uses the key already stored and does not make a new one.
  EXPECT_EQ(storedKey(), key);

  // The machine's identity no longer matters to the stored identifier.
  useHardwareHash("c3d4");
  int status = -1;
  auto principal = manager().GetPrincipal(status);
  ASSERT_TRUE(principal);
  EXPECT_EQ(principal->GetIdentifierForDOVInteraction(), "ident-2");
}

TEST_F(UserPrincipalManagerTest, ARecordSealedUnderTheDeviceIdentifierIsSealedAgainOnce) {
  // A principal saved before the key item existed.
  std::string cipher;
  // The record is built by hand, encrypted under the legacy key and then Base64, and saved through
  // the DAO, because the manager would seal it under the stored key.
  ASSERT_EQ(OSUtils::EncryptData("ident-old", GetLegacyPrincipalEncryptionKey(), cipher), 0);
  std::string sealed = EncodingUtils().Base64Encode(reinterpret_cast<const unsigned char*>(cipher.data()),
                                                    static_cast<int32_t>(cipher.size()));
  ASSERT_EQ(UserPrincipalDao(std::make_unique<UserPrincipalStorage>(storage()))
                .SaveUserPrincipal("RUVODI_GROUP_ID", "RUVODI_CREATOR_ID", token_, sealed),
            0);

  // The key cannot be stored yet: the identifier is still read, and the
  // record stays as it was until a later read can seal it again.
  fake_->Script("Create", {-61});
  int status = -1;
  auto principal = manager().GetPrincipal(status);
  ASSERT_TRUE(principal);
  EXPECT_EQ(principal->GetIdentifierForDOVInteraction(), "ident-old");
  EXPECT_TRUE(logged("Failed to seal the stored identifier under the stored key"));
  EXPECT_EQ(storedIdentifierUnder(GetLegacyPrincipalEncryptionKey()), "ident-old");

  // The script is used up, so this read can create the key and seal the record under it.
  principal = manager().GetPrincipal(status);
  ASSERT_TRUE(principal);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(principal->GetIdentifierForDOVInteraction(), "ident-old");
  EXPECT_EQ(principal->GetUserId(), "user-7");
  EXPECT_TRUE(logged("Sealed the stored identifier under the stored key"));
  EXPECT_EQ(storedIdentifierUnder(storedKey()), "ident-old");
  EXPECT_EQ(storedIdentifierUnder(GetLegacyPrincipalEncryptionKey()), "<sealed>");
  // Sealing a record again is not a sign-in, so no identity update is sent.
  EXPECT_TRUE(sent_.empty());

  // Once: a later read leaves the record alone.
  const std::string record = fake_->Data(FakeKeychain::Domain::kUser, kManagerPrincipalService, "User DT");
  principal = manager().GetPrincipal(status);
  ASSERT_TRUE(principal);
  EXPECT_EQ(principal->GetIdentifierForDOVInteraction(), "ident-old");
  EXPECT_EQ(fake_->Data(FakeKeychain::Domain::kUser, kManagerPrincipalService, "User DT"), record);
}

TEST_F(UserPrincipalManagerTest, AnIdentifierThatNoLongerDecryptsReadsAsEmpty) {
  ASSERT_EQ(manager().SavePrincipal(token_, "ident-1"), 0);
  // Now neither the stored key nor the legacy key opens the identifier. The read still succeeds
  // with status 0 and the user id, which comes from the token; only the identifier is empty.
  fake_->Put(FakeKeychain::Domain::kUser, kManagerKeyService, kManagerKeyAccount, "another-key");
  int status = -1;
  auto principal = manager().GetPrincipal(status);
  ASSERT_TRUE(principal);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(principal->GetIdentifierForDOVInteraction(), "");
  EXPECT_EQ(principal->GetUserId(), "user-7");

  // Without a key the identifier cannot be encrypted; the principal is still
  // stored, with an empty identifier member. A key the storage refuses to
  // give is not replaced by a new one.
  fake_->Script("Find", {-61, -61});
  ASSERT_EQ(manager().SavePrincipal(token_, "ident-2"), 0);
  EXPECT_EQ(storedKey(), "another-key");
  EXPECT_NE(fake_->Data(FakeKeychain::Domain::kUser, kManagerPrincipalService, "User DT")
                .find("\"identifierForDOVInteraction\" : \"\""),
            std::string::npos);
  principal = manager().GetPrincipal(status);
  ASSERT_TRUE(principal);
  EXPECT_EQ(principal->GetIdentifierForDOVInteraction(), "");
}

TEST_F(UserPrincipalManagerTest, AnEmptyIdentifierStoresTheFactorysOne) {
  std::string factoryIdentifier = zaruz::ruvodi::RuvodiLibFactory::GetInstance()->GetIdentifierForDOVInteraction(true);
  ASSERT_EQ(factoryIdentifier.size(), 36u);
  // The profile is keyed by the identifier as given: empty, so it fails.
  EXPECT_EQ(manager().SavePrincipalAndProfile(token_, "{\"name\":\"A\"}", ""), 12);
  EXPECT_TRUE(logged("Profile or Key is Empty"));
  EXPECT_FALSE(hasProfileItem());
  int status = -1;
  auto principal = manager().GetPrincipal(status);
  ASSERT_TRUE(principal);
  EXPECT_EQ(principal->GetIdentifierForDOVInteraction(), factoryIdentifier);
  EXPECT_EQ(sent_, (std::vector<std::string>{"updateidentity " + token_ + " " + factoryIdentifier}));
}

TEST_F(UserPrincipalManagerTest, RemovingSignsOutTheTokensUserOnce) {
  int status = -1;
  EXPECT_FALSE(manager().GetPrincipal(status));
  // The DAO's 9 for a missing item, translated to 6.
  EXPECT_EQ(status, 6);
  EXPECT_EQ(manager().RemovePrincipal(), 1);  // the delete finds nothing
  EXPECT_TRUE(logged("Failed to remove principal"));
  EXPECT_TRUE(sent_.empty());

  ASSERT_EQ(manager().SavePrincipal(token_, "ident-1"), 0);
  // Drops the identity update sent by the save, so that only the notice of the removal is
  // compared.
  sent_.clear();
  EXPECT_EQ(manager().RemovePrincipal(), 0);
  // The user id exists only in the token of the stored record, so it has to be read before the
  // record is deleted.
  EXPECT_EQ(sent_, (std::vector<std::string>{"signout user-7"}));
  EXPECT_TRUE(logged("Successfully removed principal"));
  // The sealing key stays for the next sign-in.
  EXPECT_FALSE(fake_->Has(FakeKeychain::Domain::kUser, kManagerPrincipalService, "User DT"));
  // The one item left is the sealing key.
  EXPECT_EQ(fake_->ItemCount(), 1u);

  // An unreadable principal is deleted without a notice.
  fake_->Put(FakeKeychain::Domain::kUser, kManagerPrincipalService, "User DT", "not json");
  sent_.clear();
  // A record that cannot be parsed yields no user id to sign out, but it must not prevent the
  // removal.
  EXPECT_EQ(manager().RemovePrincipal(), 0);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(UserPrincipalManagerTest, StoreFailuresAreTranslatedAndSendNothing) {
  // With the key already stored, the scripted create failures hit the principal record and not the
  // key item.
  fake_->Put(FakeKeychain::Domain::kUser, kManagerKeyService, kManagerKeyAccount, "stored-key");
  fake_->Script("Create", {-61, -25316});
  // The DAO gives 7 and then 1 for these two failures, which become 5 and 1.
  EXPECT_EQ(manager().SavePrincipal(token_, "ident-1"), 5);
  EXPECT_EQ(manager().SavePrincipal(token_, "ident-1"), 1);
  EXPECT_EQ(manager().SavePrincipalAndProfile(token_, "profile", "ident-1"), 0);
  fake_->Script("Delete", {-61});
  sent_.clear();
  // The principal was readable, yet no sign-out is sent, because the notice depends on the delete
  // having succeeded.
  EXPECT_EQ(manager().RemovePrincipal(), 5);
  EXPECT_TRUE(sent_.empty());

  // Pairs of DAO status and manager status. The DAO's 3, 4 and 5 all become 3, and the values 10
  // and -1, which stand for unexpected numbers, become 2.
  const int translated[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 3}, {6, 2},
                               {7, 5}, {8, 4}, {9, 6}, {10, 2}, {-1, 2}};
  for (const auto& pair : translated) EXPECT_EQ(TranslatePrincipalDaoStatus(pair[0]), pair[1]) << pair[0];
}

TEST_F(UserPrincipalManagerTest, ProfileInfoIsSealedWithTheIdentifier) {
  ASSERT_EQ(manager().SavePrincipalAndProfile(token_, "{\"name\":\"A\"}", "ident-1"), 0);
  std::string sealed = fake_->Data(FakeKeychain::Domain::kUser, kManagerProfileService, "User Profile");
  EXPECT_EQ(sealed.find("name"), std::string::npos);
  std::string profile;
  // No key is passed: the manager takes the identifier from the stored principal, here "ident-1",
  // and decrypts the profile with it.
  ASSERT_EQ(manager().GetProfileInfo(profile), 0);
  EXPECT_EQ(profile, "{\"name\":\"A\"}");

  // Empty inputs never reach storage.
  size_t calls = fake_->Calls().size();
  EXPECT_EQ(manager().SaveProfileInfo("", "key"), 12);
  EXPECT_EQ(manager().SaveProfileInfo("p", ""), 12);
  EXPECT_EQ(fake_->Calls().size(), calls);

  // Sealed under another key: unreadable, so it is deleted on the read.
  ASSERT_EQ(manager().SaveProfileInfo("p", "other-key"), 0);
  profile = "untouched";
  EXPECT_EQ(manager().GetProfileInfo(profile), 12);
  EXPECT_EQ(profile, "untouched");
  EXPECT_TRUE(logged("Decryption failed for Zaruz Profile Info. Deleting the Zaruz Profile Info"));
  EXPECT_FALSE(hasProfileItem());
  // The item is gone after the failed read, so this one gives the same 12 for another reason,
  // which only the log tells apart.
  EXPECT_EQ(manager().GetProfileInfo(profile), 12);
  EXPECT_TRUE(logged("Failed to Fetch Zaruz Profile Info"));

  // Without its principal the profile goes too.
  ASSERT_EQ(manager().SaveProfileInfo("p", "ident-1"), 0);
  ASSERT_EQ(manager().RemovePrincipal(), 0);
  EXPECT_EQ(manager().GetProfileInfo(profile), 12);
  EXPECT_FALSE(hasProfileItem());
  EXPECT_TRUE(logged("Retrieval of Zaruz User Info Failed while trying to fetch Zaruz Profile Info. "
                     "Deleting the Zaruz Profile Info"));
  // The read above already deleted the item, so there is nothing left to remove.
  EXPECT_EQ(manager().RemoveProfileInfo(), 12);
}

}  // namespace
