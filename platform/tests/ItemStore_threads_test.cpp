#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/ItemStore.h"
#include "platform/tests/support/TempRoot.h"

namespace {

using zzplatform::ItemStore;
using zzplatform::ItemStoreDomain;

// Stores opened at the same moment on a new folder (other processes, as the
// helper and the library are) all work with the one key that was made.
TEST(ItemStoreThreadsTest, StoresOpenedTogetherShareOneKey) {
  zztest::TempRoot root(false);
  for (int round = 0; round < 40; ++round) {
    std::string folder = root / ("store" + std::to_string(round));
    std::vector<std::unique_ptr<ItemStore>> stores(6);
    std::vector<int> results(stores.size(), -1);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < stores.size(); ++i)
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        results[i] = ItemStore::OpenAt(folder, geteuid(), getegid(), ItemStoreDomain::kUser, &stores[i]);
      });
    go = true;
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < stores.size(); ++i) ASSERT_EQ(results[i], 0) << "round " << round;
    ASSERT_EQ(stores[0]->Create("S", "a", "secret"), 0);
    for (auto& store : stores) {
      std::string data;
      ASSERT_EQ(store->Find("S", "a", &data), 0) << "round " << round;
      EXPECT_EQ(data, "secret");
    }
  }
}

}  // namespace
