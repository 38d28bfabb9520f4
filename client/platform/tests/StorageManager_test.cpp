/*
 * Checks how StorageManager names its items, which codes it returns, and how its proxy credentials
 * cache relates to the storage. Managers get a factory that builds DataStorage objects over one
 * fake keychain, so a test can look at the stored items, count keychain calls or script failures.
 * The cache is shared by all managers in the process, so it is cleared around each test. Codes
 * seen throughout are 0 for success, 4 for no storage object, 5 for refused input and 8 for a
 * missing item.
 */
#include "client/platform/StorageManager.h"

#include <gtest/gtest.h>

#include "client/platform/tests/support/FakeKeychain.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi::internal;
using zztest::FakeKeychain;
using ManagerDomain = zztest::FakeKeychain::Domain;

// A manager over one fake keychain that counts the storage objects it makes.
class StorageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { StorageManager::ClearProxyCredentialsCache(); }
  void TearDown() override { StorageManager::ClearProxyCredentialsCache(); }

  // The factory captures the fixture and reads fake_ when it is called, so a manager made earlier
  // would pick up a keychain swapped in later. Raising made_ there lets a test prove that no
  // storage was asked for.
  StorageManager Manager(int environment, bool vdi = false) {
    return StorageManager(environment, vdi, 1, [this] {
      ++made_;
      return std::make_unique<DataStorage>(fake_);
    });
  }
  bool Has(const std::string& service, const std::string& account) const {
    return fake_->Has(ManagerDomain::kUser, service, account);
  }

  zztest::LogRoot root_;
  std::shared_ptr<FakeKeychain> fake_ = std::make_shared<FakeKeychain>();
  int made_ = 0;
};

