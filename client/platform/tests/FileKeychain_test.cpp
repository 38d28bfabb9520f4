/*
 * Runs DataStorage and StorageManager on a FileKeychain that keeps its items as files, and reads
 * the results back through ItemStore directly. Data thus takes two paths, one through the code
 * under test and one past it, which shows under which names and in which form items are stored.
 * The proxy credentials cache is shared by all StorageManager objects, so the fixture clears it
 * before and after each test.
 */
#include "client/platform/FileKeychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/DataStorage.h"
#include "client/platform/StorageManager.h"
#include "client/platform/tests/support/LogRoot.h"
#include "platform/ItemStore.h"

namespace {

using namespace zaruz::ruvodi::internal;

// Secure storage on the item store of the test's own user in a private root.
class FileKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zzplatform::UserInfo self;
    ASSERT_TRUE(zzplatform::LookupUserByUid(geteuid(), &self));
    // The store's path inside the private root, built from the home folder recorded for the
    // effective user. Tests use it to change files and modes behind the store's back.
    userStore_ = root_.root.path() + self.homeInDb + "/Library/Keychains/ItemStore";
    StorageManager::ClearProxyCredentialsCache();
  }
  void TearDown() override { StorageManager::ClearProxyCredentialsCache(); }

  // What the user's item store holds under the names; "<errno N>" when not.
  static std::string Stored(const std::string& service, const std::string& account,
                            zzplatform::ItemStoreDomain domain = zzplatform::ItemStoreDomain::kUser) {
    // Opens a store of its own each time, so the answer does not depend on anything DataStorage or
    // FileKeychain holds. ItemStore returns errno values, which end up in the text.
    std::unique_ptr<zzplatform::ItemStore> store;
    int rc = zzplatform::ItemStore::Open(domain, &store);
    std::string data;
    if (rc == 0) rc = store->Find(service, account, &data);
    return rc == 0 ? data : "<errno " + std::to_string(rc) + ">";
  }

  zztest::LogRoot root_;
  std::string userStore_;
  // Declared after root_, so the private root is in place before the keychain object is made.
  DataStorage storage_{std::make_shared<FileKeychain>()};
};

TEST_F(FileKeychainTest, BinaryItemsRoundTripThroughTheItemStore) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // The explicit length of 8 keeps the zero byte and what follows it (3 + 1 + 4); from the bare
  // literal the string would end at "Res".
  const std::string resource("Res\0name", 8), key = "K\xff\x01";
  ASSERT_EQ(storage_.SaveToUserStorage(resource, key, bytes, nullptr), 0);
  EXPECT_EQ(Stored(resource, key), bytes);
  std::string data;
  ASSERT_EQ(storage_.GetFromUserStorage(resource, key, data, nullptr), 0);
  EXPECT_EQ(data, bytes);

  QueryPairs attributes{{"a", "b c"}};
  // Twice the data under the same names, so an update must also cope with a new length.
  ASSERT_EQ(storage_.SaveToUserStorage(resource, key, bytes + bytes, &attributes), 0);
  EXPECT_EQ(Stored(resource, key + "{|}ATTRIBUTES"), "a=b+c");
  QueryPairs read;
  ASSERT_EQ(storage_.GetFromUserStorage(resource, key, data, &read), 0);
  EXPECT_EQ(data, bytes + bytes);
  EXPECT_EQ(read, (QueryPairs{{"a", "b+c"}}));

  EXPECT_EQ(storage_.DeleteFromUserStorage(resource, key), 0);
  EXPECT_EQ(Stored(resource, key), "<errno " + std::to_string(ENOENT) + ">");
  EXPECT_EQ(Stored(resource, key + "{|}ATTRIBUTES"), "<errno " + std::to_string(ENOENT) + ">");
  EXPECT_EQ(storage_.GetFromUserStorage(resource, key, data, nullptr), 8);
  // The store's ENOENT becomes -25300 in the keychain layer and status 8 in DataStorage.
  EXPECT_EQ(storage_.DeleteFromUserStorage(resource, key), 8);
}

