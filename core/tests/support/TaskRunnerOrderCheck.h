#pragma once
// Shared check for every MainThreadTaskRunner: several threads post numbered
// tasks while the owner runs them; each thread's tasks must arrive complete,
// in its order, on the owner thread.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "core/MainThreadTaskRunner.h"

namespace zevozo::testing {

// runOwnerUntil(done) runs the runner's tasks on this thread until done().
inline void ExpectPostsFromThreadsRunInOrderOnOwner(
    MainThreadTaskRunner& runner,
    const std::function<void(const std::function<bool()>&)>& runOwnerUntil) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  const std::thread::id owner = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);  // touched by the owner only
  int ran = 0;
  bool allOnOwner = true;
  std::atomic<int> postedOffOwner{0};

  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      if (!runner.runsTasksOnCurrentThread()) postedOffOwner.fetch_add(1);
      for (int i = 0; i < kPerThread; ++i) {
        runner.post([&, t, i] {
          allOnOwner = allOnOwner && std::this_thread::get_id() == owner &&
                       runner.runsTasksOnCurrentThread();
          seen[t].push_back(i);
          ++ran;
        });
      }
    });
  }
  runOwnerUntil([&] { return ran == kThreads * kPerThread; });
  for (auto& p : posters) p.join();

  EXPECT_TRUE(allOnOwner);
  EXPECT_EQ(postedOffOwner.load(), kThreads);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(seen[t][i], i) << "thread " << t;
  }
}

}  // namespace zevozo::testing