TEST_F(StorageManagerTest, ItemNamesFollowTheEnvironment) {
  struct Case {
    int environment;
    const char* principal;
    const char* profile;
  };
  const Case cases[] = {
      {1, "Zaruz User Info (STG)", "Zaruz Profile Info"},
      {2, "Zaruz User Info (STG)", "Zaruz Profile Info (STG)"},
      {5, "Zaruz User Info", "Zaruz Profile Info"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    // A new keychain for each case keeps the item count at the two items of that environment.
    fake_ = std::make_shared<FakeKeychain>();
    // The second round saves under the same names: the principal ends as "principal-vdi" and the
    // count stays at 2, so the vdi flag does not alter item names.
    for (bool vdi : {false, true}) {
      StorageManager manager = Manager(c.environment, vdi);
      ASSERT_EQ(manager.SaveUserProfile(std::string("principal") + (vdi ? "-vdi" : "")), 0);
      ASSERT_EQ(manager.SaveUserProfileInfo("profile"), 0);
    }
    EXPECT_EQ(fake_->Data(ManagerDomain::kUser, c.principal, "User DT"), "principal-vdi");
    EXPECT_TRUE(Has(c.profile, "User Profile"));
    EXPECT_EQ(fake_->ItemCount(), 2u);
  }
  StorageManager manager = Manager(5);
  ASSERT_EQ(manager.SaveOSUserGuid("guid"), 0);
  EXPECT_TRUE(Has("Zaruz User OS Info", "User OS Info"));
  ASSERT_EQ(manager.SaveProxyCredentials("user", "pw", true), 0);
  EXPECT_EQ(fake_->Data(ManagerDomain::kUser, "Zaruz Proxy Username", "Username"), "user");
  EXPECT_EQ(fake_->Data(ManagerDomain::kUser, "Zaruz Proxy Password", "Password"), "pw");
}

TEST_F(StorageManagerTest, PrincipalReadsAndRemovals) {
  StorageManager manager = Manager(5);
  std::string principal = "before";
  EXPECT_EQ(manager.GetUserProfile(principal), 8);
  EXPECT_EQ(principal, "before");  // kept when nothing is read
  ASSERT_EQ(manager.SaveUserProfile("token"), 0);
  ASSERT_EQ(manager.GetUserProfile(principal), 0);
  EXPECT_EQ(principal, "token");
  EXPECT_EQ(manager.RemoveUserProfile(), 0);
  // Removing what is already gone reports 8, not success.
  EXPECT_EQ(manager.RemoveUserProfile(), 8);
  EXPECT_EQ(manager.RemoveOSUserGuid(), 8);
}

TEST_F(StorageManagerTest, ProfileInfoMissEmptiesTheOutput) {
  StorageManager manager = Manager(2);
  std::string profile = "stale";
  EXPECT_EQ(manager.GetUserProfileInfo(profile), 8);
  // Unlike GetUserProfile, which leaves its output alone on a miss, this read clears the old text.
  EXPECT_EQ(profile, "");
  ASSERT_EQ(manager.SaveUserProfileInfo("{}"), 0);
  ASSERT_EQ(manager.GetUserProfileInfo(profile), 0);
  EXPECT_EQ(profile, "{}");
  EXPECT_EQ(manager.SaveUserProfileInfo(""), 5);  // the storage's own check
  EXPECT_EQ(manager.RemoveUserProfileInfo(), 0);
}

TEST_F(StorageManagerTest, EmptyTextsAreRefusedWithoutStorage) {
  StorageManager manager = Manager(5);
  EXPECT_EQ(manager.SaveUserProfile(""), 5);
  EXPECT_EQ(manager.SaveOSUserGuid(""), 5);
  // The empty text is turned down before the factory is called, whereas SaveUserProfileInfo leaves
  // that check to the storage.
  EXPECT_EQ(made_, 0);
}

TEST_F(StorageManagerTest, NoStorageObjectGivesNotAvailable) {
  StorageManager manager(5, false, 1, [] { return std::unique_ptr<DataStorage>(); });
  std::string text = "kept", other = "kept";
  EXPECT_EQ(manager.SaveUserProfile("p"), 4);
  EXPECT_EQ(manager.GetUserProfile(text), 4);
  EXPECT_EQ(manager.RemoveUserProfile(), 4);
  EXPECT_EQ(manager.SaveUserProfileInfo("p"), 4);
  EXPECT_EQ(manager.GetUserProfileInfo(text), 4);
  EXPECT_EQ(manager.RemoveUserProfileInfo(), 4);
  EXPECT_EQ(manager.SaveOSUserGuid("g"), 4);
  EXPECT_EQ(manager.RemoveOSUserGuid(), 4);
  // This read has to come before the saves below: once a pair is cached, the same call succeeds
  // without any storage.
  EXPECT_EQ(manager.GetProxyCredentials(text, other), 4);
  EXPECT_EQ(manager.SaveProxyCredentials("u", "p", true), 4);
  EXPECT_EQ(manager.SaveProxyCredentials("u", "p", false), 0);  // the cache needs no storage
  EXPECT_EQ(manager.GetProxyCredentials(text, other), 0);
  EXPECT_EQ(text, "u");
}

TEST_F(StorageManagerTest, ProxyPairWithoutPersistStaysInTheCache) {
  StorageManager manager = Manager(5);
  ASSERT_EQ(manager.SaveProxyCredentials("user", "pw", false), 0);
  std::string user, password;
  // A second manager finds the pair saved through the first, without either of them creating a
  // storage object.
  ASSERT_EQ(Manager(5).GetProxyCredentials(user, password), 0);  // process-wide
  EXPECT_EQ(user, "user");
  EXPECT_EQ(password, "pw");
  EXPECT_EQ(made_, 0);
  EXPECT_TRUE(fake_->Calls().empty());

  // Cleared, the next read goes to the storage (where there is nothing).
  EXPECT_TRUE(StorageManager::ClearProxyCredentialsCache());
  EXPECT_EQ(manager.GetProxyCredentials(user, password), 8);
  EXPECT_EQ(made_, 1);
}

TEST_F(StorageManagerTest, ProxyPairFromStorageIsCachedOnlyWhole) {
  StorageManager manager = Manager(5);
  ASSERT_EQ(manager.SaveProxyCredentials("user", "pw", true), 0);
  StorageManager::ClearProxyCredentialsCache();
  std::string user, password;
  ASSERT_EQ(manager.GetProxyCredentials(user, password), 0);
  EXPECT_EQ(password, "pw");
  // The count is taken after the read that filled the cache; if it does not grow, the second read
  // never reached the keychain.
  int finds = fake_->Count("Find");
  ASSERT_EQ(manager.GetProxyCredentials(user, password), 0);
  EXPECT_EQ(fake_->Count("Find"), finds);  // from the cache

  // A pair that cannot be read whole is not cached: the next read tries again.
  StorageManager::ClearProxyCredentialsCache();
  // The first Find passes and the second fails, so the user name is read and the password is not.
  // The script is then used up, and the later read succeeds only because the half-read pair was
  // not cached.
  fake_->Script("Find", {FakeKeychain::kPass, -25300});
  // Both are emptied so that the user name seen afterwards must come from the failed read itself.
  user = password = "";
  EXPECT_EQ(manager.GetProxyCredentials(user, password), 8);
  EXPECT_EQ(user, "user");  // what was read before the failure
  ASSERT_EQ(manager.GetProxyCredentials(user, password), 0);
  EXPECT_EQ(password, "pw");
}

// The two items are written one after the other, user name first. The storage refuses the empty
// password with 5, but the user name already written is not rolled back, and the cache keeps the
// pair as given.
TEST_F(StorageManagerTest, ProxyPairWithAnEmptyPasswordLeavesTheUserName) {
  StorageManager manager = Manager(5);
  EXPECT_EQ(manager.SaveProxyCredentials("user", "", true), 5);
  EXPECT_TRUE(Has("Zaruz Proxy Username", "Username"));
  EXPECT_FALSE(Has("Zaruz Proxy Password", "Password"));
  std::string user, password = "x";
  ASSERT_EQ(manager.GetProxyCredentials(user, password), 0);  // the cache holds the pair
  EXPECT_EQ(user, "user");
  EXPECT_EQ(password, "");
}

TEST_F(StorageManagerTest, AnEmptyUserNameDeletesThePair) {
  StorageManager manager = Manager(5);
  ASSERT_EQ(manager.SaveProxyCredentials("user", "pw", true), 0);
  // An empty user name turns the save into a delete of both items and of the cached pair; the
  // password argument is disregarded.
  EXPECT_EQ(manager.SaveProxyCredentials("", "ignored", true), 0);
  EXPECT_EQ(fake_->ItemCount(), 0u);
  std::string user, password;
  EXPECT_EQ(manager.GetProxyCredentials(user, password), 8);  // cache emptied too

  // A missing user-name item stops the delete: the password item stays.
  fake_->Put(ManagerDomain::kUser, "Zaruz Proxy Password", "Password", "pw");
  // The user name is deleted first, and its 8 ends the call before the password item is touched.
  EXPECT_EQ(manager.SaveProxyCredentials("", "", true), 8);
  EXPECT_TRUE(Has("Zaruz Proxy Password", "Password"));
}

TEST_F(StorageManagerTest, AFailedProxyWriteKeepsTheNewPairCached) {
  StorageManager manager = Manager(5);
  fake_->Script("Create", {-25302});
  // The scripted failure hits the first of the two writes and is returned as 7. A single Create
  // call shows that the password write was skipped.
  EXPECT_EQ(manager.SaveProxyCredentials("user", "pw", true), 7);
  EXPECT_EQ(fake_->ItemCount(), 0u);  // the password item was not tried
  EXPECT_EQ(fake_->Count("Create"), 1);
  std::string user, password;
  // The pair is served although nothing was stored, so a caller cannot take a successful read as
  // proof that the save persisted.
  ASSERT_EQ(manager.GetProxyCredentials(user, password), 0);
  EXPECT_EQ(user, "user");
}

}  // namespace