// First half of the way from a store error to a status;
// DataStorage::MapOSErrorToSecureStorageError is the second. EACCES, EPERM and ELOOP become -61
// and then 9, EBADMSG becomes -25317 and then 3.
TEST_F(FileKeychainTest, StoreErrorsBecomeKeychainResults) {
  const std::pair<int, int32_t> table[] = {
      {0, 0},           {ENOENT, -25300}, {EEXIST, -25299}, {EACCES, -61},   {EPERM, -61},
      {ELOOP, -61},     {ENOSPC, -25302}, {EDQUOT, -25302}, {ENOMEM, -108},  {EBADMSG, -25317},
      {EINVAL, -50},    {EFBIG, -50},     {EIO, -2070},     {EROFS, -2070},
  };
  for (const auto& [error, code] : table) EXPECT_EQ(FileKeychain::StatusOfErrno(error), code) << error;
}

TEST_F(FileKeychainTest, AChangedItemIsUnreadableUntilSavedAgain) {
  ASSERT_EQ(storage_.SaveToUserStorage("Res", "Key", "secret", nullptr), 0);
  std::unique_ptr<zzplatform::ItemStore> store;
  ASSERT_EQ(zzplatform::ItemStore::Open(zzplatform::ItemStoreDomain::kUser, &store), 0);
  std::string file = userStore_ + "/" + store->FileNameOf("Res", "Key");
  std::string text = zztest::TempRoot::read(file);
  ASSERT_FALSE(text.empty());
  // Flipping one bit of the last byte is enough for the item to be refused with status 3.
  text.back() ^= 1;
  root_.root.write(file.substr(root_.root.path().size() + 1), text);

  std::string data = "kept";
  EXPECT_EQ(storage_.GetFromUserStorage("Res", "Key", data, nullptr), 3);
  EXPECT_EQ(data, "kept");
  EXPECT_EQ(storage_.DeleteFromUserStorage("Res", "Key"), 3);
  // Reading and deleting both fail on the damaged item, but a save replaces it, so saving again is
  // the way out of this state.
  ASSERT_EQ(storage_.SaveToUserStorage("Res", "Key", "fresh", nullptr), 0);
  ASSERT_EQ(storage_.GetFromUserStorage("Res", "Key", data, nullptr), 0);
  EXPECT_EQ(data, "fresh");
}

// The store's folder must be closed to group and others and must not be a link. Both are checked
// on each operation, since the same storage_ object is refused and later accepted.
TEST_F(FileKeychainTest, AStoreOthersCouldReachIsRefused) {
  ASSERT_EQ(storage_.SaveToUserStorage("Res", "Key", "secret", nullptr), 0);
  std::string data;
  ASSERT_EQ(chmod(userStore_.c_str(), 0750), 0);
  EXPECT_EQ(storage_.GetFromUserStorage("Res", "Key", data, nullptr), 9);
  EXPECT_EQ(storage_.SaveToUserStorage("Res", "Key", "other", nullptr), 9);
  ASSERT_EQ(chmod(userStore_.c_str(), 0700), 0);

  std::filesystem::rename(userStore_, userStore_ + ".real");
  // The folder behind the link has the right mode again, so the link alone causes the refusal.
  ASSERT_EQ(symlink((userStore_ + ".real").c_str(), userStore_.c_str()), 0);
  EXPECT_EQ(storage_.GetFromUserStorage("Res", "Key", data, nullptr), 9);
  EXPECT_EQ(storage_.SaveToUserStorage("Res", "Key", "other", nullptr), 9);
  std::filesystem::remove(userStore_);
  std::filesystem::rename(userStore_ + ".real", userStore_);
  // Getting "secret" back shows that the refused saves of "other" changed nothing.
  ASSERT_EQ(storage_.GetFromUserStorage("Res", "Key", data, nullptr), 0);
  EXPECT_EQ(data, "secret");
}

TEST_F(FileKeychainTest, TheDeviceStoreIsTheSystemStore) {
  if (geteuid() != 0) GTEST_SKIP() << "the system store is root's";
  ASSERT_EQ(storage_.SaveToDeviceStorage("Res", "Key", "device", nullptr), 0);
  EXPECT_EQ(Stored("Res", "Key", zzplatform::ItemStoreDomain::kSystem), "device");
  std::string data;
  // The item is not visible in the user's store, so the two domains are separate.
  EXPECT_EQ(storage_.GetFromUserStorage("Res", "Key", data, nullptr), 8);
  ASSERT_EQ(storage_.GetFromDeviceStorage("Res", "Key", data, nullptr), 0);
  EXPECT_EQ(data, "device");
  EXPECT_EQ(storage_.DeleteFromDeviceStorage("Res", "Key"), 0);
}

