/*
 * Exercises an on-disk item store through its public calls, checking both the returned errno
 * values and what ends up in the file system. Most tests open a store in a folder below a fresh
 * temporary root through one small helper, then create, find, update or delete items by service
 * and account. Some go behind the store's back, copying or altering its files between calls, to
 * check that a later lookup fails rather than returning wrong data. The last test goes through the
 * domain-based entry point instead, which picks the folder itself.
 */
#include "platform/ItemStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/ConsoleUser.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/TestFiles.h"

namespace {

using zzplatform::ItemStore;
using zzplatform::ItemStoreDomain;

using zztestbed::permissionsOf;

// Opens a store owned by the effective user and group of the test process. The result code is
// dropped unless rc is given, so a caller without it must check the returned pointer, which stays
// null if OpenAt sets nothing.
std::unique_ptr<ItemStore> open(const std::string& folder, int* rc = nullptr) {
  std::unique_ptr<ItemStore> store;
  int r = ItemStore::OpenAt(folder, geteuid(), getegid(), ItemStoreDomain::kUser, &store);
  if (rc) *rc = r;
  return store;
}

TEST(ItemStoreTest, ItemsRoundTripAndKeepTheirErrors) {
  zztest::TempRoot root;
  auto store = open(root / "store");
  ASSERT_TRUE(store);
  std::string data;
  EXPECT_EQ(store->Find("Ruvodi", "User DT", &data), ENOENT);
  // The explicit length of 6 carries the embedded zero byte and the "en" after it; built from the
  // bare literal, the string would end at "tok".
  EXPECT_EQ(store->Create("Ruvodi", "User DT", std::string("tok\0en", 6)), 0);
  EXPECT_EQ(store->Create("Ruvodi", "User DT", "again"), EEXIST);
  ASSERT_EQ(store->Find("Ruvodi", "User DT", &data), 0);
  EXPECT_EQ(data, std::string("tok\0en", 6));
  EXPECT_EQ(store->Update("Ruvodi", "User DT", "new"), 0);
  EXPECT_EQ(store->Update("Ruvodi", "missing", "x"), ENOENT);
  // Destroying the first instance before reopening means the value found next has to come from
  // disk, not from memory the old object held.
  store.reset();
  store = open(root / "store");  // the key lasts
  ASSERT_EQ(store->Find("Ruvodi", "User DT", &data), 0);
  EXPECT_EQ(data, "new");
  EXPECT_EQ(store->Delete("Ruvodi", "User DT"), 0);
  EXPECT_EQ(store->Delete("Ruvodi", "User DT"), ENOENT);
  EXPECT_EQ(store->Find("Ruvodi", "User DT", &data), ENOENT);
}

TEST(ItemStoreTest, PrivateFilesNamedByHashes) {
  zztest::TempRoot root;
  auto store = open(root / "store");
  ASSERT_TRUE(store);
  // Both names contain path separators, so using them directly in a file name would point outside
  // the store folder.
  ASSERT_EQ(store->Create("../../etc", "/passwd", "x"), 0);
  EXPECT_EQ(permissionsOf(root / "store"), 0700u);
  EXPECT_EQ(permissionsOf(root / "store/.storekey"), 0600u);
  std::string name = store->FileNameOf("../../etc", "/passwd");
  EXPECT_EQ(name.size(), 64u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(permissionsOf(root / ("store/" + name)), 0600u);
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(root / "store")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // the key and the item: no temporary left
  // Service and account are told apart by their lengths.
  EXPECT_NE(store->FileNameOf("ab", "c"), store->FileNameOf("a", "bc"));
}

TEST(ItemStoreTest, SwappedChangedOrForeignItemsDoNotOpen) {
  zztest::TempRoot root;
  auto store = open(root / "store");
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Create("S", "a", "secret-a"), 0);
  ASSERT_EQ(store->Create("S", "b", "secret-b"), 0);
  std::string a = root / ("store/" + store->FileNameOf("S", "a"));
  std::string b = root / ("store/" + store->FileNameOf("S", "b"));
  // Item b's file now holds a's intact bytes, so only a tie between contents and item name can
  // make the lookup fail.
  std::filesystem::copy_file(a, b, std::filesystem::copy_options::overwrite_existing);
  std::string data = "kept";
  EXPECT_EQ(store->Find("S", "b", &data), EBADMSG);
  std::string text = zztest::TempRoot::read(a);
  // Flipping the lowest bit of the last byte keeps the length unchanged, so a size check alone
  // would not notice it.
  text[text.size() - 1] ^= 1;
  root.write("store/" + store->FileNameOf("S", "a"), text);
  EXPECT_EQ(store->Find("S", "a", &data), EBADMSG);
  // Two failed lookups have passed this string in, and neither may have touched it.
  EXPECT_EQ(data, "kept");

  auto other = open(root / "other");
  ASSERT_TRUE(other);
  ASSERT_EQ(store->Create("S", "c", "secret-c"), 0);
  // Each store supplies its own file name, so the copy lands where the other store looks and the
  // failure comes from the contents, not from a missing file.
  std::filesystem::copy_file(root / ("store/" + store->FileNameOf("S", "c")),
                             root / ("other/" + other->FileNameOf("S", "c")));
  EXPECT_EQ(other->Find("S", "c", &data), EBADMSG);  // another store's key
}

TEST(ItemStoreTest, FoldersOthersCouldReachAreRefused) {
  zztest::TempRoot root;
  root.mkdirs("open", 0755);
  int rc = 0;
  EXPECT_FALSE(open(root / "open", &rc));
  EXPECT_EQ(rc, EACCES);
  EXPECT_EQ(permissionsOf(root / "open"), 0755u);  // never silently repaired
  root.mkdirs("real", 0700);
  // The target has mode 0700, so the link itself is what must cause the refusal; any nonzero code
  // is accepted.
  ASSERT_EQ(symlink((root / "real").c_str(), (root / "link").c_str()), 0);
  EXPECT_FALSE(open(root / "link", &rc));
  EXPECT_NE(rc, 0);
}

// A write the store could never read back must not be reported as done.
TEST(ItemStoreTest, ItemsTooLargeToReadBackAreRefused) {
  zztest::TempRoot root;
  auto store = open(root / "store");
  ASSERT_TRUE(store);
  const std::string large(1u << 20, 'x');
  EXPECT_EQ(store->Create("S", "big", large), EFBIG);
  // The refused create must leave nothing behind, or the small create below would return EEXIST.
  EXPECT_EQ(store->Find("S", "big", nullptr), ENOENT);
  ASSERT_EQ(store->Create("S", "big", "small"), 0);
  EXPECT_EQ(store->Update("S", "big", large), EFBIG);
  std::string data;
  ASSERT_EQ(store->Find("S", "big", &data), 0);
  EXPECT_EQ(data, "small");
  // That is 1048576 - 1024 = 1047552 bytes, which must still fit, so together with the refusals
  // above the limit is pinned to within 1024 bytes.
  const std::string nearLimit((1u << 20) - 1024, 'y');
  ASSERT_EQ(store->Update("S", "big", nearLimit), 0);
  ASSERT_EQ(store->Find("S", "big", &data), 0);
  EXPECT_EQ(data, nearLimit);
}

TEST(ItemStoreTest, TheUserStoreLiesInTheHomeUnderTheRoot) {
  zztest::TempRoot root;
  // Set before the user store is opened and removed at the end, because the environment is shared
  // by every test in the process.
  setenv("ZADARIZIZO_CONSOLE_USER", zztest::TempRoot::selfName().c_str(), 1);
  zzplatform::UserInfo self;
  ASSERT_TRUE(zzplatform::LookupUserByUid(geteuid(), &self));
  std::unique_ptr<ItemStore> store;
  ASSERT_EQ(ItemStore::Open(ItemStoreDomain::kUser, &store), 0);
  ASSERT_EQ(store->Create("S", "a", "x"), 0);
  EXPECT_EQ(permissionsOf(root.path() + self.homeInDb + "/Library/Keychains/ItemStore"), 0700u);
  // Reuses the same pointer, so the lookup below asks the system store for an item created only in
  // the user store.
  ASSERT_EQ(ItemStore::Open(ItemStoreDomain::kSystem, &store), 0);
  EXPECT_EQ(permissionsOf(root / "Library/Keychains/ItemStore"), 0700u);
  EXPECT_EQ(store->Find("S", "a", nullptr), ENOENT);  // a store of its own
  unsetenv("ZADARIZIZO_CONSOLE_USER");
}

}  // namespace
