#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/glib/GLibMainThreadTaskRunner.h"

namespace {

using zevozo::GLibMainThreadTaskRunner;

TEST(GLibMainThreadTaskRunnerThreadsTest, PostsFromSeveralThreadsRunInOrderOnTheOwner) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  GMainContext* context = g_main_context_new();
  auto runner = GLibMainThreadTaskRunner::create(context);
  const std::thread::id owner = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);  // touched by the owner only
  int ran = 0;
  bool allOnOwner = true;
  std::atomic<int> postedOffOwner{0};

  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      if (!runner->runsTasksOnCurrentThread()) postedOffOwner.fetch_add(1);
      for (int i = 0; i < kPerThread; ++i) {
        runner->post([&, t, i] {
          allOnOwner = allOnOwner && std::this_thread::get_id() == owner &&
                       runner->runsTasksOnCurrentThread();
          seen[t].push_back(i);
          ++ran;
        });
      }
    });
  }
  // Blocks until a source is ready: a post from another thread wakes it.
  while (ran < kThreads * kPerThread) g_main_context_iteration(context, TRUE);
  for (auto& p : posters) p.join();

  EXPECT_TRUE(allOnOwner);
  EXPECT_EQ(postedOffOwner.load(), kThreads);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(seen[t][i], i) << "thread " << t;
  }
  runner->shutdown();
  runner.reset();
  g_main_context_unref(context);
}

// Posts racing a shutdown from other threads either run before it or are
// refused; none runs after it and nothing is used after it is freed.
TEST(GLibMainThreadTaskRunnerThreadsTest, PostsRacingShutdownAreRefusedSafely) {
  GMainContext* context = g_main_context_new();
  auto runner = GLibMainThreadTaskRunner::create(context);
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  bool ranAfterShutdown = false;
  bool shutDown = false;  // owner thread only
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&, r = runner] {
      while (!stop.load()) {
        if (!r->post([&] { ranAfterShutdown = ranAfterShutdown || shutDown; })) {
          refused.fetch_add(1);
          std::this_thread::yield();
        }
      }
    });
  }
  for (int i = 0; i < 50; ++i) g_main_context_iteration(context, TRUE);
  runner->shutdown();
  shutDown = true;
  while (refused.load() < 3) std::this_thread::yield();
  stop = true;
  for (auto& p : posters) p.join();
  while (g_main_context_iteration(context, FALSE)) {
  }
  EXPECT_FALSE(ranAfterShutdown);
  std::weak_ptr<GLibMainThreadTaskRunner> watch = runner;
  runner.reset();
  EXPECT_TRUE(watch.expired());
  g_main_context_unref(context);
}

}  // namespace