TEST_F(FileKeychainTest, ManagedItemsLandUnderTheirEnvironmentNames) {
  struct Case {
    int environment;
    const char* principal;
    const char* profile;
  };
  // The suffix is chosen per item and not per environment: 1 has it on the principal only, 2 on
  // both, 5 on neither.
  const Case cases[] = {
      {1, "Zaruz User Info (STG)", "Zaruz Profile Info"},
      {2, "Zaruz User Info (STG)", "Zaruz Profile Info (STG)"},
      {5, "Zaruz User Info", "Zaruz Profile Info"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    StorageManager manager(c.environment, false);
    // Environments 1 and 2 share the principal's name, and 1 and 5 the profile's. The number in
    // the value shows that the later save replaced the earlier one.
    std::string tag = std::to_string(c.environment);
    ASSERT_EQ(manager.SaveUserProfile("principal " + tag), 0);
    ASSERT_EQ(manager.SaveUserProfileInfo("profile " + tag), 0);
    EXPECT_EQ(Stored(c.principal, "User DT"), "principal " + tag);
    EXPECT_EQ(Stored(c.profile, "User Profile"), "profile " + tag);
  }
  StorageManager manager(5, false);
  ASSERT_EQ(manager.SaveOSUserGuid("guid"), 0);
  EXPECT_EQ(Stored("Zaruz User OS Info", "User OS Info"), "guid");
}

TEST_F(FileKeychainTest, TheProxyPairIsKeptInTheStoreAndTheCache) {
  zaruz::ruvodi::RuvodiLibFactory::Reset();  // the log file goes into this test's root
  StorageManager manager(5, false);
  // With false as the last argument the call succeeds but stores no item.
  ASSERT_EQ(manager.SaveProxyCredentials("proxy-user", "proxy-pw", false), 0);
  EXPECT_EQ(Stored("Zaruz Proxy Username", "Username"), "<errno " + std::to_string(ENOENT) + ">");

  ASSERT_EQ(manager.SaveProxyCredentials("proxy-user", "proxy-pw", true), 0);
  EXPECT_EQ(Stored("Zaruz Proxy Username", "Username"), "proxy-user");
  EXPECT_EQ(Stored("Zaruz Proxy Password", "Password"), "proxy-pw");

  // Changed behind the cache: the cache answers until it is cleared.
  std::unique_ptr<zzplatform::ItemStore> store;
  ASSERT_EQ(zzplatform::ItemStore::Open(zzplatform::ItemStoreDomain::kUser, &store), 0);
  // Goes past StorageManager, so its cache still holds "proxy-pw" while the store holds "changed".
  // The two reads below tell the sources apart.
  ASSERT_EQ(store->Update("Zaruz Proxy Password", "Password", "changed"), 0);
  std::string user, password;
  ASSERT_EQ(manager.GetProxyCredentials(user, password), 0);
  EXPECT_EQ(password, "proxy-pw");
  StorageManager::ClearProxyCredentialsCache();
  ASSERT_EQ(manager.GetProxyCredentials(user, password), 0);
  EXPECT_EQ(user, "proxy-user");
  EXPECT_EQ(password, "changed");

  // The password never reaches the library's log.
  std::string logs;
  for (const auto& entry : std::filesystem::directory_iterator(root_.logs))
    logs += zztest::TempRoot::read(entry.path());
  // Shows that something was logged at all; with empty logs the next check would pass without
  // proving anything.
  EXPECT_NE(logs.find("New note created"), std::string::npos);
  EXPECT_EQ(logs.find("proxy-pw"), std::string::npos);

  // Saving an empty pair removes the stored password instead of storing an empty one.
  ASSERT_EQ(manager.SaveProxyCredentials("", "", true), 0);
  EXPECT_EQ(Stored("Zaruz Proxy Password", "Password"), "<errno " + std::to_string(ENOENT) + ">");
}

}  // namespace
