#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/glib/GLibMainThreadTaskRunner.h"
#include "core/tests/support/TaskRunnerOrderCheck.h"

namespace {

using zevozo::GLibMainThreadTaskRunner;

TEST(GLibMainThreadTaskRunnerThreadsTest, PostsFromSeveralThreadsRunInOrderOnTheOwner) {
  GMainContext* context = g_main_context_new();
  auto runner = GLibMainThreadTaskRunner::create(context);
  zevozo::testing::ExpectPostsFromThreadsRunInOrderOnOwner(
      *runner, [&](const std::function<bool()>& done) {
        // Blocks until a source is ready: a post from another thread wakes it.
        while (!done()) g_main_context_iteration(context, TRUE);
      });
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
