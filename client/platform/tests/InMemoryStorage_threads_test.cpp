/*
 * Exercises the shared in-memory store from several threads: eight racing first lookups must agree
 * on one instance, and a reader must see whole strings while a writer replaces them.
 */
#include "client/platform/InMemoryStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "client/platform/tests/support/LogRoot.h"

namespace {

using zaruz::ruvodi::internal::InMemoryStorage;

TEST(InMemoryStorageThreadsTest, OneInstanceAndWholeValuesAcrossThreads) {
  zztest::LogRoot root;
  std::atomic<bool> go{false};
  std::vector<InMemoryStorage*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the joins come before the vector is read, so it
  // needs no lock.
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[i] = &InMemoryStorage::GetInstance();
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<InMemoryStorage*>(seen.begin(), seen.end()).size(), 1u);

  const std::string a(4096, 'a'), b(4096, 'b');
  InMemoryStorage& store = InMemoryStorage::GetInstance();
  // Set before the writer starts, so the reader's first value is already one of the two.
  store.SetCurrentGuid(a);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) store.SetCurrentGuid(i % 2 ? a : b);
    stop = true;
  });
  int torn = 0;
  while (!stop) {
    std::string value = store.GetCurrentGuid();
    if (value != a && value != b) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  store.Reset();
}

}  // namespace
